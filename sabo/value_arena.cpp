#include "sabo/value_arena.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/core/thread.hpp"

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

// Free regions kept ready: two, so that the first fill of a cache, whose writers take a region
// every few commits, does not catch up with the thread readying them.
constexpr std::size_t AHEAD = 2;

// A new region with every page faulted in: one write a page, so that where the kernel gives no
// huge page each small one is there too. None when no memory can be mapped.
std::uint8_t* touched_region() {
    std::uint8_t* base = nullptr;
    try {
        base = static_cast<std::uint8_t*>(platform::huge_pages::allocate_region());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    constexpr std::size_t PAGE = 4096;
    for (std::size_t at = 0; at < ValueArena::REGION; at += PAGE)
        *static_cast<volatile std::uint8_t*>(base + at) = 0;
    return base;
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
    // Readying regions ahead: whether the arena does, the thread that does, whether it is
    // mapping one now, and its wake-up.
    bool ahead = false;
    std::thread readier;
    bool readying = false;
    std::condition_variable wanted;
    std::condition_variable readied;  // a cut waiting for the region being readied

    State(std::size_t k, bool a) : keep(k), ahead(a) {}

    // Whether a region should be readied now: a cut will soon need one, and the arena stays within
    // one region past its bound. Locked.
    bool wants_region() const {
        const std::size_t most = keep / REGION + 1;
        return open && ahead && free.size() < AHEAD && regions.size() + (readying ? 1 : 0) < most;
    }

    // Where the next value would start in `current`.
    std::size_t next_at() const { return (used + GAP + ALIGN - 1) / ALIGN * ALIGN; }

    // A free region, or a new one mapped now. Locked.
    std::uint8_t* take_region() {
        if (!free.empty()) {
            std::uint8_t* base = free.back();
            free.pop_back();
            return base;
        }
        auto* base = static_cast<std::uint8_t*>(platform::huge_pages::allocate_region());
        regions.push_back(base);
        mark_unused(base, REGION);
        return base;
    }

    // After a cut took a region: starts the readier on the first, wakes it on later ones. Locked.
    void ask_ahead() {
        if (!wants_region()) return;
        if (!readier.joinable()) {
            readier = platform::spawn_joinable("sabo-regions", [this] { ready_regions(); });
            return;
        }
        wanted.notify_one();
    }

    // The readier's loop, until the arena closes. A region comes into the free list only once
    // touched, outside the lock: the cut that takes it meets no fault.
    void ready_regions() {
        std::unique_lock lock(mutex);
        for (;;) {
            wanted.wait(lock, [this] { return !open || wants_region(); });
            if (!open) return;
            readying = true;
            lock.unlock();
            std::uint8_t* base = touched_region();
            lock.lock();
            readying = false;
            readied.notify_all();  // once the lock is let go: the region is in the list by then
            if (!base) {
                ahead = false;  // no memory to spare: cuts map their own, and report the failure
                return;
            }
            if (!open) {
                lock.unlock();
                platform::huge_pages::free_region(base);
                return;
            }
            mark_unused(base, REGION);
            regions.push_back(base);
            free.push_back(base);
        }
    }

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

ValueArena::ValueArena(std::size_t keep, Regions regions)
    : state_(std::make_shared<State>(keep, regions == Regions::READIED_AHEAD)) {}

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
        state_->wanted.notify_one();
    }
    // A region it is touching now it gives back itself.
    if (state_->readier.joinable()) state_->readier.join();
    for (std::uint8_t* base : unused)
        unmap(base);
}

std::optional<ValueArena::Cut> ValueArena::cut(std::size_t size) {
    if (size > LARGEST) return std::nullopt;
    std::shared_ptr<std::uint8_t> retired;  // let go of after the lock: it may come back at once
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    std::size_t at = s.next_at();
    while (!s.current || at + size > REGION) {
        // The region being readied comes sooner than one mapped now, and keeps the arena within
        // its bound.
        if (s.free.empty() && s.readying) {
            s.readied.wait(lock);
            at = s.next_at();  // another cut may have taken it and left room
            continue;
        }
        std::uint8_t* base = s.take_region();
        retired = std::move(s.current);
        s.current = std::shared_ptr<std::uint8_t>(
            base, [state = state_](std::uint8_t* region) { state->give_back(region); });
        at = 0;
        // Only once a region has been filled: a store that writes little maps no more.
        if (retired) s.ask_ahead();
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
