#pragma once
// Axis-aligned paint primitives: rectangles and discs painted under a canvas's pixels.
#include <cstdint>
#include <optional>

#include "vellum/paint/canvas.hpp"

namespace vellum::paint {

// The rectangle (x, y, width, height) clamped into `bounds` (a clip or the canvas bounds).
Rect clip_rect(Rect bounds, std::int64_t x, std::int64_t y, std::int64_t width,
               std::int64_t height);

// Rectangle at (x, y); a width or height of 0 counts as 1. With a mask byte m the effective alpha
// is (alpha · (m + 1)) >> 8.
void fill_rect(Canvas& canvas, std::int32_t x, std::int32_t y, std::uint32_t width,
               std::uint32_t height, std::uint32_t colour, std::optional<Rect> clip = {},
               const AlphaMask* mask = nullptr);

// Disc of radius r about (cx, cy) with a one-pixel rim linear in the squared distance; r <= 0
// draws nothing. With a mask byte m the effective alpha is scaled by m / 256.
void circle_filled(Canvas& canvas, std::int32_t cx, std::int32_t cy, std::int32_t r,
                   std::uint32_t colour, std::optional<Rect> clip = {},
                   const AlphaMask* mask = nullptr);

// The clip or, without one, the canvas bounds; ends the calling thread for an inverted clip.
Rect clip_or_bounds(const Canvas& canvas, std::optional<Rect> clip);

}  // namespace vellum::paint
