#include "sabo/value_arena.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime (its header ships with clang only): a region's bytes that are
// no value's are marked, so that a value written past its end is caught as on the heap.
extern "C" void __asan_poison_memory_region(const volatile void* addr, std::size_t size);
extern "C" void __asan_unpoison_memory_region(const volatile void* addr, std::size_t size);
#endif

namespace sabo {
namespace {

// Values start on a cache line of their own: two writers sealing side by side do not share one.
constexpr std::size_t ALIGN = 64;

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t GAP = ALIGN;  // between two values, for the sanitizer to see an overrun
void mark_unused(std::uint8_t* bytes, std::size_t size) {
    __asan_poison_memory_region(bytes, size);
}
void mark_used(std::uint8_t* bytes, std::size_t size) {
    __asan_unpoison_memory_region(bytes, size);
}
#else
constexpr std::size_t GAP = 0;
void mark_unused(std::uint8_t*, std::size_t) {}
void mark_used(std::uint8_t*, std::size_t) {}
#endif

// A region leaves the arena unmarked: its addresses may next be mapped by anyone.
void unmap(std::uint8_t* base) {
    mark_used(base, ValueArena::REGION);
    platform::huge_pages::free_region(base);
}

}  // namespace

struct ValueArena::State {
    mutable std::mutex mutex;
    const std::size_t keep;
    bool open = true;
    std::vector<std::uint8_t*> regions;  // all mapped, free or not
    std::vector<std::uint8_t*> free;
    std::shared_ptr<std::uint8_t> current;  // the region being cut from, held by the arena too
    std::size_t used = 0;                   // bytes of `current` cut off

    explicit State(std::size_t k) : keep(k) {}

    // The last value of a region (or the arena that cut from it) let go.
    void give_back(std::uint8_t* base) {
        {
            const std::lock_guard lock(mutex);
            if (open && regions.size() * REGION <= keep) {
                mark_unused(base, REGION);
                free.push_back(base);
                return;
            }
            std::erase(regions, base);
        }
        unmap(base);
    }
};

ValueArena::ValueArena(std::size_t keep) : state_(std::make_shared<State>(keep)) {}

ValueArena::~ValueArena() {
    std::shared_ptr<std::uint8_t> last;  // let go of after the lock: it may come back at once
    std::vector<std::uint8_t*> unused;
    {
        const std::lock_guard lock(state_->mutex);
        state_->open = false;
        last = std::move(state_->current);
        unused.swap(state_->free);
        for (std::uint8_t* base : unused)
            std::erase(state_->regions, base);
    }
    for (std::uint8_t* base : unused)
        unmap(base);
}

std::optional<ValueArena::Cut> ValueArena::cut(std::size_t size) {
    if (size > LARGEST) return std::nullopt;
    std::shared_ptr<std::uint8_t> retired;  // let go of after the lock: it may come back at once
    State& s = *state_;
    const std::lock_guard lock(s.mutex);
    std::size_t at = (s.used + GAP + ALIGN - 1) / ALIGN * ALIGN;
    if (!s.current || at + size > REGION) {
        std::uint8_t* base = nullptr;
        if (!s.free.empty()) {
            base = s.free.back();
            s.free.pop_back();
        } else {
            base = static_cast<std::uint8_t*>(platform::huge_pages::allocate_region());
            s.regions.push_back(base);
            mark_unused(base, REGION);
        }
        retired = std::move(s.current);
        s.current = std::shared_ptr<std::uint8_t>(
            base, [state = state_](std::uint8_t* region) { state->give_back(region); });
        at = 0;
    }
    s.used = at + size;
    std::uint8_t* bytes = s.current.get() + at;
    mark_used(bytes, size);
    return Cut{{bytes, size}, std::shared_ptr<const void>(s.current, bytes)};
}

const void* ValueArena::region_of(const std::uint8_t* bytes) const {
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    auto* base = reinterpret_cast<std::uint8_t*>(at & ~std::uintptr_t{REGION - 1});
    const std::lock_guard lock(state_->mutex);
    return std::ranges::find(state_->regions, base) != state_->regions.end() ? base : nullptr;
}

std::size_t ValueArena::held() const {
    const std::lock_guard lock(state_->mutex);
    return (state_->regions.size() - state_->free.size()) * REGION;
}

std::size_t ValueArena::mapped() const {
    const std::lock_guard lock(state_->mutex);
    return state_->regions.size() * REGION;
}

}  // namespace sabo
