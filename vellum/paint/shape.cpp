/*
 * Paints antialiased rotated rectangles row by row. draw_rect_rotated turns each pixel centre into
 * the rectangle's own frame through Frame, and limits the work to an axis-aligned box clamped to
 * the clip and the canvas. For each row, Frame::span uses px_range on both axes to find the
 * columns whose centres lie in the rectangle grown by half a pixel, and those in it shrunk by half
 * a pixel. The shrunk span is filled at full coverage in one call, and the rest of the grown span
 * gets a per-pixel coverage product. Rows run through par::par_rows, and each call writes only its
 * own row.
 */
#include "vellum/paint/shape.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "vellum/paint/flatten.hpp"
#include "vellum/paint/paint.hpp"
#include "vellum/par.hpp"
#include "vellum/pixel.hpp"

namespace vellum::paint::shape {
namespace {

using platform::numeric::saturating_cast;

// Overlap of two half-open ranges. An empty overlap comes back as {end, end}, so start never
// exceeds end.
ColumnRange intersect(ColumnRange a, ColumnRange b) {
    const std::uint32_t start = std::max(a.start, b.start);
    const std::uint32_t end = std::min(a.end, b.end);
    return start < end ? ColumnRange{start, end} : ColumnRange{end, end};
}

// Truncates toward zero, then saturating_cast keeps far-off coordinates such as -1e30 or 1e30 from
// wrapping when they become column or row numbers.
std::uint32_t box_edge(float v) {
    return saturating_cast<std::uint32_t>(std::trunc(v));
}

// cx, cy is the centre, hw and hh are the half width and half height, and s and c are the sine and
// cosine of the angle.
struct Frame {
    float cx, cy, hw, hh, s, c;

    // u is the offset along the width axis and v the offset along the height axis. One column to
    // the right changes u by c and v by -s, which are the steps that span passes to px_range.
    float u(float px, float py) const { return (px - cx) * c + (py - cy) * s; }
    float v(float px, float py) const { return (py - cy) * c - (px - cx) * s; }

