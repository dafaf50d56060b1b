#include "tarnic-engine/labels/gather.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarnic-engine/testing/name_store.hpp"
#include "tarnic-tiles/planes.hpp"

namespace tarnic_engine::labels {
namespace {

using tarnic_tiles::CellKey;
using testing::line_cell;
using testing::NameStore;

constexpr std::uint64_t VIEW = 400;
// The views look at a point inside a diamond, away from the grid's edges.
constexpr double LAT0 = 12.3, LON0 = 21.7;

// The cell at an offset in degrees from the view centre.
CellKey key_at(double dlat, double dlon, std::uint8_t level) {
    return CellKey::containing(tarnic_coord::Coord::from_lat_lon(LAT0 + dlat, LON0 + dlon), level);
}

bool everywhere(std::size_t, std::size_t) {
    return true;
}

const Named ROAD{"Main Street", "A1", 5, 3};

struct GatherFixture {
    std::shared_ptr<NameStore> store = std::make_shared<NameStore>();
    NameCache cache;
    NameJob job;

    explicit GatherFixture(double zoom, std::uint8_t depth) {
        job.store = store;
        job.camera = Camera::looking_at(LAT0, LON0, zoom);
        job.w = VIEW;
        job.h = VIEW;
        job.depth = depth;
    }
    void add(const CellKey& key, const NameCell& cell) {
        store->put(key, cell);
        job.resident.insert(key);
    }
    NamedTexels run() { return gather(job, cache); }
};

TEST(NameGather, AreaStepFollowsTheTexelSize) {
    const struct {
        float t;
        std::uint32_t step;
    } cases[] = {{0.5F, 8}, {1.0F, 4}, {8.0F, 1}, {10.0F, 1}, {0.02F, 200}, {0.001F, 256}};
    for (const auto& c : cases)
        EXPECT_EQ(area_step(c.t), c.step) << c.t;
}

TEST(NameGather, CornersBehindTheGlobeLieFourRadiiOut) {
    const Camera cam = Camera::looking_at(0, 0, 1);
    const double r = cam.scale(), c = VIEW / 2.0;
    const struct {
        double lat, lon, x, y;
    } cases[] = {
        {0, 30, c + r * 0.5, c},  // in front: plain projection
        {0, 135, c + 4 * r, c},   // behind, to the right
        {45, 180, c, c - 4 * r},  // behind, above
        {0, 180, c, c + 4 * r},   // straight behind: no direction, pushed down
    };
    for (const auto& k : cases) {
        const auto p = corner_on_screen(cam, VIEW, VIEW, {k.lat, k.lon});
        EXPECT_NEAR(p[0], k.x, 1e-6) << k.lat << "," << k.lon;
        EXPECT_NEAR(p[1], k.y, 1e-6) << k.lat << "," << k.lon;
    }
}

TEST(NameGather, NothingOnTheDiscOrNothingResidentReadsNothing) {
    GatherFixture f(3, 2);
    f.add(key_at(0, 0, 2), line_cell(ROAD, everywhere));
    // Radius 11.5 px: every sample of the 32-pixel grid of a 1000-pixel window misses the disc.
    f.job.camera.zoom = 0.2;
    f.job.w = f.job.h = 1000;
    NamedTexels t = f.run();
    EXPECT_TRUE(t.lines.empty() && t.areas.empty() && t.points.empty());
    EXPECT_EQ(t.texel, 1.0F);
    EXPECT_EQ(t.spacing, 1.0F);

    f.job.camera.zoom = 3;
    f.job.w = f.job.h = VIEW;
    f.job.resident.clear();
    t = f.run();
    EXPECT_TRUE(t.lines.empty());
    EXPECT_TRUE(f.store->reads().empty());
}

TEST(NameGather, WantedCellsClimbAtMostThreeLevels) {
    const struct {
        std::uint8_t depth, resident_level;
        bool found;
    } cases[] = {{2, 1, true}, {2, 0, true}, {3, 0, true}, {4, 0, false}, {4, 4, true}};
    for (const auto& c : cases) {
        // Cells of level 4 are about 80 px wide at this zoom: the sample grid finds them.
        GatherFixture f(20, c.depth);
        f.add(key_at(0, 0, c.resident_level), line_cell(ROAD, everywhere));
        const NamedTexels t = f.run();
        EXPECT_EQ(t.lines.size(), c.found ? 1U : 0U)
            << int(c.depth) << " from " << int(c.resident_level);
        for (const CellKey& k : f.store->reads())
            EXPECT_LE(k.level, c.depth);
    }
}

TEST(NameGather, OneNameInTwoCellsIsOneEntryWithTheirPoints) {
    const CellKey a = key_at(0, 0, 2);
    CellKey b = a;
    for (double lon = 5; b == a; lon += 5)
        b = key_at(0, lon, 2);
    std::size_t alone = 0;
    for (const CellKey& k : {a, b}) {
        GatherFixture f(3, 2);
        f.add(k, line_cell(ROAD, everywhere));
        const NamedTexels t = f.run();
        ASSERT_EQ(t.lines.size(), 1U);
        alone += t.lines[0].points.size();
    }
    GatherFixture f(3, 2);
    f.add(a, line_cell(ROAD, everywhere));
    f.add(b, line_cell(ROAD, everywhere));
    const NamedTexels t = f.run();
    ASSERT_EQ(t.lines.size(), 1U);
    EXPECT_EQ(t.lines[0].named, ROAD);
    EXPECT_EQ(t.lines[0].points.size(), alone);
    for (const ScreenPoint& p : t.lines[0].points) {
        EXPECT_TRUE(p.x >= -64 && p.x <= VIEW + 64 && p.y >= -64 && p.y <= VIEW + 64);
    }
}

// A name cell whose line plane carries each name on the triangles at the given plane indices.
NameCell places_cell(const std::vector<std::pair<Named, std::vector<std::size_t>>>& places) {
    NameCell cell;
    cell.line.assign(tarnic_tiles::PLANE_SAMPLES, 0);
    for (const auto& [named, at] : places) {
        cell.names.push_back(named);
        for (const std::size_t i : at)
            cell.line[i] = static_cast<std::uint16_t>(cell.names.size());
    }
    return cell;
}

// Where the centroid of triangle `i` (plane index) of cell `key` lies on the screen.
std::array<double, 2> centroid(const GatherFixture& f, const CellKey& key, std::size_t i) {
    return corner_on_screen(f.job.camera, f.job.w, f.job.h,
                            key.texel_lat_lon(static_cast<std::uint32_t>(i)));
}

TEST(NameGather, PointsComeInPlaneOrderAtTriangleCentroids) {
    GatherFixture f(3, 2);
    const CellKey a = key_at(0, 0, 2);
    // Six places on the two triangles of the first three texels, numbered against plane order.
    std::vector<std::pair<Named, std::vector<std::size_t>>> places;
    for (std::size_t i = 0; i < 6; ++i)
        places.push_back({{"Cairo " + std::to_string(5 - i), "", 9, 64}, {5 - i}});
    f.add(a, places_cell(places));
    const NamedTexels t = f.run();
    EXPECT_TRUE(t.lines.empty());
    ASSERT_EQ(t.points.size(), 6U);
    for (std::size_t i = 0; i < t.points.size(); ++i) {
        EXPECT_EQ(t.points[i].named.text, "Cairo " + std::to_string(i));
        EXPECT_NEAR(t.points[i].at.x, centroid(f, a, i)[0], 1e-3) << i;
        EXPECT_NEAR(t.points[i].at.y, centroid(f, a, i)[1], 1e-3) << i;
    }
}

// A globe view gathers from cells a large part of the globe wide, some of each behind the globe:
// every place lies where it projects, within a pixel, so none from behind the globe comes onto
// the disc. At a close view the places of a small cell lie there as well.
TEST(NameGather, EveryPlaceLiesWhereItsTriangleProjects) {
    struct Case {
        double zoom;
        std::uint8_t level;
        std::uint32_t look;  // the plane index of the triangle the view looks at
    };
    constexpr std::uint32_t NEAR_A_CORNER = (24 << 9) | (24 << 1), MIDDLE = (128 << 9) | (128 << 1);
    for (const Case c : {Case{0.7, 0, NEAR_A_CORNER}, Case{3, 1, MIDDLE}, Case{3000, 9, MIDDLE}}) {
        GatherFixture f(c.zoom, c.level);
        const CellKey cell = key_at(0, 0, c.level);
        const auto look = cell.texel_lat_lon(c.look);
        f.job.camera = Camera::looking_at(look.lat, look.lon, c.zoom);
        std::vector<std::pair<Named, std::vector<std::size_t>>> places;
        // A place every sixteen texels each way, on either triangle: the cell's far corner too.
        for (std::size_t y = 5; y < 256; y += 16)
            for (std::size_t x = 3; x < 256; x += 16) {
                const std::size_t i = (y << 9) | (x << 1) | ((x ^ y) >> 4 & 1);
                places.push_back({{"Place " + std::to_string(i), "", 1, 64}, {i}});
            }
        f.add(cell, places_cell(places));
        const NamedTexels t = f.run();
        ASSERT_FALSE(t.points.empty()) << c.zoom;
        const double r = f.job.camera.scale(), mid = VIEW / 2.0;
        std::size_t behind = 0;
        for (const NamedPoint& p : t.points) {
            const std::size_t i = std::stoul(p.named.text.substr(6));
            const auto want = centroid(f, cell, i);
            EXPECT_NEAR(p.at.x, want[0], 1.0) << c.zoom << " " << p.named.text;
            EXPECT_NEAR(p.at.y, want[1], 1.0) << c.zoom << " " << p.named.text;
            const auto ll = cell.texel_lat_lon(static_cast<std::uint32_t>(i));
            if (dot(world_point(ll.lat, ll.lon), f.job.camera.forward) >= 0) continue;
            ++behind;
            EXPECT_GT(std::hypot(double{p.at.x} - mid, double{p.at.y} - mid), r)
                << c.zoom << " " << p.named.text;
        }
        if (c.level == 0) {
            EXPECT_GT(behind, 0U) << "the diamond reaches behind the globe";
        }
    }
}

// A place is marked on one triangle of every level's cell that holds it; the view can gather a
// cell and its parent (a wanted cell whose own cell is not resident climbs to the parent).
TEST(NameGather, APlaceInSeveralCellsIsOnePointAtItsFinestTriangle) {
    GatherFixture f(3, 2);
    const CellKey child = key_at(0, 0, 2);
    const CellKey parent{child.id >> 2, 1};
    const Named city{"Cairo", "", 9, 64}, town{"Cairo", "", 9, 65}, other{"Giza", "", 3, 64};
    const std::size_t first = (7 << 9) | (9 << 1), second = (40 << 9) | (41 << 1) | 1;
    f.add(parent, places_cell({{city, {(1 << 9) | (2 << 1)}}, {town, {(3 << 9) | (5 << 1)}}}));
    f.add(child, places_cell({{other, {100}}, {city, {first, second}}}));
    const NamedTexels t = f.run();
    ASSERT_EQ(t.points.size(), 3U);
    std::size_t cities = 0;
    for (const NamedPoint& p : t.points) {
        if (p.named.kind != 64 || p.named.text != "Cairo") continue;
        ++cities;
        // The child's first triangle in plane order, not its second nor the parent's.
        EXPECT_NEAR(p.at.x, centroid(f, child, first)[0], 1e-3);
        EXPECT_NEAR(p.at.y, centroid(f, child, first)[1], 1e-3);
    }
    EXPECT_EQ(cities, 1U);
}

// A cell several windows wide: exactly the triangles within 64 pixels of the window count, rows
// wholly beyond it included or not.
TEST(NameGather, OnlyTrianglesNearTheWindowCount) {
    GatherFixture f(100, 2);
    const CellKey a = key_at(0, 0, 2);
    f.add(a, line_cell(ROAD, everywhere));
    const NamedTexels t = f.run();
    ASSERT_EQ(t.lines.size(), 1U);
    std::vector<ScreenPoint> expected;
    for (std::size_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; ++i) {
        const auto c = centroid(f, a, i);
        const ScreenPoint p{static_cast<float>(c[0]), static_cast<float>(c[1])};
        if (p.x >= -64 && p.x <= VIEW + 64 && p.y >= -64 && p.y <= VIEW + 64) expected.push_back(p);
    }
    ASSERT_GT(expected.size(), 1000U);
    ASSERT_LT(expected.size(), tarnic_tiles::PLANE_SAMPLES / 4);
    const std::vector<ScreenPoint>& got = t.lines[0].points;
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); i += 97) {
        EXPECT_NEAR(got[i].x, expected[i].x, 1e-3) << i;
        EXPECT_NEAR(got[i].y, expected[i].y, 1e-3) << i;
    }
}

