// Text subcommands: --measure, --layout, --draw, --text and --widgets.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>

#include "tools/vellum-sheet/sheet.hpp"
#include "vellum/host/widget.hpp"
#include "vellum/paint/paint.hpp"
#include "vellum/text.hpp"
#include "vellum/widgets/checkbox.hpp"
#include "vellum/widgets/slider.hpp"

namespace vellum_sheet::cmd_text {
namespace {

using namespace vellum;

// Options before the positional arguments; every option takes one value.
struct Options {
    // Defaults: size 14, scale 1, no skew or rotation and no wrap width.
    float size = 14, scale = 1, skew = 0, rotate_deg = 0;
    std::optional<float> width;
    std::uint16_t weight = 400;
    // Parsed as hex, so "--colour 80ff0000" is half-transparent red.
    std::uint32_t colour = 0xFF000000;  // plain 0xAARRGGBB
    // Positional arguments in the order given; they may sit before, between or after options.
    std::vector<std::string_view> rest;
};

// The whole string must be a number: "12" is accepted and "12px" is rejected.
bool parse_float(std::string_view s, float& out) {
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && ptr == s.data() + s.size();
}

std::optional<Options> parse(std::span<const std::string_view> args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // An argument is positional if it does not start with "--", or if it is the last argument
        // and has no value after it; "--measure --size" therefore measures the text "--size".
        if (!a.starts_with("--") || i + 1 >= args.size()) {
            o.rest.push_back(a);
            continue;
        }
        const std::string_view v = args[++i];
        float f = 0;
        bool ok = true;
        if (a == "--colour") {
            // A "0x" prefix is optional; from_chars in base 16 would not accept it itself.
            const std::string_view hex = v.starts_with("0x") ? v.substr(2) : v;
            ok = std::from_chars(hex.data(), hex.data() + hex.size(), o.colour, 16).ec ==
                 std::errc{};
        } else if (a == "--weight") {
            // A value that does not fit in 16 bits fails with out_of_range and is reported as a
            // bad option.
            ok = std::from_chars(v.data(), v.data() + v.size(), o.weight).ec == std::errc{};
        } else if (!parse_float(v, f)) {
            ok = false;
        } else if (a == "--size") {
            o.size = f;
        } else if (a == "--scale") {
            o.scale = f;
        } else if (a == "--skew") {
            o.skew = f;
        } else if (a == "--rotate") {
            o.rotate_deg = f;
        } else if (a == "--width") {
            o.width = f;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "vellum-sheet: bad option %.*s %.*s\n", static_cast<int>(a.size()),
                         a.data(), static_cast<int>(v.size()), v.data());
            // Callers treat nullopt like a wrong count of positionals: usage and status 2.
            return std::nullopt;
        }
    }
    return o;
}

text::TextStyle style_of(const Options& o) {
    text::TextStyle s;
    s.size = o.size;
    s.scale = o.scale;
    s.skew = o.skew;
    // Degrees to radians: --rotate 90 gives about 1.5708.
    s.rotation = o.rotate_deg * std::numbers::pi_v<float> / 180.0f;
    s.weight = o.weight;
    // Splits 0xAARRGGBB into plain colour and alpha for paint_colour: 0x801E6FD9 becomes
    // 0x80E19026.
    s.colour = paint_colour(o.colour & 0xFFFFFF, o.colour >> 24);
    return s;
}

int measure(std::span<const std::string_view> args) {
    const auto o = parse(args);
    if (!o || o->rest.size() != 1) {
        std::fputs("usage: vellum-sheet --measure [--size S] [--weight W] [--scale K] TEXT\n",
                   stderr);
        return 2;
    }
    text::TextRenderer renderer;
    // Prints the measured width with %g, for example "42.5".
    std::printf("%g\n", static_cast<double>(renderer.measure_text(o->rest[0], style_of(*o))));
    return 0;
}

int layout(std::span<const std::string_view> args) {
    const auto o = parse(args);
    if (!o || o->rest.size() != 1) {
        std::fputs("usage: vellum-sheet --layout [--size S] [--width PX] TEXT\n", stderr);
        return 2;
    }
    text::TextRenderer renderer;
    // Line height is 1.2 × size (16.8 for size 14); without --width the text is not wrapped to a
    // width.
    platform::text::TextBuffer buffer({o->size, 1.2f * o->size}, o->width, std::nullopt);
    text::set_text_vs(buffer, renderer.fonts(), o->rest[0], style_of(*o));
    // index counts lines, not glyphs: each glyph of a line prints the same first field.
    std::size_t index = 0;
    for (const auto& line : buffer.lines()) {
        for (const auto& g : line.glyphs) {
            // One output line per glyph: line index, x, advance width, glyph id and the family of
            // the face the glyph came from.
            std::printf("%zu\t%g\t%g\t%u\t%s\n", index, static_cast<double>(g.x),
                        static_cast<double>(g.w), g.glyph,
                        renderer.fonts().db().face(g.font).family.c_str());
        }
        ++index;
    }
    return 0;
}

