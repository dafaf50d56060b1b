// The sweep: the open's walk over the index as one pass over the tract from the plow backwards.
// A block is only ever written after the blocks it points at, so going back from the newest
// block a pointer is nearly always met before the block it names, and the pass reads each part
// of the tract once, in requests of 1 MiB, where the level walk reads a region again for each
// level of the trie that has blocks in it.
//
// The calling thread follows the pointers in the order of the pass, trusting each block's own
// claim to its seal so that it need not wait for the hashing; helper threads read the runs ahead
// and check the seal of every block the walk took. A leaf that fails its check is taken back and
// left to the level walk; a node that fails voids the whole pass (the blocks below it were
// followed on its word), and the level walk does the tree instead.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "corvanta/detail/hamt_walk.hpp"
#include "platform/core/thread.hpp"

namespace corvanta::hamt::detail {
namespace {

// At most 1 MiB per request and 32 MiB read ahead of the walk.
constexpr std::uint64_t SWEEP_RUN_BLOCKS = 256;
constexpr std::size_t SWEEP_SLOTS = 32;
// Threads that read and check beside the walking one.
constexpr std::size_t SWEEP_HELPERS = 7;

// Consecutive positions of the pass, read in one request; ages count back from the plow.
struct SweepRun {
    std::uint64_t start = 0;  // lowest position
    std::uint64_t count = 0;
    std::uint64_t first_age = 0;  // the age of the highest position
};

// The runs of the pass over the whole tract, newest first, cut where the positions wrap.
std::vector<SweepRun> sweep_runs(const Tract& tract) {
    std::vector<SweepRun> runs;
    const std::uint64_t size = tract.size;
    std::uint64_t top = (tract.plow % size + size - 1) % size;
    for (std::uint64_t age = 0; age < size;) {
        const std::uint64_t count = std::min({SWEEP_RUN_BLOCKS, top + 1, size - age});
        runs.push_back({top + 1 - count, count, age});
        age += count;
        top = top + 1 == count ? size - 1 : top - count;
    }
    return runs;
}

enum class SlotState : std::uint8_t { Free, Reading, Ready, Walked, Checking };

// A block the walk took on its claim, and what it added, to be taken back if the seal fails.
struct Taken {
    std::size_t k = 0;  // index in its run
    LevelEntry entry;
    bool node = false;
    std::size_t live_at = 0;  // its place in the live list
    std::size_t furrows_from = 0, furrows_to = 0;
};

struct SweepSlot {
    std::unique_ptr<AlignedBlock[]> blocks;
    SlotState state = SlotState::Free;
    std::size_t run = 0;
    bool read = false;
    std::vector<Taken> taken;
};

// The block's own claim: the seal in its canonical place, the one `sealed_hp` checks.
bool claims(block::BlockIn b, const Seal& seal) {
    return b[4] == 'h' && b[5] == 'p' && b[6] == '3' && b[7] == 0x1F && b[40] == '>' &&
           block::seal_of(b) == seal;
}

template <class T>
void drop_marked(std::vector<T>& items, const std::vector<bool>& drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!drop[i]) items[kept++] = items[i];
    items.resize(kept);
}

class Sweep {
  public:
    Sweep(BlockDev& device, const Tract& tract)
        : device_(device), tract_(tract), runs_(sweep_runs(tract)) {
        slots_.resize(std::min(SWEEP_SLOTS, runs_.size()));
        const auto blocks = std::min(SWEEP_RUN_BLOCKS, tract.size);
        for (auto& slot : slots_)
            slot.blocks = std::make_unique_for_overwrite<AlignedBlock[]>(blocks);
    }

