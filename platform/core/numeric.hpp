#pragma once
// Numeric helpers with fully defined results where plain C++ conversions are undefined.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <numbers>

namespace platform::numeric {

// Radians in one degree: angles come in degrees and are computed in radians (`lat * DEG`,
// `std::atan2(y, x) / DEG`).
inline constexpr double DEG = std::numbers::pi / 180.0;

// Float to integer, saturating at the target's range; NaN gives 0.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) {
    if (std::isnan(value)) return 0;
    constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
    // The max as a float may round up past the range; compare with >= against that bound.
    constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
    if (value <= lo) return std::numeric_limits<I>::min();
    if (value >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

// Round half away from zero.
template <std::floating_point F>
F round_half_away(F value) {
    return std::round(value);
}

// Wrapping 32-bit arithmetic, without the undefined behaviour of signed overflow.
constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_mul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_neg(std::int32_t a) {
    return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
}

}  // namespace platform::numeric
