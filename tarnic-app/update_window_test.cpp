// The self-update as a person meets it: a copy of a build of this program in a scratch folder,
// on an X server of the test's own, is offered the next build by a loopback update endpoint; the
// Updates page offers it, a tap installs it, and the program starts again in place as that build.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/core/testing/temp_dir.hpp"
#include "platform/image/png.hpp"
#include "platform/net/testing/loopback_server.hpp"
#include "platform/testing/display.hpp"

namespace {

using namespace std::chrono_literals;
using platform::fixtures::Child;
using platform::fixtures::Xvfb;
using platform::fixtures::XwdImage;
namespace fs = std::filesystem;

// Read whole through the stream buffer: the program files compared here are large, and taken a
// character at a time they cost the test more than the update it checks.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// Runs the publisher's tool to its end; its standard output.
std::optional<std::string> publisher(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TARNIC_RELEASE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto c = Child::spawn(argv);
    if (!c || c->wait(120s) != 0) return std::nullopt;
    return c->output();
}

// The program's window (spanning the screen) once `ok` holds for it; none when it does not within
// about 30 s.
std::optional<XwdImage> screen_once(const Xvfb& x, const std::function<bool(const XwdImage&)>& ok) {
    for (int i = 0; i < 150; ++i) {
        auto image = platform::fixtures::xwd(x.display(), "Tarnic");
        if (image && image->width == 1280 && ok(*image)) return image;
        std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
}

void keep_screen(const XwdImage& image, const std::string& name) {
    std::vector<std::uint32_t> rgb(image.pixels.size());
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = image.pixels[i] & 0xFFFFFF;
    const std::string path = std::string(TARNIC_BINARY_DIR) + "/" + name;
    EXPECT_TRUE(platform::image::write_png(path, image.width, image.height, rgb,
                                           platform::image::Layout::Xrgb));
}

std::string exe_of(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

std::string cmdline_of(pid_t pid) {
    return file_text("/proc/" + std::to_string(pid) + "/cmdline");
}

std::size_t count_requests(const platform::net::testing::LoopbackServer& server,
                           std::string_view path) {
    std::size_t n = 0;
    for (const auto& line : server.requests())
        n += line.starts_with(path);
    return n;
}

TEST(ProgramUpdate, TheUpdatesPageInstallsTheNextBuildAndRestartsInPlace) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    if (!platform::fixtures::have_program("xwd") || !platform::fixtures::have_program("xdotool"))
        GTEST_SKIP() << "xwd or xdotool is not installed";
    platform::testing::TempDir tmp;
    fs::create_directories(tmp / "bin");
    fs::create_directories(tmp / "cells");
    const fs::path program = tmp / "bin" / "tarnic";
    fs::copy_file(TARNIC_TEST_PATH, program);

    // The endpoint: the next build signed with the test builds' key, and a release manifest
    // offering it.
    platform::net::testing::LoopbackServer server;
    const fs::path build = server.dir() / "next.bin";
    ASSERT_TRUE(publisher({"sign-build", TARNIC_TEST_KEY, TARNIC_NEXT_PATH, build.string()}));
    ASSERT_TRUE(publisher({"manifest", TARNIC_TEST_KEY, "--channel", "release", "--build",
                           std::to_string(TARNIC_NEXT_BUILD), "--name", "2.7+a1b2c3d", "--url",
                           server.base_url() + "/next.bin", "--file", build.string(),
                           (server.dir() / "manifest-release.wqz").string()}));

    auto running = Child::spawn(
        {"sh", "-c", "cd \"$1\" && exec ./bin/tarnic cells", "sh", tmp.path().string()},
        {{"DISPLAY", x->display()},
         {"WAYLAND_DISPLAY", ""},
         {"TARNIC_UPDATE_URL", server.base_url()},
         {"XDG_CONFIG_HOME", (tmp / "config").string()},
         {"XDG_DATA_HOME", (tmp / "data").string()}},
        true);
    ASSERT_TRUE(running);
    const pid_t pid = running->pid();
    ASSERT_TRUE(running->wait_for_output("cells: cells\n", 60s)) << running->output();
    const auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return x->run(args).has_value();
    };
    const auto tap = [&](int px, int py) {
        return xdotool({"mousemove", std::to_string(px), std::to_string(py)}) &&
               xdotool({"click", "1"});
    };
    const auto window_up = [](const XwdImage& i) {
        return i.at(5, 5) == 0 && i.at(640, 400) >> 24 != 0;
    };
    // The window, half the screen in its middle: the orb at its top left, the side sheet's list
    // beside it down to y = 436, the Updates page's rows below its title.
    const auto open_updates_page = [&] {
        ASSERT_TRUE(screen_once(*x, window_up));
        ASSERT_TRUE(tap(357, 238));  // the orb opens the sheet
        std::this_thread::sleep_for(1s);
        // Dragged up until the list ends: Updates is its last row.
        for (int drag = 0; drag < 10; ++drag) {
            ASSERT_TRUE(xdotool({"mousemove", "390", "420", "mousedown", "1"}));
            for (int y = 410; y >= 290; y -= 20)
                ASSERT_TRUE(xdotool({"mousemove", "390", std::to_string(y)}));
            ASSERT_TRUE(xdotool({"mouseup", "1"}));
        }
        ASSERT_TRUE(tap(368, 418));
    };
    // The brightest grey of the release row's title: its title style when it can be tapped, dim
    // when it cannot.
    const auto release_title = [](const XwdImage& i) {
        std::uint32_t most = 0;
        for (std::uint32_t y = 303; y < 317; ++y)
            for (std::uint32_t xx = 329; xx < 420; ++xx) {
                const std::uint32_t p = i.at(xx, y);
                most = std::max(most, ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) / 3);
            }
        return most;
    };
    const auto manifests_asked = [&](std::size_t n) {
        for (int i = 0; i < 300 && count_requests(server, "/manifest-release.wqz") < n; ++i)
            std::this_thread::sleep_for(100ms);
        return count_requests(server, "/manifest-release.wqz") >= n;
    };

