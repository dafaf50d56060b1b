#pragma once
// The window chrome's geometry and the routines that paint it: the orb, the title, the button
// strip with its symbols and hit rows, the status line, and the outline with the window mask.
// Every routine puts its colour under the pixels already there (the first painted lies in
// front) and clips itself to the buffer.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vellum/host/edge.hpp"
#include "vellum/host/icon.hpp"
#include "vellum/host/viewport.hpp"
#include "vellum/paint/canvas.hpp"

namespace vellum::text {
class TextRenderer;
}

namespace vellum::host::chrome {

// One row of a corner outline: the inset of the boundary pixel from the straight side and the
// two coverage values of the boundary (only `inner` is drawn with).
struct CornerRow {
    std::uint16_t inset = 0;
    std::uint8_t outer = 0;
    std::uint8_t inner = 0;
    bool operator==(const CornerRow&) const = default;
};

// A quarter of a superellipse seen from its straight side: `straight` pixels of plain edge,
// then the rows, largest inset first.
struct Corner {
    std::uint32_t straight = 0;
    std::vector<CornerRow> rows;
    std::uint32_t size() const { return straight + static_cast<std::uint32_t>(rows.size()); }
};

// The chrome's size step: ceil(span × scale / 32).
std::uint32_t unit(const Viewport& viewport);
// The height of the button strip: 2 units.
float strip_height(const Viewport& viewport);

// The resize edge under a pointer position relative to the window (a band of half a unit).
Edge get_resize_edge(const Viewport& viewport, float x, float y);

// Pixels of a buffer with its size; every routine clips to it.
struct Target {
    std::span<std::uint32_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The window title left-aligned from tx + u/2 to x0 - u/4, centred on row f, wrapped and
// shrunk (not below 0.35u) when it does not fit one line.
void draw_title_text(float f, paint::Canvas& canvas, std::string_view title,
                     text::TextRenderer& text, std::uint32_t u, std::uint32_t x0, std::uint32_t tx,
                     std::uint32_t colour);
// The title split into lines for an available width at a size.
std::vector<std::string> wrap_title(std::string_view title, text::TextRenderer& text, float size,
                                    float available);

// The status bar along the bottom: a line, then the fill, with the text centred in it.
void draw_status_bar(paint::Canvas& canvas, std::uint32_t bar_height, std::uint32_t fill,
                     std::uint32_t line, std::string_view status, text::TextRenderer& text,
                     std::uint32_t text_colour);

// The orb: the icon sampled into a disc of radius p with a rim, writing `id` into the hit map
// over the rim's extent.
void draw_app_icon(Target target, std::span<HitId> hits, HitId id, std::int32_t cx, std::int32_t cy,
                   std::int32_t p, const icon::Icon* icon, bool rim, std::uint32_t rim_colour,
                   std::uint32_t dim, bool contrast);
// A soft white halo around the orb.
void draw_orb_press_glow(Target target, std::int32_t cx, std::int32_t cy, std::int32_t p);

// The strip's three vertical separators and its bottom line (s = strip height).
void draw_strip_hairlines(Target target, std::uint32_t s, float corner_radius,
                          std::span<const CornerRow> corner, std::uint32_t colour);
// The strip's background, behind everything painted in it.
void draw_strip_bg(Target target, std::span<const HitId> hits, std::uint32_t s, float corner_radius,
                   std::span<const CornerRow> corner);

enum class Direction : std::uint8_t { Left, Right };
// Gives `id` to the empty pixels of a button's rows, scanning from column x until a painted
// line, a mask byte below 128 or a rise in alpha stops it.
void paint_button_hit_row_scan(std::span<const std::uint32_t> pixels,
                               std::span<const std::uint8_t> mask, std::span<HitId> hits,
                               std::uint32_t width, std::uint32_t x, Direction direction, HitId id,
                               std::uint32_t y0, std::uint32_t y1, std::uint32_t xmin,
                               std::uint32_t xend);

// The button symbols centred at (cx, cy) with size k; `unused` is the strip's fill, which the
// shapes do not need.
void draw_minimize_symbol(Target target, std::int32_t cx, std::int32_t cy, std::int32_t k,
                          std::uint32_t bar, std::uint32_t unused);
void draw_maximize_symbol(Target target, std::int32_t cx, std::int32_t cy, std::int32_t k,
                          std::uint32_t rim, std::uint32_t fill, std::uint32_t unused);
void draw_close_symbol(Target target, std::int32_t cx, std::int32_t cy, std::int32_t k,
                       std::uint32_t stroke, std::uint32_t unused);

// The window outline (top-left and bottom-right corners `outer`, the others `inner`) and the
// window mask: 0 outside the shape, the boundary coverage on it, 255 inside. The hit map is not
// touched.
void draw_window_edges_and_mask(Target frame, std::span<HitId> hits, std::span<std::uint8_t> mask,
                                const Corner& outer, const Corner& inner, std::uint32_t colour_a,
                                std::uint32_t colour_b);

}  // namespace vellum::host::chrome
