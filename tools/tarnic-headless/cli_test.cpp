// Runs the built tarnic-headless as a child process, the way a user does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "platform/image/png.hpp"
#include "platform/net/testing/loopback_server.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"
#include "tools/common/testing/tool_run.hpp"

namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;
using tools_common::testing::Outcome;

class HeadlessCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "headless_cli_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Outcome run(const std::vector<std::string>& args) {
        return tools_common::testing::run({TARNIC_HEADLESS_PATH, args});
    }

    fs::path dir_;
};

TEST_F(HeadlessCli, CellgetReadsThroughEitherStore) {
    const tarnic_tiles::CellKey key{0b0101'11, 2}, missing{3, 1};
    std::ofstream(dir_ / key.path(), std::ios::binary) << std::string(1234, 'x');

    auto from_dir = run({"cellget", "--dir", dir_.string(), key.name()});
    EXPECT_EQ(from_dir.status, 0) << from_dir.err;
    EXPECT_EQ(from_dir.out, "1234 bytes\n");

    auto absent = run({"cellget", "--dir", dir_.string(), missing.path()});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err, "cell " + missing.path() + ": absent\n");
    // A folder that is not there is no folder without that cell.
    const std::string nowhere = (dir_ / "no-such-folder").string();
    auto no_folder = run({"cellget", "--dir", nowhere, key.name()});
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_EQ(no_folder.err, "not a folder: " + nowhere + "\n");

    platform::net::testing::LoopbackServer server;
    server.put(key.path(), std::vector<std::uint8_t>(777, 1));
    auto from_http = run({"cellget", "--base", server.base_url() + "/", key.name()});
    EXPECT_EQ(from_http.status, 0) << from_http.err;
    EXPECT_EQ(from_http.out, "777 bytes\n");

    server.kill();
    auto dead = run({"cellget", "--base", server.base_url(), key.name()});
    EXPECT_EQ(dead.status, 1);
    EXPECT_THAT(dead.err, HasSubstr("cell " + key.path() + ": "));

    EXPECT_EQ(run({"cellget", "--dir", dir_.string(), "no-cell"}).status, 1);
    EXPECT_EQ(run({"cellget", key.name()}).status, 2);
    EXPECT_EQ(run({}).status, 2);
}

TEST_F(HeadlessCli, LoadSettlesWithEachKeyReadOnce) {
    // Real cells on the path from the root to the centre's level-3 cell, all else absent; the
    // level-2 cell is damaged.
    const auto centre = tarnic_coord::Coord::from_lat_lon(46.5, 8.0);
    std::string damaged;
    for (std::uint8_t level = 0; level <= 3; ++level) {
        const auto key = tarnic_tiles::CellKey::containing(centre, level);
        std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
        if (level != 2) {
            auto file = tarnic_tiles::testing::sample_cell(level).quantize().encode({});
            ASSERT_TRUE(file.has_value()) << file.error();
            bytes = platform::zstd::compress(*file, 3);
        } else {
            damaged = key.path();
        }
        std::ofstream(dir_ / key.path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    setenv("TARNIC_TRACE", "1", 1);
    auto r = run({"load", "--cells", dir_.string(), "--lat", "46.5", "--lon", "8", "--depth", "3"});
    unsetenv("TARNIC_TRACE");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("(0 keys loaded more than once)"));
    EXPECT_THAT(r.out, HasSubstr("level  0: 1 cells, 0 absent"));
    EXPECT_THAT(r.out, HasSubstr("elevation "));
    EXPECT_THAT(r.err, HasSubstr("cell " + damaged + " decode failed (5 bytes): "));
    // One trace line per loaded cell; the damaged one fails once per retry (every 3 s).
    const std::string trace = " loaded: dem=true line=true land=true water=true (";
    std::size_t traced = 0;
    for (auto at = r.err.find(trace); at != std::string::npos; at = r.err.find(trace, at + 1))
        ++traced;
    EXPECT_EQ(traced, 3u) << r.err;
    EXPECT_THAT(r.err, HasSubstr(" d0" + trace));

    EXPECT_EQ(run({"load", "--cells", dir_.string(), "--lat", "46.5"}).status, 2);
    EXPECT_EQ(
        run({"load", "--cells", dir_.string(), "--lat", "x", "--lon", "8", "--depth", "3"}).status,
        2);
}

}  // namespace

