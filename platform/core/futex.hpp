#pragma once
// Sleeping on a 32-bit word until another thread changes it: the kernel's futex. For a wait
// whose waker can tell whether anyone sleeps, and so makes no call when nobody does; and whose
// waiter, once woken, takes no lock another thread would then have to be woken from.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::futex {

// Every bit: a sleeper any wake of the word wakes.
inline constexpr std::uint32_t ANY = 0xffffffffU;

// Sleeps while `word` holds `expected`, until a wake that names one of `bits`, for at most
// `timeout` when given. Returns at once when the word differs, and may return for no reason: the
// caller checks again.
void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
          std::optional<std::chrono::nanoseconds> timeout = std::nullopt, std::uint32_t bits = ANY);

// Wakes one thread sleeping on `word`.
void wake_one(std::atomic<std::uint32_t>& word);
// Wakes every thread sleeping on `word` under one of `bits` (see `wait`).
void wake_bits(std::atomic<std::uint32_t>& word, std::uint32_t bits);

}  // namespace platform::futex
