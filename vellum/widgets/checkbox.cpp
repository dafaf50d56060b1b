/*
 * Draws a checkbox widget: a rounded square box with an optional tick, plus a label beside it that
 * is split at Unicode white space and wrapped greedily by measured width. render_content_into
 * calls label_lines, and both use label_style, so wrapping and drawing measure with the same
 * style. It draws the tick, then the inner fill, then the two-tone outline, then one text line per
 * label line, and finally writes the widget's id over its whole rectangle in the hit map.
 */
#include "vellum/widgets/checkbox.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/core/numeric.hpp"
#include "platform/core/unicode.hpp"
#include "vellum/paint/shape.hpp"
#include "vellum/paint/squircle.hpp"

namespace vellum::widgets::checkbox {
namespace {

using platform::numeric::saturating_cast;

// Ink colour shared by the tick and the label text.
constexpr std::uint32_t INK = 0xFF13232C;

// Unicode white-space code points, including no-break space 0xA0, so a label also splits there.
bool is_space(char32_t c) {
    return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Invalid UTF-8 is first made valid by lossy_utf8. Runs of white space collapse, and leading or
// trailing runs produce no empty words. A decode failure yields no words.
std::vector<std::string> words_of(std::string_view label) {
    const std::string valid = platform::unicode::lossy_utf8(label);
    std::vector<std::string> words;
    std::string current;
    for (char32_t c : platform::unicode::decode_utf8(valid).value_or(std::u32string{})) {
        if (is_space(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            platform::unicode::append_utf8(current, c);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// Side of the square box, between the font size and 1.3 times it. For s=14 and h=20 this gives
// min(18.2, 20) = 18.2; for h=4 and s=16 it gives min(20.8, 16) = 16.
float box_size(float s, float h) {
    return std::min(1.3f * s, std::max(h, s));
}

}  // namespace

text::TextStyle label_style(float font_size) {
    text::TextStyle style;
    style.family = "Open Sans";
    style.size = font_size;
    style.colour = INK;
    return style;
}

std::vector<std::string> Checkbox::label_lines(text::TextRenderer& text) const {
    const float s = font_size;
    // The text width left beside the box, never below one font size. Example: width 200, s 14, box
    // 18.2 gives 200 - 18.2 - 11.2 = 170.6.
    const float limit = std::max(width - box_size(s, height) - 0.8f * s, s);
    const text::TextStyle style = label_style(s);
    std::vector<std::string> lines;
    std::string line;
    for (std::string& word : words_of(label)) {
        // The first word always starts a line, even if it alone exceeds the limit, so an over-long
        // word is kept whole rather than split.
        if (line.empty() && lines.empty()) {
            line = std::move(word);
            continue;
        }
        std::string candidate = line + " " + word;
        // Greedy fit: the word joins the line only if the joined text still measures within the
        // limit; otherwise the current line is closed.
        if (text.measure_text(candidate, style) > limit) {
            lines.push_back(std::move(line));
            line = std::move(word);
        } else {
            line = std::move(candidate);
        }
    }
    // Holds the last open line. An empty label never opens one, so it returns no lines.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

void Checkbox::render_content_into(paint::Canvas& canvas, text::TextRenderer& text,
                                   std::optional<paint::Rect> clip, std::span<HitId> hits) const {
    const float s = font_size;
    const float left = cx - width / 2;
    const float b_size = box_size(s, height);
    // Float positions are saturated into int32, so huge or NaN geometry cannot overflow the
    // integer drawing calls.
    const auto x0 = saturating_cast<std::int32_t>(left);
    const auto y0 = saturating_cast<std::int32_t>(cy - b_size / 2);
    const auto n = saturating_cast<std::int32_t>(b_size);
    // The border is one pixel plus one per 32 units of font size, so s=16 gives 1.
    const std::int32_t border = saturating_cast<std::int32_t>(s / 32) + 1;
    const float r = 0.32f * b_size;
    const float quarter = std::numbers::pi_v<float> / 4;
    // The tick is two thin rotated bars at ±45°, placed relative to the box centre in fractions of
    // the box size, with a stroke of at least 1 px.
    if (checked) {
        const float thick = std::max(s / 12, 1.0f);
        paint::shape::draw_rect_rotated(canvas, INK, clip, left + b_size / 2 - 0.14f * b_size,
                                        cy + 0.14f * b_size, 0.32f * b_size, thick, quarter);
        paint::shape::draw_rect_rotated(canvas, INK, clip, left + b_size / 2 + 0.06f * b_size,
                                        cy - 0.02f * b_size, 0.5f * b_size, thick, -quarter);
    }
    // The inner fill is inset by the border on each side and is skipped when nothing is left. The
    // sum is in 64 bits, so a saturated n cannot overflow.
    const std::int64_t inner = std::int64_t{n} - 2 * std::int64_t{border};
    if (inner >= 1) {
        const float ri = std::max(r - static_cast<float>(border), 1.0f);
        const std::uint32_t colour = checked ? 0xFFE2DFB5 : fill.value_or(0xFFF9F7F6);
        // Clamps 64-bit sums back into int32 for the drawing call.
        const auto at = [](std::int64_t v) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
        };
        paint::squircle::draw_squircle_rrect_f(canvas, at(std::int64_t{x0} + border),
                                               at(std::int64_t{y0} + border), at(inner), at(inner),
                                               {ri, ri / 2, ri, ri / 2}, 2.5f, colour);
    }
    // n is at least 1 here, so the split values passed to the two-tone draw are never zero.
    const float split = static_cast<float>(std::max(n, 1));
    paint::squircle::draw_squircle_rrect_two_tone_f(canvas, x0, y0, n, n, {r, r / 2, r, r / 2},
                                                    2.5f, {0x00D3CBCA, 0xFFD3CBCA},
                                                    {0x00B7BFCA, 0xFFB7BFCA}, split, split);
    const std::vector<std::string> lines = label_lines(text);
    const text::TextStyle style = label_style(s);
    const float k = static_cast<float>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines are 1.25 font sizes apart and centred on cy as a block. Example: two lines at s=16
        // sit at cy - 10 and cy + 10.
        const float y = cy - (k - 1) * 1.25f * s / 2 + static_cast<float>(i) * 1.25f * s;
        text.draw_text_left(canvas, lines[i], style, clip, left + b_size + 0.5f * s, y);
    }
    // The hit map is indexed as rows of canvas width. Negative edges clamp to 0 and far edges to
    // the canvas size, and the index check guards a hit map shorter than the canvas.
    if (hits.empty()) return;
    const auto col = [](float v) { return saturating_cast<std::int64_t>(std::max(v, 0.0f)); };
    const std::int64_t cw = canvas.width;
    const std::int64_t ch = canvas.height;
    const std::int64_t hx0 = col(left);
    const std::int64_t hx1 = std::min(col(cx + width / 2), cw);
    const std::int64_t hy0 = col(cy - height / 2);
    const std::int64_t hy1 = std::min(col(cy + height / 2), ch);
    for (std::int64_t y = hy0; y < hy1; ++y) {
        for (std::int64_t x = hx0; x < hx1; ++x) {
            const auto i = static_cast<std::size_t>(y * cw + x);
            if (i < hits.size()) hits[i] = id;
        }
    }
}

}  // namespace vellum::widgets::checkbox