TEST_F(HeadlessCli, ViewAppliesMovesInOrder) {
    const auto r = run({"view", "--size", "800x600", "--lat", "0", "--lon", "0", "--zoom", "50",
                        "--zoom-about", "2,400,300", "--rotate-deg", "90"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "lat 0.000000 lon 0.000000 zoom 100.000000 bearing 90.000000\n");
    // Zooming out below the window's limit stops at it; anchoring the centre's point right of the
    // centre turns the view so the centre lies further west.
    const auto out = run({"view", "--zoom", "10", "--zoom-about", "0.001,400,300"});
    EXPECT_EQ(out.out, "lat 0.000000 lon 0.000000 zoom 4.921828 bearing 0.000000\n");
    const auto pan = run({"view", "--lat", "10", "--lon", "20", "--anchor", "10,20,500,300"});
    EXPECT_THAT(pan.out, HasSubstr("lat 9.99"));
    EXPECT_THAT(pan.out, HasSubstr("lon 17.96"));
    EXPECT_EQ(run({"view", "--zoom-about", "2,400"}).status, 2);
    EXPECT_EQ(run({"view", "--size", "0x600"}).status, 2);
    EXPECT_EQ(run({"view", "--lat", "100"}).status, 2);
    EXPECT_EQ(run({"view", "--spin", "1"}).status, 2);
}

TEST_F(HeadlessCli, RenderWritesTheFrame) {
    const auto centre = tarnic_coord::Coord::from_lat_lon(46.5, 8.0);
    for (std::uint8_t level = 0; level <= 3; ++level) {
        const auto key = tarnic_tiles::CellKey::containing(centre, level);
        auto file = tarnic_tiles::testing::sample_cell(level).quantize().encode({});
        ASSERT_TRUE(file.has_value()) << file.error();
        std::ofstream(dir_ / key.path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file->data()),
                   static_cast<std::streamsize>(file->size()));
    }
    const std::string out = (dir_ / "frame.png").string();
    const auto r = run({"render", "--cells", dir_.string(), "--size", "96x64", "--lat", "46.5",
                        "--lon", "8", "--zoom", "20", "--theme", "Topo", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("96x64"));
    const auto img = platform::image::read_png(out);
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->width, 96u);
    EXPECT_EQ(img->height, 64u);
    // Resident cells shade the view: not every pixel has the one no-data colour.
    std::set<std::uint32_t> colours(img->argb.begin(), img->argb.end());
    EXPECT_GT(colours.size(), 1u);

    // Without cells every pixel of a view that fills the window has the no-data colour.
    fs::create_directory(dir_ / "empty");
    ASSERT_EQ(run({"render", "--cells", (dir_ / "empty").string(), "--size", "40x30", "--lat", "0",
                   "--lon", "0", "--zoom", "100", "--out", out})
                  .status,
              0);
    const auto blank = platform::image::read_png(out);
    ASSERT_TRUE(blank.has_value());
    EXPECT_EQ(std::set<std::uint32_t>(blank->argb.begin(), blank->argb.end()).size(), 1u);

    // The layer word switches imagery on in place of the theme's layers.
    const std::string imagery = (dir_ / "imagery.png").string();
    ASSERT_EQ(run({"render", "--cells", dir_.string(), "--size", "96x64", "--lat", "46.5", "--lon",
                   "8", "--zoom", "20", "--theme", "Topo", "--layers", "0x21", "--out", imagery})
                  .status,
              0);
    const auto with_imagery = platform::image::read_png(imagery);
    ASSERT_TRUE(with_imagery.has_value());
    EXPECT_NE(with_imagery->argb, img->argb);
    for (const char* bad : {"0x8000", "32768", "0x", "-1", "12a"}) {
        EXPECT_EQ(run({"render", "--cells", dir_.string(), "--size", "40x30", "--lat", "0", "--lon",
                       "0", "--zoom", "5", "--layers", bad, "--out", out})
                      .status,
                  2)
            << bad;
    }

    EXPECT_EQ(run({"render", "--cells", dir_.string(), "--size", "40x30"}).status, 2);
    EXPECT_EQ(run({"render", "--cells", dir_.string(), "--size", "40x30", "--lat", "0", "--lon",
                   "0", "--zoom", "5", "--theme", "Nope", "--out", out})
                  .status,
              2);
}