    // Opening the Updates page checks the endpoint; the next build is offered.
    ASSERT_NO_FATAL_FAILURE(open_updates_page());
    ASSERT_TRUE(manifests_asked(1)) << running->read_for(0ms);
    std::this_thread::sleep_for(1s);
    const auto offered = screen_once(*x, [&](const XwdImage& i) { return release_title(i) > 160; });
    ASSERT_TRUE(offered) << "the release row is not offered";
    keep_screen(*offered, "tarnic-update-offered.png");

    // A tap on it downloads, installs over the program and starts it in the same process, with
    // the same arguments.
    ASSERT_TRUE(tap(364, 312));
    const std::string starting = "update: starting " + program.string() + "\n";
    ASSERT_TRUE(running->wait_for_output(starting, 120s)) << running->output();
    ASSERT_TRUE(running->wait_for_output(starting + "cells: cells\n", 60s)) << running->output();
    EXPECT_EQ(exe_of(pid), program.string());
    EXPECT_EQ(cmdline_of(pid), program.string() + std::string("\0cells\0", 7));
    EXPECT_TRUE(file_text(program) == file_text(build)) << "the program is not the signed build";
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(count_requests(server, "/next.bin"), 1u);

    // The new image is that build: the release it offered is now this build, not fetched again.
    ASSERT_NO_FATAL_FAILURE(open_updates_page());
    ASSERT_TRUE(manifests_asked(2)) << running->read_for(0ms);
    std::this_thread::sleep_for(1500ms);
    const auto current = screen_once(
        *x, [&](const XwdImage& i) { return release_title(i) > 60 && release_title(i) < 160; });
    ASSERT_TRUE(current) << "the installed build is still offered";
    keep_screen(*current, "tarnic-update-restarted.png");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(count_requests(server, "/next.bin"), 1u);
    EXPECT_EQ(running->output(), "cells: cells\n" + starting + "cells: cells\n");

    // The close button ends the restarted program as any other.
    ASSERT_TRUE(tap(936, 216));
    EXPECT_EQ(running->wait(20s), 0) << running->output();
}

}  // namespace
