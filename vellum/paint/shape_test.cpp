/*
 * Tests px_range with a table of cases, plus a death test for hi below lo. Then it draws
 * draw_rect_rotated on test surfaces and checks four things: exact coverage for pixel-aligned
 * edges, half coverage after half-pixel shifts, mirror symmetry of a quarter-turned rectangle, and
 * that degenerate, non-finite and far-off inputs paint nothing.
 */
#include "vellum/paint/shape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "vellum/testing/surface.hpp"

namespace vellum::paint::shape {
namespace {

using testing::Surface;

TEST(PxRange, KeepsTheColumnsWhoseValueLiesWithinTheBounds) {
    struct Case {
        const char* what;
        std::uint32_t lo, hi;
        float q, d, bmin, bmax;
        ColumnRange want;
    };
    const Case cases[] = {
        {"zero step inside", 2, 9, 0.5f, 0.0f, 0.0f, 1.0f, {2, 9}},
        {"zero step outside", 2, 9, 1.5f, 0.0f, 0.0f, 1.0f, {9, 9}},
        {"rising", 0, 20, -5.0f, 1.0f, -2.0f, 2.0f, {3, 8}},
        {"falling", 0, 20, 5.0f, -1.0f, -2.0f, 2.0f, {3, 8}},
        {"clamped at both ends", 4, 6, 0.0f, 1.0f, -100.0f, 100.0f, {4, 6}},
        {"all before", 0, 10, 50.0f, 1.0f, -1.0f, 1.0f, {10, 10}},
        {"empty range", 3, 3, 0.0f, 1.0f, -1.0f, 1.0f, {3, 3}},
        {"NaN start", 0, 10, std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f, 1.0f, {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(px_range(c.lo, c.hi, c.q, c.d, c.bmin, c.bmax), c.want);
    }
}

TEST(PxRangeDeathTest, EndBeforeStartIsAProgrammingError) {
    // hi 4 lies below lo 5.
    EXPECT_DEATH((void)px_range(5, 4, 0, 1, 0, 1), "px_range");
}

TEST(RectRotated, AlignedEdgesCoverWholePixelsAndHalfPixelShiftsGiveHalfCoverage) {
    Surface s(20, 20);
    // The edges at 8 and 12 fall between pixels, so centres 8.5 to 11.5 are fully inside. Column
    // 7's centre at 7.5 gets a factor of 0.
    draw_rect_rotated(s.canvas, 0xFF000000, {}, 10.0f, 10.0f, 4.0f, 4.0f, 0.0f);
    for (std::uint32_t y = 0; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 20; ++x) {
            const bool inside = x >= 8 && x < 12 && y >= 8 && y < 12;
            ASSERT_EQ(s.alpha(x, y), inside ? 255u : 0u) << x << "," << y;
        }
    }
    Surface t(20, 20);
    // Moving the centre to 10.5 puts the edges at 8.5 and 12.5, through the centres of columns 8
    // and 12.
    draw_rect_rotated(t.canvas, 0xFF000000, {}, 10.5f, 10.0f, 4.0f, 4.0f, 0.0f);
    EXPECT_EQ(t.alpha(8, 9), 127u);  // trunc(0.5 · 255)
    EXPECT_EQ(t.alpha(12, 9), 127u);
    EXPECT_EQ(t.alpha(9, 9), 255u);
    EXPECT_EQ(t.alpha(11, 9), 255u);
    EXPECT_EQ(t.alpha(7, 9), 0u);
    EXPECT_EQ(t.alpha(13, 9), 0u);
}

TEST(RectRotated, TurnedRectangleIsSymmetricAndWithinItsDamage) {
    Surface s(40, 40);
    const float quarter = std::numbers::pi_v<float> / 4;
    // A quarter turn lays the long axis along the diagonal x = y, so the picture mirrors itself
    // across that diagonal. Float rounding allows a difference of 1.
    draw_rect_rotated(s.canvas, 0xFF000000, {}, 20.0f, 20.0f, 16.0f, 4.0f, quarter);
    EXPECT_EQ(s.alpha(20, 20), 255u);
    EXPECT_EQ(s.alpha(24, 24), 255u);  // along the long axis
    // At (25, 15), v is about -7.07, well past hh + 0.5 = 2.5.
    EXPECT_EQ(s.alpha(25, 15), 0u);    // across it
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            if (s.alpha(x, y) == 0) continue;
            ASSERT_TRUE(x >= s.damage.x0 && x < s.damage.x1 && y >= s.damage.y0 && y < s.damage.y1);
            ASSERT_NEAR(static_cast<int>(s.alpha(x, y)), static_cast<int>(s.alpha(y, x)), 1);
        }
    }
}

TEST(RectRotated, DegenerateAndOffCanvasInputsPaintNothingOutside) {
    Surface s(10, 10);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each of these calls returns before any damage: zero or negative sizes, NaN or infinite
    // inputs, and centres so far away that the box clamps empty.
    draw_rect_rotated(s.canvas, 0xFF000000, {}, 5, 5, 0, 4, 0);
    draw_rect_rotated(s.canvas, 0xFF000000, {}, 5, 5, 4, -1, 0);
    draw_rect_rotated(s.canvas, 0xFF000000, {}, nan, 5, 4, 4, 0);
    draw_rect_rotated(s.canvas, 0xFF000000, {}, 5, 5, inf, 4, 0);
    draw_rect_rotated(s.canvas, 0xFF000000, {}, -1e30f, 5, 4, 4, 1);
    // After clamping, x0 saturates far above the canvas edge 10, so the box is empty.
    draw_rect_rotated(s.canvas, 0xFF000000, {}, 1e30f, 1e30f, 4, 4, 1);
    EXPECT_TRUE(s.damage.empty());
    // A large rectangle covering the whole clip damages exactly the clip and paints no pixel
    // outside it.
    draw_rect_rotated(s.canvas, 0xFF000000, Rect{0, 0, 3, 3}, 5, 5, 100, 100, 0.3f);
    EXPECT_EQ(s.damage, (Rect{0, 0, 3, 3}));
    EXPECT_EQ(s.alpha(3, 3), 0u);
    EXPECT_EQ(s.alpha(2, 2), 255u);
}

}  // namespace
}  // namespace vellum::paint::shape
