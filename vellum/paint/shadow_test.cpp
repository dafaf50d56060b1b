#include "vellum/paint/shadow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace vellum::paint::shadow {
namespace {

struct Screen {
    std::uint32_t width, height;
    std::vector<std::uint32_t> px;
    Screen(std::uint32_t w, std::uint32_t h) : width(w), height(h), px(std::size_t{w} * h) {}
    std::uint32_t& at(std::int64_t x, std::int64_t y) {
        return px[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
    }
    std::uint32_t alpha(std::int64_t x, std::int64_t y) { return at(x, y) >> 24; }
    // Content of finalised opaque pixels (alpha 254) in [x0, x1) x [y0, y1).
    void content(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
        for (std::int64_t y = y0; y < y1; ++y) {
            for (std::int64_t x = x0; x < x1; ++x)
                at(x, y) = 0xFE112233;
        }
    }
};

TEST(ShadowRay, FadesByTheDecayAndStopsAtZeroOrTheEdge) {
    Screen s(16, 16);
    cast_shadow_ray(s.px, 16, 0, 0, 128, 128);
    const std::uint32_t want[] = {128, 64, 32, 16, 8, 4, 2, 1, 0};
    for (std::uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(s.alpha(i, i), want[i]) << i;
    Screen edge(4, 4);
    cast_shadow_ray(edge.px, 4, 1, 0, 200, 250);
    EXPECT_EQ(edge.alpha(3, 2), 190u);  // 200, then 195, then 190
    Screen ul(8, 8);
    cast_shadow_ray_ul(ul.px, 8, 5, 3, 100, 128);
    EXPECT_EQ(ul.alpha(5, 3), 100u);
    EXPECT_EQ(ul.alpha(2, 0), 12u);
    cast_shadow_ray_ul(ul.px, 8, 9, 9, 100, 128);  // off the buffer: nothing
}

TEST(ShadowRay, ShadeKeepsColourAndSaturates) {
    EXPECT_EQ(shade(0x00000000, 77), 77u << 24);
    EXPECT_EQ(shade(0xFE123456, 255), 0xFF123456u);
    EXPECT_EQ(shade(0x80123456, 128), 0xC0123456u);
}

TEST(PaintShadow, NothingForBadDecayZeroSizeOrEmptyContent) {
    Screen s(40, 40);
    s.content(10, 10, 30, 30);
    const std::vector<std::uint32_t> before = s.px;
    paint_shadow(s.px, 40, 10, 10, 20, 20, 0, 128);
    paint_shadow(s.px, 40, 10, 10, 20, 20, 256, 128);
    paint_shadow(s.px, 40, 10, 10, 0, 20, 200, 128);
    paint_shadow(s.px, 0, 10, 10, 20, 20, 200, 128);
    paint_shadow(s.px, 40, 30, 30, 8, 8, 200, 128);  // no content found from the top right
    EXPECT_EQ(s.px, before);
}

TEST(PaintShadow, FallsToTheLowerRightAndFainterToTheUpperLeft) {
    Screen s(60, 60);
    s.content(10, 10, 40, 40);
    // The window rectangle reaches beyond the content so the shadow has room.
    paint_shadow(s.px, 60, 10, 10, 40, 40, 200, 120);
    EXPECT_GT(s.alpha(40, 30), 0u);  // right of the right edge
    EXPECT_GT(s.alpha(30, 40), 0u);  // below the bottom edge
    EXPECT_GT(s.alpha(41, 41), s.alpha(43, 43));
    EXPECT_EQ(s.alpha(25, 25), 254u);  // inside untouched
    // Rays leave the window box; only the buffer stops them.
    EXPECT_GT(s.alpha(5, 5), 0u);
    EXPECT_GT(s.alpha(9, 9), s.alpha(5, 5));
    EXPECT_LT(s.alpha(9, 9), s.alpha(41, 41));
}

// The window's content is its rectangle with rounded corners, as the chrome draws it. Pixels
// of the content whose eight neighbours are all content never change; colours never change;
// alpha never falls. Random window rectangles, partly or wholly off the screen.
TEST(PaintShadow, PropertyNeverInsideContentRandomRectangles) {
    std::mt19937 rng(11);
    const auto pick = [&](std::int32_t lo, std::int32_t hi) {
        return lo + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(hi - lo + 1));
    };
    for (int trial = 0; trial < 400; ++trial) {
        const auto w = static_cast<std::uint32_t>(pick(1, 48));
        const auto h = static_cast<std::uint32_t>(pick(1, 48));
        Screen s(w, h);
        const std::int32_t wx = pick(-30, 40), wy = pick(-30, 40);
        const std::int32_t ww = pick(-2, 60), wh = pick(-2, 60);
        const std::int64_t r = pick(0, std::max(0, std::min(ww, wh) / 2));
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::int64_t lx = std::int64_t{x} - wx, ly = std::int64_t{y} - wy;
                if (lx < 0 || ly < 0 || lx >= ww || ly >= wh) continue;
                // Distance past the nearest corner centre, if the pixel lies in a corner square.
                const std::int64_t dx = std::max<std::int64_t>({r - lx, lx - (ww - 1 - r), 0});
                const std::int64_t dy = std::max<std::int64_t>({r - ly, ly - (wh - 1 - r), 0});
                if (dx * dx + dy * dy <= r * r) s.at(x, y) = 0xFE123456;
            }
        }
        const std::vector<std::uint32_t> before = s.px;
        paint_shadow(s.px, w, wx, wy, ww, wh, static_cast<std::uint32_t>(pick(1, 255)),
                     static_cast<std::uint32_t>(pick(0, 255)));
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t old = before[y * w + x];
                const std::uint32_t now = s.px[y * w + x];
                ASSERT_EQ(now & 0x00FFFFFF, old & 0x00FFFFFF);
                ASSERT_GE(now >> 24, old >> 24);
                bool interior = x > 0 && y > 0 && x + 1 < w && y + 1 < h;
                for (std::uint32_t ny = y - 1; interior && ny <= y + 1; ++ny) {
                    for (std::uint32_t nx = x - 1; nx <= x + 1; ++nx) {
                        if (before[ny * w + nx] >> 24 == 0) interior = false;
                    }
                }
                if (interior) {
                    ASSERT_EQ(now, old)
                        << trial << ": " << x << "," << y << " screen " << w << "x" << h
                        << " window " << wx << "," << wy << " " << ww << "x" << wh << " r " << r;
                }
            }
        }
    }
}

// Arbitrary content (noise, translucent pixels) only has to stay inside the buffer.
TEST(PaintShadow, NoiseContentStaysInBounds) {
    std::mt19937 rng(12);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint32_t w = 1 + static_cast<std::uint32_t>(rng() % 40);
        const std::uint32_t h = 1 + static_cast<std::uint32_t>(rng() % 40);
        std::vector<std::uint32_t> px(std::size_t{w} * h);
        for (auto& p : px)
            p = rng() % 3 == 0 ? 0 : static_cast<std::uint32_t>(rng());
        const auto coord = [&] { return static_cast<std::int32_t>(rng() % 120) - 50; };
        paint_shadow(px, w, coord(), coord(), coord(), coord(),
                     1 + static_cast<std::uint32_t>(rng() % 255),
                     static_cast<std::uint32_t>(rng() % 256));
    }
}

}  // namespace
}  // namespace vellum::paint::shadow
