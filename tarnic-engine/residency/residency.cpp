/*
 * Keeps the resident cell entries on the calling thread and feeds a loader thread through two
 * channels. want trims the map to the frame's keys, then filters the missing ones, orders them by
 * distance from the view centre and sends them. drain applies store changes and loader results,
 * then sheds unwanted cells past the byte budget. bytes_held_ is kept equal to the sum of entry
 * sizes by insert and evict, and version_ is bumped after each batch of map changes.
 */
#include "tarnic-engine/residency/residency.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/core/thread.hpp"

namespace tarnic_engine::residency {
namespace {

std::int64_t whole_seconds(Instant from, Instant to) {
    // duration_cast truncates, so 2.9 s counts as 2.
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

std::uint32_t abs_diff(std::uint32_t x, std::uint32_t y) {
    return x > y ? x - y : y - x;
}

// The distance in level-30 cell sides, so cells of different levels compare.
std::uint64_t scaled_distance(const CellKey& key, std::uint32_t a, std::uint32_t b) {
    // Example: a level-6 key 3 cells away scores 3 << 24, a level-5 key 2 cells away scores 2 <<
    // 25, so the coarser key is farther.
    return std::uint64_t{centre_distance(key, a, b)} << (tarnic_tiles::MAX_LEVEL - key.level);
}

// The budget sheds finer cells with content only: an absent cell holds a few hundred bytes, and
// shedding it would only have `want` put it back under its absent ancestor.
bool sheddable(const CellKey& key, const Entry& entry) {
    return key.level >= KEPT_LEVELS && !entry.absent;
}

}  // namespace

std::uint32_t centre_distance(const CellKey& key, std::uint32_t a, std::uint32_t b) {
    const int shift = tarnic_tiles::MAX_LEVEL - key.level;
    // Shifting the level-30 centre indices down to the key's level gives the centre's cell there.
    // A level-6 key at (20, 30) with centre 20 << 24 on both axes is max(0, 10) = 10 away.
    return std::max(abs_diff(key.iu(), a >> shift), abs_diff(key.iv(), b >> shift));
}

Residency::Residency(std::shared_ptr<CellStore> store, ResidencyOptions options)
    : store_(std::move(store)), now_(options.loader.now), budget_(options.memory_budget) {
    last_sent_at_ = now_();
    auto [want_tx, want_rx] = platform::channel<WantList>();
    auto [loaded_tx, loaded_rx] = platform::channel<Loaded>();
    want_tx_ = std::move(want_tx);
    loaded_rx_ = std::move(loaded_rx);
    // The thread gets its own shared_ptr copies of the store and pack flag, plus the channel ends
    // it uses, so it reads no member of the residency.
    loader_ = platform::spawn_joinable(
        "cell-loader", [store = store_, rx = std::move(want_rx), tx = std::move(loaded_tx),
                        flag = pack_flag_, opts = std::move(options.loader)]() mutable {
            loader_thread(std::move(store), std::move(rx), std::move(tx), std::move(flag),
                          std::move(opts));
        });
}

Residency::~Residency() {
    // No more lists, and nowhere for results to go: the loader returns from its wait at once,
    // or after the batch it is reading.
    want_tx_ = {};
    loaded_rx_ = {};
    loader_.join();
}

const Entry* Residency::find(const CellKey& key) const {
    auto it = cells_.find(key);
    return it == cells_.end() ? nullptr : &it->second;
}

std::expected<tarnic_tiles::Cell, PlanesMiss> Residency::read_planes(const CellKey& key) const {
    return read_planes(key, {});
}

std::expected<tarnic_tiles::Cell, PlanesMiss> Residency::read_planes(
    const CellKey& key, std::span<const std::string_view> sections) const {
    using Kind = PlanesMiss::Kind;
    const Entry* e = find(key);
    if (e == nullptr) return std::unexpected(PlanesMiss{Kind::NotResident, {}});
    if (e->absent) return std::unexpected(PlanesMiss{Kind::Absent, {}});
    auto bytes = store_->get_local(key);
    if (!bytes) return std::unexpected(PlanesMiss{Kind::Failed, std::move(bytes.error())});
    // The store read succeeded but found no copy, so a cell removed since loading reads as Absent,
    // not Failed.
    if (!*bytes) return std::unexpected(PlanesMiss{Kind::Absent, {}});
    auto cell = sections.empty() ? tarnic_tiles::decode_cell(**bytes)
                                 : tarnic_tiles::decode_cell_sections(**bytes, sections);
    if (!cell) return std::unexpected(PlanesMiss{Kind::Failed, std::move(cell.error())});
    return std::move(*cell);
}

void Residency::insert(const CellKey& key, Entry entry) {
    // Adding the new size first and subtracting any replaced entry's size keeps bytes_held_ equal
    // to the sum over cells_, whether the key is new or replaced.
    bytes_held_ += entry.bytes();
    auto [it, fresh] = cells_.try_emplace(key);
    if (!fresh) bytes_held_ -= it->second.bytes();
    it->second = std::move(entry);
}

bool Residency::evict(const CellKey& key) {
    auto it = cells_.find(key);
    if (it == cells_.end()) return false;
    bytes_held_ -= it->second.bytes();
    cells_.erase(it);
    return true;
}

bool Residency::under_absent_ancestor(const CellKey& key) const {
    for (std::uint8_t up = 1; up <= key.level; ++up) {
        // Each level up drops one two-bit digit of the id; e.g. a level-9 key's level-4 ancestor
        // is id >> 10.
        const CellKey ancestor{key.id >> (2 * up), static_cast<std::uint8_t>(key.level - up)};
        const Entry* e = find(ancestor);
        if (e != nullptr && e->absent) return true;
    }
    return false;
}

void Residency::want(std::vector<CellKey> list, std::uint32_t centre_a, std::uint32_t centre_b) {
    const Instant now = now_();
    wanted_ = std::unordered_set<CellKey>(list.begin(), list.end());
    centre_a_ = centre_a;
    centre_b_ = centre_b;

    std::vector<CellKey> unwanted;
    for (const auto& [key, entry] : cells_) {
        // Keys are collected first because evicting while iterating cells_ would invalidate the
        // loop.
        if (key.level >= KEPT_LEVELS && !wanted_.contains(key)) unwanted.push_back(key);
    }
    for (const auto& key : unwanted)
        evict(key);
    if (!unwanted.empty()) ++version_;

    // Keys dropped here may still arrive; drain inserts them, and keep_within_budget can then shed
    // them as unwanted.
    std::erase_if(in_flight_, [&](const CellKey& k) { return !wanted_.contains(k); });
    std::erase_if(failed_at_, [&](const auto& kv) {
        // A failure clears only once more than 2 whole seconds have passed: at 2.5 s the key is
        // still skipped, at 3.0 s it is sent again.
        return !wanted_.contains(kv.first) || whole_seconds(kv.second, now) > 2;
    });
    std::erase_if(list,
                  [&](const CellKey& k) { return cells_.contains(k) || failed_at_.contains(k); });

    bool inserted = false;
    std::erase_if(list, [&](const CellKey& k) {
        // Level 0 has no ancestor. A key under a cell known absent gets an empty entry at once and
        // never reaches the loader.
        if (k.level == 0 || !under_absent_ancestor(k)) return false;
        insert(k, Entry::empty());
        inserted = true;
        return true;
    });
    if (inserted) ++version_;

    // Stable, so keys at equal distance keep the caller's order. Distance is at each key's own
    // level, so coarse keys near the centre sort early.
    std::ranges::stable_sort(
        list, {}, [&](const CellKey& k) { return centre_distance(k, centre_a, centre_b); });

    // last_sent_ loses keys as results arrive, so this compares against what is still outstanding.
    // 999 ms after the last send counts as 0 s and the list is skipped; at 1000 ms it goes out.
    if (list == last_sent_ && whole_seconds(last_sent_at_, now) == 0) return;
    last_sent_at_ = now;
    // Reset even when the list is empty, which makes loading() false.
    in_flight_ = std::unordered_set<CellKey>(list.begin(), list.end());
    last_sent_ = list;
    if (list.empty()) return;
    ++lists_sent_;
    (void)want_tx_.send(std::move(list));
}

std::size_t Residency::drain() {
    std::size_t count = 0;
    // Every changed key is handed on to take_changed, but only keys actually evicted are counted.
    for (const auto& key : store_->take_changed()) {
        changed_.push_back(key);
        if (evict(key)) {
            ++version_;
            ++count;
        }
    }
    while (auto loaded = loaded_rx_.try_recv()) {
        const CellKey key = loaded->key;
        in_flight_.erase(key);
        if (auto it = std::ranges::find(last_sent_, key); it != last_sent_.end())
            last_sent_.erase(it);
        // A result without an entry is a failed load; its time stamp makes want skip the key until
        // the retry delay passes.
        if (!loaded->entry) {
            failed_at_[key] = now_();
            continue;
        }
        insert(key, std::move(*loaded->entry));
        ++version_;
        ++count;
    }
    return count + keep_within_budget();
}

// Only cells the frame no longer wants are shed (results that arrive after the view moved on):
// shedding a wanted cell would leave a hole in the view and have `want` load it again.
std::size_t Residency::keep_within_budget() {
    if (bytes_held_ <= budget_) return 0;
    std::vector<std::pair<std::uint64_t, CellKey>> order;
    for (const auto& [key, entry] : cells_) {
        // If no cell qualifies, nothing is shed and over_budget stays true.
        if (sheddable(key, entry) && !wanted_.contains(key))
            order.emplace_back(scaled_distance(key, centre_a_, centre_b_), key);
    }
    // Farthest first; at equal distance the finer cell first.
    std::ranges::sort(order, [](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first > y.first;
        // At equal scores the higher level, that is the finer cell, sorts first.
        return x.second.level > y.second.level;
    });
    std::size_t evicted = 0;
    for (const auto& [distance, key] : order) {
        // Checked before each eviction, so shedding stops as soon as the total fits.
        if (bytes_held_ <= budget_) break;
        evict(key);
        ++evicted;
    }
    if (evicted > 0) ++version_;
    return evicted;
}

}  // namespace tarnic_engine::residency
