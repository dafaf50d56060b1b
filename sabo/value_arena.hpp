#pragma once
// Where the read cache keeps the values it holds. Every write's sealed value stays in the cache
// until the cache is cleared, so values taken from the heap kept the heap growing: each one landed
// in pages the kernel had never handed out, a fault per page (and the vault's buffers for the next
// commit after it faulted too). Values are cut instead, one after another, from regions of
// REGION bytes that the kernel is asked to back with one huge page each; a region is cut from
// again once no value cut from it is held anywhere, so a store in use faults on no page.
//
// Free regions stay mapped for reuse while everything the arena maps fits in the bound it was
// made with; the rest go back to the system, and every region does once the arena is gone and no
// value of its is held.
//
// A region's first touch is slow: the kernel clears its 2 MiB, and on a virtual machine whose host
// has not backed that memory yet it took 5-11 ms. The writer cutting a fresh region paid that
// while the rest of its batch waited for its change. An arena made with `Regions::READIED_AHEAD`
// keeps up to two free regions ready, mapped and touched on a thread of its own, as long as the
// arena maps no more than one region past its bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/core/huge_pages.hpp"

namespace sabo {

class ValueArena {
  public:
    static constexpr std::size_t REGION = platform::huge_pages::REGION;
    // Larger values would leave too much of a region behind them: their holders keep them.
    static constexpr std::size_t LARGEST = REGION / 2;

    // Whether a region is mapped by the cut that first needs it or readied before.
    enum class Regions { MAPPED_WHEN_CUT, READIED_AHEAD };

    explicit ValueArena(std::size_t keep, Regions regions = Regions::MAPPED_WHEN_CUT);
    ~ValueArena();
    ValueArena(const ValueArena&) = delete;
    ValueArena& operator=(const ValueArena&) = delete;

    struct Cut {
        std::span<std::uint8_t> bytes;      // not zeroed
        std::shared_ptr<const void> owner;  // keeps the region from being cut again
    };
    // `size` bytes, none when that is more than LARGEST; std::bad_alloc when no region can be
    // mapped, as from operator new.
    std::optional<Cut> cut(std::size_t size);

    // The region of this arena that `bytes` lie in; none when they lie in none of them.
    const void* region_of(const std::uint8_t* bytes) const;
    // The regions being cut from or holding a value still held: the memory the values take,
    // what is left unused in those regions included.
    std::size_t held() const;
    // Those and the free regions kept for reuse.
    std::size_t mapped() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace sabo
