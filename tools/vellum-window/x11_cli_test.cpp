// `vellum-window --x11 ...` and the window's own X11 requests, on an Xvfb of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/display.hpp"

namespace {

using namespace std::chrono_literals;
using platform::fixtures::Child;
using platform::fixtures::have_program;
using platform::fixtures::Xvfb;

// A folder first on PATH holding a gsettings of the test's own: the real one answers 8 from
// Debian's schemas even without a desktop session.
class X11Tool : public ::testing::Test {
  protected:
    // The folder is named after the test process's id, so two test binaries running at once do not
    // share a stub; a failing gsettings is written straight away, so each test starts without a
    // value from the installed one.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vellum-window-x11-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        gsettings("exit 1");
    }
    // Removes the folder together with the stub gsettings and any config written into it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Replaces the stub with a shell script that runs `body`; the shell finds a command on PATH
    // only if the file is executable, which is why owner_all is set.
    void gsettings(const std::string& body) {
        const auto path = dir_ / "gsettings";
        std::filesystem::remove(path);
        // The temporary stream is flushed and closed at the end of this statement, before the
        // permissions are changed.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // The tool's output for `--x11 words...` on `display` ("" for none), or its failure.
    std::string x11(const std::string& display, std::vector<std::string> words) {
        // Puts the tool and "--x11" in front, so callers pass only the subcommand and its
        // arguments.
        words.insert(words.begin(), {VELLUM_WINDOW_PATH, "--x11"});
        auto child = Child::spawn(words, env(display));
        if (!child) return "spawn failed";
        // Any non-zero status becomes "status N", so a test checks output and failure with one
        // comparison; a usage error, for instance, reads "status 2".
        const int status = child->wait(60s);
        return status == 0 ? child->output() : "status " + std::to_string(status);
    }
    // PATH puts dir_ first, so the stub gsettings is found before the system one while /usr/bin
    // and /bin still provide everything else; WAYLAND_DISPLAY is emptied so only DISPLAY decides.
    std::map<std::string, std::string> env(const std::string& display) const {
        return {{"DISPLAY", display},
                {"WAYLAND_DISPLAY", ""},
                {"PATH", dir_.string() + ":/usr/bin:/bin"}};
    }
    // Runs a helper such as xprop, xdotool or xrandr with only DISPLAY set; gives -1 when the
    // spawn fails, otherwise the exit status.
    static int run(const std::string& display, const std::vector<std::string>& argv) {
        auto child = Child::spawn(argv, {{"DISPLAY", display}});
        return child ? child->wait(30s) : -1;
    }

    std::filesystem::path dir_;
};

// With no display every well-formed request exits 0 and prints "none", a threshold of 0 or, for
// watch, nothing at all.
TEST_F(X11Tool, WithoutADisplayAllIsNone) {
    EXPECT_EQ(x11("", {"workarea"}), "none\n");
    EXPECT_EQ(x11("", {"pointer"}), "none\n");
    EXPECT_EQ(x11("", {"threshold"}), "threshold 0\n");
    EXPECT_EQ(x11("", {"region", "1", "2", "3", "4"}), "none\n");
    EXPECT_EQ(x11("", {"watch", "0.1"}), "");
    // Each of these is malformed: an empty subcommand, a missing region word, a negative width, a
    // NaN or negative watch time, an extra word, or an unknown word.
    for (const auto& bad : std::vector<std::vector<std::string>>{{},
                                                                 {"region", "1", "2", "3"},
                                                                 {"region", "1", "2", "-3", "4"},
                                                                 {"watch", "nan"},
                                                                 {"watch", "-1"},
                                                                 {"workarea", "x"},
                                                                 {"nothing"}})
        EXPECT_EQ(x11("", bad), "status 2");
}

TEST_F(X11Tool, RequestsUnderXvfb) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    const std::string d = x->display();
    // Before xprop writes the property, the tool finds no work area.
    EXPECT_EQ(x11(d, {"workarea"}), "none\n");
    ASSERT_EQ(run(d, {"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                      "0, 27, 1280, 773"}),
              0);
    EXPECT_EQ(x11(d, {"workarea"}), "workarea 0 27 1280 773\n");
    // An all-zero work area is reported as "none", like a missing one; this run's status is not
    // checked.
    run(d, {"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 0, 0"});
    EXPECT_EQ(x11(d, {"workarea"}), "none\n");

    ASSERT_EQ(run(d, {"xdotool", "mousemove", "100", "200"}), 0);
    EXPECT_EQ(x11(d, {"pointer"}), "pointer 100 200\n");

    // A zero width leaves no rectangle in what the server reads back.
    EXPECT_EQ(x11(d, {"region", "10", "20", "300", "400"}), "input 10 20 300 400\n");
    EXPECT_EQ(x11(d, {"region", "10", "20", "0", "400"}), "input none\n");

    // The stub now prints 8; once xsettingsd owns the selection, its Net/DndDragThreshold of 3 is
    // what the tool reports instead.
    gsettings("printf '8\\n'");
    EXPECT_EQ(x11(d, {"threshold"}), "threshold 8\n");
    std::ofstream(dir_ / "xsettingsd.conf") << "Net/DndDragThreshold 3\n";
    auto manager = Child::spawn({"xsettingsd", "-c", (dir_ / "xsettingsd.conf").string()},
                                {{"DISPLAY", d}}, true);
    ASSERT_TRUE(manager);
    // Waits for xsettingsd's own message that it holds the selection; asking before that could
    // still give the gsettings value.
    ASSERT_TRUE(manager->wait_for_output("Took ownership", 30s)) << manager->output();
    EXPECT_EQ(x11(d, {"threshold"}), "threshold 3\n");
}

TEST_F(X11Tool, WatchReportsAModeSwitch) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    const std::string d = x->display();
    // Adds a 1024x768 mode to Xvfb's output "screen", so there is a second mode to switch to and
    // back from.
    ASSERT_EQ(run(d, {"xrandr", "--newmode", "tarnic", "60", "1024", "1100", "1200", "1300", "768",
                      "770", "780", "800"}),
              0);
    ASSERT_EQ(run(d, {"xrandr", "--addmode", "screen", "tarnic"}), 0);
    auto watch = Child::spawn({VELLUM_WINDOW_PATH, "--x11", "watch", "60"}, env(d));
    ASSERT_TRUE(watch);
    // The watcher may not have asked for notices yet: switch back and forth until one arrives.
    bool seen = false;
    // Up to 30 tries, alternating between the new mode and 1280x800, each waiting 500 ms for a
    // notice.
    for (int i = 0; i < 30 && !seen; ++i) {
        run(d, {"xrandr", "--output", "screen", "--mode", i % 2 == 0 ? "tarnic" : "1280x800"});
        seen = watch->wait_for_output("screen_changed\n", 500ms);
    }
    EXPECT_TRUE(seen) << watch->output();
    // Anything other than screen_changed lines in the output fails here.
    EXPECT_EQ(watch->output().find_first_not_of("screen_changed\n"), std::string::npos);
}

TEST_F(X11Tool, WindowIsMarkedAndTakesInputOnlyOverThePicture) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    const std::string d = x->display();
    auto tool = Child::spawn({VELLUM_WINDOW_PATH, "--events", "--seconds", "60"}, env(d));
    ASSERT_TRUE(tool);
    // The first line is printed only after resumed has set the window's properties and input
    // region, so they can be checked from here on.
    ASSERT_TRUE(tool->wait_for_output("\n", 30s)) << tool->output();

