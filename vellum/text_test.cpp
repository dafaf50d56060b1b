/*
 * Tests the text layer through one shared renderer: the stored font faces, width measurement and
 * its limits, font fallback and look-alike arrows chosen by set_text_vs, drawing with alignment,
 * rotation, clipping and masks, and the helper arithmetic behind them (glyph alpha, angle
 * snapping, the transformed-glyph cache). Most tests share the static renderer, so fonts load
 * once. Tests that count cache entries build their own renderer so that earlier draws cannot
 * change the counts.
 */
#include "vellum/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "vellum/testing/surface.hpp"

namespace vellum::text {
namespace {

namespace pt = platform::text;

// A function-local static, built on first use and then shared by every test in this file that
// calls it.
TextRenderer& renderer() {
    static TextRenderer r;
    return r;
}

// Maps a laid-out glyph's font id back to the family name stored in the shared renderer's
// database.
std::string family_of(pt::FontId id) {
    return renderer().fonts().db().face(id).family;
}

// The database holds exactly three faces in a fixed order: the regular family at weights 400 and
// 700 as ids 0 and 1, then the symbols family as id 2. The fallback tests below rely on these
// families.
TEST(TextSetup, StoredFontsAndFamilies) {
    const pt::FontDatabase& db = renderer().fonts().db();
    ASSERT_EQ(db.size(), 3u);
    EXPECT_EQ(db.face(0).family, "Open Sans");
    EXPECT_EQ(db.face(0).weight, 400);
    EXPECT_EQ(db.face(1).family, "Open Sans");
    EXPECT_EQ(db.face(1).weight, 700);
    EXPECT_EQ(db.face(2).family, "Noto Sans Symbols 2");
}

// Width rules: an empty string measures 0, scale multiplies the width exactly, and multi-line text
// measures its widest line, so "Hi\nHello" equals "Hello". Any zero, negative, NaN or infinite
// size gives 0, and weight 700 comes out wider than 400.
TEST(MeasureText, EmptyScaleLinesAndBadSizes) {
    TextStyle style;
    style.size = 20;
    EXPECT_EQ(renderer().measure_text("", style), 0.0f);
    const float hello = renderer().measure_text("Hello", style);
    EXPECT_NEAR(hello, 48, 3);
    style.scale = 2;
    EXPECT_FLOAT_EQ(renderer().measure_text("Hello", style), 2 * hello);
    style.scale = 1;
    EXPECT_FLOAT_EQ(renderer().measure_text("Hi\nHello", style), hello);
    for (float bad : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
        style.size = bad;
        EXPECT_EQ(renderer().measure_text("Hello", style), 0.0f);
    }
    style.size = 20;
    style.weight = 700;
    EXPECT_GT(renderer().measure_text("Hello", style), hello);
}

// 400 copies of "wrapping " at size 40 run well past 10000 px on one line. The measured width
// stays between 9000 and 10000, so layout wraps at that width and reports the widest line.
TEST(MeasureText, LongTextWrapsAtTenThousandPixels) {
    TextStyle style;
    style.size = 40;
    std::string words;
    for (int i = 0; i < 400; ++i)
        words += "wrapping ";
    const float wrapped = renderer().measure_text(words, style);
    EXPECT_GT(wrapped, 9000.0f);
    EXPECT_LE(wrapped, 10000.0f);
    // A 2000-character word has no break point, yet still measures no more than 10000 px, and no
    // more than 5000 px at half scale.
    const std::string one_word(2000, 'm');
    EXPECT_LE(renderer().measure_text(one_word, style), 10000.0f);
    style.scale = 0.5f;
    EXPECT_LE(renderer().measure_text(one_word, style), 5000.0f);
}

TEST(SetTextVs, SpansAndFallback) {
    pt::FontSystem& fonts = renderer().fonts();
    TextStyle style;
    // Lays the text out in a 20×20 buffer and flattens the glyphs of every line into (family,
    // glyph id) pairs, so runs can be compared across fonts.
    const auto fonts_of = [&](std::string_view text) {
        pt::TextBuffer buffer({20, 20}, std::nullopt, std::nullopt);
        set_text_vs(buffer, fonts, text, style);
        std::vector<std::pair<std::string, std::uint32_t>> out;
        for (const pt::LayoutLine& line : buffer.lines()) {
            for (const pt::LayoutGlyph& g : line.glyphs)
                out.emplace_back(family_of(g.font), g.glyph);
        }
        return out;
    };
    // A plain star falls back to the symbols font; with U+FE0F the emoji family is missing and
    // the lists find the symbols font too; with U+FE0E that family is asked for directly.
    for (std::string_view text : {"\u2605", "\u2605\uFE0F", "\u2605\uFE0E"}) {
        SCOPED_TRACE(text);
        const auto got = fonts_of(text);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].first, "Noto Sans Symbols 2");
        EXPECT_NE(got[0].second, 0u);  // not the missing-glyph box
    }
    // Fallback applies per character: the letters on each side of the star stay in the regular
    // family, giving exactly three glyphs.
    const auto mixed = fonts_of("a\u2605b");
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0].first, "Open Sans");
    EXPECT_EQ(mixed[1].first, "Noto Sans Symbols 2");
    EXPECT_EQ(mixed[2].first, "Open Sans");
}

