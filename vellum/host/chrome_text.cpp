// The chrome's two texts: the window title and the status line.
#include <algorithm>
#include <cmath>
#include <string>

#include "vellum/host/chrome.hpp"
#include "vellum/paint/paint.hpp"
#include "vellum/pixel.hpp"
#include "vellum/text.hpp"

namespace vellum::host::chrome {
namespace {

text::TextStyle style_of(float size, std::uint32_t colour) {
    text::TextStyle style;
    style.family = "Open Sans";
    style.weight = 400;
    style.size = size;
    style.colour = colour;
    return style;
}

// NaN and non-positive values give 0. Values at or past the float nearest UINT32_MAX saturate, and
// the rest truncate toward zero, so 3.9 gives 3.
std::uint32_t to_u32(float v) {
    if (!(v > 0)) return 0;
    return v >= 4294967295.0f ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

}  // namespace

// Greedy wrap: the title splits at each newline into paragraphs, and each paragraph splits at each
// single space into words. A word joins the current line with one space while the measured width
// stays within available; otherwise it starts a new line. With available 100, space 5 and words of
// 40, 40 and 30, the widths run 40, then 85, then 120, which overflows, so the third word opens a
// second line.
std::vector<std::string> wrap_title(std::string_view title, text::TextRenderer& renderer,
                                    float size, float available) {
    const text::TextStyle style = style_of(size, 0xFF000000u);
    const float space = renderer.measure_text(" ", style);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = title.find('\n', start);
        const std::string_view paragraph =
            title.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string line;
        float width = 0;
        bool empty = true;
        std::size_t w0 = 0;
        while (true) {
            const std::size_t sp = paragraph.find(' ', w0);
            const std::string_view word = paragraph.substr(
                w0, sp == std::string_view::npos ? std::string_view::npos : sp - w0);
            const float ww = renderer.measure_text(word, style);
            // The first word of a line is taken even when it is wider than available, so a line
            // can overflow. Two spaces in a row give an empty word that still costs a space.
            if (empty) {
                line = word;
                width = ww;
                empty = false;
            } else if (width + space + ww <= available) {
                line += ' ';
                line += word;
                width += space + ww;
            } else {
                lines.push_back(std::move(line));
                line = word;
                width = ww;
            }
            if (sp == std::string_view::npos) break;
            w0 = sp + 1;
        }
        // Each paragraph adds at least one line, so an empty paragraph keeps its blank line.
        lines.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// The size starts at 0.825u. When that wraps to several lines, the size shrinks so the lines at
// 1.15 spacing fit in 1.8u, never below 0.35u, and the title is wrapped again. For u = 20 and
// three lines, 36 / 3.45 ≈ 10.4, which is above the floor of 7.
void draw_title_text(float f, paint::Canvas& canvas, std::string_view title,
                     text::TextRenderer& renderer, std::uint32_t u, std::uint32_t x0,
                     std::uint32_t tx, std::uint32_t colour) {
    if (u <= 7 || title.empty()) return;
    const std::uint32_t left = tx + u / 2;
    // Saturates at 0 instead of wrapping when x0 < u/4.
    const std::uint32_t right = x0 < u / 4 ? 0 : x0 - u / 4;
    if (left >= right) return;
    const float available = static_cast<float>(right - left);
    const float fu = static_cast<float>(u);
    float size = fu * 0.825f;
    std::vector<std::string> lines = wrap_title(title, renderer, size, available);
    if (lines.size() > 1) {
        const float s1 = (fu * 1.8f) / (static_cast<float>(lines.size()) * 1.15f);
        if (s1 < size) {
            size = std::max(s1, fu * 0.35f);
            lines = wrap_title(title, renderer, size, available);
        }
    }
    const paint::Rect clip{left, to_u32(std::max(f - fu, 0.0f)), right, to_u32(f + fu)};
    const float lh = size * 1.15f;
    const float n = static_cast<float>(lines.size());
    const text::TextStyle style = style_of(size, colour);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines are centred on f; with three lines they sit at f - lh, f and f + lh.
        const float y = f + static_cast<float>(i) * lh - (n - 1) * 0.5f * lh;
        renderer.draw_text_left(canvas, lines[i], style, clip, static_cast<float>(left), y);
    }
}

// Returns early for a zero width, a zero bar height, or a bar that leaves fewer than two rows
// above it. Otherwise it grows the damage to the bottom hb rows and draws the status centred at
// size 0.55hb. It then fills the first bar row with line and the rest with fill through
// paint_under, which receives each existing pixel first.
void draw_status_bar(paint::Canvas& canvas, std::uint32_t hb, std::uint32_t fill,
                     std::uint32_t line, std::string_view status, text::TextRenderer& renderer,
                     std::uint32_t text_colour) {
    const std::uint32_t w = canvas.width, h = canvas.height;
    if (w == 0 || hb == 0 || hb + 1 >= h) return;
    const std::uint32_t top = h - hb;
    paint::Rect& d = canvas.damage;
    if (d.empty()) {
        d = {0, top, w, h};
    } else {
        d = {0, std::min(d.y0, top), std::max(d.x1, w), std::max(d.y1, h)};
    }
    const std::uint32_t pad = hb / 2;
    if (!status.empty() && pad < w - pad) {
        renderer.draw_text_center(canvas, status,
                                  style_of(static_cast<float>(hb) * 0.55f, text_colour),
                                  paint::Rect{pad, top, w - pad, h}, static_cast<float>(w) * 0.5f,
                                  static_cast<float>(top) + static_cast<float>(hb) * 0.5f);
    }
    Target t{canvas.pixels, w, h};
    auto row = [&](std::uint32_t y, std::uint32_t colour) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t{y} * w + x;
            if (i < t.pixels.size()) t.pixels[i] = pixel::paint_under(t.pixels[i], colour, 255);
        }
    };
    row(top, line);
    for (std::uint32_t y = top + 1; y < h; ++y)
        row(y, fill);
}

}  // namespace vellum::host::chrome