// Every command that looks at one view reads it alike: a longitude that is no number or lies
// off every turn of the globe is refused, as a latitude or zoom off their ranges is, instead of
// drawing an empty map and reporting success.
TEST_F(HeadlessCli, ViewCommandsRefuseAViewOffTheGlobe) {
    const std::string out = (dir_ / "off.png").string();
    const std::vector<std::vector<std::string>> commands = {{"render", "--out", out},
                                                            {"ink", "--out", out},
                                                            {"tap", "--at", "1,1"},
                                                            {"names"},
                                                            {"labels"}};
    for (const auto& command : commands) {
        for (const char* lon : {"inf", "nan", "-inf", "400"}) {
            std::vector<std::string> args = command;
            for (const std::string& a :
                 {std::string("--cells"), dir_.string(), std::string("--size"),
                  std::string("40x30"), std::string("--lat"), std::string("0"),
                  std::string("--lon"), std::string(lon), std::string("--zoom"), std::string("5")})
                args.push_back(a);
            const auto r = run(args);
            EXPECT_EQ(r.status, 2) << command[0] << " " << lon;
            EXPECT_THAT(r.err, HasSubstr("longitude in -360..360")) << command[0] << " " << lon;
        }
    }
    for (const char* view : {"0,inf,5", "0,nan,5", "0,400,5"}) {
        const auto r = run({"app", "--cells", dir_.string(), "--size", "64x64", "--view", view});
        EXPECT_EQ(r.status, 2) << view;
        EXPECT_THAT(r.err, HasSubstr("bad value for --view")) << view;
    }
    // What each command needs besides the view is named in its error.
    EXPECT_THAT(run({"render", "--cells", dir_.string(), "--size", "40x30", "--lat", "0", "--lon",
                     "0", "--zoom", "5"})
                    .err,
                HasSubstr("--cells, --size, --lat, --lon, --zoom and --out are required"));
}

