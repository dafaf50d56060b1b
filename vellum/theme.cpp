#include "vellum/theme.hpp"

#include <algorithm>
#include <cstdint>

namespace vellum::theme {
namespace {

// Integer square root of v (0..65025) rounded to nearest, a tie keeping the lower root.
std::uint32_t sqrt_nearest(std::int64_t v) {
    std::int64_t lo = 0;
    std::int64_t hi = 256;  // invariant: lo * lo <= v < hi * hi
    while (hi - lo > 1) {
        const std::int64_t mid = (lo + hi) / 2;
        if (mid * mid <= v) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const std::int64_t s = lo;
    if (s < 255 && (s + 1) * (s + 1) - v < v - s * s) return static_cast<std::uint32_t>(s + 1);
    return static_cast<std::uint32_t>(s);
}

std::int64_t mix(std::int64_t kr, std::int64_t kg, std::int64_t kb, std::int64_t r2,
                 std::int64_t g2, std::int64_t b2) {
    // Arithmetic shift of a signed sum: rounds towards minus infinity.
    return (kr * r2 + kg * g2 + kb * b2) >> 16;
}

}  // namespace

std::uint32_t wqz(std::uint32_t colour) {
    const std::int64_t r = (colour >> 16) & 0xFF;
    const std::int64_t g = (colour >> 8) & 0xFF;
    const std::int64_t b = colour & 0xFF;
    const std::int64_t r2 = r * r;
    const std::int64_t g2 = g * g;
    const std::int64_t b2 = b * b;
    const std::int64_t rl = std::clamp<std::int64_t>(mix(79021, -7892, 1479, r2, g2, b2), 0, 65025);
    const std::int64_t gl =
        std::clamp<std::int64_t>(mix(-4309, 69596, -2006, r2, g2, b2), 0, 65025);
    // All weights of blue are positive and sum below 65536: no clamp needed.
    const std::int64_t bl = mix(116, 1809, 58180, r2, g2, b2);
    return (colour & 0xFF000000u) | (sqrt_nearest(rl) << 16) | (sqrt_nearest(gl) << 8) |
           sqrt_nearest(bl);
}

}  // namespace vellum::theme
