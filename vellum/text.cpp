/*
 * Lays out and paints text into a canvas through the platform text system, using fonts stored in
 * the program. Input is made valid UTF-8, some symbols are swapped for look-alikes, and a
 * character with a variation selector, or a swapped symbol, gets a span of its own. Drawing lays
 * out a buffer, adds the first line's box to the canvas damage, and then composites each glyph's
 * coverage into the canvas pixels within the clip and the optional alpha mask. Rotated, scaled or
 * skewed glyphs are rendered at an angle snapped to a per-size grid and kept in a
 * least-recently-used cache keyed by font, glyph, size, matrix and flags.
 */
#include "vellum/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "platform/core/unicode.hpp"
#include "vellum/detail/fonts.hpp"
#include "vellum/paint/paint.hpp"
#include "vellum/pixel.hpp"

namespace vellum::text {
namespace {

namespace pt = platform::text;
using platform::numeric::saturating_cast;

constexpr float TWO_PI = 2 * std::numbers::pi_v<float>;

// NaN fails the first comparison, so zero, negative, NaN and infinite sizes are all rejected.
bool valid_size(float size) {
    return size > 0 && std::isfinite(size);
}

// Row-major 2×2 product {xx, xy, yx, yy}; applying the result to a vector applies b first, then a.
pt::Matrix2 multiply(const pt::Matrix2& a, const pt::Matrix2& b) {
    return {a.xx * b.xx + a.xy * b.yx, a.xx * b.xy + a.xy * b.yy, a.yx * b.xx + a.yy * b.yx,
            a.yx * b.xy + a.yy * b.yy};
}

// Same element layout as the matrix render_buffer_u32 builds from style.rotation when the scale is
// 1.
pt::Matrix2 rotation(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return {c, -s, s, c};
}

// The raw bit pattern of the float, for hashing; memcpy reads it without breaking aliasing rules.
std::uint32_t bits(float v) {
    std::uint32_t out = 0;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// Symbols that none of the stored fonts has, drawn with look-alikes of the symbols font rather
// than as a missing-glyph box: arrows as its triangle-headed ones, and the two joined squares of
// the theme editor's "Duplicate" as its overlapping squares. Each pair is the last two bytes of
// three-byte UTF-8 characters led by E2, so the text keeps its length and byte offsets.
struct StandIn {
    char from[2];
    char to[2];
};
constexpr StandIn STAND_INS[] = {
    {{'\x86', '\x90'}, {'\xAD', '\xA0'}},  // U+2190 ← as U+2B60
    {{'\x86', '\x91'}, {'\xAD', '\xA1'}},  // U+2191 ↑ as U+2B61
    {{'\x86', '\x92'}, {'\xAD', '\xA2'}},  // U+2192 → as U+2B62
    {{'\x86', '\x93'}, {'\xAD', '\xA3'}},  // U+2193 ↓ as U+2B63
    {{'\x86', '\xBA'}, {'\xAD', '\xAF'}},  // U+21BA ↺ as U+2B6F
    {{'\x86', '\xBB'}, {'\xAD', '\xAE'}},  // U+21BB ↻ as U+2B6E
    {{'\xA7', '\x89'}, {'\xAE', '\xBA'}},  // U+29C9 ⧉ as U+2BBA
};

// `text` is valid UTF-8, where 0xE2 only ever leads a three-byte character. Whether any
// character was replaced.
bool use_stand_ins(std::string& text) {
    // Each 0xE2 with two bytes after it is checked against the table, and a match is rewritten in
    // place, so the length never changes. Searching resumes at i + 1.
    bool used = false;
    for (std::size_t i = text.find('\xE2'); i != std::string::npos && i + 2 < text.size();
         i = text.find('\xE2', i + 1)) {
        for (const auto& [from, to] : STAND_INS) {
            if (text[i + 1] != from[0] || text[i + 2] != from[1]) continue;
            text[i + 1] = to[0];
            text[i + 2] = to[1];
            used = true;
            break;
        }
    }
    return used;
}

// True for the characters that appear as targets in STAND_INS, including when they were already in
// the input.
bool is_stand_in(char32_t c) {
    return (c >= 0x2B60 && c <= 0x2B63) || c == 0x2B6E || c == 0x2B6F || c == 0x2BBA;
}

}  // namespace

// ---- fallback ----

std::vector<std::string> BuiltinFallback::common_fallback() const {
    return {"Oxanium",           "Noto Color Emoji", "Noto Sans Symbols 2",
            "Noto Sans Symbols", "Noto Sans Math",   "Noto Sans Mono"};
}

// Linear lookup by script tag: one family on a match, otherwise an empty list.
std::vector<std::string> BuiltinFallback::script_fallback(std::string_view script) const {
    struct Entry {
        std::string_view script;
        std::string_view family;
    };
    static constexpr Entry table[] = {
        {"Arab", "Noto Sans Arabic"},     {"Armn", "Noto Sans Armenian"},
        {"Deva", "Noto Sans Devanagari"}, {"Geor", "Noto Sans Georgian"},
        {"Runr", "Noto Sans Runic"},      {"Thai", "Noto Sans Thai"},
    };
    for (const Entry& e : table) {
        if (e.script == script) return {std::string(e.family)};
    }
    return {};
}

// An empty list, so no family is ruled out.
std::vector<std::string> BuiltinFallback::forbidden_fallback() const {
    return {};
}

// ---- variation selectors ----

void set_text_vs(pt::TextBuffer& buffer, pt::FontSystem& fonts, std::string_view text,
                 const TextStyle& style) {
    // Only the family and weight go into the attributes. The size comes from the buffer's metrics.
    const pt::Attrs attrs{style.family, style.weight};
    // Makes the text valid UTF-8, which use_stand_ins and the later decoding require.
    std::string valid = platform::unicode::lossy_utf8(text);
    const bool stood_in = use_stand_ins(valid);
    const auto has = [&](std::string_view selector) {
        return valid.find(selector) != std::string::npos;
    };
    constexpr std::string_view VS15 = "\xEF\xB8\x8E";  // U+FE0E
    constexpr std::string_view VS16 = "\xEF\xB8\x8F";  // U+FE0F
    // With nothing to split, the whole text is one span in the style's family.
    if (!has(VS15) && !has(VS16) && !stood_in) {
        buffer.set_text(fonts, valid, attrs);
        return;
    }
    const std::u32string cps = platform::unicode::decode_utf8(valid).value_or(std::u32string{});
    std::vector<pt::TextSpan> spans;
    // byte is the UTF-8 offset of cps[i] in valid, and plain_start is where the pending run in the
    // style's family began.
    std::size_t byte = 0;
    std::size_t plain_start = 0;
    // The encoded length is recomputed from the code point, so byte offsets keep step with valid
    // without rescanning it.
    const auto length = [](char32_t c) -> std::size_t {
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    };
    const auto is_selector = [](char32_t c) { return c == 0xFE0E || c == 0xFE0F; };
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const std::size_t len = length(cps[i]);
        // Example: "ab" followed by a 3-byte character and U+FE0F gives a plain span for bytes 0–2
        // and a 6-byte pair span for bytes 2–8. plain_start then becomes 8. A selector that
        // follows another selector, or opens the text, stays in the plain run.
        if (!is_selector(cps[i]) && i + 1 < cps.size() && is_selector(cps[i + 1])) {
            if (byte > plain_start) {
                spans.push_back(
                    {std::string_view(valid).substr(plain_start, byte - plain_start), attrs});
            }
            pt::Attrs pair = attrs;
            pair.family = cps[i + 1] == 0xFE0F ? "Noto Color Emoji" : "Noto Sans Symbols 2";
            const std::size_t pair_len = len + length(cps[i + 1]);
            spans.push_back({std::string_view(valid).substr(byte, pair_len), pair});
            byte += pair_len;
            plain_start = byte;
            // Skips the selector, which the pair span already holds.
            ++i;
            continue;
        }
        // A stand-in arrow is a span of its own: the symbols font it comes from also has digits
        // and blanks, and would otherwise keep the ones after it ("808 m → 2057 m").
        if (is_stand_in(cps[i])) {
            if (byte > plain_start) {
                spans.push_back(
                    {std::string_view(valid).substr(plain_start, byte - plain_start), attrs});
            }
            // Keeps the style's attributes. The fallback then finds the symbols font for this one
            // character only.
            spans.push_back({std::string_view(valid).substr(byte, len), attrs});
            byte += len;
            plain_start = byte;
            continue;
        }
        byte += len;
    }
    // Flushes the plain run left after the last special span.
    if (byte > plain_start) {
        spans.push_back({std::string_view(valid).substr(plain_start, byte - plain_start), attrs});
    }
    buffer.set_rich_text(fonts, spans);
}

// ---- transform cache ----

std::size_t TransformGlyphKeyHash::operator()(const TransformGlyphKey& k) const noexcept {
    // Starts from the font id in the high bits xor the glyph, then folds in the float bit patterns
    // and the flags one after another.
    std::size_t h = (std::size_t{k.font} << 32) ^ k.glyph;
    for (std::uint32_t v : {bits(k.font_size), bits(k.matrix.xx), bits(k.matrix.xy),
                            bits(k.matrix.yx), bits(k.matrix.yy), k.flags}) {
        h ^= std::size_t{v} + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    }
    return h;
}

// splice moves the node to the front without invalidating the iterator stored in index_. The
// returned pointer lasts until the entry is evicted.
const pt::GlyphImage* TransformGlyphCache::get(const TransformGlyphKey& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->second;
}

const pt::GlyphImage* TransformGlyphCache::insert(const TransformGlyphKey& key,
                                                  pt::GlyphImage image) {
    // An existing key has its image replaced in place and becomes the most recent, so nothing is
    // evicted.
    if (const auto it = index_.find(key); it != index_.end()) {
        it->second->second = std::move(image);
        entries_.splice(entries_.begin(), entries_, it->second);
        return &it->second->second;
    }
    // Evicts the back (least recently used) entry before adding, so the size never passes
    // CAPACITY. The key is read from the node before the node is removed.
    if (entries_.size() >= CAPACITY) {
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
    entries_.emplace_front(key, std::move(image));
    index_.emplace(key, entries_.begin());
    return &entries_.front().second;
}

// ---- angles ----

std::uint32_t angle_steps(float font_size) {
    // The negated test also catches NaN, so zero, negative and NaN sizes give 0 steps.
    if (!(font_size > 0)) return 0;
    // The clamp keeps π · size inside uint32_t. Example: size 14 gives ceil(43.98) = 44, and (44 +
    // 7) / 8 · 8 = 48. Any positive size gives at least 8.
    const float turn = std::ceil(std::numbers::pi_v<float> * std::min(font_size, 1.0e6f));
    return (static_cast<std::uint32_t>(turn) + 7) / 8 * 8;
}

float snap_angle(float angle, float font_size) {
    const std::uint32_t n = angle_steps(font_size);
    if (n < 8 || !std::isfinite(angle)) return 0;
    // Example: size 14 gives n = 48 and a step of about 0.1309. An angle of −0.1 wraps to 6.183,
    // and 6.183 / 0.1309 = 47.2 floors to 47, giving 6.152.
    float a = std::fmod(angle, TWO_PI);
    if (a < 0) a += TWO_PI;
    const float step = TWO_PI / static_cast<float>(n);
    const float k = std::floor(a / step);
    // The clamp keeps rounding from yielding k = n, which would be a full turn.
    return std::min(k, static_cast<float>(n - 1)) * step;
}

// ---- renderer ----

namespace {

pt::FontDatabase stored_fonts() {
    pt::FontDatabase db;
    const auto add = [&](std::span<const std::uint8_t> bytes, std::string_view family) {
        // A stored font that fails to load stops the program.
        if (auto id = db.add_font(bytes, family); !id) {
            platform::fatal(platform::format("stored font does not load: {}", id.error()));
        }
    };
    // Regular and bold are both registered as "Open Sans", so the family name reaches both faces
    // and the weight is what tells them apart.
    add(detail::open_sans_regular(), "Open Sans");
    add(detail::open_sans_bold(), "Open Sans");
    // The file's own name table says "Noto Sans Symbols2"; the fallback lists and the U+FE0E
    // spans ask for the family with its space.
    add(detail::noto_sans_symbols_2(), "Noto Sans Symbols 2");
    db.set_sans_serif_family("Open Sans");
    return db;
}

}  // namespace

TextRenderer::TextRenderer()
    : fonts_("en-US", stored_fonts(), std::make_unique<BuiltinFallback>()) {}

float TextRenderer::measure_text(std::string_view text, const TextStyle& style) {
    if (text.empty() || !valid_size(style.size)) return 0;
    // The line height equals the size here, not the 1.2 · size that draw uses. The width of 10,000
    // pixels is where lines wrap.
    pt::TextBuffer buffer({style.size, style.size}, 10000.0f, 2 * style.size);
    set_text_vs(buffer, fonts_, text, style);
    float widest = 0;
    for (const pt::LayoutLine& line : buffer.lines()) {
        float sum = 0;
        // Sums advances, not positions. Rotation and skew are ignored, and only the horizontal
        // scale is applied.
        for (const pt::LayoutGlyph& g : line.glyphs)
            sum += g.w;
        widest = std::max(widest, sum);
    }
    return widest * style.scale;
}

float TextRenderer::draw_text_left(paint::Canvas& canvas, std::string_view text,
                                   const TextStyle& style, std::optional<paint::Rect> clip, float x,
                                   float y, const paint::AlphaMask* mask) {
    return draw(canvas, text, style, clip, x, y, mask, Align::Left);
}

float TextRenderer::draw_text_right(paint::Canvas& canvas, std::string_view text,
                                    const TextStyle& style, std::optional<paint::Rect> clip,
                                    float x, float y, const paint::AlphaMask* mask) {
    return draw(canvas, text, style, clip, x, y, mask, Align::Right);
}

float TextRenderer::draw_text_center(paint::Canvas& canvas, std::string_view text,
                                     const TextStyle& style, std::optional<paint::Rect> clip,
                                     float x, float y, const paint::AlphaMask* mask) {
    return draw(canvas, text, style, clip, x, y, mask, Align::Center);
}

float TextRenderer::draw(paint::Canvas& canvas, std::string_view text, const TextStyle& style,
                         std::optional<paint::Rect> clip, float x, float y,
                         const paint::AlphaMask* mask, Align align) {
    // Invalid sizes draw nothing and add no damage.
    if (!valid_size(style.size)) return 0;
    // No width limit is given. Only the first line's extent sets the placement width and the
    // damage.
    pt::TextBuffer buffer({style.size, 1.2f * style.size}, std::nullopt, std::nullopt);
    set_text_vs(buffer, fonts_, text, style);
    if (buffer.lines().empty()) return 0;
    const pt::LayoutLine& line = buffer.lines().front();
    float right = 0;
    // Infinity lets the first glyph set left, and a line without glyphs keeps 0.
    float left = line.glyphs.empty() ? 0 : std::numeric_limits<float>::infinity();
    for (const pt::LayoutGlyph& g : line.glyphs) {
        right = std::max(right, g.x + g.w);
        left = std::min(left, g.x);
    }
    // Left and right alignment measure from x = 0, so a leading offset counts; centring uses only
    // the ink span. Example: glyphs from 2 to 50 give 50, or 48 when centred.
    const float width = align == Align::Center ? right - left : right;
    const float v = line.height;
    // Example: right alignment at x 100 with width 50 spans 50 to 100.
    const float x0 = align == Align::Left ? x : align == Align::Right ? x - width : x - width / 2;
    const float x1 = align == Align::Left ? x + width : align == Align::Right ? x : x + width / 2;
    // Clamps into [0, limit] before the cast, so the damage box never leaves the canvas.
    const auto bound = [](float value, std::uint32_t limit) {
        return saturating_cast<std::uint32_t>(std::clamp(value, 0.0f, static_cast<float>(limit)));
    };
    canvas.add_damage({bound(x0, canvas.width), bound(y - v / 2, canvas.height),
                       bound(x1, canvas.width), bound(y + v / 2, canvas.height)});
    // Passing the same width keeps the glyph origin equal to x0 from above.
    render_buffer_u32(canvas, buffer, style, clip, x, y, width, v, align, mask);
    return width;
}

void TextRenderer::render_buffer_u32(paint::Canvas& canvas, const pt::TextBuffer& buffer,
                                     const TextStyle& style, std::optional<paint::Rect> clip,
                                     float x, float y, float width, float line_height, Align align,
                                     const paint::AlphaMask* mask) {
    const paint::Rect bounds = canvas.bounds();
    // The clip, or the whole canvas, is cut to the canvas bounds so every pixel index below stays
    // inside pixels.
    paint::Rect limit = paint::clip_or_bounds(canvas, clip);
    limit = {std::min(limit.x0, bounds.x1), std::min(limit.y0, bounds.y1),
             std::min(limit.x1, bounds.x1), std::min(limit.y1, bounds.y1)};
    paint::check_mask(canvas, mask);
    // The same origin draw used for x0, so untransformed glyphs land inside the damaged box.
    const float ox = align == Align::Right ? x - width : align == Align::Center ? x - width / 2 : x;
    // y is the vertical centre of the line, so the top of the box is half a line height above it.
    const float oy = y - line_height / 2;

    std::optional<pt::Matrix2> matrix;
    if (style.rotation != 0 || style.scale != 1) {
        const float c = std::cos(style.rotation);
        const float s = std::sin(style.rotation);
        // The scale multiplies only the first column, stretching x before the rotation turns it.
        matrix = pt::Matrix2{style.scale * c, -s, style.scale * s, c};
    }
    // A matrix is only compared when rotation or scale is set; skew alone also takes the
    // transformed path.
    const bool transformed = style.skew != 0 || (matrix && *matrix != pt::Matrix2{});
    const std::uint32_t alpha = style.colour >> 24;

    // The glyph box is intersected with the limit in 64-bit, so offsets near the int32 limits
    // cannot overflow.
    const auto compose = [&](const pt::GlyphImage& image, std::int64_t left, std::int64_t top) {
        const std::int64_t gx0 = std::max<std::int64_t>(left, limit.x0);
        const std::int64_t gy0 = std::max<std::int64_t>(top, limit.y0);
        const std::int64_t gx1 = std::min<std::int64_t>(left + image.width, limit.x1);
        const std::int64_t gy1 = std::min<std::int64_t>(top + image.height, limit.y1);
        const bool colour = image.content == pt::GlyphImage::Content::Color;
        for (std::int64_t py = gy0; py < gy1; ++py) {
            for (std::int64_t px = gx0; px < gx1; ++px) {
                const auto src = static_cast<std::size_t>((py - top) * image.width + (px - left));
                // Colour images hold 4 bytes per pixel, with coverage in the fourth; other images
                // hold one coverage byte per pixel.
                const std::uint32_t c = colour ? image.data[src * 4 + 3] : image.data[src];
                if (c == 0) continue;
                const auto index =
                    static_cast<std::size_t>(py) * canvas.width + static_cast<std::size_t>(px);
                // The mask is indexed like the canvas, and no mask counts as full coverage.
                const std::uint32_t m = mask != nullptr ? mask->data[index] : 255;
                // Example: A = c = m = 255 gives 255. A = m = 255 with c = 1 gives a product of
                // 65025, so 1; with m = 254 the product is 64770, which is 0.
                const std::uint32_t a = glyph_alpha(alpha, c, m);
                if (a == 0) continue;
                std::uint32_t paint = style.colour;
                if (colour) {
                    // Each of the first three colour bytes is subtracted from 255, which matches
                    // the inverted channels of TextStyle colours. Opacity comes from the coverage.
                    paint = 0xFF000000u | std::uint32_t{255u - image.data[src * 4]} << 16 |
                            std::uint32_t{255u - image.data[src * 4 + 1]} << 8 |
                            (255u - image.data[src * 4 + 2]);
                }
                canvas.pixels[index] = pixel::paint_under(canvas.pixels[index], paint, a);
            }
        }
    };

    for (const pt::LayoutLine& line : buffer.lines()) {
        const auto line_y = saturating_cast<std::int32_t>(line.baseline);
        for (const pt::LayoutGlyph& glyph : line.glyphs) {
            const pt::LayoutGlyph::Physical p = glyph.physical(ox, oy);
            const std::int64_t gx = p.x;
            const std::int64_t gy = std::int64_t{p.y} + line_y;
            // Plain glyphs use the font system's own images. A null image, as for a blank, is
            // skipped.
            if (!transformed) {
                if (const pt::GlyphImage* image = fonts_.glyph_image(p.key)) {
                    compose(*image, gx + image->left, gy - image->top);
                }
                continue;
            }
            // A glyph's position is the matrix applied to its canvas position, so the text turns
            // about the canvas origin: a caller that wants a turned text at a point anchors it at
            // the point turned back. The image itself is rendered at the angle snapped to N steps
            // per turn so few distinct images arise.
            const pt::Matrix2 m = matrix.value_or(pt::Matrix2{});
            const float angle = std::atan2(m.yx, m.xx);
            // Example: size 14 snaps to steps of 0.1309, so an angle of 0.2 snaps to 0.1309 and
            // turn is −0.069. rotation(turn) · m puts the image's rotation on that grid.
            const float turn = snap_angle(angle, glyph.font_size) - angle;
            pt::Matrix2 render = multiply(rotation(turn), m);
            // Multiplied on the right, the shear acts on glyph coordinates before the rotation and
            // scale.
            if (style.skew != 0) render = multiply(render, {1, -style.skew, 0, 1});
            const auto fx = static_cast<float>(gx);
            const auto fy = static_cast<float>(gy);
            // Positions use the exact matrix, and only the image uses the snapped one.
            const float px = m.xx * fx + m.xy * fy;
            const float py = m.yx * fx + m.yy * fy;
            // The key holds the snapped matrix, so glyphs whose angles snap together share one
            // cache entry.
            const TransformGlyphKey key{p.key.font, p.key.glyph, p.key.font_size, render,
                                        p.key.flags};
            const pt::GlyphImage* image = transform_cache_.get(key);
            if (image == nullptr) {
                std::optional<pt::GlyphImage> fresh = fonts_.render_transformed(p.key, render);
                // A glyph that cannot be rendered transformed is skipped.
                if (!fresh) continue;
                // The pointer is used right away, before any later insert could evict its entry.
                image = transform_cache_.insert(key, std::move(*fresh));
            }
            compose(*image,
                    saturating_cast<std::int32_t>(std::round(px)) + std::int64_t{image->left},
                    saturating_cast<std::int32_t>(std::round(py)) - std::int64_t{image->top});
        }
    }
}

}  // namespace vellum::text
