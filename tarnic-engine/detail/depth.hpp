#pragma once
// The cell depth kept for a zoom, shared by the map view's frame cycle, strokes and areas.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/core/numeric.hpp"

namespace tarnic_engine::detail {

// Pixels per level-0 texel at a zoom of one pixel per degree.
inline constexpr double TEXELS_PER_ZOOM = 0.24752683704635287;

// Hysteresis: a depth is kept while a texel covers 0.45 to 1.05 pixels (t = zoom x
// TEXELS_PER_ZOOM); otherwise the depth whose texel is just under a pixel, within 0..14.
inline std::uint8_t depth_for(double t, std::uint8_t current) {
    const double ratio = t / std::ldexp(1.0, current);
    if (ratio >= 0.45 && ratio <= 1.05) return current;
    const auto d = platform::numeric::saturating_cast<std::int32_t>(std::ceil(std::log2(t)));
    return static_cast<std::uint8_t>(std::clamp(d, 0, 14));
}

}  // namespace tarnic_engine::detail
