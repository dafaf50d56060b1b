#pragma once
// Antialiased rotated rectangles and the column-range helper their rows are cut with.
#include <cstdint>
#include <optional>

#include "vellum/paint/canvas.hpp"

namespace vellum::paint::shape {

// Half-open column range [start, end).
struct ColumnRange {
    std::uint32_t start = 0, end = 0;
    bool operator==(const ColumnRange&) const = default;
};

// The columns of [lo, hi) whose value q + (column - lo) · step lies within [bmin, bmax]; the
// empty result is [hi, hi). Ends the calling thread when hi < lo.
ColumnRange px_range(std::uint32_t lo, std::uint32_t hi, float q, float step, float bmin,
                     float bmax);

// Rectangle of width × height centred on (cx, cy), turned by `angle` radians about its centre,
// antialiased by the area each pixel shares with it. Rows are painted in parallel.
void draw_rect_rotated(Canvas& canvas, std::uint32_t colour, std::optional<Rect> clip, float cx,
                       float cy, float width, float height, float angle);

}  // namespace vellum::paint::shape
