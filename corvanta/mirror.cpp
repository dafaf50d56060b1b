#include "corvanta/mirror.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "corvanta/twin.hpp"
#include "platform/core/check.hpp"
#include "platform/core/thread.hpp"
#include "platform/core/try.hpp"

namespace corvanta::mirror {
namespace {

bool same(block::BlockIn a, block::BlockIn b) {
    return std::ranges::equal(a, b);
}

[[nodiscard]] Result<void> write_sync_read(block::BlockDev& device, std::uint64_t lba,
                                           block::BlockIn data, block::BlockOut scratch) {
    TRY(device.write(lba, data));
    TRY(device.flush());
    return device.read(lba, scratch);
}

// Blocks written or read back in one request (1 MiB): a commit of a large value would otherwise
// make the devices' aligned bounce buffers as large as the value.
constexpr std::size_t RUN_BLOCKS = 256;
// Blocks the settle's buffers keep between commits (4 MiB): more than a commit of eight 64 KB
// puts takes, and as much as a reaper's window keeps of the blocks it moves, so that the commit
// of a window that moved the furrows of many large values is taken without moving the buffer.
constexpr std::size_t KEPT_BLOCKS = 4 * RUN_BLOCKS;
// The taken blocks' buffer keeps twice that (8 MiB): a reaper's commit takes the nodes it
// flushes besides the blocks it moves (1,200-1,300 blocks into 20,000 records), and a buffer that
// outgrew the bound was freed at the settle and faulted in again by the next such commit.
constexpr std::size_t KEPT_TAKEN = 2 * KEPT_BLOCKS;

// Neighbouring blocks bound for consecutive positions from `lba`, in one request.
struct Run {
    std::uint64_t lba = 0;
    std::span<const std::uint8_t> bytes;  // whole blocks
    std::size_t blocks() const { return bytes.size() / block::BLOCK_SIZE; }
    block::BlockIn at(std::size_t k) const {
        return block::BlockIn(bytes.subspan(k * block::BLOCK_SIZE, block::BLOCK_SIZE));
    }
};

// Adds the block at `data`, bound for `lba`, to the last run when it is that run's next position
// and lies right after it in memory (its callers lay neighbours side by side); else starts a run.
void add_to_runs(std::vector<Run>& runs, std::uint64_t lba, const std::uint8_t* data) {
    if (!runs.empty()) {
        Run& last = runs.back();
        if (last.blocks() < RUN_BLOCKS && lba == last.lba + last.blocks() &&
            data == last.bytes.data() + last.bytes.size()) {
            last.bytes = {last.bytes.data(), last.bytes.size() + block::BLOCK_SIZE};
            return;
        }
    }
    runs.push_back({lba, {data, block::BLOCK_SIZE}});
}

// The first `blocks` blocks of a buffer as bytes, grown to hold them.
std::span<std::uint8_t> run_bytes(std::vector<block::AlignedBlock>& run, std::size_t blocks) {
    if (run.size() < blocks) run.resize(blocks);
    return {run.front().bytes.data(), blocks * block::BLOCK_SIZE};
}

// Gives a buffer kept from commit to commit its whole room at once. Grown a commit at a time, as
// a young vault's commits grow, it moved to fresh pages each time (and copied what it held); so
// reserved, a page is only ever faulted in once, by the first commit that reaches it, and the
// room no commit reached costs no memory.
template <class T>
void reserve_kept(std::vector<T>& kept, std::size_t blocks) {
    if (kept.capacity() < blocks) kept.reserve(blocks);
}

// The blocks of `list` as runs: neighbours (in list order, at most RUN_BLOCKS) in one, their
// bytes side by side in `packed`.
std::vector<Run> pack_runs(std::span<const BlockWrite> list,
                           std::vector<block::AlignedBlock>& packed) {
    std::vector<Run> runs;
    if (list.empty()) return runs;
    const std::span<std::uint8_t> bytes = run_bytes(packed, list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::uint8_t* at = bytes.data() + i * block::BLOCK_SIZE;
        std::ranges::copy(list[i].data, at);
        add_to_runs(runs, list[i].lba, at);
    }
    return runs;
}

// Writes the runs (each in one request), syncs the device, then reads them back the same way
// into `back` and writes again, verified, any block that differs.
[[nodiscard]] Result<void> settle_device(block::BlockDev& device, std::span<const Run> runs,
                                         std::vector<block::AlignedBlock>& back) {
    for (const Run& run : runs)
        TRY(device.write_run(run.lba, run.bytes));
    TRY(device.flush());
    std::unique_ptr<block::AlignedBlock> scratch;
    for (const Run& run : runs) {
        const std::span<std::uint8_t> got = run_bytes(back, run.blocks());
        TRY(device.read_run(run.lba, got));
        // A run mostly comes back whole: one comparison for all of it.
        if (std::memcmp(got.data(), run.bytes.data(), run.bytes.size()) == 0) continue;
        for (std::size_t k = 0; k < run.blocks(); ++k) {
            if (same(block::BlockIn(got.subspan(k * block::BLOCK_SIZE, block::BLOCK_SIZE)),
                     run.at(k)))
                continue;
            if (!scratch) scratch = std::make_unique<block::AlignedBlock>();
            TRY(write_one(device, run.lba + k, run.at(k), scratch->bytes));
        }
    }
    return {};
}

}  // namespace

Result<void> write_one(block::BlockDev& device, std::uint64_t lba, block::BlockIn data,
                       block::BlockOut scratch) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        TRY(write_sync_read(device, lba, data, scratch));
        if (same(scratch, data)) return {};
    }
    return std::unexpected(Error::verify_failed(lba));
}