    bool run(const LevelEntry& top, BlockList& live, std::vector<std::uint64_t>& furrows,
             std::vector<LevelEntry>& left) {
        std::vector<std::thread> helpers;
        const std::size_t count = std::clamp<std::size_t>(runs_.size(), 1, SWEEP_HELPERS);
        for (std::size_t t = 0; t < count; ++t)
            helpers.push_back(platform::spawn_joinable("vault-open", [this] { help(); }));
        const bool walked = walk(top, live, furrows, left);
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& helper : helpers)
            helper.join();
        return walked && take_back(live, furrows, left);
    }

  private:
    std::uint64_t age_of(std::uint64_t position) const {
        const std::uint64_t size = tract_.size;
        return (tract_.plow % size + size - 1 - position) % size;
    }

    SweepSlot& slot_of(std::size_t run) { return slots_[run % slots_.size()]; }

    // The helpers check what the walk took before they read further: checking frees slots.
    void help() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto walked = std::ranges::find(slots_, SlotState::Walked, &SweepSlot::state);
            if (walked != slots_.end()) {
                walked->state = SlotState::Checking;
                lock.unlock();
                std::vector<Taken> failed = check(*walked);
                lock.lock();
                failed_.insert(failed_.end(), failed.begin(), failed.end());
                walked->state = SlotState::Free;
                changed_.notify_all();
                continue;
            }
            if (stop_) return;
            if (next_ < runs_.size() && slot_of(next_).state == SlotState::Free) {
                const std::size_t r = next_++;
                SweepSlot& slot = slot_of(r);
                slot.state = SlotState::Reading;
                slot.run = r;
                lock.unlock();
                const bool read = read_run(r, slot);
                lock.lock();
                slot.read = read;
                slot.state = SlotState::Ready;
                changed_.notify_all();
                continue;
            }
            changed_.wait(lock);
        }
    }

    bool read_run(std::size_t r, SweepSlot& slot) {
        const SweepRun& run = runs_[r];
        const std::span<std::uint8_t> bytes(slot.blocks[0].bytes.data(),
                                            static_cast<std::size_t>(run.count) * BLOCK_SIZE);
        if (device_.reads_in_parallel())
            return device_.read_run(tract_.base + run.start, bytes).has_value();
        const std::lock_guard lock(device_mutex_);
        return device_.read_run(tract_.base + run.start, bytes).has_value();
    }

    // The blocks of the slot that the walk took and that fail their seal.
    static std::vector<Taken> check(SweepSlot& slot) {
        std::vector<block::BlockIn> blocks;
        for (const auto& t : slot.taken)
            blocks.emplace_back(slot.blocks[t.k].bytes);
        std::vector<std::optional<Seal>> seals(blocks.size());
        block::sealed_hp_many(blocks, seals);
        std::vector<Taken> failed;
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (seals[i] != slot.taken[i].entry.pointer.hash) failed.push_back(slot.taken[i]);
        slot.taken.clear();
        return failed;
    }

    // A leaf that failed its seal goes back to the level walk, which reads it alone (the
    // secondary's copy); a node cannot, as the blocks below it were taken on its word.
    bool take_back(BlockList& live, std::vector<std::uint64_t>& furrows,
                   std::vector<LevelEntry>& left) const {
        if (failed_.empty()) return true;
        if (std::ranges::any_of(failed_, &Taken::node)) return false;
        std::vector<bool> drop_live(live.size()), drop_furrow(furrows.size());
        for (const auto& t : failed_) {
            drop_live[t.live_at] = true;
            for (std::size_t f = t.furrows_from; f < t.furrows_to; ++f)
                drop_furrow[f] = true;
            left.push_back(t.entry);
        }
        drop_marked(live, drop_live);
        drop_marked(furrows, drop_furrow);
        return true;
    }

    // The run's slot once it is read; a run not yet asked for is never read.
    SweepSlot* wait_for(std::size_t r, bool wanted) {
        std::unique_lock lock(mutex_);
        if (!wanted && next_ <= r) {
            next_ = r + 1;
            return nullptr;
        }
        SweepSlot& slot = slot_of(r);
        changed_.wait(lock, [&] { return slot.run == r && slot.state == SlotState::Ready; });
        if (wanted) return &slot;
        slot.state = SlotState::Free;
        changed_.notify_all();
        return nullptr;
    }

    void release(SweepSlot& slot) {
        {
            const std::lock_guard lock(mutex_);
            slot.state = SlotState::Walked;
        }
        changed_.notify_all();
    }

    // The run that holds a position of the tract.
    std::size_t run_of(std::uint64_t position) const {
        const auto after =
            std::ranges::upper_bound(runs_, age_of(position), {}, &SweepRun::first_age);
        return static_cast<std::size_t>(after - runs_.begin()) - 1;
    }

    bool walk(const LevelEntry& top, BlockList& live, std::vector<std::uint64_t>& furrows,
              std::vector<LevelEntry>& left) {
        // Pointers by the run that holds their block; within a run the order does not matter.
        std::vector<std::vector<LevelEntry>> waiting(runs_.size());
        std::size_t pending = 0;
        std::size_t current = 0;
        // A block in a run the pass has left behind is read alone by the level walk.
        auto want = [&](const LevelEntry& e) {
            if (e.pointer.at >= tract_.size) {
                left.push_back(e);
                return;
            }
            const std::size_t r = run_of(e.pointer.at);
            if (r < current) {
                left.push_back(e);
                return;
            }
            waiting[r].push_back(e);
            ++pending;
        };
        want(top);
        std::vector<bool> done;
        for (; current < runs_.size() && pending > 0; ++current) {
            std::vector<LevelEntry>& here = waiting[current];
            SweepSlot* slot = wait_for(current, !here.empty());
            if (!slot) continue;
            const SweepRun& run = runs_[current];
            done.assign(static_cast<std::size_t>(run.count), false);
            bool sound = true;
            while (sound && !here.empty()) {
                const LevelEntry e = here.back();
                here.pop_back();
                --pending;
                const auto k = static_cast<std::size_t>(e.pointer.at - run.start);
                const block::BlockIn b(slot->blocks[k].bytes);
                // Two pointers at one block: the second is left to the level walk.
                auto doc = slot->read && !done[k] && claims(b, e.pointer.hash)
                               ? decode_doc(b)
                               : Result<TractDoc>(std::unexpected(Error::seal_failed()));
                if (!doc) {
                    left.push_back(e);  // read alone by the level walk, with its fallbacks
                    continue;
                }
                done[k] = true;
                Checked c = checked_of(*doc, tract_);
                slot->taken.push_back({k, e, c.node, live.size(), furrows.size(), furrows.size()});
                live.push_back(e.pointer);
                // Too deep a node or damaged furrows: the level walk gives the error.
                if (c.node) {
                    sound = e.depth <= MAX_DEPTH;
                    for (const auto& [s, child] : c.children)
                        want({child, with_chunk(e.prefix, e.depth, s), e.depth + 1});
                } else if (c.furrows) {
                    furrows.insert(furrows.end(), c.furrows->begin(), c.furrows->end());
                    slot->taken.back().furrows_to = furrows.size();
                } else {
                    sound = false;
                }
            }
            release(*slot);
            if (!sound) return false;
        }
        for (auto& run : waiting)
            left.insert(left.end(), run.begin(), run.end());
        return true;
    }

    BlockDev& device_;
    const Tract& tract_;
    std::vector<SweepRun> runs_;
    std::vector<SweepSlot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::mutex device_mutex_;
    std::size_t next_ = 0;  // the next run to read
    bool stop_ = false;
    std::vector<Taken> failed_;
};

}  // namespace

bool sweep_child_tree(BlockDev& device, const Tract& tract, const LevelEntry& top, BlockList& live,
                      std::vector<std::uint64_t>& furrows, std::vector<LevelEntry>& left) {
    if (tract.size == 0) return false;
    Sweep sweep(device, tract);
    return sweep.run(top, live, furrows, left);
}

}  // namespace corvanta::hamt::detail
