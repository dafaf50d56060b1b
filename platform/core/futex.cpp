#include "platform/core/futex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace platform::futex {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

const std::uint32_t* address(const std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<const std::uint32_t*>(&word);
}

}  // namespace

void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
          std::optional<std::chrono::nanoseconds> timeout) {
    timespec limit{};
    if (timeout) {
        const auto ns = std::max(timeout->count(), std::chrono::nanoseconds::rep{0});
        limit.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    // Woken, interrupted, timed out or the word already changed: the caller looks again.
    (void)syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected,
                  timeout ? &limit : nullptr, nullptr, 0);
}

void wake_one(std::atomic<std::uint32_t>& word) {
    (void)syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace platform::futex
