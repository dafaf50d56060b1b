// `tarnic-headless app` and `area-file` as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-tiles/area.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"
#include "tools/common/testing/tool_run.hpp"

namespace {

namespace fs = std::filesystem;

// Writes a whole globe of made-up level-0 cells into `cells`.
void write_sample_globe(const fs::path& cells) {
    fs::create_directories(cells);
    for (std::uint64_t d = 0; d < 10; ++d) {
        const tarnic_tiles::CellKey key{d, 0};
        auto file = tarnic_tiles::testing::sample_cell(d).quantize().encode({});
        ASSERT_TRUE(file.has_value()) << file.error();
        const auto bytes = platform::zstd::compress(*file, 3);
        std::ofstream(cells / key.path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
}

// The sample globe of this build of the tests: encoding it takes a good part of a test's time
// under the sanitizers, and each test runs in a process of its own, so the first writes it
// beside the build and the others copy it. The folder is named after this program's time, so a
// rebuilt encoder or sample never meets cells of an earlier build; it appears whole or not at
// all (renamed into place), whichever of the tests running at once gets there first.
fs::path sample_globe() {
    const fs::path build = TARNIC_BINARY_DIR;
    const auto stamp = fs::last_write_time(fs::read_symlink("/proc/self/exe")).time_since_epoch();
    const std::string name =
        "headless-globe-" + std::to_string(static_cast<std::uint64_t>(stamp.count()));
    if (fs::exists(build / name)) return build / name;
    std::string tmpl = (build / "headless-globe-new-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return {};
    write_sample_globe(tmpl);
    std::error_code ec;
    if (::testing::Test::HasFatalFailure()) {
        fs::remove_all(tmpl, ec);
        return {};
    }
    fs::rename(tmpl, build / name, ec);
    if (ec) {
        fs::remove_all(tmpl, ec);  // another test was first
    } else {
        // The globes of earlier builds are of no more use.
        for (const auto& e : fs::directory_iterator(build, ec)) {
            const std::string other = e.path().filename().string();
            if (other.starts_with("headless-globe-") && other != name &&
                other.find_first_not_of("0123456789", 15) == std::string::npos)
                fs::remove_all(e.path(), ec);
        }
    }
    return fs::exists(build / name) ? build / name : fs::path{};
}

class HeadlessApp : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "headless_app_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        const fs::path globe = sample_globe();
        ASSERT_FALSE(globe.empty()) << "no sample globe under " << TARNIC_BINARY_DIR;
        fs::copy(globe, dir_ / "cells", fs::copy_options::recursive);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The app on the globe at zoom 5 in a 640 x 400 window with `script` as its events. Runs
    // whose pictures and layout nothing looks at take a small window: under the sanitizers most
    // of a run is drawing its frames.
    tools_common::testing::Outcome app(const std::string& script, std::vector<std::string> more,
                                       const std::string& size = "640x400") {
        std::ofstream(dir_ / "script") << script;
        std::vector<std::string> args = {"app",     "--cells",  (dir_ / "cells").string(),
                                         "--size",  size,       "--view",
                                         "20,10,5", "--events", (dir_ / "script").string()};
        args.insert(args.end(), more.begin(), more.end());
        return tools_common::testing::run({TARNIC_HEADLESS_PATH, args});
    }

    fs::path dir_;
};

// The level-0 cell under the view with a city on every sixteenth texel of its middle row.
void name_the_middle(const fs::path& cells) {
    const auto key =
        tarnic_tiles::CellKey::containing(tarnic_coord::Coord::from_lat_lon(20, 10), 0);
    auto planes = tarnic_tiles::testing::sample_cell(key.id).quantize();
    tarnic_tiles::names::NameCell names;
    names.names = {{"Zentrum", "", 9, 64}};
    names.line.assign(tarnic_tiles::PLANE_SAMPLES, 0);
    for (std::size_t x = 8; x < 256; x += 16)
        names.line[(128 << 9) | (x << 1)] = 1;
    planes.names = names;
    auto file = planes.encode({});
    ASSERT_TRUE(file.has_value()) << file.error();
    const auto bytes = platform::zstd::compress(*file, 3);
    std::ofstream(cells / key.path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST_F(HeadlessApp, SettledViewsListTheirLabels) {
    name_the_middle(dir_ / "cells");
    const auto on = app("wait 400\n", {"--print", "labels"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.out.find("labels\nZentrum\n"), std::string::npos) << on.out;
    const auto off = app("orb\nrow Labels\nwait 400\n", {"--print", "labels"});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "labels\n");
}

// Place names are drawn into the window: the settled picture with Labels on differs from the one
// with Labels off inside the box of every listed label, and nowhere else.
TEST_F(HeadlessApp, LabelsAreDrawnWhereTheyAreListed) {
    name_the_middle(dir_ / "cells");
    const auto picture = [&](const std::string& name, const std::string& script) {
        const std::string png = (dir_ / name).string();
        const auto r = app(script, {"--out", png, "--print", "label-boxes"});
        EXPECT_EQ(r.status, 0) << r.err;
        auto image = platform::image::read_png(png);
        EXPECT_TRUE(image.has_value());
        return std::pair{r.out, image ? image->argb : std::vector<std::uint32_t>{}};
    };
    // The same clicks but one: the Labels row twice (off, then on again) or once.
    const auto [on_text, on] = picture("on.png", "orb\nrow Labels\nrow Labels\norb\nwait 400\n");
    const auto [off_text, off] = picture("off.png", "orb\nrow Labels\norb\nwait 400\n");
    EXPECT_EQ(off_text, "label-boxes\n");
    struct Box {
        std::int64_t x0, y0, x1, y1;
        std::string text;
    };
    std::vector<Box> boxes;
    std::istringstream lines(on_text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "label-boxes");
    for (Box b; lines >> b.x0 >> b.y0 >> b.x1 >> b.y1 && std::getline(lines, b.text);)
        boxes.push_back(b);
    ASSERT_FALSE(boxes.empty()) << on_text;
    EXPECT_TRUE(std::ranges::any_of(boxes, [](const Box& b) { return b.text == " Zentrum"; }))
        << on_text;
    ASSERT_EQ(on.size(), 640U * 400U);
    ASSERT_EQ(off.size(), on.size());
    std::vector<std::size_t> inside(boxes.size(), 0);
    std::string outside;  // where pixels changed outside every box
    // The status line at the bottom shows the time the last frame took, which differs between
    // any two runs.
    constexpr std::int64_t STATUS_ROWS = 24;
    for (std::int64_t y = 0; y < 400 - STATUS_ROWS; ++y) {
        for (std::int64_t x = 0; x < 640; ++x) {
            const auto i = static_cast<std::size_t>(y * 640 + x);
            if (on[i] == off[i]) continue;
            bool in = false;
            for (std::size_t k = 0; k < boxes.size(); ++k) {
                const Box& b = boxes[k];
                if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) {
                    ++inside[k];
                    in = true;
                }
            }
            if (!in && outside.size() < 200) outside += platform::format(" ({},{})", x, y);
        }
    }
    EXPECT_EQ(outside, "") << on_text;
    // Each label's box holds its letters: a few dozen changed pixels at least.
    for (std::size_t k = 0; k < boxes.size(); ++k)
        EXPECT_GE(inside[k], 30U) << boxes[k].text;
}

TEST_F(HeadlessApp, RunsAScriptAndWritesTheWindow) {
    const auto before = app("", {"--print", "mask"}, "64x64");
    ASSERT_EQ(before.status, 0) << before.err;
    const std::string png = (dir_ / "window.png").string();
    const auto after =
        app("key 1\n"
            "# the title strip, then a tap on the map, then three lines of wheel\n"
            "press left 300 10\n"
            "release left 300 10\n"
            "press left 320 200\n"
            "release left 320 200\n"
            "wheel 5 320 200\n"
            "wait 100\n",
            {"--out", png, "--print", "mask", "--print", "responses", "--print", "camera"});
    ASSERT_EQ(after.status, 0) << after.err;
    const auto word = [](const std::string& out) {
        return std::stoul(out.substr(out.find("mask 0x") + 7), nullptr, 16);
    };
    EXPECT_EQ(word(before.out) ^ word(after.out), 1u) << before.out << after.out;  // Terrain
    EXPECT_NE(after.out.find("responses 0 2 0 0 0 0\n"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("camera 20.000000 10.000000 8.215"), std::string::npos) << after.out;
    auto image = platform::image::read_png(png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->height, 400u);
    EXPECT_EQ(image->argb[0] >> 24, 0u);                   // the rounded corner
    EXPECT_GE(image->argb[200 * 640 + 320] >> 24, 0xFEu);  // the globe
}

// A click on the orb opens the side sheet over the map's left side; a second one closes it.
TEST_F(HeadlessApp, TheOrbOpensTheSheet) {
    const auto pixel = [&](const std::string& script) -> std::uint32_t {
        const std::string png = (dir_ / "orb.png").string();
        const auto r = app(script, {"--out", png});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto image = platform::image::read_png(png);
        if (!image) return 0;
        return image->argb[300 * 640 + 60];
    };
    EXPECT_NE(pixel("orb\n"), pixel("orb\norb\n"));
    EXPECT_EQ(app("orb 1\n", {}).status, 2);
}

TEST_F(HeadlessApp, TheCloseButtonEndsTheScript) {
    const auto r = app("press left 620 10\nkey 1\n", {"--print", "responses"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "responses 4\nclosed\n");
}

TEST_F(HeadlessApp, BadScriptsAndOptionsAreRefused) {
    const auto bad = app("key 1\nfly 3 4\n", {}, "64x64");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("line 2: fly 3 4: unknown event fly"), std::string::npos) << bad.err;
    EXPECT_EQ(app("press middle 3 4\n", {}, "64x64").status, 2);
    EXPECT_EQ(app("", {"--print", "everything"}).status, 2);
    const auto no_folder = tools_common::testing::run(
        {TARNIC_HEADLESS_PATH, {"app", "--cells", (dir_ / "none").string(), "--size", "64x64"}});
    EXPECT_EQ(no_folder.status, 2);
}

// The device vault only with --vault: the view is kept in it and returns at the next start.
TEST_F(HeadlessApp, TheVaultKeepsTheViewForTheNextStart) {
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                          "XDG_DATA_HOME=" + (dir_ / "data").string()};
    const auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {
            "app", "--cells", (dir_ / "cells").string(), "--size", "64x64", "--print", "camera"};
        args.insert(args.end(), more.begin(), more.end());
        return tools_common::testing::run({TARNIC_HEADLESS_PATH, args, env});
    };
    const auto plain = run({"--view", "-33.5,151.25,40"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(fs::exists(dir_ / "config" / "tarnic")) << "no vault unless asked";

    const auto first = run({"--view", "-33.5,151.25,40", "--vault"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("cells: " + (dir_ / "cells").string()), std::string::npos)
        << first.err;
    EXPECT_TRUE(fs::exists(dir_ / "config" / "tarnic" / "device.key"));
    const auto next = run({"--vault"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, first.out);
    EXPECT_EQ(next.out.substr(0, 24), "camera -33.500000 151.25") << next.out;
    EXPECT_NE(run({}).out, first.out) << "without --vault the home view";
}

TEST_F(HeadlessApp, ThePanelsRowsActAsTheKeysDo) {
    const auto by_key = app("key 1\n", {"--print", "mask"}, "64x64");
    const auto by_row = app("orb\nrow Terrain\n", {"--print", "mask", "--print", "pages"});
    ASSERT_EQ(by_row.status, 0) << by_row.err;
    EXPECT_EQ(by_row.out, by_key.out + "open 1\npages Main\n");
    EXPECT_EQ(app("row Terrain\n", {}, "64x64").status, 2);  // the sheet is closed
}

TEST_F(HeadlessApp, AnImportedAreaIsSharedUnderTheWorkingFolder) {
    const std::string area = (dir_ / "a.wqz.zst").string();
    ASSERT_EQ(tools_common::testing::run(
                  {TARNIC_HEADLESS_PATH, {"area-file", "Lake walk", "46.2", "-122.19", "10", area}})
                  .status,
              0);
    std::ofstream(dir_ / "script") << "orb\nrow Areas\npage-row 2\npage-row 2\n";
    // Run in the test's folder: the program keeps user files under its working folder.
    const auto r = tools_common::testing::run(
        {"/bin/sh",
         {"-c",
          "cd \"$1\" && TARNIC_AREA=a.wqz.zst exec \"$0\" app --cells cells --size 800x600 "
          "--view 20,10,5 --events script --print pages",
          TARNIC_HEADLESS_PATH, dir_.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "area imported: Lake walk\narea shared: data/user/share/Lake-walk.wqz.zst\n");
    std::ifstream in(dir_ / "data/user/share/Lake-walk.wqz.zst", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto shared = tarnic_tiles::area::Area::decode(bytes);
    ASSERT_TRUE(shared) << shared.error().text;
    EXPECT_EQ(shared->name, "Lake walk");
    EXPECT_TRUE(fs::exists(dir_ / "data/user/areas/Lake-walk.wqz.zst"));
}

TEST_F(HeadlessApp, AreaFileWritesAnAreaOfOneCell) {
    const std::string out = (dir_ / "a.wqz.zst").string();
    const auto r = tools_common::testing::run(
        {TARNIC_HEADLESS_PATH, {"area-file", "Lake walk", "46.2", "-122.19", "10", out}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto area = tarnic_tiles::area::Area::decode(bytes);
    ASSERT_TRUE(area) << area.error().text;
    EXPECT_EQ(area->name, "Lake walk");
    EXPECT_EQ(area->depth, 10);
    ASSERT_EQ(area->cells.size(), 1u);
    EXPECT_EQ(area->cells[0].key.level, 10);
    EXPECT_EQ(
        tools_common::testing::run({TARNIC_HEADLESS_PATH, {"area-file", "x", "95", "0", "10", out}})
            .status,
        2);
}

}  // namespace