// A new vault's ring is hundreds of neighbouring blocks: written and read back a run per request
// rather than a block per request.
Result<void> write_each(block::BlockDev& device, std::span<const BlockWrite> list) {
    std::vector<block::AlignedBlock> packed;
    std::vector<block::AlignedBlock> back;
    return settle_device(device, pack_runs(list, packed), back);
}

Mirror::Mirror(std::unique_ptr<block::BlockDev> primary, std::unique_ptr<block::BlockDev> secondary)
    : primary_(std::move(primary)),
      secondary_(std::move(secondary)),
      sink_(std::make_unique<events::NullSink>()),
      scratch_(std::make_unique<block::AlignedBlock>()) {}

Mirror::Mirror(Mirror&&) noexcept = default;
Mirror& Mirror::operator=(Mirror&&) noexcept = default;
Mirror::~Mirror() = default;

Mirror Mirror::with_events(std::unique_ptr<events::EventSink> sink) && {
    set_events(std::move(sink));
    return std::move(*this);
}

void Mirror::set_events(std::unique_ptr<events::EventSink> sink) {
    sink_ = std::move(sink);
}

// The secondary's own error is not reported: the vault stays usable on the primary, and the
// next open repairs the mirror file from it.
void Mirror::drop_secondary() {
    secondary_.reset();
    degraded_ = true;
    sink_->emit(events::MirrorDegraded{});
}

Result<void> Mirror::write_verified(std::uint64_t lba, block::BlockIn data) {
    forget_unsettled(lba);
    TRY(write_one(*primary_, lba, data, scratch_->bytes));
    if (secondary_ && !write_one(*secondary_, lba, data, scratch_->bytes)) drop_secondary();
    return {};
}

