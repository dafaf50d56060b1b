#include "corvanta/mirror.hpp"

#include <algorithm>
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

// Consecutive positions of `list` (from `i`) as one run; returns the index past the run.
std::size_t run_end(std::span<const BlockWrite> list, std::size_t i) {
    std::size_t j = i + 1;
    while (j < list.size() && j - i < RUN_BLOCKS && list[j].lba == list[j - 1].lba + 1)
        ++j;
    return j;
}

// The first `blocks` blocks of a run buffer as bytes, grown to hold them. The buffer is aligned,
// so a file with direct I/O moves them with no bounce copy of its own.
std::span<std::uint8_t> run_bytes(std::vector<block::AlignedBlock>& run, std::size_t blocks) {
    if (run.size() < blocks) run.resize(blocks);
    return {run.front().bytes.data(), blocks * block::BLOCK_SIZE};
}

[[nodiscard]] Result<void> write_runs(block::BlockDev& device, std::span<const BlockWrite> list,
                                      std::vector<block::AlignedBlock>& run) {
    for (std::size_t i = 0; i < list.size();) {
        const std::size_t j = run_end(list, i);
        if (j == i + 1) {
            TRY(device.write(list[i].lba, list[i].data));
        } else {
            const std::span<std::uint8_t> bytes = run_bytes(run, j - i);
            for (std::size_t k = i; k < j; ++k)
                std::ranges::copy(list[k].data, bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                    (k - i) * block::BLOCK_SIZE));
            TRY(device.write_run(list[i].lba, bytes));
        }
        i = j;
    }
    return {};
}

// Writes the blocks (neighbours in one request), syncs the device, then reads them back the same
// way and writes again, verified, any that differs.
[[nodiscard]] Result<void> settle_device(block::BlockDev& device, std::span<const BlockWrite> list,
                                         std::vector<block::AlignedBlock>& run) {
    TRY(write_runs(device, list, run));
    TRY(device.flush());
    block::Block scratch{};
    for (std::size_t i = 0; i < list.size();) {
        const std::size_t j = run_end(list, i);
        const std::span<std::uint8_t> got = run_bytes(run, j - i);
        TRY(device.read_run(list[i].lba, got));
        for (std::size_t k = i; k < j; ++k) {
            if (!same(block::BlockIn(got.subspan((k - i) * block::BLOCK_SIZE, block::BLOCK_SIZE)),
                      list[k].data))
                TRY(write_one(device, list[k].lba, list[k].data, scratch));
        }
        i = j;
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
    std::vector<block::AlignedBlock> run;
    return settle_device(device, list, run);
}

Mirror::Mirror(std::unique_ptr<block::BlockDev> primary, std::unique_ptr<block::BlockDev> secondary)
    : primary_(std::move(primary)),
      secondary_(std::move(secondary)),
      sink_(std::make_unique<events::NullSink>()),
      scratch_(std::make_unique<block::Block>()) {}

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
    TRY(write_one(*primary_, lba, data, *scratch_));
    if (secondary_ && !write_one(*secondary_, lba, data, *scratch_)) drop_secondary();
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
        TRY(write_one(*primary_, lba, data, *scratch_));
        std::ranges::copy(data, around.begin() + at);
    }
    if (secondary_ && !write_one(*secondary_, lba, data, *scratch_)) drop_secondary();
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

void Mirror::write_unsettled(std::span<const BlockWrite> list) {
    for (const auto& w : list)
        std::ranges::copy(w.data, unsettled_[w.lba].begin());
}

Result<void> Mirror::settle() {
    if (unsettled_.empty()) return {};
    std::vector<BlockWrite> list;
    list.reserve(unsettled_.size());
    for (const auto& [lba, data] : unsettled_)
        list.push_back({lba, data});
    Result<void> second;
    const bool both = secondary_ != nullptr;
    if (both) {
        if (!twin_) twin_ = std::make_unique<Twin>();
        block::BlockDev& other = *secondary_;
        twin_->start([&second, &other, &list, &run = secondary_run_] {
            second = settle_device(other, list, run);
        });
    }
    Result<void> first = settle_device(*primary_, list, primary_run_);
    if (both) {
        twin_->wait();
        if (!second) drop_secondary();
    }
    if (first) unsettled_.clear();
    return first;
}

Result<void> Mirror::read(std::uint64_t lba, block::BlockOut out) {
    if (auto it = unsettled_.find(lba); it != unsettled_.end()) {
        std::ranges::copy(it->second, out.begin());
        return {};
    }
    return primary_->read(lba, out);
}

Result<void> Mirror::read_run(std::uint64_t lba, std::span<std::uint8_t> out) {
    TRY(primary_->read_run(lba, out));
    const std::uint64_t end = lba + out.size() / block::BLOCK_SIZE;
    for (auto it = unsettled_.lower_bound(lba); it != unsettled_.end() && it->first < end; ++it)
        std::ranges::copy(it->second, out.begin() + static_cast<std::ptrdiff_t>((it->first - lba) *
                                                                                block::BLOCK_SIZE));
    return {};
}

// One damaged block on one device must not cost a value that its twin still holds intact.
Result<void> Mirror::read_sound(std::uint64_t lba, block::BlockOut out,
                                const std::function<bool(block::BlockIn)>& sound) {
    if (auto it = unsettled_.find(lba); it != unsettled_.end()) {
        std::ranges::copy(it->second, out.begin());
        return {};
    }
    Result<void> first = primary_->read(lba, out);
    if (first && sound(out)) return first;
    if (!secondary_) return first;
    auto copy = std::make_unique<block::Block>();
    if (!secondary_->read(lba, *copy) || !sound(*copy)) return first;
    std::ranges::copy(*copy, out.begin());
    // A failed write-back leaves the primary as damaged as it was; the value read is sound and
    // the primary's next write failure is reported by the write path.
    (void)write_one(*primary_, lba, *copy, *scratch_);
    return {};
}

Result<void> Mirror::grow(std::uint64_t count) {
    TRY(primary_->grow(count));
    if (secondary_ && !secondary_->grow(count)) drop_secondary();
    return {};
}

}  // namespace corvanta::mirror
