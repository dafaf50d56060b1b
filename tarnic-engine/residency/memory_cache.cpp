/*
 * Keeps each cell's bytes and tag in one hash map guarded by a mutex. Each slot stores them as
 * separate optionals, so either can be set without the other. Reads copy the value out under the
 * lock; writes create the slot on first use.
 */
#include "tarnic-engine/residency/memory_cache.hpp"

namespace tarnic_engine::residency {

CellRead MemoryCache::get(const CellKey& key) {
    std::lock_guard lock(mutex_);
    auto it = copies_.find(key);
    if (it == copies_.end()) return std::nullopt;
    // A slot made only by set_tag holds no bytes, so get returns empty for it, just as for an
    // unknown key.
    return it->second.bytes;
}

std::expected<void, std::string> MemoryCache::put(const CellKey& key,
                                                  std::span<const std::uint8_t> bytes) {
    // The copy is made before the lock is taken, so the mutex is held only for the move into the
    // map.
    CellBytes copy(bytes.begin(), bytes.end());
    std::lock_guard lock(mutex_);
    copies_[key].bytes = std::move(copy);
    return {};
}

std::optional<std::string> MemoryCache::tag(const CellKey& key) {
    std::lock_guard lock(mutex_);
    auto it = copies_.find(key);
    if (it == copies_.end()) return std::nullopt;
    return it->second.tag;
}

void MemoryCache::set_tag(const CellKey& key, std::string_view tag) {
    std::lock_guard lock(mutex_);
    copies_[key].tag = std::string(tag);
}

std::size_t MemoryCache::size() {
    std::lock_guard lock(mutex_);
    return copies_.size();
}

}  // namespace tarnic_engine::residency
