// The whole generator on the synthetic sources: it writes every cell of the levels asked for, and
// the project's cell reader decodes what it wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/format.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tools/worldgen/classes.hpp"
#include "tools/worldgen/generate.hpp"
#include "tools/worldgen/synthetic_sources.hpp"

namespace worldgen {
namespace {

namespace fs = std::filesystem;
using tarnic_tiles::CellKey;

// Each process gets its own temporary tree, named with its process id, so concurrent runs of the
// tests do not share files. SetUp writes the synthetic sources into it, and TearDown removes the
// whole tree.
struct GenerateTest : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("worldgen_generate_" + std::to_string(::getpid()));
    fs::path sources = root / "sources";
    fs::path out = root / "cells";
    void SetUp() override {
        fs::create_directories(sources);
        testing::write_synthetic_sources(sources.string());
    }
    void TearDown() override { fs::remove_all(root); }

    // Options go through parse_args exactly as on the command line. Two threads make generate take
    // its parallel path, and extra arguments are appended after the defaults.
    Options options(const std::string& levels, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"--sources", sources.string(), "--out",     out.string(),
                                      "--levels",  levels,           "--threads", "2"};
        args.insert(args.end(), more.begin(), more.end());
        auto o = parse_args(args);
        EXPECT_TRUE(o) << o.error();
        return *o;
    }

    // Reads the whole file as raw bytes for the decoders.
    static std::vector<std::uint8_t> read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// Level 0 has one cell per diamond, so exactly 10 files are expected.
TEST_F(GenerateTest, WritesEveryCellAndTheReaderDecodesThem) {
    std::FILE* log = std::tmpfile();
    auto sum = generate(options("0"), log);
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(sum->written, 10u);
    EXPECT_GT(sum->bytes, 0u);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        EXPECT_TRUE(CellKey::from_name(e.path().filename().string())) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 10u);  // no temporary files left behind

    // The expected elevation is taken at the centroid of the triangle the point falls in, which is
    // where the writer samples, rather than at 45° itself.
    auto c = tarnic_coord::Coord::from_lat_lon(45, -60);
    auto key = CellKey::containing(c, 0);
    auto cell = tarnic_tiles::decode_cell(read(out / key.path()));
    ASSERT_TRUE(cell) << cell.error();
    ASSERT_TRUE(cell->dem && cell->land && cell->water && cell->img && cell->geoid);
    auto tri = key.triangle_of(c);
    auto at = key.texel_lat_lon(tri);
    // Within the writer's tolerance of 100 m per degree of latitude.
    EXPECT_NEAR(cell->dem->elev[tri], at.lat * 100.0, 10.0);
    EXPECT_EQ((*cell->geoid)[tri], 1000);
    EXPECT_GT(cell->img->red[tri], 140);
    EXPECT_EQ(cell->water->bytes[tri], 0);

    // A point in the synthetic sea must be fully wet, with a water byte of 255 and the water land
    // class.
    auto sea = tarnic_coord::Coord::from_lat_lon(10, 10);
    auto sea_key = CellKey::containing(sea, 0);
    auto sea_cell = tarnic_tiles::decode_cell(read(out / sea_key.path()));
    ASSERT_TRUE(sea_cell);
    auto stri = sea_key.triangle_of(sea);
    EXPECT_EQ(sea_cell->water->bytes[stri], 255);
    EXPECT_EQ(sea_cell->land->class_[stri], u8(LandClass::water));

    // The names layer of the cell holding the synthetic place must put "Testville" on the place's
    // own triangle.
    auto place = tarnic_coord::Coord::from_lat_lon(testing::PLACE_LAT, testing::PLACE_LON);
    auto place_key = CellKey::containing(place, 0);
    auto names = tarnic_tiles::decode_names(read(out / place_key.path()));
    ASSERT_TRUE(names);
    const auto* city = names->line_at(place_key.triangle_of(place));
    ASSERT_NE(city, nullptr);
    EXPECT_EQ(city->text, "Testville");
    EXPECT_EQ(city->kind, 64);
    std::fclose(log);
}

// A box 0.001° around the projected crossing yields the level-14 cells there. The one holding the
// crossing must carry both ways and at least one join between them.
TEST_F(GenerateTest, RoutingLevelCellsCarryTheirWays) {
    auto lcc = Projection::create(CANADA_LCC);
    ASSERT_TRUE(lcc);
    auto at = lcc->to_lat_lon(testing::CROSSING_X, testing::CROSSING_Y);
    ASSERT_TRUE(at);
    auto o =
        options("14", {"--box", platform::format("{},{},{},{}", at->lat - 0.001, at->lon - 0.001,
                                                 at->lat + 0.001, at->lon + 0.001)});
    std::FILE* log = std::tmpfile();
    auto sum = generate(o, log);
    ASSERT_TRUE(sum) << sum.error();
    auto c = tarnic_coord::Coord::from_lat_lon(at->lat, at->lon);
    auto key = CellKey::containing(c, 14);
    auto route = tarnic_tiles::decode_route(read(out / key.path()));
    ASSERT_TRUE(route);
    ASSERT_EQ(route->ways.size(), 2u);
    EXPECT_EQ(route->ways[1].name, "417");
    EXPECT_FALSE(route->joins.empty());
    EXPECT_TRUE(route->is_join(route->joins.front()));
    std::fclose(log);
}

// The second run finds all 10 files and writes none. With force set, all 10 are written again.
TEST_F(GenerateTest, SecondRunKeepsPresentCellsAndForceRewrites) {
    std::FILE* log = std::tmpfile();
    ASSERT_TRUE(generate(options("0"), log));
    auto again = generate(options("0"), log);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->written, 0u);
    EXPECT_EQ(again->skipped, 10u);
    auto o = options("0");
    o.force = true;
    auto forced = generate(o, log);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->written, 10u);
    std::fclose(log);
}

// Without the relief file, the error must name it. The output folder, created before loading, must
// stay empty.
TEST_F(GenerateTest, MissingSourceIsReportedAndNothingWritten) {
    fs::remove(sources / "etopo5.cdf");
    std::FILE* log = std::tmpfile();
    auto sum = generate(options("0"), log);
    ASSERT_FALSE(sum);
    EXPECT_NE(sum.error().find("etopo5.cdf"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(out));
    std::fclose(log);
}

}  // namespace
}  // namespace worldgen
