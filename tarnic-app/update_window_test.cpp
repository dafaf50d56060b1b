// The self-update as a person meets it: a copy of a build of this program in a scratch folder,
// on an X server of the test's own, is offered the next build by a loopback update endpoint; the
// Updates page offers it, a tap installs it, and the program starts again in place as that build.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/core/testing/temp_dir.hpp"
#include "platform/net/testing/loopback_server.hpp"
#include "platform/testing/display.hpp"
#include "tarnic-app/testing/screen.hpp"

namespace {

using namespace std::chrono_literals;
using platform::fixtures::Child;
using platform::fixtures::Xvfb;
using platform::fixtures::XwdImage;
using tarnic_app::testing::keep_png;
using tarnic_app::testing::window_when;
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

// The side sheet over the window's left part: dark where the map around it is not.
bool sheet_shown(const XwdImage& i) {
    const auto dark = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t p = i.at(x, y);
        return (p >> 16 & 255) < 0x20 && (p >> 8 & 255) < 0x20 && (p & 255) < 0x28;
    };
    return dark(380, 500) && dark(440, 420) && !dark(600, 560);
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
        ASSERT_TRUE(window_when(x->display(), window_up));
        ASSERT_TRUE(tap(357, 238));  // the orb opens the sheet, with no other input after it
        ASSERT_TRUE(window_when(x->display(), sheet_shown)) << "the sheet does not show";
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
    // The last column of the release row's second line that shows text: "checking…" and
    // "unavailable" end left of where a build's "a1b2c3d · this build" does.
    const auto release_line_end = [](const XwdImage& i) {
        std::uint32_t end = 0;
        for (std::uint32_t y = 317; y < 330; ++y)
            for (std::uint32_t xx = 325; xx < 470; ++xx) {
                const std::uint32_t p = i.at(xx, y);
                if (((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) / 3 > 60)
                    end = std::max(end, xx);
            }
        return end;
    };
    const auto manifests_asked = [&](std::size_t n) {
        for (int i = 0; i < 300 && count_requests(server, "/manifest-release.wqz") < n; ++i)
            std::this_thread::sleep_for(100ms);
        return count_requests(server, "/manifest-release.wqz") >= n;
    };

    // Opening the Updates page checks the endpoint; the next build is offered.
    ASSERT_NO_FATAL_FAILURE(open_updates_page());
    ASSERT_TRUE(manifests_asked(1)) << running->read_for(0ms);
    const auto offered =
        window_when(x->display(), [&](const XwdImage& i) { return release_title(i) > 160; });
    ASSERT_TRUE(offered) << "the release row is not offered";
    keep_png(*offered, "tarnic-update-offered.png");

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
    // The row names the build it found (its answer is in), dim: nothing to tap. A build equal to
    // this one is never downloaded, by hand or by itself, so the count below is final.
    const auto current = window_when(x->display(), [&](const XwdImage& i) {
        return release_title(i) > 60 && release_title(i) < 160 && release_line_end(i) > 390;
    });
    ASSERT_TRUE(current) << "the installed build is still offered";
    keep_png(*current, "tarnic-update-restarted.png");
    EXPECT_EQ(count_requests(server, "/next.bin"), 1u);
    EXPECT_EQ(running->output(), "cells: cells\n" + starting + "cells: cells\n");

    // The close button ends the restarted program as any other.
    ASSERT_TRUE(tap(936, 216));
    EXPECT_EQ(running->wait(20s), 0) << running->output();
}

}  // namespace
