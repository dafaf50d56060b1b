/*
 * Draws opaque rounded rectangles whose corners follow a superellipse. squircle_crossings_f turns
 * a corner's radius and exponent into one inset and coverage per step, up to the 45-degree point.
 * draw_squircle_rrect_kernel mirrors that list across the diagonal and into each of the four
 * corners, then fills the straight rows between them. Every pixel passes through Painter, which
 * clips to the canvas, asks the colour callback, puts the colour under what is already there and
 * records hit ids for fill pixels only. The two public draw functions differ only in the colour
 * callback they pass.
 */
#include "vellum/paint/squircle.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/core/numeric.hpp"
#include "vellum/pixel.hpp"

namespace vellum::paint::squircle {
namespace {

using platform::numeric::saturating_cast;

// Paints into one shape; positions are relative to the shape's top-left corner (x, y).
struct Painter {
    Canvas& canvas;
    // Shape origin in canvas pixels, kept in 64 bits so x + lx cannot overflow and may be negative
    // for a shape hanging off the top or left.
    std::int64_t x, y;
    ColourFn colours;
    HitTarget hits;

    // Pixels outside the canvas are dropped before the colour callback is asked. An edge pixel ORs
    // the coverage into the edge colour as its alpha, so that colour's own alpha bits must be zero
    // for the coverage to stand alone.
    void put(std::int64_t lx, std::int64_t ly, bool edge, std::uint32_t coverage) const {
        const std::int64_t cx = x + lx;
        const std::int64_t cy = y + ly;
        if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) return;
        const EdgeFill c = colours(static_cast<std::int32_t>(lx), static_cast<std::int32_t>(ly));
        const std::uint32_t colour = edge ? c.edge | (coverage << 24) : c.fill;
        const std::size_t index =
            static_cast<std::size_t>(cy) * canvas.width + static_cast<std::size_t>(cx);
        const std::uint32_t a = colour >> 24;
        // Painting goes under: a pixel that is already opaque keeps its value, so the first pass
        // to make a pixel opaque decides it.
        if (a != 0) canvas.pixels[index] = pixel::paint_under(canvas.pixels[index], colour, a);
        // Fill pixels record the hit id even when their alpha is zero; edge pixels never do.
        if (!edge) hits.put(index);
    }
};

}  // namespace

// Step c walks along the straight side, and e * a is the curve's extent at that step, so f = a - e
// * a is the inset from the side. Worked: a = 1, n = 2.5 gives c = 0 -> e = 1, inset 0; then c = 1
// -> e = 0, inset 1, and 1 > 0 ends the walk, giving two entries at coverage 255.
std::vector<Crossing> squircle_crossings_f(float a, float n) {
    std::vector<Crossing> out;
    // A zero, negative, infinite or NaN radius, or a non-positive or NaN exponent, gives an empty
    // list.
    if (!(a > 0) || !std::isfinite(a) || !(n > 0)) return out;
    for (std::uint32_t c = 0;; ++c) {
        const float cf = static_cast<float>(c);
        const float e = std::pow(1.0f - std::pow(cf / a, n), 1.0f / n);
        const float f = a - e * a;
        const float frac = f - std::trunc(f);
        // A whole-number inset has frac 0, so sqrt(1) * 256 = 256, which the min below caps at
        // 255; frac 0.75 gives sqrt(0.25) * 256 = 128.
        const auto cov = saturating_cast<std::uint32_t>(std::sqrt(1.0f - frac) * 256.0f);
        // The entry is pushed before the break test, so the list ends with the first step past the
        // diagonal.
        out.push_back(
            {saturating_cast<std::uint16_t>(f), static_cast<std::uint8_t>(std::min(255u, cov))});
        // Past the radius the root has no real value: the 45-degree point always comes first, but
        // a NaN must still end the walk.
        if (!(cf <= e * a)) break;
    }
    return out;
}

