#include "platform/core/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace platform::huge_pages {
namespace {

struct Region {
    std::uintptr_t base = 0;
    unsigned used = 0;  // bit h: half h is handed out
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

}  // namespace

void* allocate_block() {
    Regions& s = state();
    const std::lock_guard lock(s.mutex);
    for (Region& r : s.all) {
        if (r.used == 3) continue;
        const unsigned half = r.used & 1;
        r.used |= 1u << half;
        return reinterpret_cast<void*>(r.base + half * BLOCK);
    }
    s.all.push_back({map_region(), 1});
    return reinterpret_cast<void*>(s.all.back().base);
}

// Both halves handed out at once: no block is carved from it, and it goes back when both are.
void* allocate_region() {
    Regions& s = state();
    const std::lock_guard lock(s.mutex);
    s.all.push_back({map_region(), 3});
    return reinterpret_cast<void*>(s.all.back().base);
}

void free_region(void* region) noexcept {
    free_block(region);
    free_block(static_cast<char*>(region) + BLOCK);
}

void free_block(void* block) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t base = at & ~(REGION - 1);
    Regions& s = state();
    const std::lock_guard lock(s.mutex);
    for (std::size_t i = 0; i < s.all.size(); ++i) {
        Region& r = s.all[i];
        if (r.base != base) continue;
        r.used &= ~(1u << ((at - base) / BLOCK));
        if (r.used == 0) {
            munmap(reinterpret_cast<void*>(base), REGION);
            r = s.all.back();
            s.all.pop_back();
        }
        return;
    }
}

std::size_t regions() {
    Regions& s = state();
    const std::lock_guard lock(s.mutex);
    return s.all.size();
}

}  // namespace platform::huge_pages
