/*
 * Turns a layer mask into the switches the shader reads, and fills a ShadeParams' theme colours
 * and its per-frame contour and stretch terms from the previous frame's elevation range.
 */
#include "tarnic-engine/raster/shade.hpp"

#include <algorithm>

namespace tarnic_engine::raster {

std::array<std::uint8_t, LAYER_COUNT> effective_layers(const LayerMask& m) {
    const bool raw = m[RAW_ELEVATION];
    const bool imagery = m[IMAGERY];
    std::array<bool, LAYER_COUNT> e{};
    e[TERRAIN] = m[TERRAIN] && !raw;
    e[LAND_COVER] = m[LAND_COVER] && !imagery && !raw;
    e[WATER] = m[WATER];
    e[LINES] = m[LINES];
    e[DETAIL] = m[DETAIL];
    e[IMAGERY] = imagery && !raw;
    e[CONTOURS] = m[CONTOURS];
    e[SLOPE_BANDS] = m[SLOPE_BANDS] && !imagery && !raw;
    e[INFRARED] = imagery && m[INFRARED] && !raw;
    // Reads land cover from the mask, not from e, so the tint stays off wherever land cover is
    // switched on, even when imagery hides it.
    e[ELEVATION_TINT] = m[TERRAIN] && !m[LAND_COVER] && m[ELEVATION_TINT] && !raw;
    e[BOUNDARIES] = m[LINES] && m[BOUNDARIES];
    e[LAND_OWNERSHIP] = m[LAND_OWNERSHIP];
    e[MOTOR_VEHICLE_USE] = m[MOTOR_VEHICLE_USE];
    e[RAW_ELEVATION] = raw;
    e[LABELS] = m[LABELS];
    std::array<std::uint8_t, LAYER_COUNT> out{};
    for (std::size_t i = 0; i < LAYER_COUNT; ++i)
        out[i] = e[i] ? 1 : 0;
    return out;
}

void ShadeParams::set_theme_colours(const theme::Theme& t) {
    hypso = t.hypso_lut();
    colours = t.colours;
}

void ShadeParams::set_elevation_terms(const ElevRange& previous, double zoom, float contour_div) {
    if (previous.empty()) {
        contour_interval = 0;
        stretch_lo = 0;
        stretch_hi = 4000;
    } else {
        const float span = static_cast<float>(previous.hi - previous.lo);
        // A quarter of the quantised span divided by contour_div, and never below 0.5: a span of
        // 2000 with contour_div 2 gives 250.
        contour_interval = std::max(span * 0.25f / contour_div, 0.5f);
        // Quantised values become metres as q x 0.5 - 11000.
        stretch_lo = static_cast<float>(previous.lo) * 0.5f - 11000.0f;
        stretch_hi = static_cast<float>(previous.hi) * 0.5f - 11000.0f;
    }
    contour_every = 5;
    // 111320 divided by pixels per degree: zoom 1113.2 gives 100 per pixel.
    metres_per_pixel = static_cast<float>(111320.0 / zoom);
}

}  // namespace tarnic_engine::raster
