#pragma once
// Opaque rounded rectangles whose corners are superellipse quarters ("squircles").
#include <array>
#include <cstdint>
#include <vector>

#include "platform/core/pool.hpp"
#include "vellum/paint/canvas.hpp"

namespace vellum::paint::squircle {

// One row of a corner: the edge pixel's inset from the straight side and its coverage.
struct Crossing {
    std::uint16_t inset = 0;
    std::uint8_t coverage = 0;
    bool operator==(const Crossing&) const = default;
};

// The edge colour (its alpha is replaced by the edge coverage) and the fill colour of a pixel.
struct EdgeFill {
    std::uint32_t edge = 0;
    std::uint32_t fill = 0;
};

// Corner radii in the order top-left, top-right, bottom-right, bottom-left.
using Radii = std::array<float, 4>;
using CrossingsFn = platform::FunctionRef<std::vector<Crossing>(float)>;
// Colours of the pixel at a position relative to the shape's top-left corner.
using ColourFn = platform::FunctionRef<EdgeFill(std::int32_t, std::int32_t)>;

// Crossings of a superellipse corner of radius a and exponent n, from the straight side up to the
// 45-degree point. Edge coverage is the square root of the covered fraction, so rims look full.
std::vector<Crossing> squircle_crossings_f(float a, float n);

void draw_squircle_rrect_kernel(Canvas& canvas, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height, Radii radii, CrossingsFn crossings,
                                ColourFn colours, HitTarget hits = {});

// One colour: fill opaque, edge pixels at their coverage.
void draw_squircle_rrect_f(Canvas& canvas, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, Radii radii, float exponent, std::uint32_t colour,
                           HitTarget hits = {});

// Two colour pairs: `first` for the triangle towards the top-left corner (a / sx + b / sy <= 1),
// `second` for the rest.
void draw_squircle_rrect_two_tone_f(Canvas& canvas, std::int32_t x, std::int32_t y,
                                    std::int32_t width, std::int32_t height, Radii radii,
                                    float exponent, EdgeFill first, EdgeFill second, float split_x,
                                    float split_y, HitTarget hits = {});

}  // namespace vellum::paint::squircle