    // --sync waits until a window with exactly this name exists; the first id it prints is used.
    auto search = Child::spawn({"xdotool", "search", "--sync", "--name", "^vellum-window$"},
                               {{"DISPLAY", d}});
    ASSERT_TRUE(search);
    ASSERT_EQ(search->wait(30s), 0);
    const std::string id = search->output().substr(0, search->output().find('\n'));
    auto prop = Child::spawn({"xprop", "-id", id, "_NET_WM_BYPASS_COMPOSITOR"}, {{"DISPLAY", d}});
    ASSERT_TRUE(prop);
    prop->wait(30s);
    // In EWMH, 2 on _NET_WM_BYPASS_COMPOSITOR asks the compositor not to unredirect the window.
    EXPECT_EQ(prop->output(), "_NET_WM_BYPASS_COMPOSITOR(CARDINAL) = 2\n");

    // The picture covers (320, 200)-(960, 600): a click beside it goes through the window.
    run(d, {"xdotool", "mousemove", "5", "5", "click", "1"});
    // The middle of the picture, inside the input region, so this press and release reach the
    // tool.
    run(d, {"xdotool", "mousemove", "640", "399", "click", "1"});
    ASSERT_TRUE(tool->wait_for_output("Button Left 0 Released", 30s)) << tool->output();
    const std::string out = tool->output();
    // Leaving the window reports the pointer where it left; the click there never arrives.
    EXPECT_NE(out.find("PointerMoved 640 399\nButton Left 0 Pressed"), std::string::npos) << out;
    // The first and last press are the same one: the click at (5, 5) was not delivered to the
    // window.
    EXPECT_EQ(out.find("Button Left 0 Pressed"), out.rfind("Button Left 0 Pressed")) << out;
    tool->terminate();
}

}  // namespace
