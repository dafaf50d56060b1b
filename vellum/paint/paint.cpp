/*
 * Paints solid rectangles and filled circles into a canvas of working pixels, optionally through
 * an alpha mask and a clip rectangle. Both build the shape's box with clip_rect, record it as
 * damage and then apply pixel::paint_under to each pixel. The alpha used there combines the
 * colour's alpha, the mask byte and, for circles, edge coverage. A missing clip means the canvas
 * bounds, and an inverted clip is fatal.
 */
#include "vellum/paint/paint.hpp"

#include <algorithm>
#include <cstddef>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "vellum/paint/flatten.hpp"
#include "vellum/pixel.hpp"

namespace vellum::paint {
namespace {

std::uint32_t clamp_to(std::int64_t v, std::uint32_t lo, std::uint32_t hi) {
    // std::clamp requires lo <= hi, so an inverted range is widened to hi = lo, and every value
    // then clamps to lo.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, lo, std::max(lo, hi)));
}

Rect intersect(Rect a, Rect b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

}  // namespace

Rect clip_or_bounds(const Canvas& canvas, std::optional<Rect> clip) {
    const Rect bounds = canvas.bounds();
    if (!clip) return bounds;
    if (clip->x1 < clip->x0 || clip->y1 < clip->y0) {
        platform::fatal(platform::format("inverted clip rectangle ({}, {}, {}, {})", clip->x0,
                                         clip->y0, clip->x1, clip->y1));
    }
    return *clip;
}

Rect clip_rect(Rect bounds, std::int64_t x, std::int64_t y, std::int64_t width,
               std::int64_t height) {
    // Edges are summed in 64 bits so x + width cannot overflow, then clamped, e.g. x = -3, width =
    // 10 in bounds 0..5 gives 0..5.
    return {clamp_to(x, bounds.x0, bounds.x1), clamp_to(y, bounds.y0, bounds.y1),
            clamp_to(x + width, bounds.x0, bounds.x1), clamp_to(y + height, bounds.y0, bounds.y1)};
}

void fill_rect(Canvas& canvas, std::int32_t x, std::int32_t y, std::uint32_t width,
               std::uint32_t height, std::uint32_t colour, std::optional<Rect> clip,
               const AlphaMask* mask) {
    // A zero width or height still paints one pixel.
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    check_mask(canvas, mask);
    const Rect bounds = canvas.bounds();
    // A clip reaching past the canvas still only paints the canvas; the damage keeps the whole
    // clipped box, as callers that track damage expect.
    const Rect box = clip_rect(clip_or_bounds(canvas, clip), x, y, width, height);
    canvas.add_damage(box);
    const Rect paint = intersect(box, bounds);
    if (paint.empty()) return;
    for (std::uint32_t row = paint.y0; row < paint.y1; ++row) {
        const std::size_t base = std::size_t{row} * canvas.width;
        std::span<std::uint32_t> run = canvas.pixels.subspan(base + paint.x0, paint.x1 - paint.x0);
        if (mask == nullptr) {
            under_chunk_const_simd(run, colour);
            continue;
        }
        // The mask is indexed with the canvas's row base and column, so it follows the canvas's
        // layout.
        const std::uint8_t* m = mask->data.data() + base + paint.x0;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const std::uint32_t a = pixel::masked_alpha(colour, m[i]);
            if (a != 0) run[i] = pixel::paint_under(run[i], colour, a);
        }
    }
}

void circle_filled(Canvas& canvas, std::int32_t cx, std::int32_t cy, std::int32_t r,
                   std::uint32_t colour, std::optional<Rect> clip, const AlphaMask* mask) {
    // A non-positive radius returns before any damage is recorded.
    if (r <= 0) return;
    const std::int64_t r64 = r;
    // Unlike fill_rect, the clip is limited to the canvas before the box is built, so circle
    // damage stays on the canvas.
    const Rect limit = intersect(clip_or_bounds(canvas, clip), canvas.bounds());
    const Rect box =
        clip_rect(limit, std::int64_t{cx} - r64, std::int64_t{cy} - r64, 2 * r64 + 1, 2 * r64 + 1);
    canvas.add_damage(box);
    check_mask(canvas, mask);
    if (box.empty()) return;
    const std::uint32_t alpha = colour >> 24;
    const std::int64_t r2 = r64 * r64;
    const std::int64_t inner2 = (r64 - 1) * (r64 - 1);
    for (std::uint32_t y = box.y0; y < box.y1; ++y) {
        const std::int64_t dy = std::int64_t{y} - cy;
        for (std::uint32_t x = box.x0; x < box.x1; ++x) {
            const std::int64_t dx = std::int64_t{x} - cx;
            const std::int64_t d2 = dx * dx + dy * dy;
            if (d2 > r2) continue;
            // Pixels within radius r - 1 get full coverage; the ring up to r falls linearly over
            // its width 2r - 1, e.g. r = 3, d2 = 5: (9 - 5) · 256 / 5 = 204, and d2 = 9 gives 0.
            const std::int64_t coverage = d2 <= inner2 ? 256 : ((r2 - d2) * 256) / (2 * r64 - 1);
            const std::size_t index = std::size_t{y} * canvas.width + x;
            std::uint32_t a = static_cast<std::uint32_t>((coverage * alpha) >> 8);
            if (mask != nullptr) a = (a * mask->data[index]) >> 8;
            // A zero alpha after coverage and mask, as on the outer edge or under a mask byte of
            // 0, leaves the pixel untouched.
            if (a == 0) continue;
            canvas.pixels[index] = pixel::paint_under(canvas.pixels[index], colour, a);
        }
    }
}

}  // namespace vellum::paint
