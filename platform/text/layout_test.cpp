/*
 * Tests the font database and text layout against one real font file, with a fallback that offers
 * no families, so every character is drawn in the sans-serif family. The tests cover font loading,
 * hard and soft line breaks, the height cutoff, bidirectional order and quarter-pixel glyph
 * positions.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/text/text.hpp"

namespace platform::text {
namespace {

// Returns empty lists for every fallback query, so characters the font lacks get no other family.
struct NoFallback final : Fallback {
    std::vector<std::string> common_fallback() const override { return {}; }
    std::vector<std::string> script_fallback(std::string_view) const override { return {}; }
    std::vector<std::string> forbidden_fallback() const override { return {}; }
};

// The test reads the font from the Debian package; the program itself never opens font files.
const std::vector<std::uint8_t>& font_bytes() {
    // Held in a function-local static so the bytes outlive every database that adds them, as
    // add_font requires; a missing file gives empty bytes, and add_font then fails.
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in("/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
                         std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

FontSystem make_fonts() {
    FontDatabase db;
    EXPECT_TRUE(db.add_font(font_bytes()).has_value());
    db.set_sans_serif_family("Open Sans");
    return FontSystem("en-US", std::move(db), std::make_unique<NoFallback>());
}

TEST(FontDatabase, NamesAndRejectsGarbage) {
    FontDatabase db;
    const auto id = db.add_font(font_bytes());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(db.face(*id).family, "Open Sans");
    EXPECT_EQ(db.face(*id).weight, 400);
    EXPECT_GT(db.face(*id).ascent, 0.5f);
    const std::vector<std::uint8_t> junk(100, 0x41);
    EXPECT_FALSE(db.add_font(junk).has_value());
    EXPECT_FALSE(db.add_font({}).has_value());
}

TEST(TextBuffer, HardBreaksSoftWrapAndHeight) {
    FontSystem fonts = make_fonts();
    // Metrics are font size 10 and line height 12; "\r\n" counts as one break, so there are three
    // lines and the third starts at 2 × 12 = 24.
    TextBuffer lines({10, 12}, std::nullopt, std::nullopt);
    lines.set_text(fonts, "one\ntwo\r\nthree", {});
    ASSERT_EQ(lines.lines().size(), 3u);
    EXPECT_FLOAT_EQ(lines.lines()[2].top, 24.0f);
    EXPECT_EQ(lines.lines()[1].glyphs.size(), 3u);

    // A 40-pixel width forces soft wraps, and the sum of advances on every line, after hanging
    // spaces are dropped, must stay within it.
    TextBuffer narrow({10, 10}, 40.0f, std::nullopt);
    narrow.set_text(fonts, "aaa bbb ccc ddd", {});
    ASSERT_GT(narrow.lines().size(), 1u);
    for (const LayoutLine& line : narrow.lines()) {
        float w = 0;
        for (const LayoutGlyph& g : line.glyphs)
            w += g.w;
        EXPECT_LE(w, 40.0f);
    }
    TextBuffer limited({10, 10}, 40.0f, 20.0f);
    limited.set_text(fonts, "aaa bbb ccc ddd eee fff", {});
    // With line height 10 and height 20, the test expects the second line's baseline within 20 and
    // the third's beyond it, which ends the layout.
    EXPECT_EQ(limited.lines().size(), 2u);
}

TEST(TextBuffer, RightToLeftRunsAreLaidOutRightToLeft) {
    FontSystem fonts = make_fonts();
    TextBuffer buffer({10, 10}, std::nullopt, std::nullopt);
    // Hebrew is not in the font (missing glyphs), but the order still follows the text's direction.
    buffer.set_text(fonts, "ab \u05D0\u05D1\u05D2", {});
    // The first strong character is Latin, so the paragraph is left-to-right and the Hebrew run is
    // reversed onto the right.
    ASSERT_EQ(buffer.lines().size(), 1u);
    const auto& glyphs = buffer.lines()[0].glyphs;
    ASSERT_EQ(glyphs.size(), 6u);
    // Visual order: a, b, space, then the Hebrew letters last-first.
    EXPECT_LT(glyphs[0].start, glyphs[1].start);
    EXPECT_GT(glyphs[3].start, glyphs[4].start);
    EXPECT_GT(glyphs[4].start, glyphs[5].start);
    for (std::size_t i = 1; i < glyphs.size(); ++i)
        EXPECT_GE(glyphs[i].x, glyphs[i - 1].x);
}

TEST(TextBuffer, PhysicalPositionsUseQuarterPixelBins) {
    LayoutGlyph g;
    g.x = 10.3f;
    // 10.3 gives pixel 10 and bin round(0.3 × 4) = 1.
    const LayoutGlyph::Physical p = g.physical(0.0f, 5.0f);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.key.flags, 1u);
    // 10.9 gives bin round(3.6) = 4, which carries into pixel 11 with bin 0.
    g.x = 10.9f;
    EXPECT_EQ(g.physical(0, 0).x, 11);
    EXPECT_EQ(g.physical(0, 0).key.flags, 0u);
}

}  // namespace
}  // namespace platform::text
