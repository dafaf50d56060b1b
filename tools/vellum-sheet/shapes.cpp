// The default sheet: every paint primitive and the eight blend modes.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "tools/vellum-sheet/sheet.hpp"
#include "vellum/paint/flatten.hpp"
#include "vellum/paint/paint.hpp"
#include "vellum/paint/shape.hpp"
#include "vellum/paint/squircle.hpp"

namespace vellum_sheet::cmd_shapes {
namespace {

using namespace vellum::paint;

// 700 px tall so the blend swatches, in rows 560 to 679, fit below the squircles.
constexpr std::uint32_t W = 960;
constexpr std::uint32_t H = 700;

void rectangles(Sheet& s) {
    fill_rect(s.canvas, 20, 20, 100, 80, paint_colour(0xC0392B));
    fill_rect(s.canvas, 100, 60, 100, 80, paint_colour(0x2980B9, 128));  // goes under the red
    fill_rect(s.canvas, 220, 20, 0, 120, paint_colour(0x000000));        // width 0: one column
    // A ramp mask across one band of the canvas.
    AlphaMask mask{std::vector<std::uint8_t>(std::size_t{W} * H), W, H};
    for (std::uint32_t y = 20; y < 140; ++y) {
        for (std::uint32_t x = 240; x < 480; ++x) {
            // From 0 at x=240 to 239·255/239 = 255 at x=479.
            mask.data[std::size_t{y} * W + x] = static_cast<std::uint8_t>((x - 240) * 255 / 239);
        }
    }
    fill_rect(s.canvas, 240, 20, 240, 120, paint_colour(0x27AE60), {}, &mask);
    // The clip rect is x0, y0, x1, y1: only 520–680 × 40–120 of the 500–700 × 20–140 fill is
    // painted.
    fill_rect(s.canvas, 500, 20, 200, 120, paint_colour(0x8E44AD), Rect{520, 40, 680, 120});
}

void circles(Sheet& s) {
    std::int32_t x = 30;
    // Each circle starts where the last one ended plus a 14 px gap: centres at 31, 48, 67, 89 and
    // so on, with the r=55 circle centred at x=371.
    for (std::int32_t r : {1, 2, 3, 5, 8, 13, 21, 34, 55}) {
        circle_filled(s.canvas, x + r, 220, r, paint_colour(0x2C3E50));
        x += 2 * r + 14;
    }
}

void rotated(Sheet& s) {
    for (int i = 0; i < 8; ++i) {
        // Angles run from 0 to 7π/14 = π/2 in steps of π/14, so the last bar stands upright;
        // centres are 100 px apart from x=60.
        const float angle = static_cast<float>(i) * std::numbers::pi_v<float> / 14.0f;
        const float cx = 60.0f + 100.0f * static_cast<float>(i);
        shape::draw_rect_rotated(s.canvas, paint_colour(0xD35400), {}, cx, 340.0f, 70.0f, 18.0f,
                                 angle);
        // A 1 px tall bar at each angle shows the antialiasing of a hairline.
        shape::draw_rect_rotated(s.canvas, paint_colour(0x000000), {}, cx, 390.0f, 70.0f, 1.0f,
                                 angle);
    }
    // Half-pixel positions: the outer columns get half coverage.
    shape::draw_rect_rotated(s.canvas, paint_colour(0x000000), {}, 860.5f, 340.0f, 20.0f, 40.0f,
                             0.0f);
}

void squircles(Sheet& s) {
    std::int32_t x = 20;
    for (float exponent : {2.0f, 2.5f, 4.0f, 8.0f}) {
        // The same 110×80 box and 30 px radii each time; only the exponent changes the corner
        // shape.
        squircle::draw_squircle_rrect_f(s.canvas, x, 420, 110, 80, {30, 30, 30, 30}, exponent,
                                        paint_colour(0x16A085));
        x += 125;
    }
    // Uneven radii per corner, one of them 0, with the box placed just after the four exponent
    // samples.
    squircle::draw_squircle_rrect_f(s.canvas, x, 420, 110, 80, {40, 10, 0, 25}, 2.5f,
                                    paint_colour(0x34495E));
    x += 125;
    // Each edge fill pairs a transparent and an opaque form of one colour.
    const squircle::EdgeFill light{paint_colour(0xD3CBCA, 0), paint_colour(0xD3CBCA)};
    const squircle::EdgeFill dark{paint_colour(0x7F8C8D, 0), paint_colour(0x7F8C8D)};
    squircle::draw_squircle_rrect_two_tone_f(s.canvas, x, 420, 90, 90, {29, 14, 29, 14}, 2.5f,
                                             light, dark, 90, 90);
}

// Each swatch: a translucent horizontal hue ramp in front of an opaque vertical ramp.
void blend_modes(Sheet& s) {
    // Swatch n sits at x = 20 + n·116, so the eighth ends at 932, inside the 960 px sheet.
    constexpr std::uint32_t SW = 100;
    constexpr std::uint32_t SH = 120;
    for (std::uint8_t mode = 0; mode < 8; ++mode) {
        std::vector<std::uint32_t> front(std::size_t{SW} * SH);
        std::vector<std::uint32_t> back(front.size());
        for (std::uint32_t y = 0; y < SH; ++y) {
            for (std::uint32_t x = 0; x < SW; ++x) {
                const std::uint32_t a = 160;
                // Red falls from 255 at x=0 to 3 at x=99 while green rises from 0 to 252; blue is
                // fixed at 0x40.
                const std::uint32_t r = 255 - x * 255 / SW;
                const std::uint32_t g = x * 255 / SW;
                const std::uint32_t colour = (r << 16) | (g << 8) | 0x40;
                // A working pixel of plain colour c at alpha a stores (255 - c) · a / 256.
                std::uint32_t p = a << 24;
                for (std::uint32_t k = 0; k < 24; k += 8) {
                    // For c=0 at a=160 this stores 255·160 >> 8 = 159; for c=255 it stores 0.
                    p |= (((255 - ((colour >> k) & 0xFF)) * a) >> 8) << k;
                }
                front[std::size_t{y} * SW + x] = p;
                // v runs from 0 at the top row to 119·255/120 = 252 at the bottom.
                const std::uint32_t v = y * 255 / SH;
                back[std::size_t{y} * SW + x] = 0xFF000000u | (v << 16) | (v << 8) | (255 - v);
            }
        }
        // The mode selects one of eight blends; front is copied onto the sheet afterwards, so the
        // blended result is read from front.
        flatten(front, back, mode);
        const std::uint32_t ox = 20 + mode * (SW + 16);
        for (std::uint32_t y = 0; y < SH; ++y) {
            for (std::uint32_t x = 0; x < SW; ++x) {
                // Swatches go straight into the pixel buffer at rows 560 to 679, bypassing the
                // canvas, so they add nothing to damage.
                s.pixels[std::size_t{560 + y} * W + ox + x] = front[std::size_t{y} * SW + x];
            }
        }
    }
}

int run(std::span<const std::string_view> args) {
    if (args.size() != 1) {
        std::fputs("usage: vellum-sheet OUT.png\n", stderr);
        return 2;
    }
    Sheet s(W, H);
    rectangles(s);
    circles(s);
    rotated(s);
    squircles(s);
    blend_modes(s);
    // Writes the sheet over an opaque 0xF4F1EC backdrop.
    return write_sheet(s, 0xF4F1EC, std::string(args[0]).c_str());
}

// The empty flag makes this the command for a run whose first argument does not start with "--".
const Registration reg{{"", "OUT.png   (paint primitives and blend modes)", run}};

}  // namespace
}  // namespace vellum_sheet::cmd_shapes