// A mistyped cell folder is named as such; it never gives an empty map, description, route or
// load with success.
TEST_F(HeadlessCli, CommandsRefuseACellFolderThatIsNotThere) {
    const std::string missing = (dir_ / "no-such-folder").string();
    const std::string out = (dir_ / "missing.png").string();
    const std::vector<std::string> view = {"--cells", missing, "--size", "40x30",  "--lat",
                                           "0",       "--lon", "0",      "--zoom", "5"};
    const std::vector<std::vector<std::string>> commands = {
        {"render", "--out", out},
        {"ink", "--out", out},
        {"tap", "--at", "1,1"},
        {"names"},
        {"labels"},
        {"route", "--cells", missing, "--mode", "foot", "--from", "45.42,-75.69", "--to",
         "45.43,-75.68"},
        {"load", "--cells", missing, "--lat", "0", "--lon", "0", "--depth", "2"},
        {"app", "--cells", missing, "--size", "64x64"}};
    for (auto args : commands) {
        if (args[0] != "route" && args[0] != "load" && args[0] != "app")
            args.insert(args.end(), view.begin(), view.end());
        const auto r = run(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_THAT(r.err, HasSubstr("not a folder: " + missing)) << args[0];
    }
    EXPECT_FALSE(fs::exists(out));
}

// The side panel alone: a tap on the handle opens the sheet, a tap on a row switches it; the
// layout of a 1280 x 800 frame; script lines that do not parse are refused with their number.
TEST_F(HeadlessCli, PanelSwitchesARowAndPrintsItsLayout) {
    const fs::path script = dir_ / "script";
    const auto with_script = [&](const std::string& lines, std::vector<std::string> args) {
        std::ofstream(script) << lines;
        args.insert(args.begin(), {"panel", "--size", "1280x800", "--events", "-"});
        return tools_common::testing::run({TARNIC_HEADLESS_PATH, args, {}, script.string()});
    };
    const auto fresh = run({"panel", "--size", "1280x800", "--print", "mask", "--print", "layout"});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.out,
              "mask 111100100111101\nunit 20.5128\nsheet 266.667\nlist 69.744 471.795\n"
              "max_scroll 819.692\n");

    const auto switched = with_script("handle\nrow Terrain\n", {"--print", "mask"});
    ASSERT_EQ(switched.status, 0) << switched.err;
    EXPECT_EQ(switched.out, "mask 011100100111101\n");

    // The last row lies below the band: the list is dragged first, and that drag switches
    // nothing. A tap where a main row lay once the Updates page covers the list switches nothing
    // either (what it meets on that page depends on the layout, so its pages are not asked).
    const auto updates =
        with_script("handle\nrow Updates  \u203a\n",
                    {"--print", "pages", "--print", "requests", "--print", "mask"});
    ASSERT_EQ(updates.status, 0) << updates.err;
    EXPECT_EQ(updates.out, "open 1\npages Main Updates\nupdate Check 0 0\nmask 111100100111101\n");
    const auto hidden =
        with_script("handle\nrow Updates  \u203a\nrow NavigateByCar\n", {"--print", "mask"});
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(hidden.out, "mask 111100100111101\n");

    const auto bad = with_script("handle\nmove 1\n", {"--print", "mask"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("line 2: move 1: move X Y"));
}

// The panel over a plain frame: the opened sheet's colour over white, the frame beside it; a tap
// on a row of a page's list as painted.
TEST_F(HeadlessCli, PanelPaintsOverAPlainFrame) {
    const fs::path script = dir_ / "script", png = dir_ / "p.png";
    // The theme row lies at y = 95 in a 1280 x 800 frame.
    std::ofstream(script) << "handle\npress left 40 95\nrelease left 40 95\npage-row 0\n";
    const auto painted =
        tools_common::testing::run({TARNIC_HEADLESS_PATH,
                                    {"panel", "--size", "1280x800", "--events", "-", "--print",
                                     "pages", "--out", png.string()},
                                    {},
                                    script.string()});
    ASSERT_EQ(painted.status, 0) << painted.err;
    const auto image = platform::image::read_png(png.string());
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 1280u);
    EXPECT_EQ(image->argb[300 * 1280 + 5] & 0xFFFFFF, 0x212121u);
    EXPECT_EQ(image->argb[300 * 1280 + 300] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(painted.out, "open 1\npages Main\n");  // Themes opened, then left by its header

    EXPECT_EQ(run({"panel", "--size", "10x10", "--over", "white"}).status, 2);
}

// Cells of levels 0 to 3 around (46.5, 8), each with a road across its middle row and a city at
// its centre.
void write_named_cells(const fs::path& dir) {
    const auto centre = tarnic_coord::Coord::from_lat_lon(46.5, 8.0);
    for (std::uint8_t level = 0; level <= 3; ++level) {
        const auto key = tarnic_tiles::CellKey::containing(centre, level);
        auto planes = tarnic_tiles::testing::sample_cell(level).quantize();
        tarnic_tiles::names::NameCell names;
        names.names = {{"Alpstrasse", "A2", 3, 3}, {"Bern", "", 9, 64}};
        names.line.assign(tarnic_tiles::PLANE_SAMPLES, 0);
        // The road across the middle texel row, the place at the centre.
        for (std::size_t x = 0; x < 256; ++x)
            names.line[(128 << 9) | (x << 1)] = 1;
        names.line[(128 << 9) | (128 << 1) | 1] = 2;
        planes.names = names;
        auto file = planes.encode({});
        ASSERT_TRUE(file.has_value()) << file.error();
        std::ofstream(dir / key.path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file->data()),
                   static_cast<std::streamsize>(file->size()));
    }
}