Result<void> Mirror::write_verified_among(std::uint64_t lba, block::BlockIn data,
                                          std::uint64_t first, std::span<std::uint8_t> around) {
    const std::uint64_t count = around.size() / block::BLOCK_SIZE;
    if (around.size() % block::BLOCK_SIZE != 0 || lba < first || lba - first >= count)
        platform::fatal("write_verified_among: block outside the blocks read back");
    forget_unsettled(lba);
    const auto at = static_cast<std::ptrdiff_t>((lba - first) * block::BLOCK_SIZE);
    TRY(primary_->write(lba, data));
    TRY(primary_->flush());
    TRY(primary_->read_run(first, around));
    if (!same(block::BlockIn(around.data() + at, block::BLOCK_SIZE), data)) {
        // Written once more and read back alone, as `write_verified` does.
        TRY(write_one(*primary_, lba, data, scratch_->bytes));
        std::ranges::copy(data, around.begin() + at);
    }
    if (secondary_ && !write_one(*secondary_, lba, data, scratch_->bytes)) drop_secondary();
    return {};
}

Result<void> Mirror::write_verified_batch(std::span<const BlockWrite> list) {
    for (const auto& w : list)
        forget_unsettled(w.lba);
    if (!secondary_ || list.size() < PARALLEL_BATCH) {
        TRY(write_each(*primary_, list));
        if (secondary_ && !write_each(*secondary_, list)) drop_secondary();
        return {};
    }
    Result<void> second;
    block::BlockDev& other = *secondary_;
    std::thread writer = platform::spawn_joinable(
        "vault-mirror", [&second, &other, list] { second = write_each(other, list); });
    Result<void> first = write_each(*primary_, list);
    writer.join();
    if (!first) return first;
    if (!second) drop_secondary();
    return {};
}

std::vector<Mirror::Waiting>::const_iterator Mirror::waiting_from(std::uint64_t lba) const {
    return std::ranges::lower_bound(unsettled_, lba, {}, &Waiting::lba);
}

const Mirror::Waiting* Mirror::waiting_at(std::uint64_t lba) const {
    const auto it = waiting_from(lba);
    return it != unsettled_.end() && it->lba == lba ? &*it : nullptr;
}

void Mirror::forget_unsettled(std::uint64_t lba) {
    if (const Waiting* w = waiting_at(lba))
        unsettled_.erase(unsettled_.begin() + (w - unsettled_.data()));
}

void Mirror::write_unsettled(std::span<const BlockWrite> list) {
    reserve_kept(taken_, KEPT_TAKEN);
    reserve_kept(unsettled_, KEPT_TAKEN);
    for (const auto& w : list) {
        std::size_t slot = taken_.size();
        if (unsettled_.empty() || w.lba > unsettled_.back().lba) {
            unsettled_.push_back({w.lba, slot});
        } else if (const Waiting* at = waiting_at(w.lba)) {
            slot = at->slot;
        } else {
            unsettled_.insert(waiting_from(w.lba), {w.lba, slot});
        }
        if (slot == taken_.size()) taken_.emplace_back();
        std::memcpy(taken_[slot].bytes.data(), w.data.data(), block::BLOCK_SIZE);
    }
}

Result<void> Mirror::settle() {
    if (unsettled_.empty()) return {};
    // Appends take their blocks in device order, and then the runs are read from where they
    // were taken; otherwise they are put in order first, in place, for both devices.
    std::size_t expected = 0;
    bool in_order = unsettled_.size() == taken_.size();
    for (auto it = unsettled_.begin(); in_order && it != unsettled_.end(); ++it)
        in_order = it->slot == expected++;
    if (!in_order) order_taken();
    std::vector<Run> runs;
    for (const auto& [lba, slot] : unsettled_)
        add_to_runs(runs, lba, taken_[slot].bytes.data());
    reserve_kept(primary_back_, RUN_BLOCKS);
    Result<void> second;
    const bool both = secondary_ != nullptr;
    if (both) {
        reserve_kept(secondary_back_, RUN_BLOCKS);
        if (!twin_) twin_ = std::make_unique<Twin>();
        block::BlockDev& other = *secondary_;
        twin_->start([&second, &other, &runs, &back = secondary_back_] {
            second = settle_device(other, runs, back);
        });
    }
    Result<void> first = settle_device(*primary_, runs, primary_back_);
    // Both devices are done with the runs only here: the twin reads them until it is waited for.
    if (both) {
        twin_->wait();
        if (!second) drop_secondary();
    }
    if (!first) return first;
    unsettled_.clear();
    taken_.clear();
    // A large value's commit leaves no megabytes behind for the rest of the vault's life.
    if (taken_.capacity() > KEPT_TAKEN) taken_ = {};
    if (unsettled_.capacity() > KEPT_TAKEN) unsettled_ = {};
    return first;
}

