#pragma once
// The flat store's read cache: stored (still encrypted) bytes by entry address, or the knowledge
// that nothing is stored there. It is cleared whole when it would pass its limit.
//
// Writes enter it before they are committed, so a failed write must come out again; and a value
// read from the vault must not overwrite what a write put there while the read was on its way.
// `put` hands out a ticket that `forget` needs, and `fill` keeps a read only when nothing was
// inserted for its address or removed anywhere since `lookup` reported the miss.
//
// Entries share their bytes with the caller (a write's message to the vault, a reader): neither
// putting nor looking up copies a value. A write's value is made in the cache's own storage
// (`room`), which takes no new pages from the system once the cache has been full; the storage's
// regions that hold the cache's values count towards the limit, space left between them included.
// Regions only others still hold (a reader, a batch) are not counted: clearing could not free them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "corvanta/shared_bytes.hpp"
#include "sabo/sealing.hpp"
#include "sabo/value_arena.hpp"

namespace sabo {

inline constexpr std::size_t READ_CACHE_LIMIT = std::size_t{64} << 20;

class ReadCache {
  public:
    explicit ReadCache(std::size_t limit = READ_CACHE_LIMIT);

    // Where a value to be put is made: `bytes`, filled before the value is put, are the bytes of
    // `stored`.
    struct Room {
        std::span<std::uint8_t> bytes;
        corvanta::SharedBytes stored;
    };
    Room room(std::size_t size);

    struct Cached {
        corvanta::SharedBytes stored;  // empty: known not to be stored
    };
    struct Lookup {
        std::optional<Cached> hit;
        std::uint64_t epoch = 0;  // hand to `fill` after a miss
    };
    Lookup lookup(const Address& address) const;

    // A write's stored bytes, or nullopt for a delete. Returns the entry's ticket.
    std::uint64_t put(const Address& address, corvanta::SharedBytes stored);
    // A failed write or delete: its entry goes, unless a later one replaced it.
    void forget(const Address& address, std::uint64_t ticket);
    // An answer of the vault to a read that missed at `epoch`; kept in the cache's storage.
    void fill(const Address& address, corvanta::SharedBytes stored, std::uint64_t epoch);

    // The memory the values held take: the regions that hold them and the values kept outside.
    std::size_t bytes() const;
    std::size_t entries() const;

  private:
    struct Entry {
        corvanta::SharedBytes stored;
        std::uint64_t ticket = 0;      // 0 for values read from the vault
        std::size_t own = 0;           // bytes held outside the arena
        const void* region = nullptr;  // the arena's region holding the bytes
    };
    // Addresses are chosen by whoever picks record keys: a keyed hash keeps them from crowding
    // one bucket.
    struct Hash {
        std::array<std::uint64_t, 5> seed{};
        std::size_t operator()(const Address& a) const;
    };
    static Hash random_hash();
    void insert_locked(const Address& address, Entry entry);
    Entry entry_of(corvanta::SharedBytes stored, std::uint64_t ticket) const;
    // Whether a read that missed at `epoch` may still keep its answer for `address`.
    bool fill_holds_locked(const Address& address, std::uint64_t epoch) const;
    void count_in_locked(const Entry& entry);
    void count_out_locked(const Entry& entry);

    mutable std::mutex mutex_;
    std::unordered_map<Address, Entry, Hash> map_;
    std::size_t limit_;
    ValueArena arena_;
    std::size_t own_ = 0;                                   // running total of the entries' `own`
    std::unordered_map<const void*, std::size_t> regions_;  // entries in each region
    std::uint64_t epoch_ = 0;                               // bumped by every removal
    std::uint64_t tickets_ = 0;
};

}  // namespace sabo