// The stored fonts have no plain arrows nor two joined squares: they come out as the symbols
// font's triangle-headed arrows and overlapping squares, never as the missing-glyph box, amid
// text that stays as it was.
TEST(SetTextVs, ArrowsWithoutAGlyphUseLookAlikes) {
    pt::FontSystem& fonts = renderer().fonts();
    TextStyle style;
    // Same flattening as in the test above: one (family, glyph id) pair per laid-out glyph.
    const auto glyphs_of = [&](std::string_view text) {
        pt::TextBuffer buffer({20, 20}, std::nullopt, std::nullopt);
        set_text_vs(buffer, fonts, text, style);
        std::vector<std::pair<std::string, std::uint32_t>> out;
        for (const pt::LayoutLine& line : buffer.lines()) {
            for (const pt::LayoutGlyph& g : line.glyphs)
                out.emplace_back(family_of(g.font), g.glyph);
        }
        return out;
    };
    // Each pair is a character the stored fonts lack and the character whose glyph must stand in
    // for it. Equality of the whole vector checks both the family and the glyph id.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\u2190", "\u2B60"}, {"\u2191", "\u2B61"}, {"\u2192", "\u2B62"}, {"\u2193", "\u2B63"},
        {"\u21BA", "\u2B6F"}, {"\u21BB", "\u2B6E"}, {"\u29C9", "\u2BBA"}};
    for (const auto& [arrow, look_alike] : cases) {
        SCOPED_TRACE(arrow);
        const auto got = glyphs_of(arrow);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].second, 0u);
        EXPECT_EQ(got, glyphs_of(look_alike));
    }
    // The digits and blanks around the arrow stay in the text's own font, though the symbols
    // font has them too.
    auto line = glyphs_of("808 m \u2192 2057 m");
    auto plain = glyphs_of("808 m x 2057 m");
    ASSERT_EQ(line.size(), plain.size());
    EXPECT_EQ(line[6], glyphs_of("\u2B62")[0]);
    // With the arrow and the "x" removed, every other glyph, family included, must match the plain
    // line.
    line.erase(line.begin() + 6);
    plain.erase(plain.begin() + 6);
    EXPECT_EQ(line, plain);
    // A neighbour in the same block that the symbols font has is left alone.
    EXPECT_NE(glyphs_of("\u21AF")[0].second, 0u);
    EXPECT_NE(glyphs_of("\u21AF"), glyphs_of("\u2B6F"));
}

// Invalid byte sequences, truncated sequences and selectors with no base character must all
// measure without failing and never give a negative width.
TEST(SetTextVs, InvalidUtf8AndLoneSelectorsAreSafe) {
    TextStyle style;
    for (std::string_view text : {"\xFF\xFE", "\uFE0F", "\uFE0E\uFE0F", "a\uFE0F\uFE0F", "\xE2\x98",
                                  "x\xC0\xAFy\uFE0F", "\u2605\uFE0F\u2605\uFE0E"}) {
        EXPECT_GE(renderer().measure_text(text, style), 0.0f);
    }
    EXPECT_GT(renderer().measure_text("\xFF", style), 0.0f);  // U+FFFD has a width
}

}  // namespace
}  // namespace vellum::text

