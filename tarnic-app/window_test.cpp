// The program as a person meets it: a window on an X server of the test's own, over a small
// world of made-up cells; taps and keys, the wheel, a layer key and the close button.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "platform/testing/display.hpp"
#include "tarnic-app/testing/screen.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"

namespace {

using namespace std::chrono_literals;
using platform::fixtures::Child;
using platform::fixtures::Xvfb;
using platform::fixtures::XwdImage;
using tarnic_app::testing::keep_png;
using tarnic_app::testing::window_when;
namespace fs = std::filesystem;

// Every cell of levels 0 and 1: enough for a whole globe seen from afar.
void write_fixture_world(const fs::path& dir) {
    fs::create_directories(dir);
    for (std::uint8_t level = 0; level <= 1; ++level) {
        const std::uint64_t per_diamond = std::uint64_t{1} << (2 * level);
        for (std::uint64_t d = 0; d < 10; ++d) {
            for (std::uint64_t path = 0; path < per_diamond; ++path) {
                const tarnic_tiles::CellKey key{d << (2 * level) | path, level};
                auto file =
                    tarnic_tiles::testing::sample_cell(key.id * 7 + level).quantize().encode({});
                ASSERT_TRUE(file.has_value()) << file.error();
                const auto bytes = platform::zstd::compress(*file, 3);
                std::ofstream(dir / key.path(), std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size()));
            }
        }
    }
}

// The mean grey of a block of the screen, [x0, x1) x [y0, y1).
double mean_grey(const XwdImage& i, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                 std::uint32_t y1) {
    double sum = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t xx = x0; xx < x1; ++xx) {
            const std::uint32_t p = i.at(xx, y);
            sum += (p >> 16 & 255) + (p >> 8 & 255) + (p & 255);
        }
    return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

// The first and last columns of the window's middle row (y = 400) that differ from the row's
// first pixel inside the window: the globe's extent when space lies around it.
std::pair<std::uint32_t, std::uint32_t> disc_span(const XwdImage& i) {
    const std::uint32_t space = i.at(330, 400) & 0xFFFFFF;
    std::uint32_t left = 0, right = 0;
    for (std::uint32_t xx = 330; xx < 950; ++xx) {
        if ((i.at(xx, 400) & 0xFFFFFF) == space) continue;
        if (left == 0) left = xx;
        right = xx;
    }
    return {left, right};
}

// The frame of the window's middle, as a sum over a small block: a stable sign of what it shows.
std::uint64_t centre_signature(const XwdImage& i) {
    std::uint64_t s = 0;
    for (std::uint32_t y = 380; y < 420; y += 4)
        for (std::uint32_t x = 620; x < 660; x += 4)
            s = s * 31 + (i.at(x, y) & 0xFFFFFF);
    return s;
}

// The names of the process's threads.
std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.push_back(name);
    }
    return names;
}

