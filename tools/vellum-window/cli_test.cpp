// vellum-window as a person would run it, on displays of the test's own: an Xvfb, and weston's
// X11 backend inside one for Wayland.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/display.hpp"

namespace {

using namespace std::chrono_literals;
using platform::fixtures::Child;
using platform::fixtures::have_program;
using platform::fixtures::Weston;
using platform::fixtures::Xvfb;

TEST(VellumWindow, WithoutADisplayItFails) {
    auto child = Child::spawn({VELLUM_WINDOW_PATH, "--seconds", "1"},
                              {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(30s), 1);
    EXPECT_NE(child->output().find("vellum-window: no X11 or Wayland display"), std::string::npos)
        << child->output();
}

TEST(VellumWindow, UnderXvfbThePictureHasAlphaAndKeysArrive) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    if (!have_program("xdotool") || !have_program("xwd"))
        GTEST_SKIP() << "xdotool or xwd is not installed";
    auto tool = Child::spawn({VELLUM_WINDOW_PATH, "--events", "--seconds", "30"},
                             {{"DISPLAY", x->display()}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->wait_for_output("\n", 30s)) << tool->output();
    EXPECT_EQ(tool->output().substr(0, tool->output().find('\n')),
              "driver x11 monitors 1 backing 1280x799 scale 1");
    // The first frame: the picture in the middle of the monitor.
    auto window = platform::fixtures::xwd_when(x->display(), "vellum-window", [](const auto& i) {
        return i.width == 1280 && i.at(640, 399) == 0x80402010u;
    });
    ASSERT_TRUE(window);
    EXPECT_EQ(window->depth, 32u);
    ASSERT_EQ(window->width, 1280u);
    EXPECT_EQ(window->at(640, 399), 0x80402010u);  // the middle of the monitor
    EXPECT_EQ(window->at(320, 200), 0x80402010u);  // the picture's first pixel
    EXPECT_EQ(window->at(319, 200), 0u);
    EXPECT_EQ(window->at(5, 5), 0u);

    EXPECT_TRUE(x->run({"xdotool", "key", "ctrl+equal"}));
    EXPECT_TRUE(tool->wait_for_output(
        "Key text=\"=\" key=Character(\"=\") code=46 Pressed repeat=false\n", 10s))
        << tool->output();
    EXPECT_NE(tool->output().find("Modifiers shift=false control=true alt=false super=false"),
              std::string::npos);
    tool->terminate();
}

TEST(VellumWindow, EndsAfterItsSeconds) {
    auto x = Xvfb::start("800x600x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    auto tool = Child::spawn({VELLUM_WINDOW_PATH, "--seconds", "0.5"},
                             {{"DISPLAY", x->display()}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->wait(30s), 0) << tool->output();
    EXPECT_EQ(tool->output(), "driver x11 monitors 1 backing 800x599 scale 1\n");
}

// weston's headless backend crashes SDL; its X11 backend inside an Xvfb works.
TEST(VellumWindow, UnderWestonTheBackingIsScaledAndTheBackgroundShowsAround) {
    auto x = Xvfb::start("2048x1280x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    auto weston = Weston::start(*x, 2, 1024, 640);
    if (!weston) GTEST_SKIP() << "weston is not installed or did not start";
    auto tool = Child::spawn({VELLUM_WINDOW_PATH, "--seconds", "30"},
                             {{"DISPLAY", ""},
                              {"WAYLAND_DISPLAY", weston->socket()},
                              {"XDG_RUNTIME_DIR", weston->runtime_dir()},
                              {"SDL_VIDEODRIVER", "wayland"}});
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->wait_for_output("\n", 30s)) << tool->output();
    EXPECT_EQ(tool->output().substr(0, tool->output().find('\n')),
              "driver wayland monitors 1 backing 2048x1280 scale 2");
    // The compositor shows the first frame some time after the tool printed its line; on a busy
    // machine that can take seconds, so look again until the middle is no longer background.
    auto root = platform::fixtures::xwd_when(x->display(), "root", [](const auto& i) {
        return i.width >= 2048 && (i.at(800, 500) & 0xFFFFFF) != Weston::BACKGROUND &&
               (i.at(100, 100) & 0xFFFFFF) == Weston::BACKGROUND;
    });
    ASSERT_TRUE(root);
    ASSERT_GE(root->width, 2048u);
    // Around the picture the window is transparent: the compositor's background shows. Inside,
    // the picture is blended over that background at half strength (away from the pointer in
    // the middle).
    EXPECT_EQ(root->at(100, 1200) & 0xFFFFFF, Weston::BACKGROUND);
    EXPECT_EQ(root->at(100, 100) & 0xFFFFFF, Weston::BACKGROUND);
    const std::uint32_t mid = root->at(800, 500) & 0xFFFFFF;
    for (int shift : {16, 8, 0}) {
        const int b = static_cast<int>((Weston::BACKGROUND >> shift) & 0xFF);
        const int picture = static_cast<int>((0x402010u >> shift) & 0xFF);
        const int m = static_cast<int>((mid >> shift) & 0xFF);
        EXPECT_NEAR(m, picture + b * 127 / 255, 2) << std::hex << "mid " << mid;
    }
    tool->terminate();
}

}  // namespace
