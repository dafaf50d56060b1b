/*
 * Pins the corner crossing list and the painted output of the squircle rectangle. The tests cover
 * coverage and walk end on small radii, exact pixels and ids for square corners, and mirror and
 * diagonal symmetry with partial rim pixels. They also cover radius clamping, the two-tone split,
 * and shapes that are empty, off canvas or at the limits of 32-bit coordinates. Each test paints
 * onto a zeroed Surface and reads pixels, ids and damage back.
 */
#include "vellum/paint/squircle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "vellum/testing/surface.hpp"

namespace vellum::paint::squircle {
namespace {

using testing::Surface;

TEST(SquircleCrossings, StartAtTheSideAndStopPastTheDiagonal) {
    const std::vector<Crossing> one = squircle_crossings_f(1, 2.5f);
    ASSERT_EQ(one.size(), 2u);
    // Step 0 always has inset 0, and its frac of 0 caps the coverage at 255.
    EXPECT_EQ(one[0], (Crossing{0, 255}));
    EXPECT_EQ(one[1], (Crossing{1, 255}));
    const std::vector<Crossing> list = squircle_crossings_f(10, 2.5f);
    ASSERT_GE(list.size(), 7u);
    EXPECT_EQ(list[0], (Crossing{0, 255}));
    for (std::size_t k = 1; k < list.size(); ++k)
        EXPECT_GE(list[k].inset, list[k - 1].inset);
    // The walk ends on the first step beyond the 45-degree point of the corner.
    const std::size_t last = list.size() - 1;
    // An entry's index is its step; the last step lies past the diagonal, where the index has
    // overtaken the inset.
    EXPECT_GT(last, list[last].inset);
    EXPECT_TRUE(squircle_crossings_f(0, 2).empty());
    // A NaN radius fails a > 0, so nothing is walked.
    EXPECT_TRUE(squircle_crossings_f(std::numeric_limits<float>::quiet_NaN(), 2).empty());
}

TEST(Squircle, SquareCornersFillTheWholeBoxAndWriteIds) {
    Surface s(10, 8);
    // With all radii zero the corner pass is skipped, so the straight rows cover the whole 5 x 4
    // box at (2, 1) and every pixel gets id 7.
    draw_squircle_rrect_f(s.canvas, 2, 1, 5, 4, {0, 0, 0, 0}, 2.5f, 0x00FFFFFF,
                          HitTarget{s.hits, 7});
    EXPECT_EQ(s.damage, (Rect{2, 1, 7, 5}));
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 1 && y < 5;
            // Worked: w = (256 * 255) >> 8 = 255 and each channel is (255 * 255) >> 8 = 254.
            ASSERT_EQ(s.at(x, y), inside ? 0xFFFEFEFEu : 0u);  // alpha forced to 255
            ASSERT_EQ(s.hit(x, y), inside ? 7 : 0);
        }
    }
}

TEST(Squircle, RoundedCornersLeaveTheCornerPixelsAndAreSymmetric) {
    Surface s(24, 24);
    draw_squircle_rrect_f(s.canvas, 2, 2, 20, 20, {6, 6, 6, 6}, 2.5f, 0xFF000000,
                          HitTarget{s.hits, 3});
    // The outermost corner pixel lies outside the curve, so it stays empty and carries no id.
    EXPECT_EQ(s.at(2, 2), 0u);
    EXPECT_EQ(s.hit(2, 2), 0);
    EXPECT_EQ(s.at(12, 12), 0xFF000000u);
    EXPECT_EQ(s.at(2, 12) >> 24, 255u);
    for (std::uint32_t y = 0; y < 24; ++y) {
        for (std::uint32_t x = 0; x < 24; ++x) {
            ASSERT_EQ(s.at(x, y), s.at(23 - x, y)) << x << "," << y;
            ASSERT_EQ(s.at(x, y), s.at(x, 23 - y)) << x << "," << y;
            // Every corner reuses one list, mirrored and transposed about its diagonal, so the
            // picture equals its horizontal, vertical and diagonal mirrors pixel for pixel.
            ASSERT_EQ(s.at(x, y), s.at(y, x)) << x << "," << y;
        }
    }
    // Partial edge pixels exist on the rim, and an edge pixel writes no id.
    bool partial = false;
    for (std::uint32_t x = 2; x < 8; ++x) {
        const std::uint32_t a = s.at(x, 2) >> 24;
        if (a > 0 && a < 255) {
            partial = true;
            EXPECT_EQ(s.hit(x, 2), 0);
        }
    }
    EXPECT_TRUE(partial);
}

TEST(Squircle, RadiiAreLimitedToHalfTheShorterSide) {
    Surface a(30, 12), b(30, 12);
    // Both sets of radii clamp to min(10 / 2, 28 / 2) = 5.
    draw_squircle_rrect_f(a.canvas, 1, 1, 28, 10, {100, 100, 100, 100}, 2.5f, 0xFF000000);
    draw_squircle_rrect_f(b.canvas, 1, 1, 28, 10, {5, 5, 5, 5}, 2.5f, 0xFF000000);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Squircle, TwoToneSplitsAlongTheDiagonal) {
    Surface s(12, 12);
    draw_squircle_rrect_two_tone_f(s.canvas, 0, 0, 12, 12, {0, 0, 0, 0}, 2.5f,
                                   {0x00000000, 0xFF000000}, {0x00FFFFFF, 0xFFFFFFFF}, 12, 12);
    EXPECT_EQ(s.at(0, 0), 0xFF000000u);
    EXPECT_EQ(s.at(6, 5), 0xFF000000u);  // 6/12 + 5/12 <= 1
    EXPECT_EQ(s.at(6, 7), 0xFFFEFEFEu);  // past the diagonal
    EXPECT_EQ(s.at(11, 11), 0xFFFEFEFEu);
}

TEST(Squircle, OffCanvasAndDegenerateShapes) {
    Surface s(8, 8);
    constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t small = std::numeric_limits<std::int32_t>::min();
    draw_squircle_rrect_f(s.canvas, 0, 0, 0, 5, {1, 1, 1, 1}, 2, 0xFF000000);
    draw_squircle_rrect_f(s.canvas, -5, 0, 5, 5, {1, 1, 1, 1}, 2, 0xFF000000);
    // x = 8 equals the canvas bound, so this returns before adding damage, like the two calls
    // above.
    draw_squircle_rrect_f(s.canvas, 8, 0, 5, 5, {1, 1, 1, 1}, 2, 0xFF000000);
    EXPECT_TRUE(s.damage.empty());
    // small + big is -1 in 64 bits, so the right edge is before the canvas and nothing is painted.
    draw_squircle_rrect_f(s.canvas, small, small, big, big, {4, 4, 4, 4}, 2.5f, 0xFF000000,
                          HitTarget{s.hits, 1});
    draw_squircle_rrect_f(s.canvas, -20, -20, 30, 30, {12, 12, 12, 12}, 2.5f, 0xFF000000,
                          HitTarget{std::span<HitId>(s.hits).first(5), 2});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    draw_squircle_rrect_f(s.canvas, 1, 1, 6, 6, {nan, nan, nan, nan}, nan, 0xFF000000);
    // The -20 shape already damaged the whole 8 x 8 canvas; the NaN call only has to return.
    EXPECT_EQ(s.damage, (Rect{0, 0, 8, 8}));
}

}  // namespace
}  // namespace vellum::paint::squircle
