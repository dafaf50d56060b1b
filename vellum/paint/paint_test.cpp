/*
 * Checks the paint primitives on a test surface: each case draws with clip_rect, fill_rect or
 * circle_filled, then reads back pixels, the painted count and the damage rectangle the canvas has
 * grown. Rects are written {x0, y0, x1, y1}, with the far edges exclusive. Wrong-sized masks and
 * inverted clips end the thread, so those cases run as death tests. The last case checks
 * geom::zoom_step_factor.
 */
#include "vellum/paint/paint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "vellum/geom.hpp"
#include "vellum/paint/flatten.hpp"
#include "vellum/testing/surface.hpp"

namespace vellum::paint {
namespace {

using testing::Surface;

TEST(ClipRect, ClampsEveryEdgeIntoTheBounds) {
    const Rect bounds{2, 3, 20, 30};
    // A box inside the bounds passes through unchanged: (5, 6) plus 4 × 4 gives far edges 9 and
    // 10.
    EXPECT_EQ(clip_rect(bounds, 5, 6, 4, 4), (Rect{5, 6, 9, 10}));
    // -10 clamps to the near edges 2 and 3, -10 + 15 = 5 stays, and -10 + 100 = 90 clamps to 30.
    EXPECT_EQ(clip_rect(bounds, -10, -10, 15, 100), (Rect{2, 3, 5, 30}));
    // A box wholly past the bounds collapses to the empty rectangle at the far corner.
    EXPECT_EQ(clip_rect(bounds, 50, 50, 5, 5), (Rect{20, 30, 20, 30}));
}

TEST(FillRect, PaintsTheClippedBoxAndGrowsTheDamage) {
    Surface s(8, 6);
    // Three columns by two rows from (1, 2) paint 6 pixels, and the damage is exactly that box.
    fill_rect(s.canvas, 1, 2, 3, 2, 0xFF000000);
    EXPECT_EQ(s.damage, (Rect{1, 2, 4, 4}));
    EXPECT_EQ(s.painted(), 6u);
    EXPECT_EQ(s.at(1, 2), 0xFF000000u);
    EXPECT_EQ(s.at(3, 3), 0xFF000000u);
    fill_rect(s.canvas, 6, 0, 0, 0, 0xFFFFFFFF);  // 0 x 0 counts as 1 x 1
    // Painting white under an empty pixel leaves the colour bytes at 0xFE, not 0xFF.
    EXPECT_EQ(s.at(6, 0), 0xFFFEFEFEu);
    // The damage becomes the union of {1, 2, 4, 4} and the one-pixel box {6, 0, 7, 1}.
    EXPECT_EQ(s.damage, (Rect{1, 0, 7, 4}));
}

TEST(FillRect, WidthZeroIsOneColumn) {
    Surface s(5, 5);
    fill_rect(s.canvas, 2, 0, 0, 5, 0xFF000000);
    EXPECT_EQ(s.painted(), 5u);
    EXPECT_EQ(s.damage, (Rect{2, 0, 3, 5}));
}

TEST(FillRect, OutsideTheClipPaintsNothingAndKeepsADamage) {
    Surface s(10, 10);
    s.damage = {1, 1, 2, 2};
    fill_rect(s.canvas, 7, 7, 2, 2, 0xFF000000, Rect{0, 0, 5, 5});
    EXPECT_EQ(s.painted(), 0u);
    EXPECT_EQ(s.damage, (Rect{1, 1, 2, 2}));
    // With an empty damage the (empty) clipped box becomes the damage.
    s.damage = {};
    fill_rect(s.canvas, 7, 7, 2, 2, 0xFF000000, Rect{0, 0, 5, 5});
    // Clamping {7, 7, 9, 9} into {0, 0, 5, 5} gives the empty box at the clip's far corner.
    EXPECT_EQ(s.damage, (Rect{5, 5, 5, 5}));
}

TEST(FillRect, ShapesOffTheCanvasAreClipped) {
    Surface s(6, 4);
    constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t small = std::numeric_limits<std::int32_t>::min();
    // Of the columns and rows in [-3, 2), only 0 and 1 survive, so 4 pixels are painted.
    fill_rect(s.canvas, -3, -3, 5, 5, 0xFF000000);
    EXPECT_EQ(s.painted(), 4u);
    // With maximum starts and extents the fill clips to nothing instead of wrapping. The minimum
    // start plus 0xFFFFFFFF reaches the int32 maximum, so the white fill covers the whole canvas
    // and goes under the black that is already there.
    fill_rect(s.canvas, big, big, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000);
    fill_rect(s.canvas, small, small, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(s.at(5, 3), 0xFFFEFEFEu);
    // A clip reaching past the canvas still only paints the canvas.
    Surface t(4, 4);
    fill_rect(t.canvas, 0, 0, 100, 100, 0xFF000000, Rect{0, 0, 50, 50});
    EXPECT_EQ(t.painted(), 16u);
    // Extreme centres and radii only have to stay inside the canvas.
    circle_filled(s.canvas, big, small, big, 0xFF000000);
    circle_filled(s.canvas, -100, 2, 50, 0xFF000000);
}

TEST(Masks, FillRectKeepsFullAlphaAtMask255CircleLosesASixteenth) {
    Surface s(3, 3);
    AlphaMask mask{std::vector<std::uint8_t>(9, 255), 3, 3};
    // Mask 255 keeps the full alpha: (255 · 256) >> 8 = 255.
    fill_rect(s.canvas, 0, 0, 1, 1, 0xFF000000, {}, &mask);
    EXPECT_EQ(s.at(0, 0), 0xFF000000u);
    circle_filled(s.canvas, 2, 2, 1, 0xFF000000, {}, &mask);
    EXPECT_EQ(s.at(2, 2), 0xFE000000u);  // (255 · 255) >> 8
    mask.data.assign(9, 0);
    // Mask 0 gives (255 · 1) >> 8 = 0, so the pixel stays empty.
    fill_rect(s.canvas, 1, 1, 1, 1, 0xFF000000, {}, &mask);
    EXPECT_EQ(s.at(1, 1), 0u);
    mask.data[3] = 127;  // (x 0, y 1): effective alpha (255 · 128) >> 8 = 127
    fill_rect(s.canvas, 0, 1, 1, 1, 0xFF000000, {}, &mask);
    EXPECT_EQ(s.at(0, 1), 0x7F000000u);
}

TEST(MasksDeathTest, WrongSizeEndsTheThreadWithTheMessage) {
    Surface s(4, 4);
    AlphaMask mask{std::vector<std::uint8_t>(12, 255), 4, 3};
    EXPECT_DEATH(fill_rect(s.canvas, 0, 0, 1, 1, 0xFF000000, {}, &mask),
                 "AlphaMask dimensions 4×3 don't match buffer 4×4");
    EXPECT_DEATH(circle_filled(s.canvas, 1, 1, 1, 0xFF000000, {}, &mask),
                 "AlphaMask dimensions 4×3 don't match buffer 4×4");
    // An inverted clip, with x1 = 2 below x0 = 3, also ends the thread, with a message naming the
    // clip.
    EXPECT_DEATH(fill_rect(s.canvas, 0, 0, 1, 1, 0xFF000000, Rect{3, 0, 2, 1}), "clip");
}

TEST(CircleFilled, RadiusOnePaintsOnlyTheCentre) {
    Surface s(5, 5);
    circle_filled(s.canvas, 2, 2, 1, 0xFF000000);
    EXPECT_EQ(s.at(2, 2), 0xFF000000u);
    EXPECT_EQ(s.painted(), 1u);
    // The damage spans cx - r to cx + r + 1 on each axis, even though only the centre gets any
    // coverage.
    EXPECT_EQ(s.damage, (Rect{1, 1, 4, 4}));
    circle_filled(s.canvas, 0, 0, 0, 0xFF000000);
    circle_filled(s.canvas, 0, 0, -4, 0xFF000000);
    // A radius of 0 or below draws nothing and leaves the damage as it was.
    EXPECT_EQ(s.damage, (Rect{1, 1, 4, 4}));
}

TEST(CircleFilled, RimIsLinearInTheSquaredDistance) {
    Surface s(11, 11);
    circle_filled(s.canvas, 5, 5, 4, 0xFF000000);
    // d2 = 16 - 0 at (9, 5): coverage 0; d2 = 10 at (8, 6): (16 - 10) · 256 / 7 = 219 coverage.
    EXPECT_EQ(s.at(9, 5), 0u);
    // The rim runs from d2 = (r - 1)² = 9 to r² = 16, which is where the divisor 7 comes from.
    EXPECT_EQ(s.at(8, 6), 218u << 24);   // (219 · 255) >> 8
    EXPECT_EQ(s.at(7, 7), 0xFF000000u);  // d2 = 8 <= 9
    EXPECT_EQ(s.at(5, 5), 0xFF000000u);
}

TEST(ZoomStep, FactorsOfSignedSteps) {
    // Signed zero steps give exactly 1, so these use EXPECT_EQ and no tolerance.
    EXPECT_EQ(geom::zoom_step_factor(0.0), 1.0);
    EXPECT_EQ(geom::zoom_step_factor(-0.0), 1.0);
    // Each positive step divides by 0.96875 (1 - 1/32), and each negative step divides by 1.03125
    // (1 + 1/32).
    EXPECT_DOUBLE_EQ(geom::zoom_step_factor(1.0), 1.0 / 0.96875);
    EXPECT_DOUBLE_EQ(geom::zoom_step_factor(-1.0), 1.0 / 1.03125);
    // Steps compound, so two steps divide by the square.
    EXPECT_DOUBLE_EQ(geom::zoom_step_factor(2.0), 1.0 / (0.96875 * 0.96875));
}

}  // namespace
}  // namespace vellum::paint
