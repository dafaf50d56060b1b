// --compose: a window made the way a frame is: two layers composed, finished into a screen
// buffer through a rounded window mask, a drop shadow around it and one tinted button.
#include <cstdio>
#include <string>

#include "platform/image/png.hpp"
#include "tools/vellum-sheet/sheet.hpp"
#include "vellum/group.hpp"
#include "vellum/paint/finalize.hpp"
#include "vellum/paint/overlay.hpp"
#include "vellum/paint/paint.hpp"
#include "vellum/paint/shadow.hpp"
#include "vellum/paint/squircle.hpp"

namespace vellum_sheet::cmd_compose {
namespace {

using namespace vellum;

// FW×FH is the window and SW×SH the screen it is finished into; the window sits at OX,OY, which
// leaves 60 px of screen on the left, 100 on the right, 40 above and 80 below for the shadow.
constexpr std::uint32_t FW = 480, FH = 300;  // window
constexpr std::uint32_t SW = 640, SH = 420;  // screen
constexpr std::int32_t OX = 60, OY = 40;

// The application's content: an opaque gradient written as NOT(pixel) | 0xFF000000.
void paint_base(std::vector<std::uint32_t>& base) {
    for (std::uint32_t y = 0; y < FH; ++y) {
        for (std::uint32_t x = 0; x < FW; ++x) {
            // Red runs from 40 to 159 across the window (x·120/480 peaks at 119) and green from 90
            // to 189 down it; blue stays 150.
            const std::uint32_t r = 40 + x * 120 / FW, g = 90 + y * 100 / FH, b = 150;
            // Each channel is stored as 255 − c and alpha is forced to 255; at x=0, y=0 the colour
            // 0x285A96 is written as 0xFFD7A569.
            base[y * FW + x] = ~((r << 16) | (g << 8) | b) | 0xFF000000u;
        }
    }
}

// The chrome's controls: a title strip with three buttons, a translucent side panel.
void paint_controls(std::vector<std::uint32_t>& controls, std::vector<HitId>& hits) {
    // The canvas widens this rect as it paints; nothing here reads it back.
    paint::Rect damage{};
    paint::Canvas canvas{controls, FW, FH, damage};
    const std::uint32_t button[3] = {paint_colour(0x3A3F44), paint_colour(0x3A3F44),
                                     paint_colour(0xB03A2E)};
    // Buttons at x = 384, 414 and 444, each 24×18 at y=6; the third is the red one, and they write
    // hit ids 1, 2 and 3 wherever they cover.
    for (std::int32_t i = 0; i < 3; ++i) {
        paint::squircle::draw_squircle_rrect_f(canvas, 384 + i * 30, 6, 24, 18, {6, 6, 6, 6}, 2.5f,
                                               button[i],
                                               paint::HitTarget{hits, static_cast<HitId>(i + 1)});
    }
    // The title strip is painted after the buttons; by the canvas's under-painting (see the red
    // and blue rectangles in shapes.cpp) it lies behind them.
    paint::fill_rect(canvas, 370, 0, 110, 30, paint_colour(0x15181B));
    // Alpha 200, so the gradient base shows through the side panel.
    paint::fill_rect(canvas, 20, 50, 150, 220, paint_colour(0xF4F1EC, 200));
}

// A rounded window mask: 255 inside, the squircle's rim coverage on the outline.
std::vector<std::uint8_t> window_mask() {
    std::vector<std::uint32_t> shape(std::size_t{FW} * FH);
    paint::Rect damage{};
    paint::Canvas canvas{shape, FW, FH, damage};
    // Only the alpha of the colour matters here: it becomes the mask's coverage.
    paint::squircle::draw_squircle_rrect_f(canvas, 0, 0, FW, FH, {18, 18, 18, 18}, 2.5f,
                                           0xFF000000);
    std::vector<std::uint8_t> mask(shape.size());
    // The mask is 255 inside the squircle, a partial value on the rim and 0 in the cut-off
    // corners.
    for (std::size_t i = 0; i < shape.size(); ++i)
        mask[i] = static_cast<std::uint8_t>(shape[i] >> 24);
    return mask;
}

int run(std::span<const std::string_view> args) {
    if (args.size() != 1) {
        std::fputs("usage: vellum-sheet --compose OUT.png\n", stderr);
        return 2;
    }
    // new_layer's index both names the layer in the stack program and reaches its pixel buffer.
    group::Group chrome;
    const std::size_t base = chrome.new_layer();
    const std::size_t controls = chrome.new_layer();
    chrome.set_program(
        {stack::StackOp::layer(controls), stack::StackOp::layer(base), stack::StackOp::under(0)});
    // Resize before painting: paint_base and paint_controls index FW·FH pixels of each layer.
    chrome.resize(0, 0, FW, FH);
    // One hit id per window pixel, 0 where no control was painted.
    std::vector<HitId> hits(std::size_t{FW} * FH);
    paint_base(chrome.compositor.layers()[base].pixels);
    paint_controls(chrome.compositor.layers()[controls].pixels, hits);

    std::vector<std::uint32_t> frame(std::size_t{FW} * FH);
    // The composed result is copied whole into frame, which finishing and the overlay then read.
    group::blit_region(chrome.compositor.evaluate(), 0, 0, FW, FH, 0, frame, FW, FH);
    const std::vector<std::uint8_t> mask = window_mask();

    std::vector<std::uint32_t> screen(std::size_t{SW} * SH);
    // The window is placed at OX,OY through the rounded mask, with the whole window given as the
    // region to finish.
    paint::finalize::finalize_into_screen(frame, FW, FH, mask,
                                          {screen, SW, OX, OY, paint::Rect{0, 0, FW, FH}, true});
    paint::shadow::paint_shadow(screen, SW, OX, OY, FW, FH, 236, 110);
    // Indexed by hit id: entries 0 to 2 are zero and entry 3 matches the third, red button.
    const std::vector<std::uint32_t> words = {0, 0, 0, 0xFF0BFFF4};  // the close button hovered
    // One byte per entry of words.
    std::vector<std::uint8_t> memory(words.size());
    paint::apply_overlay({frame, FW, FH, hits}, {screen, SW, OX, OY}, words, {}, memory);

    // Premultiplied screen pixels over a light desktop.
    std::vector<std::uint32_t> out(screen.size());
    // Desktop colour 0xE8E4DC; a screen pixel with alpha 0 and no colour comes out as exactly
    // that.
    constexpr std::uint32_t desk[3] = {0xE8, 0xE4, 0xDC};
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const std::uint32_t p = screen[i];
        const std::uint32_t a = p >> 24;
        std::uint32_t rgb = 0;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t shift = 16 - 8 * k;
            // Premultiplied over: c + desk·(255 − a)/255; for a = 255 the desk adds nothing, and
            // min() keeps a channel that sums past 255 at 255.
            const std::uint32_t c = ((p >> shift) & 0xFF) + desk[k] * (255 - a) / 255;
            rgb |= std::min(c, 255u) << shift;
        }
        out[i] = rgb;
    }
    const std::string path(args[0]);
    // Xrgb because out carries no alpha byte.
    if (auto written = platform::image::write_png(path, SW, SH, out, platform::image::Layout::Xrgb);
        !written) {
        std::fprintf(stderr, "vellum-sheet: %s\n", written.error().c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}

// Constructed during static initialisation, which adds --compose to the command table that main
// searches.
const Registration reg{{"--compose", "--compose OUT.png   (layers, finishing, shadow, tint)", run}};

}  // namespace
}  // namespace vellum_sheet::cmd_compose
