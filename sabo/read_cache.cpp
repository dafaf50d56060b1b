/*
 * Keeps sealed values by address and counts each entry either by its own heap size or by the arena
 * region it lies in. When the projected total would pass the limit, it clears the whole map.
 * Writers call `room`, fill the bytes, then `put`, whose ticket `forget` needs. Readers call
 * `lookup` and, on a miss, `fill` with the epoch it gave. All map and counter state is guarded by
 * `mutex_`, which every `_locked` helper expects its caller to hold.
 */
#include "sabo/read_cache.hpp"

#include <cstring>

#include "platform/crypto/crypto.hpp"

namespace sabo {

// Starts from `seed[4]` and, for each 8-byte word of the 32-byte address, adds the word forced odd
// times its own seed word, plus the word's upper half; the final shift folds high bits into the
// low ones.
std::size_t ReadCache::Hash::operator()(const Address& a) const {
    // Multilinear over the four words with random multipliers: no chosen address set collides
    // without knowing the seed.
    std::uint64_t h = seed[4];
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint64_t w = 0;
        std::memcpy(&w, a.data() + 8 * i, 8);
        h += (w | 1) * seed[i] + (w >> 32);
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// Fills all five seed words from the crypto random source, so each cache hashes differently.
ReadCache::Hash ReadCache::random_hash() {
    Hash hash;
    platform::crypto::random_bytes(
        {reinterpret_cast<std::uint8_t*>(hash.seed.data()), sizeof hash.seed});
    return hash;
}

ReadCache::ReadCache(std::size_t limit)
    : map_(16, random_hash()), limit_(limit), arena_(limit, ValueArena::Regions::READIED_AHEAD) {}

// Zero-size values, and sizes the arena gives no cut for, get a fresh heap buffer instead; either
// way `bytes` and `stored` view the same memory.
ReadCache::Room ReadCache::room(std::size_t size) {
    if (size != 0) {
        if (auto cut = arena_.cut(size)) return {cut->bytes, {std::move(cut->owner), cut->bytes}};
    }
    auto owned = std::make_shared<wqz::Bytes>(size);
    const std::span<std::uint8_t> bytes(*owned);
    return {bytes, {std::move(owned), bytes}};
}

// The epoch is read under the same lock as the miss, so `fill` can tell whether anything was
// removed since.
ReadCache::Lookup ReadCache::lookup(const Address& address) const {
    std::lock_guard lock(mutex_);
    Lookup out;
    out.epoch = epoch_;
    if (auto it = map_.find(address); it != map_.end()) out.hit = Cached{it->second.stored};
    return out;
}

// Bytes outside the arena count by size in `own`; bytes inside count only through their region; an
// empty `stored` (known absent) counts nothing.
ReadCache::Entry ReadCache::entry_of(corvanta::SharedBytes stored, std::uint64_t ticket) const {
    const void* region = stored ? arena_.region_of(stored->data()) : nullptr;
    const std::size_t own = stored && !region ? stored->size() : 0;
    return {std::move(stored), ticket, own, region};
}

void ReadCache::count_in_locked(const Entry& entry) {
    own_ += entry.own;
    if (entry.region) ++regions_[entry.region];
}

void ReadCache::count_out_locked(const Entry& entry) {
    own_ -= entry.own;
    if (!entry.region) return;
    auto it = regions_.find(entry.region);
    // Erasing a region at zero keeps `regions_.size()` equal to the number of regions that live
    // entries use.
    if (--it->second == 0) regions_.erase(it);
}

void ReadCache::insert_locked(const Address& address, Entry entry) {
    const bool new_region = entry.region && !regions_.contains(entry.region);
    const std::size_t regions = regions_.size() + (new_region ? 1 : 0);
    // With limit 4*REGION and entries spread over four regions, an entry in a fifth projects
    // 5*REGION and clears first; the non-empty check lets a lone oversized value stay.
    if (!map_.empty() && own_ + entry.own + regions * ValueArena::REGION > limit_) {
        map_.clear();  // keeps the bucket array; the arena's regions come free once nobody reads
        regions_.clear();
        own_ = 0;
        ++epoch_;
    }
    // Counting the new entry before uncounting the one it replaces keeps a region they share from
    // dropping to zero and being erased.
    count_in_locked(entry);
    auto [it, fresh] = map_.try_emplace(address);
    if (!fresh) count_out_locked(it->second);
    it->second = std::move(entry);
}

std::uint64_t ReadCache::put(const Address& address, corvanta::SharedBytes stored) {
    Entry entry = entry_of(std::move(stored), 0);
    std::lock_guard lock(mutex_);
    // Tickets start at 1, so no put shares the 0 that fills carry.
    entry.ticket = ++tickets_;
    const std::uint64_t ticket = entry.ticket;
    insert_locked(address, std::move(entry));
    return ticket;
}

void ReadCache::forget(const Address& address, std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(address);
    if (it == map_.end() || it->second.ticket != ticket) return;
    count_out_locked(it->second);
    map_.erase(it);
    // The removal bumps the epoch, so a read that missed before this forget cannot bring back an
    // older answer.
    ++epoch_;
}

bool ReadCache::fill_holds_locked(const Address& address, std::uint64_t epoch) const {
    return epoch == epoch_ && !map_.contains(address);
}

void ReadCache::fill(const Address& address, corvanta::SharedBytes stored, std::uint64_t epoch) {
    // Mostly a read that lost does so while its answer is on the way: it is dropped before it is
    // copied, and takes no room in the arena either.
    {
        std::lock_guard lock(mutex_);
        if (!fill_holds_locked(address, epoch)) return;
    }
    // The vault's buffer goes back to the heap at once, where the next one takes the same pages.
    if (stored && !stored->empty()) {
        if (auto cut = arena_.cut(stored->size())) {
            std::memcpy(cut->bytes.data(), stored->data(), stored->size());
            stored = {std::move(cut->owner), cut->bytes};
        }
    }
    Entry entry = entry_of(std::move(stored), 0);
    std::lock_guard lock(mutex_);
    // Checked again because a put or forget may have come while the lock was dropped for the copy.
    if (!fill_holds_locked(address, epoch)) return;
    insert_locked(address, std::move(entry));
}

std::size_t ReadCache::bytes() const {
    std::lock_guard lock(mutex_);
    return own_ + regions_.size() * ValueArena::REGION;
}

std::size_t ReadCache::entries() const {
    std::lock_guard lock(mutex_);
    return map_.size();
}

}  // namespace sabo
