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
//
// A growth keeps the old blocks where they lie, so the old tract's wrap breaks the log order: the
// pass meets its older half first and the pointers into it only later. The helpers therefore keep
// a copy of each block of a walked run that the walk did not take (without its zero fill, a few
// hundred bytes for most index blocks), and pointers to blocks the pass has gone by are served
// from those copies, checked like the rest; only what no copy holds is read again by the level
// walk. The walking thread follows those pointers while it waits for the next run to be read, so
// the copies cost little time beyond the pass itself.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvanta/detail/hamt_walk.hpp"
#include "platform/core/thread.hpp"

namespace corvanta::hamt::detail {
namespace {

// At most 1 MiB per request and 32 MiB read ahead of the walk.
constexpr std::uint64_t SWEEP_RUN_BLOCKS = RUN_BLOCKS;
constexpr std::size_t SWEEP_SLOTS = 32;
// Threads that read and check beside the walking one.
constexpr std::size_t SWEEP_HELPERS = 7;
// Blocks taken from the pass's copies whose seals are checked together.
constexpr std::size_t CHECK_BATCH = 64;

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
    std::optional<std::size_t> leaf_at;  // its place in the walked leaves
};

struct SweepSlot {
    RunBuffer blocks;
    SlotState state = SlotState::Free;
    std::size_t run = 0;
    bool read = false;
    std::vector<Taken> taken;
    // What the walk learnt in this run about places and keys named elsewhere: see `Known`.
    std::vector<std::uint64_t> places, keys;
};

// A block of a walked run that the walk did not take: its bytes up to the zero fill.
struct KeptCopy {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

// The index block a kept copy stands for, into a block whose bytes from `filled` on are zero.
void restore(const KeptCopy& copy, Block& out, std::size_t& filled) {
    std::copy_n(copy.bytes, copy.length, out.begin());
    if (filled > copy.length)
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(copy.length),
                  out.begin() + static_cast<std::ptrdiff_t>(filled), 0);
    filled = copy.length;
}

// What the pass knows is named elsewhere, so that it need not keep copies of dead blocks: the
// trie places (route bits and depth) of the pointers it followed or will follow to runs ahead,
// and the keys of the values it took. A trie has one pointer per place and one leaf per key, so
// an untaken node block for a known place, or an untaken value block of a taken key, is one no
// later pointer names (barring damage, which the level walk then meets). Only this program's own
// encodings of nodes and values are recognised; every other block is kept.
struct Known {
    static constexpr std::size_t MAX_DEPTH = 11;  // 55 route bits and the depth fit 64 bits

    static std::optional<std::uint64_t> place(std::span<const std::uint8_t, 32> route,
                                              std::size_t depth) {
        if (depth > MAX_DEPTH) return std::nullopt;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 8; ++i)
            bits = bits << 8 | route[i];
        const std::size_t used = depth * 5;
        bits = used == 0 ? 0 : bits >> (64 - used) << (64 - used);
        return bits | depth;
    }
    static std::uint64_t key(std::span<const std::uint8_t, 32> key) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 8; ++i)
            bits = bits << 8 | key[i];
        return bits;
    }
};

// A set of 64-bit names in one open-addressed table: the pass adds a name for nearly every block
// it takes and looks up one for nearly every block it passes, where a node-based set costs an
// allocation per name and a cache miss per step.
class NameSet {
  public:
    void insert(std::uint64_t name) {
        if (name == EMPTY) {
            has_empty_ = true;
            return;
        }
        if (2 * (count_ + 1) > slots_.size()) grow();
        if (place(slots_, name)) ++count_;
    }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first)
            insert(*first);
    }
    bool contains(std::uint64_t name) const {
        if (name == EMPTY) return has_empty_;
        if (slots_.empty()) return false;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = home(name, mask);; i = (i + 1) & mask) {
            if (slots_[i] == name) return true;
            if (slots_[i] == EMPTY) return false;
        }
    }

  private:
    static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};

    // Fibonacci hashing: the top bits of the product depend on every bit of the name (names
    // differ in their high bits as much as in their low ones).
    static std::size_t home(std::uint64_t name, std::size_t mask) {
        return static_cast<std::size_t>((name * 0x9E3779B97F4A7C15ull) >>
                                        (64 - std::popcount(mask)));
    }
    // False when the name was there already.
    static bool place(std::vector<std::uint64_t>& slots, std::uint64_t name) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = home(name, mask);; i = (i + 1) & mask) {
            if (slots[i] == name) return false;
            if (slots[i] == EMPTY) {
                slots[i] = name;
                return true;
            }
        }
    }
    void grow() {
        std::vector<std::uint64_t> bigger(std::max<std::size_t>(1024, 2 * slots_.size()), EMPTY);
        for (const std::uint64_t name : slots_)
            if (name != EMPTY) place(bigger, name);
        slots_.swap(bigger);
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
    bool has_empty_ = false;
};

