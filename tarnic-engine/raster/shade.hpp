#pragma once
// What the frame renderer and the block shader read besides the camera and the cells: the current
// theme's colours, the light as quadratic-form constants, the hypsometric table, the contour and
// stretch terms, the display transform, the per-frame view terms, and the effective layer
// switches. Owned by the map view, read only while a frame is shaded.
#include <array>
#include <cstdint>
#include <vector>

#include "tarnic-engine/colour.hpp"
#include "tarnic-engine/raster/layer_mask.hpp"
#include "tarnic-engine/sh.hpp"
#include "tarnic-engine/theme.hpp"

namespace tarnic_engine::raster {

using theme::Rgba;

// The lowest and highest quantised elevation shaded in a frame (elevation = q x 0.5 - 11000 m).
struct ElevRange {
    std::uint16_t lo = 65535;
    std::uint16_t hi = 0;

    bool empty() const { return hi < lo; }
    void widen(std::uint16_t q) {
        lo = q < lo ? q : lo;
        hi = q > hi ? q : hi;
    }
    static ElevRange merge(ElevRange a, ElevRange b) {
        return {a.lo < b.lo ? a.lo : b.lo, a.hi > b.hi ? a.hi : b.hi};
    }
    bool operator==(const ElevRange&) const = default;
};

// The effective switches the shader reads, in the order of `Layer`: Raw elevation replaces the
// lit terrain, imagery replaces land cover and slope bands, and the elevation tint shows only
// where land cover does not.
std::array<std::uint8_t, LAYER_COUNT> effective_layers(const LayerMask& m);

struct ShadeParams {
    // A copy of the current theme's colours.
    theme::MapColours colours;

    // Per channel: x^2, y^2, z^2, xy, xz, yz, x, y, z, 1 of the irradiance of a normal.
    sh::QuadraticForm light_form{};
    // The current theme's 4096 RGB entries by q >> 4.
    std::vector<std::uint8_t> hypso;
    // The main light direction in view space (x right, y up, z toward the viewer).
    std::array<float, 3> light_dir{0, 0, 1};
    float contour_interval = 0;  // metres; 0 draws no contours
    std::uint32_t contour_every = 5;
    float metres_per_pixel = 1;
    float stretch_lo = 0, stretch_hi = 4000;
    colour::Display display;
    // The z components of the camera's right, up and forward vectors.
    std::array<float, 3> north_axis{};
    std::array<float, 2> centre{};
    float radius = 0;  // globe radius in pixels
    std::uint8_t detail_depth = 14;
    std::array<std::uint8_t, LAYER_COUNT> layers{};
    bool tone = true;

    // Copies a theme's colours and builds its hypsometric table.
    void set_theme_colours(const theme::Theme& t);
    // The contour and stretch terms from the elevation range of the frame before (without one,
    // no contours and a stretch of 0 to 4000 m), at `zoom` pixels per degree: a contour line every
    // 1 / (4 contour_div) of the range's height, every fifth a major line.
    void set_elevation_terms(const ElevRange& previous, double zoom, float contour_div);
};

}  // namespace tarnic_engine::raster
