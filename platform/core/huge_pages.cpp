#include "platform/core/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace platform::huge_pages {
namespace {

// A region in eighths: a block takes four of them (the first or the second half), a quarter two
// (one of the four quarters), a whole region all eight.
constexpr unsigned UNITS = REGION / EIGHTH;
constexpr unsigned ALL = (1u << UNITS) - 1;

struct Region {
    std::uintptr_t base = 0;
    unsigned used = 0;  // bit e: eighth e is handed out
};

struct Regions {
    std::mutex mutex;
    std::vector<Region> all;
};

// Never destroyed: blocks held by static objects may be given back during the exit.
Regions& state() {
    static auto* r = new Regions;
    return *r;
}

// A region aligned to its size: twice its size mapped, the ends around the aligned part given
// back. Asking for the huge page is advice; where the kernel does not take it the memory is
// ordinary pages.
std::uintptr_t map_region() {
    void* raw =
        mmap(nullptr, 2 * REGION, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t base = (start + REGION - 1) & ~(REGION - 1);
    if (base > start) munmap(raw, base - start);
    munmap(reinterpret_cast<void*>(base + REGION), start + REGION - base);
    madvise(reinterpret_cast<void*>(base), REGION, MADV_HUGEPAGE);
    return base;
}

// `count` eighths in a row, at a multiple of `count` in some region, taken from the first region
// that has them free, or from a new one.
void* take(unsigned count) {
    const unsigned bits = (1u << count) - 1;
    Regions& s = state();
    const std::lock_guard lock(s.mutex);
    for (Region& r : s.all) {
        for (unsigned e = 0; e < UNITS; e += count) {
            if ((r.used >> e & bits) != 0) continue;
            r.used |= bits << e;
            return reinterpret_cast<void*>(r.base + e * EIGHTH);
        }
    }
    s.all.push_back({map_region(), bits});
    return reinterpret_cast<void*>(s.all.back().base);
}

// Gives back `count` eighths from `take`; the region goes back to the system once none is used.
void give_back(void* at_ptr, unsigned count) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(at_ptr);
    const std::uintptr_t base = at & ~(REGION - 1);
    Regions& s = state();
    const std::lock_guard lock(s.mutex);
    for (Region& r : s.all) {
        if (r.base != base) continue;
        r.used &= ~(((1u << count) - 1) << ((at - base) / EIGHTH));
        if (r.used == 0) {
            munmap(reinterpret_cast<void*>(base), REGION);
            r = s.all.back();
            s.all.pop_back();
        }
        return;
    }
}

}  // namespace

void* allocate_block() {
    return take(BLOCK / EIGHTH);
}

// All eighths handed out at once: nothing else is carved from it, and it goes back when it is.
void* allocate_region() {
    Regions& s = state();
    const std::lock_guard lock(s.mutex);
    s.all.push_back({map_region(), ALL});
    return reinterpret_cast<void*>(s.all.back().base);
}

void* allocate_quarter() {
    return take(QUARTER / EIGHTH);
}

void* allocate_eighth() {
    return take(1);
}

void free_region(void* region) noexcept {
    give_back(region, UNITS);
}

void free_block(void* block) noexcept {
    give_back(block, BLOCK / EIGHTH);
}

void free_quarter(void* quarter) noexcept {
    give_back(quarter, QUARTER / EIGHTH);
}

void free_eighth(void* eighth) noexcept {
    give_back(eighth, 1);
}

std::size_t regions() {
    Regions& s = state();
    const std::lock_guard lock(s.mutex);
    return s.all.size();
}

}  // namespace platform::huge_pages
