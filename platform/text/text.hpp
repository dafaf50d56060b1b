#pragma once
// Text layout and glyph rasterising over FreeType, HarfBuzz, FriBidi and libunibreak, with fonts
// only from memory: a font database, a font system with fallback lists, a layout buffer (shaping,
// bidirectional order, hard and soft line breaks) and glyph images.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

using FontId = std::uint32_t;

struct FaceInfo {
    std::string family;
    std::uint16_t weight = 400;
    // Ascender and descender (positive below the baseline) as fractions of the em.
    float ascent = 0.8f;
    float descent = 0.2f;
};

// Font files held in memory; nothing is read from disk.
class FontDatabase {
  public:
    FontDatabase();
    FontDatabase(FontDatabase&&) noexcept;
    FontDatabase& operator=(FontDatabase&&) noexcept;
    ~FontDatabase();

    // Adds one font file. The bytes must outlive the database. The family comes from the font's
    // name table unless `family` is given; the weight from its OS/2 table.
    [[nodiscard]] std::expected<FontId, std::string> add_font(std::span<const std::uint8_t> bytes,
                                                              std::string_view family = {});
    // The family that the generic name "sans-serif" stands for.
    void set_sans_serif_family(std::string family);

    std::size_t size() const;
    const FaceInfo& face(FontId id) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    friend class FontSystem;
};

// Families to try for characters the requested family lacks.
class Fallback {
  public:
    virtual ~Fallback() = default;
    virtual std::vector<std::string> common_fallback() const = 0;
    // `script` is an ISO 15924 tag such as "Arab" or "Thai".
    virtual std::vector<std::string> script_fallback(std::string_view script) const = 0;
    virtual std::vector<std::string> forbidden_fallback() const = 0;
};

struct Attrs {
    std::string family = "sans-serif";
    std::uint16_t weight = 400;
};

struct CacheKey {
    FontId font = 0;
    std::uint32_t glyph = 0;
    float font_size = 0;
    // Horizontal subpixel position in quarters of a pixel (0..3).
    std::uint32_t flags = 0;
    bool operator==(const CacheKey&) const = default;
};

struct GlyphImage {
    enum class Content : std::uint8_t { Mask, Color };
    std::int32_t left = 0, top = 0;  // top: rows above the pen position
    std::uint32_t width = 0, height = 0;
    Content content = Content::Mask;
    // Mask: one coverage byte per pixel. Color: straight (not premultiplied) R, G, B, A bytes.
    std::vector<std::uint8_t> data;
};

// A 2 × 2 matrix in canvas coordinates (y down): (x, y) -> (xx·x + xy·y, yx·x + yy·y).
struct Matrix2 {
    float xx = 1, xy = 0, yx = 0, yy = 1;
    bool operator==(const Matrix2&) const = default;
};

class FontSystem {
  public:
    FontSystem(std::string locale, FontDatabase db, std::unique_ptr<Fallback> fallback);
    FontSystem(FontSystem&&) noexcept;
    FontSystem& operator=(FontSystem&&) noexcept;
    ~FontSystem();

    const FontDatabase& db() const;
    const std::string& locale() const;

    // The image of an upright glyph, rendered once and then kept; none when the font cannot
    // render it.
    const GlyphImage* glyph_image(const CacheKey& key);
    // Renders a glyph through a matrix (colour outline, then colour bitmap, then plain outline).
    std::optional<GlyphImage> render_transformed(const CacheKey& key, const Matrix2& matrix);

    struct Impl;
    Impl& impl();

  private:
    std::unique_ptr<Impl> impl_;
};

struct Metrics {
    float font_size = 14;
    float line_height = 14;
};

struct TextSpan {
    std::string_view text;
    Attrs attrs;
};

struct LayoutGlyph {
    float x = 0;                       // pen position from the line's start
    float w = 0;                       // advance
    float x_offset = 0, y_offset = 0;  // y_offset grows downwards
    FontId font = 0;
    std::uint32_t glyph = 0;
    float font_size = 0;
    std::size_t start = 0, end = 0;  // byte range of its cluster in the text
    std::uint8_t level = 0;          // bidirectional embedding level

    struct Physical {
        std::int32_t x = 0, y = 0;
        CacheKey key;
    };
    // Pixel position and cache key of the glyph when its line's pen starts at (ox, oy) with the
    // baseline at oy.
    Physical physical(float ox, float oy) const;
};

struct LayoutLine {
    float top = 0;
    float height = 0;
    float baseline = 0;               // from the buffer's top
    bool rtl = false;                 // paragraph direction
    std::vector<LayoutGlyph> glyphs;  // visual order, left to right
};

class TextBuffer {
  public:
    TextBuffer(Metrics metrics, std::optional<float> width, std::optional<float> height);

    // Lays out the text with one set of attributes. Invalid UTF-8 reads as U+FFFD.
    void set_text(FontSystem& fonts, std::string_view text, const Attrs& attrs);
    // Lays out spans with their own attributes, as one text.
    void set_rich_text(FontSystem& fonts, std::span<const TextSpan> spans);

    // The laid-out lines within the buffer's height, top to bottom.
    std::span<const LayoutLine> lines() const { return lines_; }
    // The text the glyph byte ranges index (after replacement of invalid UTF-8).
    const std::string& text() const { return text_; }

  private:
    Metrics metrics_;
    std::optional<float> width_, height_;
    std::string text_;
    std::vector<LayoutLine> lines_;
};

}  // namespace platform::text
