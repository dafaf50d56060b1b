/*
 * Wraps the Linux futex system call for one 32-bit atomic word: wait sleeps while the word holds a
 * given value, and wake_one and wake_bits wake sleepers. Every call's result is discarded, so
 * callers check the word again themselves.
 */
#include "platform/core/futex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace platform::futex {
namespace {

// The kernel reads the word at its raw address, so the atomic must have the plain 32-bit layout.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

const std::uint32_t* address(const std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<const std::uint32_t*>(&word);
}

}  // namespace

void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
          std::optional<std::chrono::nanoseconds> timeout, std::uint32_t bits) {
    // A negative timeout is clamped to zero, so the wait ends at once.
    const auto ns = timeout ? std::max(timeout->count(), std::chrono::nanoseconds::rep{0}) : 0;
    timespec limit{};
    if (bits != ANY && timeout) {
        // A wait under bits takes a deadline on the monotonic clock, not a length of time.
        timespec now{};
        (void)clock_gettime(CLOCK_MONOTONIC, &now);
        // Example: now.tv_nsec 900000000 and a 1.3 s timeout give at = 1200000000, so the deadline
        // is now + 2 s and 200000000 ns.
        const auto at = now.tv_nsec + ns % 1'000'000'000;
        limit.tv_sec = now.tv_sec + static_cast<time_t>(ns / 1'000'000'000 + at / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(at % 1'000'000'000);
    } else if (timeout) {
        // FUTEX_WAIT takes a relative length, split here into seconds and nanoseconds.
        limit.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    // Woken, interrupted, timed out or the word already changed: the caller looks again.
    if (bits == ANY) {
        (void)syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected,
                      timeout ? &limit : nullptr, nullptr, 0);
    } else {
        (void)syscall(SYS_futex, address(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                      timeout ? &limit : nullptr, nullptr, bits);
    }
}

void wake_one(std::atomic<std::uint32_t>& word) {
    (void)syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// INT_MAX wakes every sleeper whose bits share at least one bit with `bits`.
void wake_bits(std::atomic<std::uint32_t>& word, std::uint32_t bits) {
    (void)syscall(SYS_futex, address(word), FUTEX_WAKE_BITSET_PRIVATE, INT_MAX, nullptr, nullptr,
                  bits);
}

}  // namespace platform::futex