TEST_F(HeadlessCli, NamesListsThePlacesInView) {
    write_named_cells(dir_);
    const auto r = run({"names", "--cells", dir_.string(), "--size", "640x480", "--lat", "46.5",
                        "--lon", "8", "--zoom", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every level's cell is read for some part of the view, each with its own triangle of the
    // city: listed once.
    EXPECT_THAT(r.out, ::testing::StartsWith("lines=1 areas=0 points=1 texel="));
    EXPECT_THAT(r.out, ::testing::MatchesRegex(".*\npoint\tcity\t[0-9.]+\t[0-9.]+\tBern\n.*"));
    EXPECT_THAT(r.out, HasSubstr("\nline\tprimary\t"));
    EXPECT_THAT(r.out, HasSubstr("\tA2\tAlpstrasse\n"));

    EXPECT_EQ(run({"names", "--cells", dir_.string(), "--size", "40x30", "--lat", "0"}).status, 2);
    EXPECT_EQ(run({"names", "--cells", dir_.string(), "--size", "40x30", "--lat", "0", "--lon", "0",
                   "--zoom", "5", "--out", "x"})
                  .status,
              2);
}

TEST_F(HeadlessCli, LabelsLayOutTheViewsPlaces) {
    write_named_cells(dir_);
    const std::string atlas = (dir_ / "atlas.png").string();
    const std::string map = (dir_ / "map.png").string();
    const auto r =
        run({"labels", "--cells", dir_.string(), "--size", "640x480", "--lat", "46.5", "--lon", "8",
             "--zoom", "20", "--unit", "20", "--atlas", atlas, "--out", map});
    ASSERT_EQ(r.status, 0) << r.err;
    // One city label (the first of the four places wins the spot), at size 1.25 x 20.
    EXPECT_THAT(r.out,
                ::testing::MatchesRegex("(.*\n)?city\t[0-9.]+\t[0-9.]+\t25.0\t0.0\tBern\n.*"));
    // The road's label follows it, upright, and shows its ref beside its name.
    EXPECT_THAT(r.out, HasSubstr("\tAlpstrasse (A2)\n"));
    EXPECT_THAT(r.out, HasSubstr("\nprimary\t"));
    const auto image = platform::image::read_png(atlas);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 2 * image->height);
    // The map with its labels: the same view without them differs.
    const auto labelled = platform::image::read_png(map);
    ASSERT_TRUE(labelled.has_value()) << labelled.error();
    EXPECT_EQ(labelled->width, 640U);
    ASSERT_EQ(run({"render", "--cells", dir_.string(), "--size", "640x480", "--lat", "46.5",
                   "--lon", "8", "--zoom", "20", "--out", map})
                  .status,
              0);
    const auto bare = platform::image::read_png(map);
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_NE(labelled->argb, bare->argb);
    EXPECT_EQ(run({"labels", "--cells", dir_.string(), "--size", "40x30", "--lat", "0", "--lon",
                   "0", "--zoom", "5", "--unit", "0"})
                  .status,
              2);
}

namespace {

// A level-14 cell in Ottawa: forest under a lake named Dows Lake at 70 m, with a street along
// texel row 128 from column 20 to 230; its ancestors hold grass only, so the cell is looked for.
struct StreetCell {
    tarnic_tiles::CellKey key =
        tarnic_tiles::CellKey::containing(tarnic_coord::Coord::from_lat_lon(45.42, -75.69), 14);
    tarnic_coord::LatLon at(std::uint32_t column) const {
        return key.texel_lat_lon((128u << 9) | (column << 1));
    }

    void write(const fs::path& dir) const {
        constexpr std::size_t N = tarnic_tiles::PLANE_SAMPLES;
        tarnic_tiles::ClassCell grass{
            std::vector<std::uint8_t>(N, 1), std::vector<std::uint8_t>(N, 255), {}, {}};
        tarnic_tiles::Cell cell;
        cell.land = grass;
        cell.land->class_.assign(N, 5);
        cell.water = tarnic_tiles::CovCell{std::vector<std::uint8_t>(N, 255)};
        cell.dem = tarnic_tiles::DemPlanes{std::vector<float>(N, 70.0f),
                                           std::vector<float>(tarnic_tiles::APRON_SAMPLES, 70.0f)};
        cell.names = tarnic_tiles::names::NameCell{{{"Dows Lake", "", 10, 44}},
                                                   std::vector<std::uint16_t>(N, 0),
                                                   std::vector<std::uint16_t>(N, 1)};
        tarnic_tiles::route::RouteCell route;
        route.ways = {{7, 5, 0b1'0011, 0, 0, 0, "Bank Street"}};
        route.way_plane.assign(N, 0);
        for (std::uint32_t x = 20; x <= 230; ++x) {
            route.way_plane[(128u << 9) | (x << 1)] = 1;
            route.way_plane[(128u << 9) | (x << 1) | 1] = 1;
        }
        cell.route = route;
        put(dir, key, cell);
        tarnic_tiles::Cell ancestor;
        ancestor.land = grass;
        for (std::uint8_t level = 0; level < 14; ++level)
            put(dir, {key.id >> (2 * (14 - level)), level}, ancestor);
    }

    static void put(const fs::path& dir, const tarnic_tiles::CellKey& k,
                    const tarnic_tiles::Cell& c) {
        auto file = c.quantize().encode({});
        ASSERT_TRUE(file.has_value()) << file.error();
        std::ofstream(dir / k.path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file->data()),
                   static_cast<std::streamsize>(file->size()));
    }
};

std::string lat_lon(const tarnic_coord::LatLon& p) {
    return std::to_string(p.lat) + "," + std::to_string(p.lon);
}

}  // namespace

TEST_F(HeadlessCli, TapDescribesThePlaceAndMeasures) {
    const StreetCell s;
    s.write(dir_);
    const auto mid = s.at(128);
    const std::vector<std::string> view = {
        "--cells", dir_.string(),           "--size", "400x400", "--lat", std::to_string(mid.lat),
        "--lon",   std::to_string(mid.lon), "--zoom", "100000"};
    auto args = view;
    args.insert(args.begin(), "tap");
    for (const char* extra : {"--at", "200,200", "--samples", "3"})
        args.emplace_back(extra);
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Dows Lake\n70 m  ·  flat\nmeasure distance=0.0 bearing=0.0\n"
              "profile=70,70,70\ngeoid=none\n");

    // The position mark over the map, in its colour at the fix.
    auto render = view;
    render.insert(render.begin(), "render");
    const std::string out = (dir_ / "gps.png").string();
    for (const std::string& extra :
         {std::string("--gps"), lat_lon(mid) + ",0", std::string("--measure"), lat_lon(s.at(200)),
          std::string("--out"), out})
        render.push_back(extra);
    ASSERT_EQ(run(render).status, 0);
    const auto img = platform::image::read_png(out);
    ASSERT_TRUE(img.has_value()) << img.error();
    // Its cross and circle; the measure line starts at the same place and covers part of it.
    EXPECT_GT(std::ranges::count(img->argb, 0xFF409CFFu), 40);
    EXPECT_NE(std::ranges::find(img->argb, 0xFFFFC440u), img->argb.end());  // the measure line

    args.back() = "x";
    EXPECT_EQ(run(args).status, 2);
    EXPECT_EQ(run({"tap", "--cells", dir_.string(), "--size", "10x10"}).status, 2);
    EXPECT_EQ(run({"render", "--cells", dir_.string(), "--size", "10x10", "--lat", "0", "--lon",
                   "0", "--zoom", "5", "--gps", "1,2", "--out", out})
                  .status,
              2);
}

// The window's tap on a street with a travel row lit: the script's end waits for the search, so
// the route's summary is what the strip shows, not the line of a search still running.
TEST_F(HeadlessCli, AppShowsTheRouteOfATap) {
    const StreetCell s;
    s.write(dir_);
    const auto mid = s.at(128);
    const std::string script = (dir_ / "route.txt").string();
    std::ofstream(script) << "orb\nrow Navigate on foot\nkey Escape\n"
                             "press left 200 200\nrelease left 200 200\n";
    const auto r = run({"app", "--cells", dir_.string(), "--size", "400x400", "--view",
                        lat_lon(mid) + ",100000", "--events", script, "--print", "messages"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("messages\nFoot · 0.0 km · ")) << r.out;
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("Finding a route")));
}