int draw(std::span<const std::string_view> args) {
    const auto o = parse(args);
    float x = 0, y = 0;
    // The positionals must be, in order, the alignment, X, Y and the text; X and Y must parse as
    // whole floats.
    if (!o || o->rest.size() != 4 || !parse_float(o->rest[1], x) || !parse_float(o->rest[2], y) ||
        (o->rest[0] != "left" && o->rest[0] != "right" && o->rest[0] != "center")) {
        std::fputs(
            "usage: vellum-sheet --draw (left|right|center) X Y [--size S] "
            "[--colour 0xAARRGGBB] [--rotate DEG] [--skew K] [--scale K] TEXT\n",
            stderr);
        return 2;
    }
    text::TextRenderer renderer;
    // A fresh 400×100 sheet whose pixels are all zero, so any nonzero pixel afterwards was painted
    // by this draw.
    Sheet s(400, 100);
    const text::TextStyle style = style_of(*o);
    const std::string_view how = o->rest[0];
    const std::string_view txt = o->rest[3];
    // The chosen draw call returns the drawn width, which is printed first.
    const float w = how == "left"    ? renderer.draw_text_left(s.canvas, txt, style, {}, x, y)
                    : how == "right" ? renderer.draw_text_right(s.canvas, txt, style, {}, x, y)
                                     : renderer.draw_text_center(s.canvas, txt, style, {}, x, y);
    // Starts as an empty box (x0 = width, x1 = 0) so the first painted pixel sets it; if nothing
    // is painted it stays empty and "none" is printed.
    paint::Rect ink{s.width, s.height, 0, 0};
    for (std::uint32_t py = 0; py < s.height; ++py) {
        for (std::uint32_t px = 0; px < s.width; ++px) {
            if (s.pixels[py * s.width + px] == 0) continue;
            ink = {std::min(ink.x0, px), std::min(ink.y0, py), std::max(ink.x1, px + 1),
                   std::max(ink.y1, py + 1)};
        }
    }
    // Prints the canvas's own damage rect next to the box of pixels actually painted, in the order
    // x0 y0 x1 y1.
    std::printf("width %g damage %u %u %u %u ink ", static_cast<double>(w), s.damage.x0,
                s.damage.y0, s.damage.x1, s.damage.y1);
    if (ink.empty()) {
        std::printf("none\n");
    } else {
        std::printf("%u %u %u %u\n", ink.x0, ink.y0, ink.x1, ink.y1);
    }
    return 0;
}

// A small cross at an anchor point.
void mark(Sheet& s, float x, float y) {
    // The anchor is truncated to whole pixels before the cross is drawn.
    const auto ix = static_cast<std::int32_t>(x);
    const auto iy = static_cast<std::int32_t>(y);
    // A 9 px line from ix−4 to ix+4 and a 9 px column from iy−4 to iy+4, crossing at the anchor.
    paint::fill_rect(s.canvas, ix - 4, iy, 9, 1, paint_colour(0xD0021B));
    paint::fill_rect(s.canvas, ix, iy - 4, 1, 9, paint_colour(0xD0021B));
}

int text_sheet(std::span<const std::string_view> args) {
    if (args.size() != 1) {
        std::fputs("usage: vellum-sheet --text OUT.png\n", stderr);
        return 2;
    }
    text::TextRenderer r;
    Sheet s(720, 520);
    text::TextStyle style;
    style.size = 22;
    // Each anchored line is drawn at x=360 with a cross marking the anchor.
    mark(s, 360, 40);
    r.draw_text_left(s.canvas, "Left of the anchor? No: from it", style, {}, 360, 40);
    mark(s, 360, 80);
    r.draw_text_right(s.canvas, "Right-aligned to the anchor", style, {}, 360, 80);
    mark(s, 360, 120);
    r.draw_text_center(s.canvas, "Centred on the anchor", style, {}, 360, 120);
    text::TextStyle bold = style;
    bold.weight = 700;
    r.draw_text_left(s.canvas, "Bold weight 700 \u2605 \u2605\uFE0E \u263A\uFE0F", bold, {}, 20,
                     160);
    // Six labels at 0°, 30°, … 150°, all meant to start at the mark at (160, 300).
    for (int i = 0; i < 6; ++i) {
        text::TextStyle turned = style;
        turned.size = 16;
        turned.rotation = static_cast<float>(i) * std::numbers::pi_v<float> / 6;
        mark(s, 160, 300);
        // Turned text turns about the canvas origin: anchor it at the mark turned back.
        const float c = std::cos(turned.rotation);
        const float n = std::sin(turned.rotation);
        // At i=3 (θ = π/2), c=0 and n=1 give the anchor (300, −160); turning that by +90° about
        // the origin brings it back to (160, 300).
        r.draw_text_left(s.canvas, "   rotated label", turned, {}, c * 160 + n * 300,
                         c * 300 - n * 160);
    }
    text::TextStyle skewed = style;
    skewed.skew = 0.3f;
    r.draw_text_left(s.canvas, "Skewed 0.3", skewed, {}, 360, 220);
    text::TextStyle wide = style;
    wide.scale = 1.6f;
    // The anchor x is 360 / 1.6 = 225, so when scaled by 1.6 it lands back at 360.
    r.draw_text_left(s.canvas, "Scale 1.6", wide, {}, 360 / wide.scale, 270);
    text::TextStyle coloured = style;
    coloured.colour = paint_colour(0x1E6FD9, 160);
    // The clip box runs from x 360 to 480 and y 300 to 340, so the text is cut off at x=480.
    r.draw_text_left(s.canvas, "Clipped to a box", coloured, paint::Rect{360, 300, 480, 340}, 360,
                     320);
    paint::AlphaMask mask{std::vector<std::uint8_t>(std::size_t{s.width} * s.height), s.width,
                          s.height};
    for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
            // Coverage rises from 0 at the left edge to 719·255/720 = 254 at the right.
            mask.data[std::size_t{y} * s.width + x] = static_cast<std::uint8_t>(x * 255 / s.width);
        }
    }
    text::TextStyle big = style;
    big.size = 40;
    r.draw_text_left(s.canvas, "Masked by a ramp", big, {}, 20, 460, &mask);
    r.draw_text_left(s.canvas, "Noto symbols: \u2600 \u2601 \u2602 \u2708 \u26F0 \u2693", style, {},
                     360, 380);
    // Drawn over a white backdrop.
    return write_sheet(s, 0xFFFFFF, std::string(args[0]).c_str());
}

