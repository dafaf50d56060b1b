#include "tarnic-engine/overlays.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tarnic-engine/map_core.hpp"
#include "tarnic-engine/testing/memory_cells.hpp"

namespace tarnic_engine {
namespace {

using tarnic_tiles::Cell;
using tarnic_tiles::CellKey;

constexpr std::uint32_t RED = 0x0000FF;  // a colour word: red in the low byte

struct Frame {
    std::uint64_t w, h;
    std::vector<std::uint32_t> px;
    Frame(std::uint64_t width, std::uint64_t height) : w(width), h(height), px(w * h, 0) {}
    std::uint32_t at(std::uint64_t x, std::uint64_t y) const { return px[y * w + x]; }
    std::size_t lit() const {
        return static_cast<std::size_t>(std::ranges::count_if(px, [](auto p) { return p != 0; }));
    }
};

TEST(DrawSegment, ZeroLengthIsADiscFadingOverOnePixel) {
    Frame f(40, 40);
    // On a pixel centre; the word lands in the frame's red bits.
    draw_segment(f.px, f.w, f.h, RED, 20.5f, 20.5f, 20.5f, 20.5f, 5);
    EXPECT_EQ(f.at(20, 20), 0xFF0000u);
    EXPECT_EQ(f.at(24, 20), 0xFF0000u);  // 4 from the point: within r - 0.5
    EXPECT_EQ(f.at(25, 20), 0x7F0000u);  // 5: coverage 0.5, the channel truncated
    EXPECT_EQ(f.at(26, 20), 0u);         // 6: past r + 0.5
    EXPECT_EQ(f.at(20, 26), 0u);
    EXPECT_EQ(f.at(20, 25), 0x7F0000u);
}

TEST(DrawSegment, BlendsOverTheOldPixelAndClipsToTheFrame) {
    Frame f(10, 10);
    std::ranges::fill(f.px, 0x204060u);
    draw_segment(f.px, f.w, f.h, 0x00FF00u /* green */, -100, 5.5f, 100, 5.5f, 0);
    // Radius 0 covers the row through the line by half: every channel moves half way.
    EXPECT_EQ(f.at(0, 5), (0x10u << 16) | (0x9Fu << 8) | 0x30u);
    EXPECT_EQ(f.at(9, 4), 0x204060u);

    Frame g(10, 10);
    draw_segment(g.px, g.w, g.h, RED, NAN, NAN, NAN, NAN, 1);
    draw_segment(g.px, g.w, g.h, RED, 500, 500, 600, 600, 3);
    EXPECT_EQ(g.lit(), 0u);
}

TEST(SevenSegment, DrawsDigitsAndTheLevelZ) {
    // "z12" with digits 20 px high, centred on x = 50, baseline y = 40: three cells of 18 px.
    Frame f(100, 60);
    draw_seven_seg(f.px, f.w, f.h, "z12", 50, 40, 20, RED);
    const float left = 50 - 3 * 18 / 2.0f;  // 23
    // z: top bar, diagonal and bottom bar, no upper-left stroke.
    EXPECT_NE(f.at(static_cast<std::uint64_t>(left + 6), 20), 0u);
    EXPECT_NE(f.at(static_cast<std::uint64_t>(left + 6), 40), 0u);
    EXPECT_NE(f.at(static_cast<std::uint64_t>(left + 6.2f), 30), 0u);
    EXPECT_EQ(f.at(static_cast<std::uint64_t>(left), 25), 0u);
    // 1: only its right side; the left of its cell stays dark.
    const float one = left + 18;
    EXPECT_NE(f.at(static_cast<std::uint64_t>(one + 12.4f), 25), 0u);
    EXPECT_EQ(f.at(static_cast<std::uint64_t>(one + 2), 30), 0u);
    // 2: its middle bar.
    const float two = one + 18;
    EXPECT_NE(f.at(static_cast<std::uint64_t>(two + 6), 30), 0u);

    // Characters without a glyph still take their place.
    Frame g(100, 60), h(100, 60);
    draw_seven_seg(g.px, g.w, g.h, "1é", 50, 40, 20, RED);
    draw_seven_seg(h.px, h.w, h.h, "1x", 50, 40, 20, RED);
    EXPECT_EQ(g.px, h.px);
}

TEST(Overlays, AccuracyCircleAndHeadingText) {
    struct Circle {
        float accuracy;
        double zoom;
        float radius;
        std::uint32_t segments;
    };
    for (const auto& c : {Circle{0, 1000, 6, 24}, Circle{NAN, 1000, 6, 24},
                          Circle{1e12f, 1000, 4000, 720}, Circle{114.103f, 20000, 20.5f, 40},
                          Circle{69.575f, 20000, 12.5f, 24}, Circle{-5, 1000, 6, 24}}) {
        const AccuracyCircle got = accuracy_circle(c.accuracy, c.zoom);
        EXPECT_NEAR(got.radius, c.radius, 1e-3) << c.accuracy;
        EXPECT_EQ(got.segments, c.segments) << c.accuracy;
    }
    constexpr double DEG = std::numbers::pi / 180;
    EXPECT_EQ(heading_text(359.6 * DEG), "0");
    EXPECT_EQ(heading_text(180.4 * DEG), "-180");
    EXPECT_EQ(heading_text(179.5 * DEG), "180");
    EXPECT_EQ(heading_text(90 * DEG), "90");
}

TEST(Overlays, GpsMarkAndCompass) {
    MapCore map(std::make_shared<residency::MemoryCache>(), Camera::looking_at(10, 20, 5));
    map.gps = GpsFix{10, 20, 0, std::nullopt, std::nullopt};
    map.frame.assign(300 * 200, 0);
    map.draw_gps(300, 200);
    // The cross at the centre in the mark's colour, and the 6-pixel circle around it.
    EXPECT_EQ(map.frame[100 * 300 + 150], 0x409CFFu);
    EXPECT_EQ(map.frame[100 * 300 + 156], 0x409CFFu);
    EXPECT_EQ(map.frame[100 * 300 + 162], 0u);
    // On the far side the mark lies 4 globe radii out: off this frame.
    map.frame.assign(300 * 200, 0);
    map.gps = GpsFix{-10, -160, 0, std::nullopt, std::nullopt};
    map.draw_gps(300, 200);
    map.gps = GpsFix{NAN, 20, 0, std::nullopt, std::nullopt};
    map.draw_gps(300, 200);
    EXPECT_TRUE(std::ranges::all_of(map.frame, [](auto p) { return p == 0; }));

    map.gps.reset();
    map.draw_compass(119, 200);
    EXPECT_TRUE(std::ranges::all_of(map.frame, [](auto p) { return p == 0; }));
    map.draw_compass(300, 200);
    // North up: the needle's tip 26 pixels above the centre (254, 78).
    EXPECT_EQ(map.frame[52 * 300 + 254], 0xECEEF4u);
    EXPECT_EQ(map.frame[93 * 300 + 254], 0xECEEF4u);
    EXPECT_EQ(map.frame[100 * 300 + 254], 0u);
    // Moved down below a taller strip: the whole compass, the tip and the heading's digits too;
    // a drop that is no number leaves it in place.
    const auto drawn_rows = [&](float drop) {
        map.compass_drop = drop;
        map.frame.assign(300 * 400, 0);
        map.draw_compass(300, 400);
        std::pair<std::size_t, std::size_t> rows{400, 0};
        for (std::size_t i = 0; i < map.frame.size(); ++i)
            if (map.frame[i] != 0) rows = {std::min(rows.first, i / 300), i / 300};
        return rows;
    };
    const auto at_rest = drawn_rows(0);
    EXPECT_EQ(drawn_rows(30), std::pair(at_rest.first + 30, at_rest.second + 30));
    EXPECT_EQ(drawn_rows(NAN), at_rest);
    EXPECT_EQ(drawn_rows(-5), at_rest);
}

TEST(MeasureView, ProfileSamplesAndTheLineAcrossLongitude180) {
    // Level 0: the diamond under (0, 0) stands at 500 m, every other at 100 m.
    auto store = std::make_shared<residency::MemoryCache>();
    MapCore map(store, Camera::looking_at(0, 179, 1));
    const std::uint64_t high = tarnic_coord::Coord::from_lat_lon(0, 0).diamond();
    std::vector<CellKey> keys;
    for (std::uint64_t d = 0; d < 10; ++d) {
        Cell cell;
        const float e = d == high ? 500.0f : 100.0f;
        cell.dem = tarnic_tiles::DemPlanes{testing::filled(e),
                                           testing::filled(e, tarnic_tiles::APRON_SAMPLES)};
        keys.push_back({d, 0});
        testing::put_cell(*store, keys.back(), cell);
    }
    testing::make_resident(map, keys);

    EXPECT_FALSE(map.measure_view(400, 400, 2).has_value());
    map.measure = MeasureTarget{0, -179, false};
    map.messages = {"a line"};
    for (const std::size_t n : {0u, 1u, 2u}) {
        const auto v = map.measure_view(400, 400, n);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->profile.size(), 2u);
    }
    const auto v = map.measure_view(400, 400, 51);
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->profile.size(), 51u);
    // From 179 E to 179 W is two degrees east across longitude 180, not 358 degrees west: the
    // profile stays near 180 and never passes the high diamond at longitude 0.
    EXPECT_EQ(v->profile.front(), 100.0f);
    EXPECT_EQ(std::ranges::count(v->profile, 100.0f), 51);
    EXPECT_EQ(v->start_elev, 100.0f);
    EXPECT_NEAR(v->distance, 2 * 111320.0, 1);
    EXPECT_NEAR(v->bearing, 90, 1e-9);
    // The other way round too: west across longitude 180.
    map.camera = Camera::looking_at(0, -179, 1);
    map.measure = MeasureTarget{0, 179, false};
    const auto west = map.measure_view(400, 400, 51);
    ASSERT_TRUE(west.has_value());
    EXPECT_NEAR(west->distance, 2 * 111320.0, 1);
    EXPECT_NEAR(west->bearing, 270, 1e-9);
    EXPECT_EQ(west->profile[25], 100.0f);
    map.camera = Camera::looking_at(0, 179, 1);
    map.measure = MeasureTarget{0, -179, false};
    EXPECT_EQ(v->messages, std::vector<std::string>{"a line"});
    EXPECT_NEAR(v->start.first, 200, 1e-3);