TEST(ProgramWindow, OpensAnswersTapsAndKeysZoomsOutAndClosesWithStatusZero) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    if (!platform::fixtures::have_program("xwd") || !platform::fixtures::have_program("xdotool"))
        GTEST_SKIP() << "xwd or xdotool is not installed";
    platform::testing::TempDir tmp;
    write_fixture_world(tmp / "cells");
    std::ofstream(tmp / "not-an-area") << "plain text";
    // The program keeps user files under the working folder: the test's own.
    auto program = Child::spawn(
        {"sh", "-c", "cd \"$1\" && exec \"$0\" cells", TARNIC_PATH, tmp.path().string()},
        {{"DISPLAY", x->display()},
         {"WAYLAND_DISPLAY", ""},
         // Its automatic update check asks a closed port on this machine, nowhere else.
         {"TARNIC_UPDATE_URL", "http://127.0.0.1:9/tarnic"},
         {"XDG_CONFIG_HOME", (tmp / "config").string()},
         {"XDG_DATA_HOME", (tmp / "data").string()},
         {"TARNIC_AREA", (tmp / "not-an-area").string()}},
        true);
    ASSERT_TRUE(program);
    EXPECT_TRUE(program->wait_for_output("cells: cells\n", 60s)) << program->output();
    // The user's files are attached: the area file the environment names is read.
    EXPECT_TRUE(program->wait_for_output("TARNIC_AREA: not an area document\n", 60s))
        << program->output();
    // The label worker runs beside the window's thread.
    const auto has_labels_thread = [&] {
        for (int i = 0; i < 150; ++i) {
            const auto threads = thread_names(program->pid());
            if (std::ranges::find(threads, "labels") != threads.end()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };
    EXPECT_TRUE(has_labels_thread());
    // The window: half the screen in its middle (320, 200, 640 x 399), the map inside it.
    const auto first = window_when(x->display(), [](const XwdImage& i) {
        return i.at(5, 5) == 0 && i.at(640, 400) >> 24 != 0;
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at(5, 5), 0u);
    EXPECT_NE(first->at(640, 400) >> 24, 0u);
    EXPECT_TRUE(fs::is_directory(tmp / "data" / "user" / "areas"));

    const auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return x->run(args).has_value();
    };

    // Each tap and key shows its result by itself: nothing else reaches the window after it
    // until its picture is seen. (A change that asks for no frame would show only once some
    // later event draws one.) Taps are pointed before the picture they are compared with, so the
    // move that may redraw a hovered button comes first.
    struct Step {
        const char* what;
        std::optional<std::pair<int, int>> point;
        std::vector<std::string> input;
        std::function<bool(const XwdImage& before, const XwdImage& after)> shows;
    };
    // The side sheet darkens the window's left part; the map right of it stays as it was.
    const auto sheet = [](const XwdImage& i) { return mean_grey(i, 335, 420, 450, 520); };
    const auto beside = [](const XwdImage& i) { return mean_grey(i, 700, 420, 800, 520); };
    const auto opens = [&](const XwdImage& b, const XwdImage& a) {
        return sheet(a) < 0.5 * sheet(b) && std::abs(beside(a) - beside(b)) < 8;
    };
    const auto closes = [&](const XwdImage& b, const XwdImage& a) {
        return sheet(a) > 2 * sheet(b) + 8;
    };
    // The measure strip over the window's foot, under the map's tapped place.
    const auto foot = [](const XwdImage& i) { return mean_grey(i, 340, 560, 940, 580); };
    // The compass at the top right shows the view's bearing.
    const auto compass = [](const XwdImage& i) {
        std::vector<std::uint32_t> block;
        for (std::uint32_t y = 240; y < 320; ++y)
            for (std::uint32_t xx = 870; xx < 945; ++xx)
                block.push_back(i.at(xx, y));
        return block;
    };
    const auto turns = [&](const XwdImage& b, const XwdImage& a) {
        return compass(a) != compass(b);
    };
    const std::pair<int, int> orb{357, 238};
    const Step steps[] = {
        {"a tap on the orb opens the sheet", orb, {"click", "1"}, opens},
        {"Escape closes it", {}, {"key", "Escape"}, closes},
        {"the orb opens it again", orb, {"click", "1"}, opens},
        {"and closes it", orb, {"click", "1"}, closes},
        {"Q turns the view", {}, {"key", "q"}, turns},
        {"R brings it home", {}, {"key", "r"}, turns},
        {"a tap on the map opens the measure strip",
         std::pair{640, 330},
         {"click", "1"},
         [&](const XwdImage& b, const XwdImage& a) { return foot(a) < 0.6 * foot(b); }},
        {"Escape clears the measure line",
         {},
         {"key", "Escape"},
         [&](const XwdImage& b, const XwdImage& a) { return foot(a) > 1.5 * foot(b) + 8; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.point) {
            ASSERT_TRUE(xdotool({"mousemove", std::to_string(step.point->first),
                                 std::to_string(step.point->second)}));
        }
        // The picture as it rests: the same for two seconds. Two looks in a row were not enough
        // where cells load slowly (a sanitizer build on two busy cores): the map still changed
        // between looks a few hundred milliseconds apart, and the step's picture was compared
        // with one the loading had since replaced.
        std::optional<XwdImage> rest;
        auto since = std::chrono::steady_clock::now();
        for (int i = 0; i < 300; ++i) {
            auto look = window_when(x->display(), [](const XwdImage&) { return true; });
            const auto now = std::chrono::steady_clock::now();
            if (!look || !rest || look->pixels != rest->pixels) {
                rest = std::move(look);
                since = now;
            } else if (now - since >= 2s) {
                break;
            }
        }
        ASSERT_TRUE(rest);
        ASSERT_TRUE(xdotool(step.input));
        const auto after =
            window_when(x->display(), [&](const XwdImage& i) { return step.shows(*rest, i); });
        if (!after) keep_png(*rest, "tarnic-window-step-before.png");
        ASSERT_TRUE(after) << "not shown without further input";
    }
    // Wheel down: the globe shrinks until it lies whole in the window, space around it.
    ASSERT_TRUE(xdotool({"mousemove", "640", "400"}));
    ASSERT_TRUE(xdotool({"click", "--repeat", "60", "--delay", "5", "5"}));
    const auto globe = window_when(x->display(), [&](const XwdImage& i) {
        const auto [left, right] = disc_span(i);
        return right > left && left > 340 && right < 940;
    });
    ASSERT_TRUE(globe);
    keep_png(*globe, "tarnic-window-globe.png");
    const auto [left, right] = disc_span(*globe);
    EXPECT_GT(left, 340u);
    EXPECT_LT(right, 940u);
    EXPECT_NEAR((left + right) / 2.0, 640.0, 3.0);  // the globe in the window's middle
    EXPECT_EQ(globe->at(100, 100), 0u);             // outside the window

    // Imagery on: the globe looks different.
    const std::uint64_t before = centre_signature(*globe);
    ASSERT_TRUE(xdotool({"key", "5"}));
    const auto imagery =
        window_when(x->display(), [&](const XwdImage& i) { return centre_signature(i) != before; });
    ASSERT_TRUE(imagery);
    keep_png(*imagery, "tarnic-window-imagery.png");
    EXPECT_NE(centre_signature(*imagery), before);

    // The close button at the strip's right end.
    ASSERT_TRUE(xdotool({"mousemove", "940", "210"}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_EQ(program->wait(20s), 0) << program->output();
}

}  // namespace