namespace vellum::text {
namespace {

using testing::Surface;

// draw_text_right returns the same width that measure_text gives. Ink must end within one pixel of
// x=100, and the damage rectangle spans exactly [100 - w, 100). The anchor y must fall between the
// top and bottom ink rows.
TEST(DrawText, RightAlignedInkEndsAtTheAnchor) {
    Surface s(200, 60);
    TextStyle style;
    style.size = 16;
    const float w = renderer().draw_text_right(s.canvas, "Right", style, {}, 100, 30);
    EXPECT_NEAR(w, renderer().measure_text("Right", style), 0.01);
    const paint::Rect ink = s.ink();
    EXPECT_GE(static_cast<float>(ink.x0), 100 - w - 1);
    EXPECT_LE(ink.x1, 101u);
    EXPECT_EQ(s.damage.x0, static_cast<std::uint32_t>(100 - w));
    EXPECT_EQ(s.damage.x1, 100u);
    EXPECT_LT(ink.y0, 30u);
    EXPECT_GT(ink.y1, 30u);
}

// Centring is checked on the drawn ink: the midpoint of the ink columns must lie within 3 px of
// the anchor x.
TEST(DrawText, CentredTextIsPlacedByItsInkExtent) {
    Surface s(200, 60);
    TextStyle style;
    style.size = 20;
    const float w = renderer().draw_text_center(s.canvas, "Middle", style, {}, 100, 30);
    const paint::Rect ink = s.ink();
    const float mid = (static_cast<float>(ink.x0) + static_cast<float>(ink.x1)) / 2;
    EXPECT_NEAR(mid, 100, 3);
    EXPECT_GT(w, 40);
}

// A colour with alpha 0 still returns a width and marks damage but changes no pixel. An empty
// string returns 0 and leaves the damage empty.
TEST(DrawText, AlphaZeroPaintsNothingButGrowsTheDamage) {
    Surface s(120, 40);
    TextStyle style;
    style.colour = 0x00000000;
    const float w = renderer().draw_text_left(s.canvas, "ghost", style, {}, 10, 20);
    EXPECT_GT(w, 0);
    EXPECT_EQ(s.ink().x1, 0u);
    EXPECT_FALSE(s.damage.empty());
    Surface e(10, 10);
    EXPECT_EQ(renderer().draw_text_left(e.canvas, "", style, {}, 5, 5), 0.0f);
    EXPECT_TRUE(e.damage.empty());
}

TEST(DrawText, UprightNeverUsesTheTransformCacheRotatedDoes) {
    TextRenderer r;
    Surface s(200, 200);
    TextStyle style;
    r.draw_text_left(s.canvas, "upright", style, {}, 10, 20);
    EXPECT_EQ(r.transform_cache().size(), 0u);
    style.rotation = 0.5f;
    r.draw_text_left(s.canvas, "turned", style, {}, 10, 100);
    EXPECT_GT(r.transform_cache().size(), 0u);
    const std::size_t before = r.transform_cache().size();
    r.draw_text_left(s.canvas, "turned", style, {}, 10, 100);
    EXPECT_EQ(r.transform_cache().size(), before);
}

// The matrix turns glyph positions about the canvas origin: a text anchored at a point turned
// back by the angle lands on that point. The first row is the label atlas's placement of a glyph
// centred in a 100-pixel canvas at 30 degrees.
TEST(DrawText, TurnedTextTurnsAboutTheCanvasOrigin) {
    struct Case {
        float degrees, x, y;
    };
    for (const Case& c :
         {Case{30, 68.30f, 18.30f}, Case{90, 50, -50}, Case{-45, 0, 70.71f}, Case{180, -50, -50}}) {
        Surface s(100, 100);
        TextStyle style;
        style.size = 20;
        style.rotation = c.degrees * std::numbers::pi_v<float> / 180;
        renderer().draw_text_center(s.canvas, "X", style, {}, c.x, c.y);
        const paint::Rect ink = s.ink();
        ASSERT_GT(ink.x1, 0u) << c.degrees;
        EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, 50, 1) << c.degrees;
        EXPECT_NEAR((ink.y0 + ink.y1) / 2.0, 50, 1) << c.degrees;
    }
}

TEST(DrawText, ClipMaskAndFarAnchorsStayInside) {
    Surface s(100, 40);
    TextStyle style;
    style.size = 30;
    // The clip rectangle is 20 px wide, so no ink may pass column 20 even though the text is far
    // wider.
    renderer().draw_text_left(s.canvas, "clipped", style, paint::Rect{0, 0, 20, 40}, 2, 20);
    EXPECT_LE(s.ink().x1, 20u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN, infinite and huge anchors, upright and rotated, must be drawn without failing. Rotation
    // is reset after each pair so the next anchor starts upright.
    for (auto [x, y] : {std::pair{nan, 10.0f}, {inf, -inf}, {-1e9f, 1e9f}, {1e30f, 20.0f}}) {
        renderer().draw_text_center(s.canvas, "far away", style, {}, x, y);
        style.rotation = 1;
        renderer().draw_text_center(s.canvas, "far away", style, {}, x, y);
        style.rotation = 0;
    }
    // An all-zero mask of the canvas size removes every pixel of ink.
    paint::AlphaMask mask{std::vector<std::uint8_t>(100 * 40, 0), 100, 40};
    Surface m(100, 40);
    renderer().draw_text_left(m.canvas, "masked", style, {}, 2, 20, &mask);
    EXPECT_EQ(m.ink().x1, 0u);
}

// A mask whose size differs from the canvas ends the process with a message naming both sizes.
TEST(DrawTextDeathTest, WrongMaskSize) {
    Surface s(20, 20);
    paint::AlphaMask mask{std::vector<std::uint8_t>(10 * 20, 255), 10, 20};
    EXPECT_DEATH(renderer().draw_text_left(s.canvas, "x", TextStyle{}, {}, 1, 10, &mask),
                 "AlphaMask dimensions 10×20 don't match buffer 20×20");
}

// glyph_alpha must equal floor(a·c·m / 65025), that is the product divided by 255², for every
// colour alpha c, every a in steps of 3 (86 values, including 255) and six mask values. For
// example, 255·255·128 / 65025 = 128.
TEST(GlyphAlpha, EqualsTheExactDivisionForEveryProduct) {
    for (std::uint32_t a = 0; a < 256; a += 3) {
        for (std::uint32_t c = 0; c < 256; ++c) {
            for (std::uint32_t m : {0u, 1u, 77u, 128u, 254u, 255u}) {
                const std::uint64_t p = std::uint64_t{a} * c * m;
                const std::uint32_t want = p > 65024 ? static_cast<std::uint32_t>(p / 65025) : 0;
                ASSERT_EQ(glyph_alpha(a, c, m), want) << a << " " << c << " " << m;
            }
        }
    }
    EXPECT_EQ(glyph_alpha(255, 255, 255), 255u);
}

// angle_steps gives 40 steps per turn at size 12, never fewer than 8 for sizes 1 and 2, and 0 for
// size 0. With no steps, snap_angle returns 0. Snapping goes down to a whole step: 3.5 steps gives
// 3, and -0.5 step gives -1, wrapped to 39 of 40.
TEST(AngleSnapping, StepsPerTurn) {
    EXPECT_EQ(angle_steps(12), 40u);
    EXPECT_EQ(angle_steps(1), 8u);
    EXPECT_EQ(angle_steps(2), 8u);
    EXPECT_EQ(angle_steps(0), 0u);
    EXPECT_EQ(snap_angle(1.0f, 0), 0.0f);
    EXPECT_EQ(snap_angle(1.0f, -4), 0.0f);
    const float step = 2 * std::numbers::pi_v<float> / 40;
    EXPECT_FLOAT_EQ(snap_angle(step * 3.5f, 12), step * 3);
    EXPECT_FLOAT_EQ(snap_angle(-step * 0.5f, 12), step * 39);
}

// Capacity is 1024. get refreshes an entry's recency, so after reading key 0 the next insert
// evicts key 1 instead.
TEST(TransformGlyphCache, KeepsTheMostRecent1024) {
    TransformGlyphCache cache;
    const auto key = [](std::uint32_t g) { return TransformGlyphKey{0, g, 12, {}, 0}; };
    for (std::uint32_t g = 0; g < 1024; ++g)
        cache.insert(key(g), {});
    ASSERT_NE(cache.get(key(0)), nullptr);  // 0 becomes the most recent
    cache.insert(key(5000), {});
    EXPECT_EQ(cache.size(), 1024u);
    EXPECT_TRUE(cache.contains(key(0)));
    EXPECT_FALSE(cache.contains(key(1)));  // now the least recently used
    EXPECT_TRUE(cache.contains(key(5000)));
}

}  // namespace
}  // namespace vellum::text
