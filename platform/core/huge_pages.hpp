#pragma once
// Memory for large arrays read at scattered places, such as the renderer's elevation texels: a
// look-up that moves across rows of a plane steps onto another 4 KiB page nearly every time, and
// on a virtual machine each page walk costs more than the load it serves. Arrays of one size
// class (more than half of BLOCK and at most BLOCK bytes) are carved two to a REGION that the
// kernel is asked to back with one huge page, arrays of the next (more than BLOCK, at most
// REGION bytes) take a region each; every other size comes from operator new. `QuarterAllocator`
// carves arrays of a smaller class (more than half of QUARTER and at most QUARTER bytes) four to
// a region: each half of a region holds a block or two quarters.
//
// A region is returned to the system when all its quarters are free, so the memory held never
// exceeds the most that was in use at once.
#include <cstddef>
#include <memory>

namespace platform::huge_pages {

inline constexpr std::size_t REGION = std::size_t{2} << 20;
inline constexpr std::size_t BLOCK = REGION / 2;
inline constexpr std::size_t QUARTER = REGION / 4;

// A block of BLOCK bytes aligned to BLOCK; throws std::bad_alloc when no memory can be mapped.
// Thread-safe.
void* allocate_block();

// Gives back a block from allocate_block.
void free_block(void* block) noexcept;

// A whole region, aligned to REGION; the same errors. Thread-safe.
void* allocate_region();

// Gives back a region from allocate_region.
void free_region(void* region) noexcept;

// QUARTER bytes aligned to QUARTER; the same errors. Thread-safe.
void* allocate_quarter();

// Gives back a quarter from allocate_quarter.
void free_quarter(void* quarter) noexcept;

// Regions mapped at the moment.
std::size_t regions();

// For containers: the size class from the blocks, the rest from std::allocator.
template <class T>
struct Allocator {
    using value_type = T;

    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}  // NOLINT: converting, as allocators must

    static bool pooled(std::size_t n) {
        return n <= BLOCK / sizeof(T) && n > BLOCK / 2 / sizeof(T);
    }
    static bool whole(std::size_t n) { return n <= REGION / sizeof(T) && n > BLOCK / sizeof(T); }

    T* allocate(std::size_t n) {
        if (pooled(n)) return static_cast<T*>(allocate_block());
        if (whole(n)) return static_cast<T*>(allocate_region());
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (pooled(n)) {
            free_block(p);
        } else if (whole(n)) {
            free_region(p);
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }

    friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

// For containers of the quarters' size class, such as the renderer's image words; the rest from
// std::allocator.
template <class T>
struct QuarterAllocator {
    using value_type = T;

    QuarterAllocator() = default;
    template <class U>
    QuarterAllocator(const QuarterAllocator<U>&) noexcept {
    }  // NOLINT: converting, as allocators must

    static bool pooled(std::size_t n) {
        return n <= QUARTER / sizeof(T) && n > QUARTER / 2 / sizeof(T);
    }

    T* allocate(std::size_t n) {
        if (pooled(n)) return static_cast<T*>(allocate_quarter());
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (pooled(n)) {
            free_quarter(p);
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }

    friend bool operator==(const QuarterAllocator&, const QuarterAllocator&) { return true; }
};

}  // namespace platform::huge_pages