TEST(NameGather, AreasAreSampledEveryFourPixels) {
    GatherFixture f(3, 2);
    const CellKey a = key_at(0, 0, 2);
    NameCell cell;
    cell.names = {{"Lake", "", 1, 44}};
    cell.area.assign(tarnic_tiles::PLANE_SAMPLES, 1);
    f.add(a, cell);
    const NamedTexels t = f.run();
    ASSERT_EQ(t.areas.size(), 1U);
    const auto corners = a.corners();
    const auto c0 = corner_on_screen(f.job.camera, VIEW, VIEW, corners[0]);
    const auto c1 = corner_on_screen(f.job.camera, VIEW, VIEW, corners[1]);
    const double texel = std::hypot(c1[0] - c0[0], c1[1] - c0[1]) / 256;
    EXPECT_NEAR(t.texel, texel, 1e-4);
    EXPECT_NEAR(t.spacing, area_step(static_cast<float>(texel)) * texel, 1e-3);
    EXPECT_GT(t.spacing, 1.0F);
}

TEST(NameGather, CacheForgetsChangedCellsAndEmptiesWhenFull) {
    GatherFixture f(3, 2);
    const CellKey a = key_at(0, 0, 2);
    f.add(a, line_cell(ROAD, everywhere));
    (void)f.run();
    (void)f.run();
    EXPECT_EQ(f.store->reads().size(), 1U);
    f.job.changed = {a};
    EXPECT_EQ(f.run().lines.size(), 1U);
    EXPECT_EQ(f.store->reads().size(), 2U);

    // Filled to the limit the cache takes one more entry; past it a miss empties it first.
    for (std::size_t full : {NAME_CACHE_LIMIT, NAME_CACHE_LIMIT + 1}) {
        f.cache.clear();
        for (std::uint64_t i = 0; f.cache.size() < full; ++i)
            f.cache.emplace(CellKey{i, 20}, nullptr);
        (void)f.run();
        EXPECT_EQ(f.cache.size(), full == NAME_CACHE_LIMIT ? full + 1 : 1U);
    }
}

TEST(NameGather, UnreadableCellsAddNothingAndOnlyDecodeFailuresAreRemembered) {
    GatherFixture f(3, 2);
    const CellKey a = key_at(0, 0, 2);
    f.job.resident.insert(a);
    f.store->put_bytes(a, {1, 2, 3});
    EXPECT_TRUE(f.run().lines.empty());
    EXPECT_TRUE(f.run().lines.empty());
    EXPECT_EQ(f.store->reads().size(), 1U);

    // No local copy yet: asked again next time, and found once it has arrived.
    f.cache.clear();
    f.store->remove(a);
    EXPECT_TRUE(f.run().lines.empty());
    f.store->put(a, line_cell(ROAD, everywhere));
    EXPECT_EQ(f.run().lines.size(), 1U);
    EXPECT_EQ(f.store->reads().size(), 3U);
}

}  // namespace
}  // namespace tarnic_engine::labels
