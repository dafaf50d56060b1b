/*
 * Drives MapCore's point information, elevation, geoid and screen projection through an in-memory
 * store. Most tests build a Cell plane by plane, store it at one level-14 cell, make it resident
 * and tap the view centre through Place, then compare the exact lines; others store cells at
 * further keys or call tap, tap_label, elevation_at, geoid_at or sphere_to_screen directly.
 * put_cell and make_resident must both come before point_info, and the zoom given at construction
 * sets how many pixels a texel spans.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tarnic-engine/detail/globe_screen.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-engine/testing/memory_cells.hpp"

namespace tarnic_engine {
namespace {

using tarnic_coord::Coord;
using tarnic_tiles::Cell;
using tarnic_tiles::CellKey;
using tarnic_tiles::ClassCell;
using tarnic_tiles::names::Named;
using testing::filled;

// A level-14 cell in Ottawa; the view looks at its middle texel so close enough that every
// circle sample and offset point falls inside it.
const CellKey HERE = CellKey::containing(Coord::from_lat_lon(45.42, -75.69), 14);
// Texel (128, 128), triangle 0, in the layout of row shifted by 9 and column by 1.
constexpr std::uint32_t MIDDLE = (128u << 9) | (128u << 1);
// A square view of 400 pixels, whose centre is the pixel describe taps.
constexpr std::uint64_t SIDE = 400;

// Every triangle gets the same class and coverage; the use plane is left empty for use 0, which
// point_info reads as no access bits.
ClassCell uniform_classes(std::uint8_t cls, std::uint8_t cov, std::uint8_t use = 0) {
    ClassCell c;
    c.class_ = filled<std::uint8_t>(cls);
    c.cov = filled<std::uint8_t>(cov);
    if (use != 0) c.use = filled<std::uint8_t>(use);
    return c;
}

// Names: `line` everywhere on the line plane, `point` at texel (140, 128), `area` everywhere.
tarnic_tiles::names::NameCell name_cell(std::optional<Named> line, std::optional<Named> point,
                                        std::optional<Named> area) {
    tarnic_tiles::names::NameCell n;
    n.line = filled<std::uint16_t>(0);
    n.area = filled<std::uint16_t>(0);
    // Indices into names are 1-based, so 0 in a plane means no name.
    const auto add = [&](const Named& named) {
        n.names.push_back(named);
        return static_cast<std::uint16_t>(n.names.size());
    };
    if (line) std::ranges::fill(n.line, add(*line));
    // Texel (140, 128), twelve columns east of the middle.
    if (point) n.line[(128u << 9) | (140u << 1)] = add(*point);
    if (area) std::ranges::fill(n.area, add(*area));
    return n;
}

// Both planes hold one height, so every neighbour agrees and the slope is flat.
tarnic_tiles::DemPlanes flat_dem(float metres) {
    return {filled(metres), filled(metres, tarnic_tiles::APRON_SAMPLES)};
}

// A fresh memory store and a map looking at the middle of HERE.
struct Place {
    std::shared_ptr<residency::MemoryCache> store = std::make_shared<residency::MemoryCache>();
    MapCore map;
    explicit Place(double zoom = 100000)
        : map(store, Camera::looking_at(HERE.texel_lat_lon(MIDDLE).lat,
                                        HERE.texel_lat_lon(MIDDLE).lon, zoom)) {}

    // Replaces the stored cell, makes it resident and describes the screen centre.
    std::vector<std::string> describe(const Cell& cell) {
        testing::put_cell(*store, HERE, cell);
        testing::make_resident(map, {HERE});
        return map.point_info(SIDE / 2.0, SIDE / 2.0, SIDE, SIDE);
    }
};

TEST(PointInfo, DescribesLineUseOwnershipWaterAndElevation) {
    Cell cell;
    cell.dem = flat_dem(1234.5f);
    cell.line = uniform_classes(9, 200, 0x83);
    cell.mvum = uniform_classes(7, 96);
    cell.own = uniform_classes(19, 255);
    cell.water = tarnic_tiles::CovCell{filled<std::uint8_t>(128)};
    // Rank 1,000,000 reaches 40 pixels, enough for the city twelve texels away; 0x83 gives three
    // access words; ownership 19 is index 3 plus wilderness; water at 128 hides the land, and Lake
    // Ada says lake so it stands alone.
    cell.names = name_cell(Named{"Elk Trail", "", 10, 9}, Named{"Ottawa", "", 1000000, 64},
                           Named{"Lake Ada", "", 10, 44});
    Place p;
    EXPECT_EQ(p.describe(cell), (std::vector<std::string>{
                                    "Ottawa · City",
                                    "Elk Trail · Path: foot, bikes, restricted",
                                    "Motor vehicle use: Trail, vehicles 50\" or less",
                                    "National Park Service · Wilderness",
                                    "Lake Ada",
                                    "1235 m  ·  flat",
                                }));
}

TEST(PointInfo, WaterLandAndOwnershipCases) {
    const auto area = [](std::string text) { return Named{std::move(text), "", 1, 44}; };
    struct Case {
        std::optional<Named> area;
        bool water;
        std::optional<ClassCell> own;
        std::vector<std::string> lines;
    };
    // Ownership 16 is index 0, whose word is empty, leaving only the wilderness mark; 30 is index
    // 14, Public land; coverage 127 or class 0 is private.
    const Case cases[] = {
        {area("Lake Ada"), true, std::nullopt, {"Lake Ada"}},
        {area("Ottawa River"), true, std::nullopt, {"Ottawa River"}},
        {std::nullopt, true, std::nullopt, {"Water"}},
        {area("Blue Bay"), true, std::nullopt, {"Blue Bay · Water"}},
        // Land cover under a name; a bare name without water or land.
        {area("Gatineau Park"), false, std::nullopt, {"Gatineau Park · Forest"}},
        {std::nullopt, false, uniform_classes(16, 255), {" · Wilderness", "Forest"}},
        {std::nullopt, false, uniform_classes(30, 200), {"Public land · Wilderness", "Forest"}},
        {std::nullopt, false, uniform_classes(3, 127), {"Private or unlisted land", "Forest"}},
        {std::nullopt, false, uniform_classes(0, 255), {"Private or unlisted land", "Forest"}},
    };
    for (const Case& c : cases) {
        Cell cell;
        // Land under the water is not described; coverage below 128 is no land.
        cell.land = uniform_classes(5, 128);
        if (c.water) cell.water = tarnic_tiles::CovCell{filled<std::uint8_t>(255)};
        if (c.area) cell.names = name_cell(std::nullopt, std::nullopt, c.area);
        cell.own = c.own;
        // A new Place per case keeps earlier cells out of residency.
        Place p;
        EXPECT_EQ(p.describe(cell), c.lines) << c.lines.front();
    }
    // Land one below the threshold leaves only the area name.
    Cell no_land;
    no_land.land = uniform_classes(5, 127);
    no_land.names = name_cell(std::nullopt, std::nullopt, area("Gatineau Park"));
    Place p;
    EXPECT_EQ(p.describe(no_land), std::vector<std::string>{"Gatineau Park"});
}

TEST(PointInfo, LineNeedsCoverageAndUseBitsWithoutWordsAddNoColon) {
    Cell cell;
    // Only bit 6 is set, which has no word, so no colon follows.
    cell.line = uniform_classes(9, 255, 0x40);
    cell.names = name_cell(Named{"Elk Trail", "", 1, 9}, std::nullopt, std::nullopt);
    Place p;
    EXPECT_EQ(p.describe(cell), std::vector<std::string>{"Elk Trail · Path"});

    // Coverage 95 falls below the line threshold of 96; with no elevation plane nothing at all is
    // said.
    cell.line = uniform_classes(9, 95, 0x40);
    Place faint;
    EXPECT_TRUE(faint.describe(cell).empty());
}

TEST(PointInfo, AnUnreadableCopyIsSaidNotShownAsEmpty) {
    Cell cell;
    cell.dem = flat_dem(80);
    cell.land = uniform_classes(5, 255);
    Place p;
    ASSERT_EQ(p.describe(cell), (std::vector<std::string>{"Forest", "80 m  ·  flat"}));
    // The local copy is damaged after it became resident.
    const std::vector<std::uint8_t> junk(64, 0x11);
    // Overwriting the local copy leaves the resident entry, with its elevation, in place.
    ASSERT_TRUE(p.store->put(HERE, junk).has_value());
    const auto lines = p.map.point_info(SIDE / 2.0, SIDE / 2.0, SIDE, SIDE);
    // The failure line takes the place of Forest; the elevation line stays.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Map data here cannot be read: ")) << lines[0];
    EXPECT_EQ(lines[1], "80 m  ·  flat");  // the resident elevation still answers
}

TEST(PointInfo, ElevationWithAMissingNeighbourHasNoSlope) {
    Cell cell;
    cell.dem = flat_dem(1234.5f);
    // No data in the texel columns east of the middle (the east neighbour lies there).
    for (std::size_t y = 0; y < 256; ++y) {
        for (std::size_t x = 129; x < 256; ++x) {
            // Both triangles of each texel from column 129 east are NaN.
            cell.dem->elev[y << 9 | x << 1] = NAN;
            cell.dem->elev[y << 9 | x << 1 | 1] = NAN;
        }
    }
    Place p;
    const auto lines = p.describe(cell);
    ASSERT_FALSE(lines.empty());
    // Whichever neighbour falls into the hole, one is missing.
    EXPECT_EQ(lines.back().substr(0, 6), "1235 m");
    // With a neighbour missing no slope suffix is written, so flat cannot appear.
    EXPECT_EQ(lines.back().find("flat"), std::string::npos) << lines.back();
}

TEST(PointInfo, RimIsOnTheGlobeAndJustOutsideIsNot) {
    // Grass everywhere at level 0: any tap on the globe has something to say.
    Cell cell;
    cell.land = uniform_classes(1, 255);
    Place p(1);
    std::vector<CellKey> keys;
    // Level-0 keys 0 to 9 all get the same grass cell.
    for (std::uint64_t d = 0; d < 10; ++d) {
        keys.push_back({d, 0});
        testing::put_cell(*p.store, keys.back(), cell);
    }
    testing::make_resident(p.map, keys);
    const double r = p.map.camera.scale(), c = SIDE / 2.0;
    // Exactly one radius out is on the rim and still described.
    EXPECT_EQ(p.map.point_info(c + r, c, SIDE, SIDE), std::vector<std::string>{"Grass"});
    EXPECT_EQ(p.map.point_info(c, c - r, SIDE, SIDE), std::vector<std::string>{"Grass"});
    // A thousandth of a pixel beyond is off the disc: no lines, not even elevation.
    EXPECT_TRUE(p.map.point_info(c + r + 0.001, c, SIDE, SIDE).empty());
    EXPECT_TRUE(p.map.point_info(NAN, c, SIDE, SIDE).empty());
    EXPECT_TRUE(p.map.point_info(c, INFINITY, SIDE, SIDE).empty());

    // A tap off the disc measures to the rim in its direction; one without a direction does
    // not measure at all, and neither describes anything.
    p.map.messages = {"old"};
    // Three radii to the right is off the disc, so messages clear, yet the measure lands on the
    // right rim, 90 degrees east of the view centre.
    p.map.tap(c + 3 * r, c, SIDE, SIDE);
    EXPECT_TRUE(p.map.messages.empty());
    ASSERT_TRUE(p.map.measure.has_value());
    EXPECT_NEAR(p.map.measure->lon, HERE.texel_lat_lon(MIDDLE).lon + 90, 0.01);
    p.map.measure.reset();
    // NaN has no direction, so no measure is set.
    p.map.tap(NAN, NAN, SIDE, SIDE);
    EXPECT_FALSE(p.map.measure.has_value());
}

TEST(PointInfo, TapLabelPutsTheLabelFirstAndDropsItsOtherLines) {
    Cell cell;
    cell.line = uniform_classes(9, 255);
    cell.names = name_cell(Named{"Mount Ida", "", 1, 9}, Named{"Mount Idaho", "", 1000000, 68},
                           Named{"Mount Ida", "", 1, 45});
    Place p;
    // The peak's high rank reaches it, and the area name stands alone since there is neither water
    // nor land.
    EXPECT_EQ(p.describe(cell),
              (std::vector<std::string>{"Mount Idaho · Peak", "Mount Ida · Path", "Mount Ida"}));
    const Named label{"Mount Ida", "", 5, 68};
    // The Mount Ida label removes Mount Ida · Path and the bare Mount Ida, keeps Mount Idaho ·
    // Peak, and puts its own line first.
    p.map.tap_label(SIDE / 2.0, SIDE / 2.0, SIDE, SIDE, &label);
    EXPECT_EQ(p.map.messages, (std::vector<std::string>{"Mount Ida · Peak", "Mount Idaho · Peak"}));
    ASSERT_TRUE(p.map.measure.has_value());
    // There is no GPS fix, so the measure does not start from the position.
    EXPECT_FALSE(p.map.measure->from_position);
}

TEST(PointInfo, FarOrLowRankedPointsAreNotNamed) {
    Cell cell;
    cell.land = uniform_classes(1, 255);
    // Rank 0 reaches 14 pixels; the point lies about 18 pixels from the tap.
    cell.names = name_cell(std::nullopt, Named{"Elk Spring", "", 0, 74}, std::nullopt);
    Place p;
    // Only the land line remains; the spring is out of reach.
    EXPECT_EQ(p.describe(cell), std::vector<std::string>{"Grass"});
}

TEST(PointInfo, PointsAtTheSameReachKeepTheFirstFound) {
    // Two peaks of one rank on texels 126 and 130 of row 128, the tap halfway between their
    // pixels: both lie exactly as far from it, and the one met first in the name plane (the
    // lower triangle index) is named, whichever name it carries.
    const std::uint32_t first = (128u << 9) | (126u << 1), second = (128u << 9) | (130u << 1);
    Place p;
    const auto pixel = [&](std::uint32_t tri) {
        const auto ll = HERE.texel_lat_lon(tri);
        return detail::sphere_to_screen(p.map.camera, SIDE, SIDE, ll.lat, ll.lon);
    };
    const auto [ax, ay] = pixel(first);
    const auto [bx, by] = pixel(second);
    const double x = (ax + bx) / 2, y = (ay + by) / 2;
    // An exact tie is required, or the test would check distance instead of order.
    ASSERT_EQ(std::hypot(ax - x, ay - y), std::hypot(bx - x, by - y)) << "not an exact tie";
    ASSERT_GT(std::hypot(ax - x, ay - y), 1.0);

    // Swapping the names shows that texel order, not the name, decides.
    for (const auto& [at_first, at_second] :
         {std::pair{"Mount Ida", "Mount Hood"}, std::pair{"Mount Hood", "Mount Ida"}}) {
        Cell cell;
        cell.land = uniform_classes(1, 255);
        cell.names = name_cell(std::nullopt, std::nullopt, std::nullopt);
        cell.names->names = {Named{at_first, "", 100, 68}, Named{at_second, "", 100, 68}};
        cell.names->line[first] = 1;
        cell.names->line[second] = 2;
        testing::put_cell(*p.store, HERE, cell);
        testing::make_resident(p.map, {HERE});
        EXPECT_EQ(p.map.point_info(x, y, SIDE, SIDE),
                  (std::vector<std::string>{std::string(at_first) + " · Peak", "Grass"}));
    }
}

TEST(ElevationAt, FinestResidentLevelWithData) {
    Place p;
    Cell fine;
    fine.dem = flat_dem(NAN);
    // The fine cell has data only at the middle texel.
    fine.dem->elev[MIDDLE] = 250;
    Cell coarse;
    coarse.dem = flat_dem(-20.5f);
    // Four levels up at two bits per level gives a shift of 8.
    const CellKey parent{HERE.id >> 8, 10};
    testing::put_cell(*p.store, HERE, fine);
    testing::put_cell(*p.store, parent, coarse);
    testing::make_resident(p.map, {HERE, parent});
    const LatLon mid = HERE.texel_lat_lon(MIDDLE), next = HERE.texel_lat_lon(MIDDLE + 2);
    EXPECT_EQ(p.map.elevation_at(mid.lat, mid.lon), 250.0f);
    // The next texel is NaN in the fine cell, so the coarse level answers.
    EXPECT_EQ(p.map.elevation_at(next.lat, next.lon), -20.5f);
    // The mirrored latitude has no resident cell.
    EXPECT_EQ(p.map.elevation_at(-mid.lat, mid.lon), std::nullopt);
    EXPECT_EQ(p.map.elevation_at(NAN, mid.lon), std::nullopt);
}

TEST(Geoid, ReadsTheLevel2PlaneAndKeepsItOnAMiss) {
    Place p;
    const LatLon here = HERE.texel_lat_lon(MIDDLE);
    const CellKey key = CellKey::containing(Coord::from_lat_lon(here.lat, here.lon), 2);
    Cell cell;
    // Hundredths of a metre: -34.12 m everywhere in the cell.
    cell.geoid = filled<std::int16_t>(-3412);
    testing::put_cell(*p.store, key, cell);

    // No GPS fix yet, so no sea level.
    EXPECT_FALSE(p.map.gps_sea_level().has_value());
    p.map.gps = GpsFix{here.lat, here.lon, 5, 100.0f, 2.5f};
    const auto sea = p.map.gps_sea_level();
    ASSERT_TRUE(sea.has_value());
    // 100 - (-34.12) = 134.12.
    EXPECT_FLOAT_EQ(sea->first, 134.12f);
    EXPECT_EQ(sea->second, 2.5f);

    // The mirrored point has no stored level-2 cell; the cache keeps the last good plane.
    EXPECT_EQ(p.map.geoid_at(-here.lat, here.lon), std::nullopt);
    ASSERT_TRUE(p.map.geoid_cache.has_value());
    EXPECT_EQ(p.map.geoid_cache->first, key);
    // Without a height there is nothing to convert.
    p.map.gps->height.reset();
    EXPECT_FALSE(p.map.gps_sea_level().has_value());
}

TEST(GlobeScreen, FarSidePointsLieFourRadiiOut) {
    const Camera cam = Camera::looking_at(0, 0, 1);
    const double r = cam.scale();
    // Longitude 170 is behind the globe and east of centre, so it lands four radii to the right.
    const auto [x, y] = detail::sphere_to_screen(cam, 200, 100, 0, 170);
    EXPECT_NEAR(x, 100 + 4 * r, 1e-6);
    EXPECT_NEAR(y, 50, 1e-6);
    // The antipode has no projected direction and goes straight up.
    const auto [ax, ay] = detail::sphere_to_screen(cam, 200, 100, 0, 180);
    EXPECT_NEAR(ax, 100, 1e-6);
    EXPECT_NEAR(ay, 50 - 4 * r, 1e-6);
}

}  // namespace
}  // namespace tarnic_engine
