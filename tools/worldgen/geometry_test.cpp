// Drawing into cells: texel coordinates agree with the grid's own texel centroids, segments mark
// connected triangles, polygons fill by the even-odd rule, and boxes list the cells they meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tools/worldgen/cell_frame.hpp"
#include "tools/worldgen/features.hpp"
#include "tools/worldgen/generate.hpp"
#include "tools/worldgen/water_raster.hpp"

namespace worldgen {
namespace {

using tarnic_tiles::CellKey;

TEST(CellFrame, TexelCentroidsMapBackToTheirTriangles) {
    const std::vector<CellKey> keys{{0, 0},
                                    {9, 0},
                                    {(4u << 4) | 9u, 2},
                                    {(5u << 6) | 37u, 3},
                                    {(9u << 16) | 12345u, 8},
                                    {(2u << 28) | 0x0ABCDEFu, 14}};
    for (auto key : keys) {
        CellFrame frame(key);
        for (std::uint32_t i : {0u, 1u, 513u, 4242u, 65535u, 65536u, 99999u, 131071u}) {
            auto at = key.texel_lat_lon(i);
            auto p = frame.texel(unit_vector(at));
            ASSERT_TRUE(p) << "level " << int(key.level) << " index " << i;
            auto tri = triangle_at(*p);
            ASSERT_TRUE(tri);
            EXPECT_EQ(*tri, i) << "level " << int(key.level);
        }
    }
}

TEST(CellFrame, FarSideDoesNotProjectAndCapsCull) {
    CellFrame frame({0, 2});  // near the north pole, diamond 0
    EXPECT_FALSE(frame.texel(unit_vector({-89, 0})));
    EXPECT_TRUE(frame.touches(frame.centre, 0));
    EXPECT_FALSE(frame.touches(unit_vector({-80, 0}), 0.1));
}

TEST(DrawSegment, MarksAConnectedChainInsideTheCellOnly) {
    std::set<std::uint32_t> marked;
    draw_segment({-10, 5.5}, {300, 5.5}, false, [&](std::uint32_t i) { marked.insert(i); });
    std::set<std::uint32_t> columns;
    for (auto i : marked) {
        EXPECT_EQ(i >> 9, 5u);
        columns.insert((i >> 1) & 255);
    }
    EXPECT_EQ(columns.size(), 256u);
    marked.clear();
    draw_segment({-10, -10}, {-5, 300}, false, [&](std::uint32_t i) { marked.insert(i); });
    EXPECT_TRUE(marked.empty());
}

TEST(DrawSegment, CrossingWholeTexelLinesShareATriangle) {
    // Two diagonals crossing between texel centres: without edge-connected chains they could
    // pass each other without a common texel.
    std::set<std::uint32_t> a;
    std::set<std::uint32_t> b;
    draw_segment({10.2, 10.7}, {40.2, 40.7}, true, [&](std::uint32_t i) { a.insert(i); });
    draw_segment({10.9, 40.1}, {40.9, 10.1}, true, [&](std::uint32_t i) { b.insert(i); });
    std::vector<std::uint32_t> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    EXPECT_FALSE(both.empty());
    for (auto i : a)
        EXPECT_TRUE(a.count(i ^ 1u));  // both halves of each texel
}

LatLonGrid<std::uint16_t> grid_10x10() {
    LatLonGrid<std::uint16_t> g;
    g.width = 10;
    g.height = 10;
    g.lat0 = 0.5;
    g.lon0 = 0.5;
    g.data.assign(100, 0);
    return g;
}

TEST(FillRings, EvenOddRuleFillsAroundAHole) {
    auto g = grid_10x10();
    std::vector<std::vector<LatLon>> rings{
        {{0, 0}, {0, 10}, {10, 10}, {10, 0}},
        {{4, 4}, {6, 4}, {6, 6}, {4, 6}},
    };
    fill_rings(g, rings, 7);
    EXPECT_EQ(g.at(0, 0), 7);
    EXPECT_EQ(g.at(9, 9), 7);
    EXPECT_EQ(g.at(4, 4), 0);  // centre (4.5, 4.5) inside the hole
    EXPECT_EQ(g.at(5, 5), 0);
    EXPECT_EQ(g.at(3, 5), 7);
    EXPECT_EQ(std::count(g.data.begin(), g.data.end(), 7), 96);
}

TEST(FillRings, TriangleAndShapesOutsideTheGrid) {
    auto g = grid_10x10();
    fill_rings(g, {{{0, 0}, {10, 0}, {0, 10}}}, 1);  // below the diagonal lat + lon = 10
    EXPECT_EQ(g.at(0, 0), 1);
    EXPECT_EQ(g.at(8, 0), 1);
    EXPECT_EQ(g.at(9, 9), 0);
    EXPECT_EQ(g.at(5, 5), 0);
    auto before = g.data;
    fill_rings(g, {{{50, 50}, {60, 50}, {60, 60}}}, 3);
    EXPECT_EQ(g.data, before);
}

// The pole's row is one point: a sea whose ring runs along 90 N fills it, so the pole is wet
// and the rows below it do not blend with a dry one.
TEST(FillRings, SeaReachingTheNorthPoleFillsItsRow) {
    const Box arctic{80, -180, 90, 180};
    const std::vector<WaterBody> sea{{{{{80, -180}, {90, -180}, {90, 180}, {80, 180}}}, 1}};
    const auto g = water_raster(sea, arctic, 1.0, 1'000'000);
    ASSERT_EQ(g.lat0 + static_cast<double>(g.height - 1) * g.dlat, 90.0);
    for (std::size_t c = 0; c < g.width; ++c)
        EXPECT_EQ(g.at(c, g.height - 1), 1) << c;
    EXPECT_EQ(bilinear(g, 89.9, 0.0), 1.0);
}

TEST(CellsIn, GlobeAndBoxes) {
    EXPECT_EQ(cells_in(Box{}, 0).size(), 10u);
    EXPECT_EQ(cells_in(Box{}, 2).size(), 160u);
    Box ottawa{45.3, -75.8, 45.5, -75.6};
    for (const std::uint8_t level : {std::uint8_t{4}, std::uint8_t{8}, std::uint8_t{12}}) {
        auto keys = cells_in(ottawa, level);
        ASSERT_FALSE(keys.empty());
        auto centre = CellKey::containing(tarnic_coord::Coord::from_lat_lon(45.4, -75.7), level);
        EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), centre));
        EXPECT_LT(keys.size(), 400u);
    }
}

}  // namespace
}  // namespace worldgen