void Mirror::order_taken() {
    // The permutation as a whole: place `k` receives the block at `from[k]`. The places beyond the
    // waiting blocks take the ones nothing waits for any more, so that every cycle closes.
    const std::size_t waiting = unsettled_.size();
    std::vector<std::size_t> from;
    from.reserve(taken_.size());
    std::vector<bool> moved(taken_.size(), false);  // first whether waiting, then whether placed
    for (auto& [lba, slot] : unsettled_) {
        from.push_back(slot);
        moved[slot] = true;
        slot = from.size() - 1;
    }
    for (std::size_t s = 0; s < taken_.size(); ++s)
        if (!moved[s]) from.push_back(s);
    moved.assign(moved.size(), false);
    // Each cycle once, through one block held aside: a block in place is not copied at all.
    block::Block held;
    for (std::size_t start = 0; start < waiting; ++start) {
        if (moved[start] || from[start] == start) continue;
        std::memcpy(held.data(), taken_[start].bytes.data(), block::BLOCK_SIZE);
        std::size_t to = start;
        for (; from[to] != start; to = from[to]) {
            std::memcpy(taken_[to].bytes.data(), taken_[from[to]].bytes.data(), block::BLOCK_SIZE);
            moved[to] = true;
        }
        std::memcpy(taken_[to].bytes.data(), held.data(), block::BLOCK_SIZE);
        moved[to] = true;
    }
    taken_.erase(taken_.begin() + static_cast<std::ptrdiff_t>(waiting), taken_.end());
}

void Mirror::drop_unsettled() {
    unsettled_.clear();
    taken_.clear();
}

Result<void> Mirror::read(std::uint64_t lba, block::BlockOut out) {
    if (const Waiting* w = waiting_at(lba)) {
        std::ranges::copy(unsettled_block(w->slot), out.begin());
        return {};
    }
    return primary_->read(lba, out);
}

Result<void> Mirror::read_run(std::uint64_t lba, std::span<std::uint8_t> out) {
    TRY(primary_->read_run(lba, out));
    const std::uint64_t end = lba + out.size() / block::BLOCK_SIZE;
    for (auto it = waiting_from(lba); it != unsettled_.end() && it->lba < end; ++it)
        std::ranges::copy(
            unsettled_block(it->slot),
            out.begin() + static_cast<std::ptrdiff_t>((it->lba - lba) * block::BLOCK_SIZE));
    return {};
}

// One damaged block on one device must not cost a value that its twin still holds intact.
Result<void> Mirror::read_sound(std::uint64_t lba, block::BlockOut out,
                                const std::function<bool(block::BlockIn)>& sound) {
    if (const Waiting* w = waiting_at(lba)) {
        std::ranges::copy(unsettled_block(w->slot), out.begin());
        return {};
    }
    Result<void> first = primary_->read(lba, out);
    if (first && sound(out)) return first;
    if (!secondary_) return first;
    auto copy = std::make_unique<block::AlignedBlock>();
    if (!secondary_->read(lba, copy->bytes) || !sound(copy->bytes)) return first;
    std::ranges::copy(copy->bytes, out.begin());
    // A failed write-back leaves the primary as damaged as it was; the value read is sound and
    // the primary's next write failure is reported by the write path.
    (void)write_one(*primary_, lba, copy->bytes, scratch_->bytes);
    return {};
}

Result<void> Mirror::grow(std::uint64_t count) {
    TRY(primary_->grow(count));
    if (secondary_ && !secondary_->grow(count)) drop_secondary();
    return {};
}

}  // namespace corvanta::mirror