void draw_squircle_rrect_kernel(Canvas& canvas, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height, Radii radii, CrossingsFn crossings,
                                ColourFn colours, HitTarget hits) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    // Widened to 64 bits so x + w and y + h cannot overflow. A shape with no area, or whose right
    // or bottom edge is at or before 0, paints nothing and adds no damage.
    if (w < 1 || h < 1 || x + w < 1 || y + h < 1) return;
    const Rect bounds = canvas.bounds();
    if (x >= std::int64_t{bounds.x1} || y >= std::int64_t{bounds.y1}) return;
    const auto clamp_x = [&](std::int64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, bounds.x1));
    };
    const auto clamp_y = [&](std::int64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, bounds.y1));
    };
    // The damage is the shape clipped to the canvas.
    const Rect box{clamp_x(x), clamp_y(y), clamp_x(x + w), clamp_y(y + h)};
    canvas.add_damage(box);

    // Uses integer halves: a 28 x 10 shape gives limit min(5, 14) = 5, so a radius of 100 paints
    // exactly as 5. Capping each radius at half the shorter side keeps the top and bottom corner
    // rows, and the left and right corner columns, from overlapping.
    const float limit = static_cast<float>(std::min(h / 2, w / 2));
    std::array<std::int64_t, 4> r{};
    for (std::size_t i = 0; i < 4; ++i) {
        r[i] = saturating_cast<std::int64_t>(std::trunc(std::min(std::max(radii[i], 0.0f), limit)));
    }
    const Painter painter{canvas, x, y, colours, hits};

    for (std::size_t corner = 0; corner < 4; ++corner) {
        const std::int64_t e = r[corner];
        if (e <= 0) continue;
        // Corners run top-left, top-right, bottom-right, bottom-left. The put lambda mirrors local
        // corner coordinates, so each corner is drawn as if it were the top-left one.
        const bool right = corner == 1 || corner == 2;
        const bool bottom = corner == 2 || corner == 3;
        const auto put = [&](std::int64_t lx, std::int64_t ly, bool edge, std::uint32_t cov) {
            painter.put(right ? w - 1 - lx : lx, bottom ? h - 1 - ly : ly, edge, cov);
        };
        const std::vector<Crossing> list = crossings(static_cast<float>(e));
        // Entry k gives row e - k an edge pixel at column inset, with fill from just past it to
        // the diagonal column e - k. The same is then drawn transposed, so one list covers both
        // halves of the corner. The walk stops at the first entry whose inset exceeds its index.
        for (std::size_t k = 0; k < list.size(); ++k) {
            const std::int64_t ik = list[k].inset;
            const std::int64_t kk = static_cast<std::int64_t>(k);
            if (kk < ik) break;
            const std::uint32_t cov = list[k].coverage;
            put(ik, e - kk, true, cov);
            for (std::int64_t c = ik + 1; c <= e - kk; ++c)
                put(c, e - kk, false, 0);
            put(e - kk, ik, true, cov);
            for (std::int64_t rr = ik + 1; rr <= e - kk; ++rr)
                put(e - kk, rr, false, 0);
        }
    }

    // Rows inside a corner band are inset by that corner's radius; other rows span the full width.
    // Worked: h = 20 with all radii 6 gives left = 6 for local rows 0..5 and 14..19, and 0 for
    // rows 6..13.
    for (std::uint32_t row = box.y0; row < box.y1; ++row) {
        const std::int64_t f = std::int64_t{row} - y;
        const std::int64_t left = f < r[0] ? r[0] : (f < h - r[3] ? 0 : r[3]);
        const std::int64_t right = f < r[1] ? r[1] : (f < h - r[2] ? 0 : r[2]);
        const std::uint32_t start = clamp_x(x + left);
        const std::uint32_t end = clamp_x(x + w - right);
        for (std::uint32_t col = start; col < end; ++col) {
            painter.put(std::int64_t{col} - x, f, false, 0);
        }
    }
}

void draw_squircle_rrect_f(Canvas& canvas, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, Radii radii, float exponent, std::uint32_t colour,
                           HitTarget hits) {
    // The edge alpha is cleared so Painter can OR the coverage in. The fill is forced opaque, so
    // 0x00FFFFFF paints as 0xFFFEFEFE on an empty canvas.
    const EdgeFill pair{colour & 0x00FFFFFFu, colour | 0xFF000000u};
    draw_squircle_rrect_kernel(
        canvas, x, y, width, height, radii,
        [&](float a) { return squircle_crossings_f(a, exponent); },
        [&](std::int32_t, std::int32_t) { return pair; }, hits);
}

void draw_squircle_rrect_two_tone_f(Canvas& canvas, std::int32_t x, std::int32_t y,
                                    std::int32_t width, std::int32_t height, Radii radii,
                                    float exponent, EdgeFill first, EdgeFill second, float split_x,
                                    float split_y, HitTarget hits) {
    draw_squircle_rrect_kernel(
        canvas, x, y, width, height, radii,
        [&](float a) { return squircle_crossings_f(a, exponent); },
        [&](std::int32_t a, std::int32_t b) {
            // With both splits 12, local (6, 5) gives 11/12 and takes first, while (6, 7) gives
            // 13/12 and takes second.
            return static_cast<float>(a) / split_x + static_cast<float>(b) / split_y <= 1.0f
                       ? first
                       : second;
        },
        hits);
}

}  // namespace vellum::paint::squircle
