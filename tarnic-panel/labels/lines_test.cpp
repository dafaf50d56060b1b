/*
 * Checks the centreline helpers declared in lines.hpp on synthetic screen samples, then checks
 * Letterer::line on those samples through a fixture. `stroke` builds evenly spaced samples along a
 * segment, and the fixture gives every call a fresh Room, so one test's labels never block
 * another's. The later tests state the rules a line label must meet: it reads upright, it stays
 * off sharp bends, the path must hold the text, long lines repeat the label, and broken input
 * gives no label.
 */
#include "tarnic-panel/labels/lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tarnic-panel/labels/letterer.hpp"

namespace tarnic_panel::labels {
namespace {

// The base size passed to line; a label's text size is its style factor times this.
constexpr float LINE_BASE = 16;

// Samples every `step` pixels from a to b.
std::vector<ScreenPoint> stroke(ScreenPoint a, ScreenPoint b, float step = 1) {
    std::vector<ScreenPoint> out;
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    // n is the whole number of steps that fit, and both ends are kept, so (10,10) to (200,10)
    // gives 191 samples exactly 1 pixel apart; a zero-length segment gives just a.
    const int n = static_cast<int>(len / step);
    for (int i = 0; i <= n; ++i) {
        const float t = n == 0 ? 0 : static_cast<float>(i) / static_cast<float>(n);
        out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
    }
    return out;
}

float degrees(float rad) {
    return rad * 180 / std::numbers::pi_v<float>;
}

TEST(LinePath, AlongClampsToTheEnds) {
    const Polyline p{{0, 0}, {10, 0}, {10, 20}};
    const auto cum = lengths(p);
    // Segment lengths are 10 and 20, so a distance of 20 lies 10 pixels into the second segment,
    // at (10,10), and the segment runs along +y, giving 90 degrees.
    EXPECT_EQ(cum, (std::vector<float>{0, 10, 30}));
    const struct {
        float d, x, y, angle;
    } cases[] = {{-5, 0, 0, 0}, {5, 5, 0, 0}, {20, 10, 10, 90}, {99, 10, 20, 90}};
    for (const auto& c : cases) {
        const Along a = along(p, cum, c.d);
        EXPECT_FLOAT_EQ(a.at.x, c.x) << c.d;
        EXPECT_FLOAT_EQ(a.at.y, c.y) << c.d;
        EXPECT_FLOAT_EQ(degrees(a.angle), c.angle) << c.d;
    }
    // An empty polyline gives no lengths at all, not a lone zero.
    EXPECT_TRUE(lengths({}).empty());
}

TEST(LinePath, CentrelinesJoinBlobsEndToEnd) {
    // Two separate strokes and a two-cell blob (dropped); the longer stroke comes first.
    auto samples = stroke({10, 10}, {200, 10});
    const auto short_one = stroke({10, 100}, {80, 100});
    samples.insert(samples.end(), short_one.begin(), short_one.end());
    samples.push_back({300, 300});
    samples.push_back({307, 300});
    // With 6-pixel cells the blob at x 300 and 307 fills cells 50 and 51 only. The end samples x
    // 10..11 fall in cell 1, [6,12), and x 198..200 fall in cell 33, [198,204).
    const auto lines = centrelines(samples, 6);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_GT(lengths(lines[0]).back(), lengths(lines[1]).back());
    // The ends are the centroids of the end cells: x 10..11 and 198..200.
    const float lo = std::min(lines[0].front().x, lines[0].back().x);
    const float hi = std::max(lines[0].front().x, lines[0].back().x);
    EXPECT_NEAR(lo, 10.5F, 1e-4);
    EXPECT_NEAR(hi, 199.0F, 1e-4);

    const auto cum = lengths(lines[0]);
    const Polyline smoothed = smooth(lines[0], cum, cum.back(), 8);
    EXPECT_EQ(smoothed.front(), lines[0].front());
    EXPECT_NEAR(smoothed.back().x, lines[0].back().x, 1e-3);
    // Resampling every 2 pixels gives ceil(total / 2) + 1 points. The first point is kept exactly
    // and the last one nearly so.
    EXPECT_EQ(smoothed.size(), static_cast<std::size_t>(std::ceil(cum.back() * 0.5F)) + 1);
}

TEST(LinePath, CellsLeftOfTheOriginFloorDownwards) {
    // -6.5, -0.5 and 0.5 lie in cells -2, -1 and 0 of 6 pixels: three cells, one line. Cells
    // rounded toward zero would merge the last two and drop the blob.
    const std::vector<ScreenPoint> samples{{-6.5F, -3}, {-0.5F, -3}, {0.5F, -3}};
    const auto lines = centrelines(samples, 6);
    ASSERT_EQ(lines.size(), 1U);
    // One centreline point per cell, so three cells give three points.
    EXPECT_EQ(lines[0].size(), 3U);
}

struct LineLabels : ::testing::Test {
    Letterer l;
    LineLabels() {
        l.width = 1000;
        l.height = 800;
    }
    std::vector<Kept> label(const std::vector<ScreenPoint>& samples, std::string_view text = "Rue",
                            std::uint8_t kind = 6) {
        Room room(1000, 800);
        // The text is widened byte by byte into the UTF-32 label, which is right only for ASCII
        // text.
        return l.line({std::string(text), "", 1, kind}, {text.begin(), text.end()}, samples, 1,
                      room, LINE_BASE);
    }
    // Sums the advances at weight 400 and at the style's size. The width expectations below are
    // built from this.
    float text_length(std::string_view text, std::uint8_t kind = 6) {
        float w = 0;
        for (char c : text)
            w += l.advance(static_cast<char32_t>(c), 400, style(kind).factor * LINE_BASE);
        return w;
    }
};

TEST_F(LineLabels, TextReadsUpright) {
    const struct {
        ScreenPoint a, b;
        float angle;
    } cases[] = {{{600, 400}, {300, 400}, 0},  // drawn right to left
                 {{300, 400}, {600, 400}, 0},
                 {{500, 200}, {500, 600}, -90},  // vertical: bottom to top
                 {{500, 600}, {500, 200}, -90}};
    for (const auto& c : cases) {
        const auto kept = label(stroke(c.a, c.b));
        ASSERT_FALSE(kept.empty());
        const auto& g = kept[0].glyphs;
        // Both the first glyph's angle and the direction from the first glyph to the last must
        // match. Horizontal strokes drawn either way read at 0, and vertical ones at -90.
        EXPECT_NEAR(degrees(g[0].angle), c.angle, 1) << c.a.x << "," << c.a.y;
        EXPECT_NEAR(degrees(std::atan2(g.back().y - g[0].y, g.back().x - g[0].x)), c.angle, 1);
    }
}

TEST_F(LineLabels, SharpBendsAreAvoided) {
    // A long straight arm takes the label; two arms too short to hold it past the bend give none.
    auto long_arm = stroke({200, 400}, {700, 400});
    const auto up = stroke({700, 400}, {700, 350});
    long_arm.insert(long_arm.end(), up.begin(), up.end());
    const auto kept = label(long_arm, "Boulevard Saint-Joseph");
    ASSERT_FALSE(kept.empty());
    for (const Glyph& g : kept[0].glyphs)
        EXPECT_NEAR(degrees(g.angle), 0, 5);

    // Each arm is 0.7 of the text's length: 1.4 lengths in all, but split at a right angle, so
    // neither straight part can hold the text.
    const float half = text_length("Boulevard Saint-Joseph") * 0.7F;
    auto corner = stroke({500 - half, 400}, {500, 400});
    const auto down = stroke({500, 400}, {500, 400 + half});
    corner.insert(corner.end(), down.begin(), down.end());
    EXPECT_TRUE(label(corner, "Boulevard Saint-Joseph").empty());
}

TEST_F(LineLabels, PathsMustHoldTheText) {
    const float s = style(6).factor * LINE_BASE;
    // The shortest path that takes the text: 1.15 times its length plus one text size.
    const float need = 1.15F * text_length("Rue Main") + s;
    // One sample per 6-pixel cell, centred, so the path runs exactly from end to end.
    const auto path_of = [](float length) {
        std::vector<ScreenPoint> out;
        for (float x = 3; x < 3 + length - 3; x += 6)
            out.push_back({x, 400});
        // The last regular sample stops at least 3 pixels short, and this end point makes the
        // first-to-last span exactly `length`.
        out.push_back({3 + length, 400});
        return out;
    };
    EXPECT_FALSE(label(path_of(need + 0.05F), "Rue Main").empty());
    // 0.05 pixels over the need gives a label, and 1 pixel under gives none.
    EXPECT_TRUE(label(path_of(need - 1), "Rue Main").empty());
}

TEST_F(LineLabels, LongRiversRepeatAndBranchesGetTheirOwn) {
    l.width = 3000;
    auto samples = stroke({50, 300}, {2950, 300});
    const auto branch = stroke({100, 600}, {900, 600});
    samples.insert(samples.end(), branch.begin(), branch.end());
    Room room(3000, 800);
    const auto kept =
        l.line({"Ottawa River", "", 1, 12}, U"Ottawa River", samples, 1, room, LINE_BASE);
    ASSERT_GE(kept.size(), 3U);
    // The least spacing expected between repeats on the 2900-pixel main stroke: a third of the
    // width or twice the text's length, whichever is larger.
    const float repeat = std::max(3000.0F / 3, 2 * text_length("Ottawa River", 12));
    std::vector<float> on_main;
    bool on_branch = false;
    for (const Kept& k : kept) {
        if (std::abs(k.glyphs[0].y - 300) < 1) on_main.push_back(k.glyphs[0].x);
        if (std::abs(k.glyphs[0].y - 600) < 1) on_branch = true;
        EXPECT_FLOAT_EQ(k.slant, 0.2126F);
    }
    EXPECT_TRUE(on_branch);
    ASSERT_GE(on_main.size(), 2U);
    // Sorted, because the order of the kept labels is not part of what is checked.
    std::ranges::sort(on_main);
    for (std::size_t i = 1; i < on_main.size(); ++i)
        EXPECT_GE(on_main[i] - on_main[i - 1], repeat - 1);
}

TEST_F(LineLabels, BrokenSamplesGiveNothing) {
    // All-NaN samples, huge coordinates, and a short valid stroke with one far-off sample must
    // each give no label.
    EXPECT_TRUE(label({{NAN, NAN}, {NAN, 1}, {2, NAN}, {NAN, NAN}}).empty());
    EXPECT_TRUE(label({{1e30F, 1e30F}, {-1e30F, 5}, {1e30F, -1e30F}, {3e38F, 3e38F}}).empty());
    auto mixed = stroke({100, 100}, {104, 100});
    mixed.push_back({1e30F, 100});
    EXPECT_TRUE(label(mixed).empty());
}

}  // namespace
}  // namespace tarnic_panel::labels
