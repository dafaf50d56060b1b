// Planes of cells built from the synthetic sources: each plane holds what its source says at the
// triangle it samples.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tools/worldgen/cell_build.hpp"
#include "tools/worldgen/cell_frame.hpp"
#include "tools/worldgen/classes.hpp"
#include "tools/worldgen/synthetic_sources.hpp"
#include "tools/worldgen/water_raster.hpp"

namespace worldgen {
namespace {

using tarnic_tiles::CellKey;
using tarnic_tiles::PLANE_SAMPLES;

// The sources are written, read and deleted once for the whole suite, and every test shares the
// one World in memory. The pid in the directory name keeps concurrent runs apart.
struct BuildTest : ::testing::Test {
    static inline World world;
    static void SetUpTestSuite() {
        auto dir = std::filesystem::temp_directory_path() /
                   ("worldgen_build_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        testing::write_synthetic_sources(dir.string());
        world.relief = *read_relief(dir.string() + "/etopo5.cdf");
        world.geoid = *read_gtx(dir.string() + "/egm96_15.gtx");
        world.imagery = *read_imagery(dir.string() + "/world_map.jpg");
        world.features = *load_features(dir.string());
        world.water = water_raster(world.features.water, Box{}, 0.25, 2'000'000);
        std::filesystem::remove_all(dir);
    }

    // Returns the cell holding the point at the given level and the index of its triangle within
    // that cell.
    static std::pair<CellKey, std::uint32_t> at(double lat, double lon, std::uint8_t level) {
        auto c = tarnic_coord::Coord::from_lat_lon(lat, lon);
        auto key = CellKey::containing(c, level);
        return {key, key.triangle_of(c)};
    }
};

TEST_F(BuildTest, SurfacePlanesFollowTheirSources) {
    auto [key, tri] = at(45, -60, 2);
    auto c = build_cell(world, key, {});
    ASSERT_EQ(c.elev.size(), PLANE_SAMPLES);
    auto ll = key.texel_lat_lon(tri);
    // The test expects the synthetic relief to be 100 metres per degree of latitude, so near 4500
    // here.
    EXPECT_NEAR(c.elev[tri], ll.lat * 100.0, 1.0);
    EXPECT_EQ(c.geoid_cm[tri], 1000);
    EXPECT_GT(c.rgb[0][tri], 150);  // the red west
    EXPECT_LT(c.rgb[2][tri], 70);
    // Apron entries must all be finite. The check below compares entry 10 with triangle (10 << 9)
    // | 0 = 5120, the t = 0 triangle of texel column 0 on row 10, within 500 m.
    ASSERT_EQ(c.apron.size(), 2048u);
    EXPECT_TRUE(
        std::all_of(c.apron.begin(), c.apron.end(), [](float v) { return std::isfinite(v); }));
    // Apron column x = -1 continues the plane's first column.
    EXPECT_NEAR(c.apron[0 * 512 + 0 * 256 + 10], c.elev[(10u << 9) | 0u], 500.0);
    EXPECT_TRUE(
        std::all_of(c.rgb[1].begin(), c.rgb[1].end(), [](std::uint8_t v) { return v != 0; }));
}

TEST_F(BuildTest, SeaAndLakeCoverageWithTheLakeNamed) {
    auto [key, tri] = at(10, 10, 3);
    auto sea = build_cell(world, key, {});
    // At (10, 10) the synthetic sea covers the triangle fully, and the land plane gives it the
    // water class.
    EXPECT_EQ(sea.water[tri], 255);
    EXPECT_EQ(sea.land.cls[tri], u8(LandClass::water));
    auto [lkey, ltri] = at(45, 45, 3);
    auto lake = build_cell(world, lkey, {});
    EXPECT_EQ(lake.water[ltri], 255);
    ASSERT_FALSE(lake.name_area.empty());
    // Name planes hold 1-based indices into names, with 0 meaning none, hence n - 1.
    auto n = lake.name_area[ltri];
    ASSERT_GT(n, 0);
    EXPECT_EQ(lake.names[n - 1u].text, "Lake Test");
    EXPECT_EQ(lake.names[n - 1u].kind, u8(NameKind::water));
    auto [dkey, dtri] = at(30, -60, 3);
    auto dry = build_cell(world, dkey, {});
    EXPECT_EQ(dry.water[dtri], 0);
    EXPECT_NE(dry.land.cls[dtri], u8(LandClass::water));
}

TEST_F(BuildTest, RiverIsDrawnAndNamedAndThePlaceSitsOnItsTriangle) {
    auto [key, tri] = at(10, -20, 3);
    auto c = build_cell(world, key, {});
    ASSERT_FALSE(c.line.empty());
    // Somewhere within a texel of the river's point.
    bool found = false;
    // The low bit of a triangle index picks the triangle within its texel, so tri ^ 0 and tri ^ 1
    // are the two triangles of the texel holding the river point.
    for (std::uint32_t d : {0u, 1u}) {
        std::uint32_t i = tri ^ d;
        if (c.line.cls[i] == u8(LineClass::waterway)) {
            found = true;
            // By load_rivers' formula 250 - 22 * scale rank, a mag of 200 or more needs a scale
            // rank of about 2 or below.
            EXPECT_GE(c.line.mag[i], 200);
            ASSERT_FALSE(c.name_line.empty());
            ASSERT_GT(c.name_line[i], 0);
            EXPECT_EQ(c.names[c.name_line[i] - 1u].text, "Test River");
        }
    }
    EXPECT_TRUE(found);
    auto [pkey, ptri] = at(testing::PLACE_LAT, testing::PLACE_LON, 0);
    auto p = build_cell(world, pkey, {});
    ASSERT_FALSE(p.name_line.empty());
    ASSERT_GT(p.name_line[ptri], 0);
    const auto& name = p.names[p.name_line[ptri] - 1u];
    EXPECT_EQ(name.text, "Testville");
    EXPECT_EQ(name.kind, u8(NameKind::city));
    EXPECT_EQ(name.rank, 2000000u);
    EXPECT_EQ(p.name_line.size(), PLANE_SAMPLES);
    EXPECT_EQ(p.name_area.size(), PLANE_SAMPLES);
}

TEST_F(BuildTest, BorderDrawnAsBoundaryWithoutName) {
    auto [key, tri] = at(-20, 20, 3);
    auto c = build_cell(world, key, {});
    ASSERT_FALSE(c.line.empty());
    std::size_t border =
        static_cast<std::size_t>(std::count(c.line.cls.begin(), c.line.cls.end(), u8(BORDER)));
    // More than 100 triangles carry the border class. The use plane stays empty because borders
    // set no access bits.
    EXPECT_GT(border, 100u);
    EXPECT_TRUE(c.line.use.empty());
    (void)tri;
}

TEST_F(BuildTest, RoutingLevelCarriesCrossingWaysWithAJunction) {
    // The crossing is given in CANADA_LCC coordinates and turned into latitude and longitude, as
    // load_roads does for the road file.
    auto lcc = Projection::create(CANADA_LCC);
    ASSERT_TRUE(lcc);
    auto at = lcc->to_lat_lon(testing::CROSSING_X, testing::CROSSING_Y);
    ASSERT_TRUE(at);
    auto c = tarnic_coord::Coord::from_lat_lon(at->lat, at->lon);
    BuildOptions opt;
    opt.route_level = 14;
    auto key = CellKey::containing(c, 14);
    auto cell = build_cell(world, key, opt);
    // Exactly the two crossing roads appear at routing level 14.
    ASSERT_EQ(cell.ways.size(), 2u);
    EXPECT_EQ(cell.ways[0].name, "Bank Street");
    EXPECT_EQ(cell.ways[1].name, "417");  // a road without a name goes by its number
    EXPECT_EQ(cell.ways[1].uses, USE_MOTOR);
    ASSERT_EQ(cell.way_plane.size(), PLANE_SAMPLES);
    ASSERT_FALSE(cell.joins.empty());
    // The joins must be sorted, with one stack entry per join. Each stack entry pairs a triangle
    // that way_plane gives to another way with the way stacked under it.
    EXPECT_TRUE(std::is_sorted(cell.joins.begin(), cell.joins.end()));
    EXPECT_EQ(cell.stack.size(), cell.joins.size());
    for (auto [tri, way] : cell.stack) {
        EXPECT_NE(cell.way_plane[tri], 0);
        EXPECT_NE(cell.way_plane[tri], way);
    }
    // The village sits on the crossing, road names on the line plane.
    ASSERT_FALSE(cell.name_line.empty());
    auto n = cell.name_line[key.triangle_of(c)];
    ASSERT_GT(n, 0);
    EXPECT_EQ(cell.names[n - 1u].text, "Crossing");
    // The same place one level up carries no ways: only the routing level does.
    auto coarse = build_cell(world, CellKey::containing(c, 13), opt);
    EXPECT_TRUE(coarse.ways.empty());
    EXPECT_FALSE(coarse.line.empty());
}

}  // namespace
}  // namespace worldgen