int widgets_sheet(std::span<const std::string_view> args) {
    if (args.size() != 1) {
        std::fputs("usage: vellum-sheet --widgets OUT.png\n", stderr);
        return 2;
    }
    text::TextRenderer r;
    Sheet s(520, 300);
    std::vector<HitId> hits(s.pixels.size());
    // One counter feeds both the slider constructor and next_id for the checkboxes.
    std::uint16_t counter = 0;
    std::vector<HitId> ids;
    for (int i = 0; i < 3; ++i) {
        // Sliders 200×20 at x=130, y = 40, 80 and 120, with values 0, 0.5 and 1.
        widgets::slider::Slider slider(counter, 130, 40.0f + 40.0f * static_cast<float>(i), 200, 20,
                                       0.5f * static_cast<float>(i));
        // Each slider writes its own id into hits where it paints.
        slider.render_content_into(s.canvas, hits, slider.id);
        ids.push_back(slider.id);
    }
    const char* labels[] = {"Unchecked", "Checked", "Filled box with a label long enough to wrap"};
    for (int i = 0; i < 3; ++i) {
        widgets::checkbox::Checkbox box;
        box.label = labels[i];
        box.cx = 390;
        // Checkbox centres at x=390 and y = 40, 100 and 160; the second is checked and the third
        // has a fill and a label long enough to wrap in 220 px.
        box.cy = 40.0f + 60.0f * static_cast<float>(i);
        box.width = 220;
        box.height = 44;
        box.font_size = 16;
        box.checked = i == 1;
        if (i == 2) box.fill = paint_colour(0xCFE8FF);
        box.id = host::widget::next_id(counter);
        box.render_content_into(s.canvas, r, {}, hits);
        ids.push_back(box.id);
    }
    // For each id, prints the box of the pixels that carry it in hits; an id that painted nothing
    // prints the empty start box "520 300 0 0".
    for (HitId id : ids) {
        paint::Rect box{s.width, s.height, 0, 0};
        for (std::uint32_t y = 0; y < s.height; ++y) {
            for (std::uint32_t x = 0; x < s.width; ++x) {
                if (hits[std::size_t{y} * s.width + x] != id) continue;
                box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
                       std::max(box.y1, y + 1)};
            }
        }
        std::printf("id %u hits %u %u %u %u\n", id, box.x0, box.y0, box.x1, box.y1);
    }
    // Drawn over a grey-blue 0x6F7F8F backdrop.
    return write_sheet(s, 0x6F7F8F, std::string(args[0]).c_str());
}

// The text commands are added to the table during static initialisation, like the others.
const Registration measure_reg{
    {"--measure", "--measure [--size S] [--weight W] [--scale K] TEXT", measure}};
const Registration layout_reg{{"--layout", "--layout [--size S] [--width PX] TEXT", layout}};
const Registration draw_reg{{"--draw",
                             "--draw (left|right|center) X Y [--size S] [--colour 0xAARRGGBB] "
                             "[--rotate DEG] [--skew K] [--scale K] TEXT",
                             draw}};
const Registration text_reg{
    {"--text", "--text OUT.png   (alignments, transforms, clip, mask)", text_sheet}};
const Registration widgets_reg{
    {"--widgets", "--widgets OUT.png   (sliders and checkboxes)", widgets_sheet}};

}  // namespace
}  // namespace vellum_sheet::cmd_text