    // The columns of [lo, hi) on row centre py whose centres lie within the rectangle grown by
    // `grow` on every side.
    ColumnRange span(std::uint32_t lo, std::uint32_t hi, float py, float grow) const {
        // Both ranges are measured from the centre of column lo.
        const float px = static_cast<float>(lo) + 0.5f;
        const float eu = hw + grow;
        const float ev = hh + grow;
        return intersect(px_range(lo, hi, u(px, py), c, -eu, eu),
                         px_range(lo, hi, v(px, py), -s, -ev, ev));
    }
};

// Clamps a signed edge distance to a coverage factor in [0, 1].
float unit(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

// Solves q + t · step = bound for t at both bounds, keeps the whole offsets between the two
// solutions and shifts them by lo. Example: lo 0, q -5, step 1 and bounds ±2 give t0 = 3 and t1 =
// 7, so the result is [3, 8).
ColumnRange px_range(std::uint32_t lo, std::uint32_t hi, float q, float step, float bmin,
                     float bmax) {
    if (hi < lo) platform::fatal(platform::format("px_range: end column {} before {}", hi, lo));
    // Dividing by a near-zero step would blow up. The value is constant across the row then, so
    // either every column qualifies or none does.
    if (std::fabs(step) < 0.000001f) {
        return bmin <= q && q <= bmax ? ColumnRange{lo, hi} : ColumnRange{hi, hi};
    }
    const float t0 = (bmin - q) / step;
    const float t1 = (bmax - q) / step;
    const auto clamp_col = [&](float t) {
        // The saturating cast keeps huge quotients from overflowing before the clamp to [lo, hi].
        const std::int64_t offset = saturating_cast<std::int64_t>(t);
        return static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(std::int64_t{lo} + offset, lo, hi));
    };
    // A NaN bound compares false with everything: no column qualifies.
    if (std::isnan(t0) || std::isnan(t1)) return {hi, hi};
    const std::uint32_t start = clamp_col(std::ceil(std::min(t0, t1)));
    // The +1 turns the last qualifying offset into an exclusive end.
    const std::uint32_t end = clamp_col(std::floor(std::max(t0, t1)) + 1.0f);
    return start < end ? ColumnRange{start, end} : ColumnRange{hi, hi};
}

void draw_rect_rotated(Canvas& canvas, std::uint32_t colour, std::optional<Rect> clip, float cx,
                       float cy, float width, float height, float angle) {
    // Non-finite geometry has no pixels; painting it would turn NaN coverage into alpha.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(width) ||
        !std::isfinite(height) || !std::isfinite(angle)) {
        return;
    }
    if (width <= 0 || height <= 0 || canvas.width == 0 || canvas.height == 0) return;
    const float hw = width / 2;
    const float hh = height / 2;
    const Frame f{cx, cy, hw, hh, std::sin(angle), std::cos(angle)};
    // Half extents of the turned rectangle's axis-aligned bounding box. A quarter turn of 16 × 4
    // gives (2 + 8) · 0.707 ≈ 7.07 on each axis.
    const float ex = hh * std::fabs(f.s) + hw * std::fabs(f.c);
    const float ey = hh * std::fabs(f.c) + hw * std::fabs(f.s);
    const Rect limit = clip_or_bounds(canvas, clip);
    const Rect bounds = canvas.bounds();
    // The -0.5 and +1.5 margins take in pixels whose centres lie up to half a pixel outside the
    // rectangle, with the far edge exclusive. Clamping to both the clip and the canvas bounds
    // keeps a clip that reaches past the canvas from indexing outside it.
    const Rect box{std::max({box_edge(cx - ex - 0.5f), limit.x0, bounds.x0}),
                   std::max({box_edge(cy - ey - 0.5f), limit.y0, bounds.y0}),
                   std::min({box_edge(cx + ex + 1.5f), limit.x1, bounds.x1}),
                   std::min({box_edge(cy + ey + 1.5f), limit.y1, bounds.y1})};
    if (box.empty()) return;
    // The whole box is added to the damage before painting, including rows that end up with no
    // columns.
    canvas.add_damage(box);
    const std::uint32_t alpha = colour >> 24;
    // If either half extent is below half a pixel, no centre is fully covered, so every column
    // takes the coverage path.
    const bool has_inner = hw >= 0.5f && hh >= 0.5f;
    par::par_rows(
        canvas.pixels, canvas.width, box.y0, box.y1,
        [&](std::size_t index, std::span<std::uint32_t> row) {
            // index counts rows from box.y0.
            const float py = static_cast<float>(box.y0 + index) + 0.5f;
            const ColumnRange outer = f.span(box.x0, box.x1, py, 0.5f);
            // Inner columns have centres at least half a pixel inside every edge. There each unit
            // factor below is already 1, so the constant fill matches what the per-pixel formula
            // would give.
            const ColumnRange inner = has_inner
                                          ? intersect(outer, f.span(box.x0, box.x1, py, -0.5f))
                                          : ColumnRange{outer.end, outer.end};
            if (inner.start < inner.end) {
                under_chunk_const_simd(row.subspan(inner.start, inner.end - inner.start), colour);
            }
            for (std::uint32_t col = outer.start; col < outer.end; ++col) {
                if (col >= inner.start && col < inner.end) continue;
                const float px = static_cast<float>(col) + 0.5f;
                const float u = f.u(px, py);
                const float v = f.v(px, py);
                // Each factor is the signed distance from the pixel centre to one edge, plus half
                // a pixel, then clamped. An edge through the pixel centre gives 0.5: centre 10.5
                // with width 4 puts an edge through column 8.
                const float coverage = unit(hw - u + 0.5f) * unit(hw + u + 0.5f) *
                                       unit(hh - v + 0.5f) * unit(hh + v + 0.5f);
                // Truncation turns 0.5 coverage at alpha 255 into 127.
                const auto a = static_cast<std::uint32_t>(coverage * static_cast<float>(alpha));
                // Zero alpha leaves the pixel as it was.
                if (a != 0) row[col] = pixel::paint_under(row[col], colour, a);
            }
        });
}

}  // namespace vellum::paint::shape
