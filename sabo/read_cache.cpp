#include "sabo/read_cache.hpp"

#include <cstring>

#include "platform/crypto/crypto.hpp"

namespace sabo {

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

ReadCache::Hash ReadCache::random_hash() {
    Hash hash;
    platform::crypto::random_bytes(
        {reinterpret_cast<std::uint8_t*>(hash.seed.data()), sizeof hash.seed});
    return hash;
}

ReadCache::ReadCache(std::size_t limit) : map_(16, random_hash()), limit_(limit), arena_(limit) {}

ReadCache::Room ReadCache::room(std::size_t size) {
    if (size != 0) {
        if (auto cut = arena_.cut(size)) return {cut->bytes, {std::move(cut->owner), cut->bytes}};
    }
    auto owned = std::make_shared<wqz::Bytes>(size);
    const std::span<std::uint8_t> bytes(*owned);
    return {bytes, {std::move(owned), bytes}};
}

ReadCache::Lookup ReadCache::lookup(const Address& address) const {
    std::lock_guard lock(mutex_);
    Lookup out;
    out.epoch = epoch_;
    if (auto it = map_.find(address); it != map_.end()) out.hit = Cached{it->second.stored};
    return out;
}

ReadCache::Entry ReadCache::entry_of(corvanta::SharedBytes stored, std::uint64_t ticket) const {
    const std::size_t own = stored && !arena_.holds(stored->data()) ? stored->size() : 0;
    return {std::move(stored), ticket, own};
}

void ReadCache::insert_locked(const Address& address, Entry entry) {
    if (!map_.empty() && own_ + entry.own + arena_.held() > limit_) {
        map_.clear();  // keeps the bucket array; the arena's regions come free
        own_ = 0;
        ++epoch_;
    }
    own_ += entry.own;
    auto [it, fresh] = map_.try_emplace(address);
    if (!fresh) own_ -= it->second.own;
    it->second = std::move(entry);
}

std::uint64_t ReadCache::put(const Address& address, corvanta::SharedBytes stored) {
    Entry entry = entry_of(std::move(stored), 0);
    std::lock_guard lock(mutex_);
    entry.ticket = ++tickets_;
    const std::uint64_t ticket = entry.ticket;
    insert_locked(address, std::move(entry));
    return ticket;
}

void ReadCache::forget(const Address& address, std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(address);
    if (it == map_.end() || it->second.ticket != ticket) return;
    own_ -= it->second.own;
    map_.erase(it);
    ++epoch_;
}

void ReadCache::fill(const Address& address, corvanta::SharedBytes stored, std::uint64_t epoch) {
    // The vault's buffer goes back to the heap at once, where the next one takes the same pages.
    if (stored && !stored->empty()) {
        if (auto cut = arena_.cut(stored->size())) {
            std::memcpy(cut->bytes.data(), stored->data(), stored->size());
            stored = {std::move(cut->owner), cut->bytes};
        }
    }
    Entry entry = entry_of(std::move(stored), 0);
    std::lock_guard lock(mutex_);
    if (epoch != epoch_ || map_.contains(address)) return;
    insert_locked(address, std::move(entry));
}

std::size_t ReadCache::bytes() const {
    std::lock_guard lock(mutex_);
    return own_ + arena_.held();
}

std::size_t ReadCache::entries() const {
    std::lock_guard lock(mutex_);
    return map_.size();
}

}  // namespace sabo