TEST_F(HeadlessCli, RouteRunsOneSearch) {
    const StreetCell s;
    s.write(dir_);
    const auto r = run({"route", "--cells", dir_.string(), "--mode", "foot", "--from",
                        lat_lon(s.at(30)), "--to", lat_lon(s.at(220)), "--points"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Foot · 0.3 km · "));
    // The summary, then a point per line: the ends and every triangle of the path.
    EXPECT_GT(std::ranges::count(r.out, '\n'), 190);

    const auto far = run({"route", "--cells", dir_.string(), "--mode", "car", "--from",
                          "45.42,-75.69", "--to", "-33.87,151.21"});
    EXPECT_EQ(far.status, 1);
    EXPECT_EQ(far.out,
              "No route: the ends are in different diamonds of the map; routes cross no "
              "diamond yet\n");
    EXPECT_EQ(
        run({"route", "--cells", dir_.string(), "--mode", "plane", "--from", "1,2", "--to", "3,4"})
            .status,
        2);
    EXPECT_EQ(run({"route", "--cells", dir_.string(), "--mode", "car", "--from", "1"}).status, 2);
}

TEST_F(HeadlessCli, OrbPaintsTheSunlitGlobe) {
    const std::string out = (dir_ / "orb.png").string();
    const auto r = run({"orb", "--size", "32", "--lat", "45", "--lon", "-75", "--time",
                        "1781870400", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto img = platform::image::read_png(out);
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->argb[0] >> 24, 0u);                // off the disc: transparent
    EXPECT_EQ(img->argb[16 * 32 + 16] >> 24, 0xFFu);  // on it: opaque
    EXPECT_EQ(
        run({"orb", "--size", "0", "--lat", "45", "--lon", "-75", "--time", "0", "--out", out})
            .status,
        2);
    EXPECT_EQ(run({"orb", "--size", "8", "--lat", "45", "--out", out}).status, 2);
}
