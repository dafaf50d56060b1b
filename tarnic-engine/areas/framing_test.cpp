// The view that brings a saved area into sight.
#include "tarnic-engine/areas/framing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnic_engine::areas {
namespace {

using tarnic_tiles::CellKey;
using tarnic_tiles::area::Coverage;
using tarnic_tiles::area::ShapeCell;

ShapeCell cell_at(double lat, double lon, std::uint8_t level) {
    return {CellKey::containing(tarnic_coord::Coord::from_lat_lon(lat, lon), level),
            Coverage::filled(255)};
}

// A level-8 cell around Ottawa of which only texels 100..119 of rows 40..49 are covered, as a
// small lasso within coarse cells leaves them.
ShapeCell partly_covered() {
    std::vector<std::uint8_t> plane(131072, 0);
    for (std::uint32_t y = 40; y < 50; ++y)
        for (std::uint32_t x = 100; x < 120; ++x)
            plane[(y << 9) | (x << 1)] = plane[(y << 9) | (x << 1) | 1] = 255;
    return {CellKey::containing(tarnic_coord::Coord::from_lat_lon(45.4, -75.7), 8),
            Coverage::of(plane)};
}

// The points the view is to show: a whole cell's corners, or the covered triangles of a part.
std::vector<Vec3> shown_points(const ShapeCell& cell) {
    std::vector<Vec3> points;
    if (cell.cov.fill()) {
        for (const LatLon& corner : cell.key.corners())
            points.push_back(world_point(corner.lat, corner.lon));
        return points;
    }
    for (std::uint32_t i = 0; i < 131072; ++i)
        if (cell.cov.at(i) != 0) points.push_back(cell.key.texel_xyz(i));
    return points;
}

// Where a world point lands in a w x h view, and whether it faces the viewer.
struct Seen {
    double x = 0, y = 0;
    bool in_front = false;
};
Seen seen(const Camera& c, const Vec3& p, std::uint64_t w, std::uint64_t h) {
    return {static_cast<double>(w) / 2 + dot(p, c.right) * c.scale(),
            static_cast<double>(h) / 2 - dot(p, c.up) * c.scale(), dot(p, c.forward) > 0};
}

TEST(Framing, BringsTheAreaWholeIntoTheMiddleOfTheView) {
    constexpr std::uint64_t W = 800, H = 500;
    // Looking at the other side of the globe from every area below, turned 40 degrees.
    Camera far_side = Camera::looking_at(-40, 60, 50);
    far_side.rotate_view(0.7);
    struct Case {
        const char* what;
        std::vector<ShapeCell> cells;
    };
    const Case cases[] = {
        {"one cell", {cell_at(46.2, -122.19, 10)}},
        {"two cells apart", {cell_at(45.4, -75.7, 9), cell_at(45.5, -73.6, 9)}},
        {"a sixteenth of a diamond", {cell_at(30, -100, 2)}},
        {"a few metres", {cell_at(45.42, -75.69, 18)}},
        {"a small part of a coarse cell", {partly_covered()}},
    };
    for (const Case& c : cases) {
        const Camera got = framing(far_side, c.cells, W, H);
        EXPECT_NEAR(got.bearing(), 0.7, 1e-9) << c.what;
        double reach = 0;
        for (const ShapeCell& cell : c.cells)
            for (const Vec3& p : shown_points(cell)) {
                const Seen s = seen(got, p, W, H);
                EXPECT_TRUE(s.in_front) << c.what;
                EXPECT_GE(s.x, 0) << c.what;
                EXPECT_LE(s.x, W) << c.what;
                EXPECT_GE(s.y, 0) << c.what;
                EXPECT_LE(s.y, H) << c.what;
                reach = std::max(reach, std::hypot(s.x - W / 2.0, s.y - H / 2.0));
            }
        // Filling the view rather than a dot in it.
        EXPECT_GT(reach, 0.3 * H) << c.what;
    }
}

TEST(Framing, KeepsWithinTheZoomLimitsAndLeavesTheViewWithoutAnArea) {
    const Camera now = Camera::looking_at(10, 20, 300);
    const std::vector<ShapeCell> tiny{cell_at(45.42, -75.69, 28)};
    EXPECT_EQ(framing(now, tiny, 800, 500).zoom, Camera::MAX_ZOOM);
    // A quarter of the globe would need a globe smaller than the view allows.
    const std::vector<ShapeCell> huge{cell_at(10, 10, 0), cell_at(-30, 100, 0)};
    EXPECT_EQ(framing(now, huge, 800, 500).zoom, Camera::min_zoom(800, 500));
    EXPECT_EQ(framing(now, {}, 800, 500), now);
    const std::vector<ShapeCell> nothing{{tiny[0].key, Coverage{}}};
    EXPECT_EQ(framing(now, nothing, 800, 500), now);
    EXPECT_EQ(framing(now, tiny, 0, 500), now);
}

}  // namespace
}  // namespace tarnic_engine::areas