    map.measure = MeasureTarget{NAN, 0, false};
    EXPECT_FALSE(map.measure_view(400, 400, 2).has_value());
    map.clear_measure();
    EXPECT_FALSE(map.measure.has_value());
    EXPECT_TRUE(map.messages.empty());
}

TEST(Orb, LightingGlobe) {
    MapCore map(std::make_shared<residency::MemoryCache>(), Camera::looking_at(0, 0, 1));
    EXPECT_FALSE(map.orb(16).has_value());
    map.real_sun = true;
    EXPECT_FALSE(map.orb(0).has_value());
    map.sky_dir = {0, 0, 1};
    const auto sun = map.orb(16);
    ASSERT_TRUE(sun.has_value());
    ASSERT_EQ(sun->size(), 256u);
    EXPECT_EQ((*sun)[0], 0u);  // corner: off the disc, transparent
    // Facing the sun: the bright spot; opaque bytes red, green, blue, alpha.
    EXPECT_EQ((*sun)[8 * 16 + 8], 0xFFFFFFFFu);
    EXPECT_EQ((*sun)[8 * 16 + 0] >> 24, 0xFFu);
    EXPECT_LT((*sun)[8 * 16 + 0] & 0xFF, 0xFFu);

    map.real_light = true;
    const auto dark = map.orb(8);
    ASSERT_TRUE(dark.has_value());
    EXPECT_TRUE(std::ranges::all_of(*dark, [](auto p) { return p == 0; }));

    // A probe lights its triangles by their sums; looking down on the north pole the view
    // centre is the pole, in the triangles of level 3 around it.
    LightProbe probe{1.0f};
    probe.sums.assign(1280, {1000, 0, 0});
    map.probe = probe;
    const auto lit = map.orb(8);
    ASSERT_TRUE(lit.has_value());
    EXPECT_EQ((*lit)[3 * 8 + 3] & 0xFF, 0xFFu);
    EXPECT_EQ((*lit)[3 * 8 + 3] >> 8 & 0xFF, 0u);
    map.probe->scale = 0;
    EXPECT_EQ((*map.orb(8))[3 * 8 + 3], 0xFF000000u);
}

}  // namespace
}  // namespace tarnic_engine
