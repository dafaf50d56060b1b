#pragma once
// Peak heap use of a piece of code, for tests that bound the memory hostile input may cost. The
// AddressSanitizer runtime reports every allocation and release (operator new and the C
// libraries' malloc included) to hooks, so the meter works in the sanitizer build only; elsewhere
// `available()` is false and tests skip. Kept header-only: the component glob makes every non-test
// .cpp in this folder a library source.
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime (its header ships with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#define TARNIC_ALLOC_METER 1
#endif

namespace platform::fixtures {

class AllocMeter {
  public:
    static bool available() {
#if defined(TARNIC_ALLOC_METER)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
        return installed;
#else
        return false;
#endif
    }

    // Starts a measurement: peak and largest are counted from here on.
    AllocMeter() {
        (void)available();
        base_ = live().load();
        peak().store(base_);
        largest().store(0);
    }

    // The most bytes held at once since the start, beyond what was held at the start.
    std::size_t peak_growth() const {
        const std::size_t p = peak().load();
        return p > base_ ? p - base_ : 0;
    }
    // Bytes held now beyond what was held at the start (0 when less is held).
    std::size_t held_growth() const {
        const std::size_t l = live().load();
        return l > base_ ? l - base_ : 0;
    }
    // The largest single allocation since the start.
    std::size_t largest_allocation() const {
        return largest().load();
    }

  private:
    static std::atomic<std::size_t>& live() {
        static std::atomic<std::size_t> v{0};
        return v;
    }
    static std::atomic<std::size_t>& peak() {
        static std::atomic<std::size_t> v{0};
        return v;
    }
    static std::atomic<std::size_t>& largest() {
        static std::atomic<std::size_t> v{0};
        return v;
    }
    static void raise(std::atomic<std::size_t>& to, std::size_t value) {
        std::size_t prev = to.load(std::memory_order_relaxed);
        while (value > prev && !to.compare_exchange_weak(prev, value)) {
        }
    }
#if defined(TARNIC_ALLOC_METER)
    static void on_malloc(const volatile void*, std::size_t size) {
        raise(peak(), live().fetch_add(size) + size);
        raise(largest(), size);
    }
    static void on_free(const volatile void* p) {
        // Blocks allocated before the hooks were installed may be released later: never wrap.
        const std::size_t size = __sanitizer_get_allocated_size(p);
        std::size_t prev = live().load(std::memory_order_relaxed);
        while (!live().compare_exchange_weak(prev, prev > size ? prev - size : 0)) {
        }
    }
#endif

    std::size_t base_ = 0;
};

}  // namespace platform::fixtures
