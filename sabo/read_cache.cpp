#include "sabo/read_cache.hpp"

#include <cstring>

#include "platform/crypto/crypto.hpp"

namespace sabo {
namespace {

std::size_t size_of(const corvanta::SharedBytes& stored) {
    return stored ? stored->size() : 0;
}

}  // namespace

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

ReadCache::ReadCache(std::size_t limit) : map_(16, random_hash()), limit_(limit) {}

ReadCache::Lookup ReadCache::lookup(const Address& address) const {
    std::lock_guard lock(mutex_);
    Lookup out;
    out.epoch = epoch_;
    if (auto it = map_.find(address); it != map_.end()) out.hit = Cached{it->second.stored};
    return out;
}

void ReadCache::insert_locked(const Address& address, Entry entry) {
    if (!map_.empty() && bytes_ + size_of(entry.stored) > limit_) {
        map_.clear();  // keeps the bucket array
        bytes_ = 0;
        ++epoch_;
    }
    bytes_ += size_of(entry.stored);
    auto [it, fresh] = map_.try_emplace(address);
    if (!fresh) bytes_ -= size_of(it->second.stored);
    it->second = std::move(entry);
}

std::uint64_t ReadCache::put(const Address& address, corvanta::SharedBytes stored) {
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = ++tickets_;
    insert_locked(address, {std::move(stored), ticket});
    return ticket;
}

void ReadCache::forget(const Address& address, std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(address);
    if (it == map_.end() || it->second.ticket != ticket) return;
    bytes_ -= size_of(it->second.stored);
    map_.erase(it);
    ++epoch_;
}

void ReadCache::fill(const Address& address, corvanta::SharedBytes stored, std::uint64_t epoch) {
    std::lock_guard lock(mutex_);
    if (epoch != epoch_ || map_.contains(address)) return;
    insert_locked(address, {std::move(stored), 0});
}

std::size_t ReadCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ReadCache::entries() const {
    std::lock_guard lock(mutex_);
    return map_.size();
}

}  // namespace sabo
