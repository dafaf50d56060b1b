#pragma once
// Measuring and drawing single-line text with the three fonts stored in the program.
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/text.hpp"
#include "vellum/paint/canvas.hpp"

namespace vellum::text {

struct TextStyle {
    std::string family = "Open Sans";
    float size = 14;
    std::uint32_t colour = 0xFFFFFFFF;  // paint colour (straight alpha, inverted channels): black
    float skew = 0;                     // a glyph's x grows by skew · (height above the baseline)
    float scale = 1;                    // horizontal
    float rotation = 0;                 // radians
    std::uint16_t weight = 400;
};

// The fallback lists of the stored fonts; only families present in the database take effect.
struct BuiltinFallback final : platform::text::Fallback {
    std::vector<std::string> common_fallback() const override;
    std::vector<std::string> script_fallback(std::string_view script) const override;
    std::vector<std::string> forbidden_fallback() const override;
};

// Puts text into a layout buffer with the style's family and weight. A character followed by
// U+FE0F is set in "Noto Color Emoji", one followed by U+FE0E in "Noto Sans Symbols 2".
void set_text_vs(platform::text::TextBuffer& buffer, platform::text::FontSystem& fonts,
                 std::string_view text, const TextStyle& style);

struct TransformGlyphKey {
    platform::text::FontId font = 0;
    std::uint32_t glyph = 0;
    float font_size = 0;
    platform::text::Matrix2 matrix;
    std::uint32_t flags = 0;
    bool operator==(const TransformGlyphKey&) const = default;
};

struct TransformGlyphKeyHash {
    std::size_t operator()(const TransformGlyphKey& k) const noexcept;
};

// Images of transformed glyphs, most recently used first, at most CAPACITY of them.
class TransformGlyphCache {
  public:
    static constexpr std::size_t CAPACITY = 1024;

    // The image for key, moved to the front; null when absent.
    const platform::text::GlyphImage* get(const TransformGlyphKey& key);
    // Inserts at the front, dropping the least recently used entry when full.
    const platform::text::GlyphImage* insert(const TransformGlyphKey& key,
                                             platform::text::GlyphImage image);
    std::size_t size() const { return entries_.size(); }
    bool contains(const TransformGlyphKey& key) const { return index_.contains(key); }

  private:
    using Entry = std::pair<TransformGlyphKey, platform::text::GlyphImage>;
    std::list<Entry> entries_;
    std::unordered_map<TransformGlyphKey, std::list<Entry>::iterator, TransformGlyphKeyHash> index_;
};

enum class Align : std::uint8_t { Left, Right, Center };

// The number of snapped angles per turn for glyphs of a font size: N = (ceil(pi · size) + 7)
// rounded down to a multiple of 8; below 8 angles do not snap (the angle becomes 0).
std::uint32_t angle_steps(float font_size);
// The largest multiple of 2 pi / N not above the angle taken into [0, 2 pi).
float snap_angle(float angle, float font_size);
// The effective alpha of a glyph pixel: floor(A · c · m / 65025) when A · c · m > 65024, else 0.
constexpr std::uint32_t glyph_alpha(std::uint32_t a, std::uint32_t c, std::uint32_t m) {
    const std::uint64_t product = std::uint64_t{a} * c * m;
    return product > 65024 ? static_cast<std::uint32_t>((product * 16909061) >> 40) : 0;
}

class TextRenderer {
  public:
    // Builds the font database from the stored fonts; "Open Sans" is the sans-serif family.
    TextRenderer();

    // Width of the widest laid-out line (wrapping at 10,000 pixels) times the style's scale;
    // 0 for empty text or a size that is not a positive finite number.
    float measure_text(std::string_view text, const TextStyle& style);

    // Draw the first line with its left end, right end or middle at x, centred vertically on y;
    // return the width used for placement (0 when there is no line).
    float draw_text_left(paint::Canvas& canvas, std::string_view text, const TextStyle& style,
                         std::optional<paint::Rect> clip, float x, float y,
                         const paint::AlphaMask* mask = nullptr);
    float draw_text_right(paint::Canvas& canvas, std::string_view text, const TextStyle& style,
                          std::optional<paint::Rect> clip, float x, float y,
                          const paint::AlphaMask* mask = nullptr);
    float draw_text_center(paint::Canvas& canvas, std::string_view text, const TextStyle& style,
                           std::optional<paint::Rect> clip, float x, float y,
                           const paint::AlphaMask* mask = nullptr);

    platform::text::FontSystem& fonts() { return fonts_; }
    const TransformGlyphCache& transform_cache() const { return transform_cache_; }

  private:
    float draw(paint::Canvas& canvas, std::string_view text, const TextStyle& style,
               std::optional<paint::Rect> clip, float x, float y, const paint::AlphaMask* mask,
               Align align);
    void render_buffer_u32(paint::Canvas& canvas, const platform::text::TextBuffer& buffer,
                           const TextStyle& style, std::optional<paint::Rect> clip, float x,
                           float y, float width, float line_height, Align align,
                           const paint::AlphaMask* mask);

    platform::text::FontSystem fonts_;
    TransformGlyphCache transform_cache_;
};

}  // namespace vellum::text