// Encoded names as this program writes them, at their fixed offsets from the body.
constexpr std::string_view NODE_HEAD =
    "d3\x0d"
    "corvanta.hamt"
    "d3\x05"
    "depth"
    "u3";
constexpr std::string_view NODE_ROUTE =
    "d3\x05"
    "route"
    "hp3\x1f";
constexpr std::string_view LONE_HEAD =
    "d3\x0d"
    "corvanta.lone"
    "d3\x03"
    "key"
    "hp3\x1f";
constexpr std::string_view FURROW_HEAD =
    "d3\x0f"
    "corvanta.furrow";
constexpr std::size_t BODY = 41;

bool holds_at(block::BlockIn b, std::size_t at, std::string_view text) {
    return std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

// What decides whether a block the walk did not take may yet be named by a pointer met later:
// nothing (never named), the trie place it claims, or the key of the value it holds.
struct Naming {
    enum class By : std::uint8_t { Never, Anything, Place, Key };
    By by = By::Anything;
    std::uint64_t name = 0;

    static Naming of(block::BlockIn b) {
        // Pieces of values, never in the trie.
        if (holds_at(b, BODY, FURROW_HEAD)) return {By::Never};
        if (holds_at(b, BODY, NODE_HEAD)) {
            const std::size_t depth_at = BODY + NODE_HEAD.size();
            if (!holds_at(b, depth_at + 1, NODE_ROUTE)) return {};
            const auto route = b.subspan(depth_at + 1 + NODE_ROUTE.size()).first<32>();
            const auto place = Known::place(route, b[depth_at]);
            return place ? Naming{By::Place, *place} : Naming{};
        }
        if (holds_at(b, BODY, LONE_HEAD))
            return {By::Key, Known::key(b.subspan(BODY + LONE_HEAD.size()).first<32>())};
        return {};
    }

    bool may_be_named(const NameSet& places, const NameSet& keys) const {
        switch (by) {
            case By::Never:
                return false;
            case By::Place:
                return !places.contains(name);
            case By::Key:
                return !keys.contains(name);
            case By::Anything:
                break;
        }
        return true;
    }
};

// The length of the block without its zero fill, looked for 64 bytes at a time.
std::size_t filled_length(block::BlockIn b) {
    constexpr std::size_t STEP = 64;
    std::size_t n = b.size();
    for (; n >= STEP; n -= STEP) {
        std::uint64_t any = 0;
        for (std::size_t i = n - STEP; i < n; i += sizeof any) {
            std::uint64_t word = 0;
            std::memcpy(&word, b.data() + i, sizeof word);
            any |= word;
        }
        if (any != 0) break;
    }
    while (n > 0 && b[n - 1] == 0)
        --n;
    return n;
}

// Whether the block holds a seal in its canonical place, the one `sealed_hp` checks.
bool claims_a_seal(block::BlockIn b) {
    return b[4] == 'h' && b[5] == 'p' && b[6] == '3' && b[7] == 0x1F && b[40] == '>';
}

// The block's own claim to a seal.
bool claims(block::BlockIn b, const Seal& seal) {
    return claims_a_seal(b) && block::seal_of(b) == seal;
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
    Sweep(BlockDev& device, const Tract& tract, std::size_t keep_bytes, BlockList& live,
          std::vector<std::uint64_t>& furrows, std::vector<LevelEntry>& left, WalkedNodes* nodes)
        : device_(device),
          tract_(tract),
          runs_(sweep_runs(tract)),
          live_(live),
          furrows_(furrows),
          left_(left),
          nodes_(nodes),
          waiting_(runs_.size()),
          restored_(std::make_unique<AlignedBlock>()),
          copied_(runs_.size()),
          keep_budget_(keep_bytes) {
        slots_.resize(std::min(SWEEP_SLOTS, runs_.size()));
        for (auto& slot : slots_)
            slot.blocks = run_buffer();
    }

    bool run(const LevelEntry& top) {
        std::vector<std::thread> helpers;
        const std::size_t count = std::clamp<std::size_t>(runs_.size(), 1, SWEEP_HELPERS);
        for (std::size_t t = 0; t < count; ++t)
            helpers.push_back(platform::spawn_joinable("vault-open", [this] { help(); }));
        const bool walked = walk(top);
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& helper : helpers)
            helper.join();
        if (!walked) return false;
        // Every copy the pass will keep is kept now.
        while (!late_.empty() && !unsound_) {
            const LevelEntry e = late_.back();
            late_.pop_back();
            serve(e);
        }
        for (auto& run : waiting_)
            left_.insert(left_.end(), run.begin(), run.end());
        if (unsound_) return false;
        check_copies();
        return take_back();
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
                keep_untaken(*walked);
                std::vector<Taken> failed = check(*walked);
                lock.lock();
                failed_.insert(failed_.end(), failed.begin(), failed.end());
                copied_[walked->run] = true;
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

    // Copies of the index blocks of a walked run that the walk did not take, while the budget
    // lasts; a pointer met later may name one of them.
    void keep_untaken(SweepSlot& slot) {
        const SweepRun& run = runs_[slot.run];
        // The blocks are looked at outside the lock; under it only the names are looked up.
        struct Candidate {
            std::size_t k = 0;
            Naming naming;
        };
        std::vector<Candidate> candidates;
        if (slot.read) {
            std::vector<bool> taken(static_cast<std::size_t>(run.count));
            for (const auto& t : slot.taken)
                taken[t.k] = true;
            for (std::size_t k = 0; k < taken.size(); ++k) {
                const block::BlockIn b(slot.blocks[k].bytes);
                if (taken[k] || !claims_a_seal(b)) continue;
                const Naming naming = Naming::of(b);
                if (naming.by != Naming::By::Never) candidates.push_back({k, naming});
            }
        }
        {
            const std::lock_guard lock(kept_mutex_);
            places_.insert(slot.places.begin(), slot.places.end());
            keys_.insert(slot.keys.begin(), slot.keys.end());
            std::erase_if(candidates, [&](const Candidate& c) {
                return !c.naming.may_be_named(places_, keys_);
            });
        }
        slot.places.clear();
        slot.keys.clear();
        std::vector<std::pair<std::uint64_t, std::size_t>> lengths;
        std::size_t total = 0;
        for (const auto& c : candidates) {
            const std::size_t n = filled_length(block::BlockIn(slot.blocks[c.k].bytes));
            lengths.emplace_back(c.k, n);
            total += n;
        }
        if (lengths.empty()) return;
        {
            const std::lock_guard lock(kept_mutex_);
            if (kept_bytes_ + total > keep_budget_) return;
            kept_bytes_ += total;
        }
        auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(total);
        std::vector<std::pair<std::uint64_t, KeptCopy>> copies;
        std::size_t at = 0;
        for (const auto& [k, n] : lengths) {
            std::copy_n(slot.blocks[k].bytes.begin(), n, bytes.get() + at);
            copies.emplace_back(run.start + k, KeptCopy{bytes.get() + at, n});
            at += n;
        }
        const std::lock_guard lock(kept_mutex_);
        kept_.insert(copies.begin(), copies.end());
        kept_storage_.push_back(std::move(bytes));
    }

    // The walk's news about places and keys, for the helper that keeps the run's blocks.
    void tell(SweepSlot& slot) {
        slot.places.swap(places_seen_);
        slot.keys.swap(keys_seen_);
        places_seen_.clear();
        keys_seen_.clear();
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

    // A pointer to a block the pass had gone by, followed through the copy kept of it (what no
    // copy holds goes to the level walk). Its seal is checked with the others taken from copies.
    void serve(const LevelEntry& e) {
        KeptCopy copy;
        {
            const std::lock_guard lock(kept_mutex_);
            const auto it = kept_.find(e.pointer.at);
            if (it == kept_.end()) {
                left_.push_back(e);
                return;
            }
            copy = it->second;
        }
        restore(copy, restored_->bytes, restored_filled_);
        const block::BlockIn b(restored_->bytes);
        auto doc = claims(b, e.pointer.hash)
                       ? decode_doc(b)
                       : Result<TractDoc>(std::unexpected(Error::seal_failed()));
        if (!doc) {
            left_.push_back(e);
            return;
        }
        {
            const std::lock_guard lock(kept_mutex_);
            kept_.erase(e.pointer.at);  // a second pointer to the block goes to the level walk
        }
        Checked c = checked_of(*doc, tract_);
        from_copies_.emplace_back(
            copy, Taken{0, e, c.node, live_.size(), furrows_.size(), furrows_.size()});
        live_.push_back(e.pointer);
        if (c.node) {
            if (e.depth > MAX_DEPTH) unsound_ = true;
            for (const auto& [s, child] : c.children)
                want({child, with_chunk(e.prefix, e.depth, s), e.depth + 1});
            if (nodes_) nodes_->nodes.emplace_back(e.pointer, kept_of(c));
        } else if (c.furrows) {
            furrows_.insert(furrows_.end(), c.furrows->begin(), c.furrows->end());
            from_copies_.back().second.furrows_to = furrows_.size();
            if (nodes_ && c.leaf) {
                from_copies_.back().second.leaf_at = nodes_->leaves.size();
                nodes_->leaves.emplace_back(e.pointer, std::move(*c.leaf));
            }
        } else {
            unsound_ = true;
        }
    }

    // The seals of the blocks taken from copies, a batch at a time on several threads.
    void check_copies() {
        const auto& taken = from_copies_;
        std::atomic<std::size_t> next{0};
        std::mutex failed_mutex;
        auto work = [&] {
            const auto restored = std::make_unique<AlignedBlock[]>(CHECK_BATCH);
            std::array<std::size_t, CHECK_BATCH> filled{};
            std::vector<block::BlockIn> blocks;
            std::vector<std::optional<Seal>> seals;
            std::vector<Taken> failed;
            for (std::size_t from = next.fetch_add(CHECK_BATCH); from < taken.size();
                 from = next.fetch_add(CHECK_BATCH)) {
                const std::size_t n = std::min(CHECK_BATCH, taken.size() - from);
                blocks.clear();
                for (std::size_t i = 0; i < n; ++i) {
                    restore(taken[from + i].first, restored[i].bytes, filled[i]);
                    blocks.emplace_back(restored[i].bytes);
                }
                seals.resize(n);
                block::sealed_hp_many(blocks, seals);
                for (std::size_t i = 0; i < n; ++i)
                    if (seals[i] != taken[from + i].second.entry.pointer.hash)
                        failed.push_back(taken[from + i].second);
            }
            const std::lock_guard lock(failed_mutex);
            failed_.insert(failed_.end(), failed.begin(), failed.end());
        };
        const std::size_t batches = (taken.size() + CHECK_BATCH - 1) / CHECK_BATCH;
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < std::min(batches, SWEEP_HELPERS + 1); ++t)
            helpers.push_back(platform::spawn_joinable("vault-open", work));
        work();
        for (auto& helper : helpers)
            helper.join();
    }

    // A leaf that failed its seal goes back to the level walk, which reads it alone (the
    // secondary's copy); a node cannot, as the blocks below it were taken on its word.
    bool take_back() {
        if (failed_.empty()) return true;
        if (std::ranges::any_of(failed_, &Taken::node)) return false;
        std::vector<bool> drop_live(live_.size()), drop_furrow(furrows_.size());
        std::vector<bool> drop_leaf(nodes_ ? nodes_->leaves.size() : 0);
        for (const auto& t : failed_) {
            drop_live[t.live_at] = true;
            for (std::size_t f = t.furrows_from; f < t.furrows_to; ++f)
                drop_furrow[f] = true;
            if (t.leaf_at) drop_leaf[*t.leaf_at] = true;
            left_.push_back(t.entry);
        }
        drop_marked(live_, drop_live);
        drop_marked(furrows_, drop_furrow);
        if (nodes_) drop_marked(nodes_->leaves, drop_leaf);
        return true;
    }

    // The run's slot once it is read; a run not yet asked for is never read. While a wanted run
    // is being read, the pointers to blocks the pass has gone by are followed, each once the
    // copies of its run are kept.
    SweepSlot* wait_for(std::size_t r, bool wanted) {
        std::unique_lock lock(mutex_);
        if (!wanted && next_ <= r) {
            next_ = r + 1;
            copied_[r] = true;  // never read, so nothing is kept of it
            return nullptr;
        }
        SweepSlot& slot = slot_of(r);
        while (slot.run != r || slot.state != SlotState::Ready) {
            if (wanted && !unsound_ && !late_.empty() && copied_[run_of(late_.back().pointer.at)]) {
                const LevelEntry e = late_.back();
                late_.pop_back();
                lock.unlock();
                serve(e);
                lock.lock();
                continue;
            }
            changed_.wait(lock);
        }
        if (wanted) return &slot;
        slot.state = SlotState::Walked;  // nothing taken: its blocks are kept for later pointers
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

    // A pointer to follow: to the run that holds its block, or, when the pass has gone by that
    // run, to the copies.
    void want(const LevelEntry& e) {
        if (e.pointer.at >= tract_.size) {
            left_.push_back(e);
            return;
        }
        const std::size_t r = run_of(e.pointer.at);
        if (r < current_) {
            late_.push_back(e);
            return;
        }
        waiting_[r].push_back(e);
        ++pending_;
        if (const auto place = Known::place(e.prefix, e.depth)) places_seen_.push_back(*place);
    }

    bool walk(const LevelEntry& top) {
        want(top);
        std::vector<bool> done;
        for (; current_ < runs_.size() && pending_ > 0; ++current_) {
            // Within a run the order does not matter.
            std::vector<LevelEntry>& here = waiting_[current_];
            SweepSlot* slot = wait_for(current_, !here.empty());
            if (unsound_) {
                if (slot) release(*slot);
                return false;
            }
            if (!slot) continue;
            const SweepRun& run = runs_[current_];
            done.assign(static_cast<std::size_t>(run.count), false);
            bool sound = true;
            while (sound && !here.empty()) {
                const LevelEntry e = here.back();
                here.pop_back();
                --pending_;
                const auto k = static_cast<std::size_t>(e.pointer.at - run.start);
                const block::BlockIn b(slot->blocks[k].bytes);
                // Two pointers at one block: the second is left to the level walk.
                auto doc = slot->read && !done[k] && claims(b, e.pointer.hash)
                               ? decode_doc(b)
                               : Result<TractDoc>(std::unexpected(Error::seal_failed()));
                if (!doc) {
                    left_.push_back(e);  // read alone by the level walk, with its fallbacks
                    continue;
                }
                done[k] = true;
                if (const auto* lone = std::get_if<Lone>(&*doc))
                    keys_seen_.push_back(Known::key(lone->key));
                Checked c = checked_of(*doc, tract_);
                slot->taken.push_back(
                    {k, e, c.node, live_.size(), furrows_.size(), furrows_.size()});
                live_.push_back(e.pointer);
                // Too deep a node or damaged furrows: the level walk gives the error.
                if (c.node) {
                    sound = e.depth <= MAX_DEPTH;
                    for (const auto& [s, child] : c.children)
                        want({child, with_chunk(e.prefix, e.depth, s), e.depth + 1});
                    if (nodes_) nodes_->nodes.emplace_back(e.pointer, kept_of(c));
                } else if (c.furrows) {
                    furrows_.insert(furrows_.end(), c.furrows->begin(), c.furrows->end());
                    slot->taken.back().furrows_to = furrows_.size();
                    if (nodes_ && c.leaf) {
                        slot->taken.back().leaf_at = nodes_->leaves.size();
                        nodes_->leaves.emplace_back(e.pointer, std::move(*c.leaf));
                    }
                } else {
                    sound = false;
                }
            }
            tell(*slot);
            release(*slot);
            if (!sound) return false;
        }
        return true;
    }

    BlockDev& device_;
    const Tract& tract_;
    std::vector<SweepRun> runs_;
    // What the walk found, and the walking thread's own state.
    BlockList& live_;
    std::vector<std::uint64_t>& furrows_;
    std::vector<LevelEntry>& left_;
    WalkedNodes* nodes_;  // taken on their claims: a node that fails its seal voids the pass
    std::vector<std::vector<LevelEntry>> waiting_;  // pointers by the run that holds their block
    std::size_t pending_ = 0;
    std::size_t current_ = 0;       // the run being walked
    std::vector<LevelEntry> late_;  // pointers to blocks in runs the pass has gone by
    std::vector<std::pair<KeptCopy, Taken>> from_copies_;
    std::unique_ptr<AlignedBlock> restored_;  // a copy made whole again
    std::size_t restored_filled_ = 0;
    bool unsound_ = false;  // a block taken from a copy cannot be followed: the pass is void

    std::vector<SweepSlot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::mutex device_mutex_;
    std::size_t next_ = 0;  // the next run to read
    bool stop_ = false;
    std::vector<bool> copied_;  // by run: every copy the pass keeps of it is kept
    std::vector<Taken> failed_;
    std::mutex kept_mutex_;
    std::size_t keep_budget_ = 0;
    std::size_t kept_bytes_ = 0;
    NameSet places_, keys_;                               // see `Known`
    std::vector<std::uint64_t> places_seen_, keys_seen_;  // the walk's, since its last run
    std::unordered_map<std::uint64_t, KeptCopy> kept_;    // by tract position
    std::vector<std::unique_ptr<std::uint8_t[]>> kept_storage_;
};

}  // namespace

bool sweep_child_tree(BlockDev& device, const Tract& tract, const LevelEntry& top, BlockList& live,
                      std::vector<std::uint64_t>& furrows, std::vector<LevelEntry>& left,
                      std::size_t keep_bytes, WalkedNodes* nodes) {
    if (tract.size == 0) return false;
    Sweep sweep(device, tract, keep_bytes, live, furrows, left, nodes);
    return sweep.run(top);
}

}  // namespace corvanta::hamt::detail
