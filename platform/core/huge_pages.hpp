#pragma once
// Memory for large arrays read at scattered places, such as the renderer's elevation texels: a
// look-up that moves across rows of a plane steps onto another 4 KiB page nearly every time, and
// on a virtual machine each page walk costs more than the load it serves. Arrays of one size
// class (more than half of BLOCK and at most BLOCK bytes) are carved two to a REGION that the
// kernel is asked to back with one huge page, arrays of the next (more than BLOCK, at most
// REGION bytes) take a region each; every other size comes from operator new. `QuarterAllocator`
// and `EighthAllocator` carve arrays of two smaller classes (more than half of QUARTER and at
// most QUARTER bytes, and the same of EIGHTH) four and eight to a region: each half of a region
// holds a block or two quarters, each quarter a quarter or two eighths.
//
// A region is returned to the system when all of it is free, so the memory held never
// exceeds the most that was in use at once.
#include <cstddef>
#include <memory>

namespace platform::huge_pages {

inline constexpr std::size_t REGION = std::size_t{2} << 20;
inline constexpr std::size_t BLOCK = REGION / 2;
inline constexpr std::size_t QUARTER = REGION / 4;
inline constexpr std::size_t EIGHTH = REGION / 8;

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

// EIGHTH bytes aligned to EIGHTH; the same errors. Thread-safe.
void* allocate_eighth();

// Gives back an eighth from allocate_eighth.
void free_eighth(void* eighth) noexcept;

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

// For containers of the arrays of one of the smaller size classes, PART (QUARTER or EIGHTH)
// bytes or less but more than half of it, such as the renderer's image and motor vehicle use
// words; the rest from std::allocator.
template <class T, std::size_t PART>
struct PartAllocator {
    static_assert(PART == QUARTER || PART == EIGHTH);
    using value_type = T;
    template <class U>
    struct rebind {
        using other = PartAllocator<U, PART>;
    };

    PartAllocator() = default;
    template <class U>
    PartAllocator(const PartAllocator<U, PART>&) noexcept {
    }  // NOLINT: converting, as allocators must

    static bool pooled(std::size_t n) { return n <= PART / sizeof(T) && n > PART / 2 / sizeof(T); }

    T* allocate(std::size_t n) {
        if (pooled(n))
            return static_cast<T*>(PART == QUARTER ? allocate_quarter() : allocate_eighth());
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (!pooled(n)) {
            std::allocator<T>().deallocate(p, n);
        } else if (PART == QUARTER) {
            free_quarter(p);
        } else {
            free_eighth(p);
        }
    }

    friend bool operator==(const PartAllocator&, const PartAllocator&) { return true; }
};
template <class T>
using QuarterAllocator = PartAllocator<T, QUARTER>;
template <class T>
using EighthAllocator = PartAllocator<T, EIGHTH>;

}  // namespace platform::huge_pages
