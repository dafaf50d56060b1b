// vellum-demo as a person would run it: one frame on the fake windowing layer, and the shell on
// an Xvfb of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/png.hpp"
#include "platform/testing/display.hpp"
#include "platform/x11/testing/screen_mode.hpp"

namespace {

using namespace std::chrono_literals;
using platform::fixtures::Child;
using platform::fixtures::Xvfb;
using platform::fixtures::xwd_when;
using platform::fixtures::XwdImage;

// The size of the demo's X window as xwininfo reports it: "W H".
std::string demo_window_size(const Xvfb& x) {
    const std::string info = x.run({"xwininfo", "-name", "Tarnic"}).value_or("");
    const auto field = [&](const std::string& name) {
        const auto at = info.find(name);
        if (at == std::string::npos) return std::string("?");
        const auto start = at + name.size();
        return info.substr(start, info.find('\n', start) - start);
    };
    return field("Width: ") + " " + field("Height: ");
}

std::string run_fake(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv = {VELLUM_DEMO_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = Child::spawn(argv, {}, true);
    if (!child) return "spawn failed";
    *status = child->wait(120s);
    return child->output();
}

TEST(VellumDemo, OneFakeFrameSpansTheMonitorsAndCentresTheWindow) {
    const std::string png = std::string(TARNIC_BINARY_DIR) + "/vellum-demo-test.png";
    int status = -1;
    EXPECT_EQ(run_fake({"--fake", "1920x1080+0+0,2560x1440+1920+0", "--dump", png}, &status),
              "span 0 0 4480 1439 window 1120 360 2240 719\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run_fake({"--fake", "1920x1080+0+0", "--workarea", "0,27,1920,1052", "--dump", png},
                       &status),
              "span 0 0 1920 1079 window 480 290 960 526\n");
    EXPECT_EQ(run_fake({"--fake", "1280x800+0+0", "--dump", png}, &status),
              "span 0 0 1280 799 window 320 200 640 399\n");
    auto image = platform::image::read_png(png);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 1280u);
    // The map, straight alpha: 0x3F7FBF at alpha 0xFE; nothing outside the window.
    const std::uint32_t map = image->argb[399 * 1280 + 640];
    EXPECT_EQ(map >> 24, 0xFEu);
    EXPECT_NEAR(static_cast<int>(map >> 16 & 0xFF), 0x3F, 1);
    EXPECT_NEAR(static_cast<int>(map & 0xFF), 0xBF, 1);
    EXPECT_EQ(image->argb[5 * 1280 + 5], 0u);
    std::remove(png.c_str());
    EXPECT_NE(run_fake({"--fake", "1920x1080"}, &status).find("usage"), std::string::npos);
    EXPECT_EQ(status, 2);
    // A span too large to hold in memory is refused before anything is made.
    EXPECT_EQ(run_fake({"--fake", "4096x4096+0+0,4096x4096+4097+0", "--dump", png}, &status),
              "vellum-demo: the monitors span 8193 x 4096 pixels; at most 8192 a side\n");
    EXPECT_EQ(status, 2);
}

TEST(VellumDemo, WithoutADisplayTheLoopFails) {
    auto child = Child::spawn({VELLUM_DEMO_PATH}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(60s), 1);
    EXPECT_NE(child->output().find("vellum event loop failed: "), std::string::npos)
        << child->output();
}

TEST(VellumDemo, UnderXvfbTheWindowIsCentredWithItsShadow) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    if (!platform::fixtures::have_program("xwd")) GTEST_SKIP() << "xwd is not installed";
    auto demo = Child::spawn({VELLUM_DEMO_PATH, "--log"},
                             {{"DISPLAY", x->display()}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(demo);
    ASSERT_TRUE(demo->wait_for_output("window 320 200 640 399\n", 60s)) << demo->output();
    auto window = xwd_when(x->display(), "Tarnic", [](const XwdImage& i) {
        return i.width == 1280 && i.at(640, 399) == 0xFE3E7EBDu;
    });
    ASSERT_TRUE(window);
    ASSERT_EQ(window->width, 1280u);
    EXPECT_EQ(window->at(640, 399), 0xFE3E7EBDu);
    EXPECT_EQ(window->at(5, 5), 0u);
    EXPECT_GT(window->at(640, 200 + 399 + 3) >> 24, 0u);  // the shadow below the window
    EXPECT_EQ(window->at(640, 200 + 399 + 60), 0u);
    demo->terminate();
}

// weston's headless backend crashes SDL; its X11 backend inside an Xvfb works.
TEST(VellumDemo, UnderWestonTheFrameShowsWithTheBackgroundAroundAndCloses) {
    // The screen is larger than weston's window at its top left, so the pointer can leave it.
    auto x = Xvfb::start("2112x1344x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    auto weston = platform::fixtures::Weston::start(*x, 2, 1024, 640);
    if (!weston) GTEST_SKIP() << "weston is not installed or did not start";
    auto demo =
        Child::spawn({VELLUM_DEMO_PATH, "--log"}, {{"DISPLAY", ""},
                                                   {"WAYLAND_DISPLAY", weston->socket()},
                                                   {"XDG_RUNTIME_DIR", weston->runtime_dir()},
                                                   {"SDL_VIDEODRIVER", "wayland"}});
    ASSERT_TRUE(demo);
    // Pixels: the output is 2048 x 1280, the window half of it in the middle.
    ASSERT_TRUE(demo->wait_for_output("window 512 320 1024 639\n", 60s)) << demo->output();
    const auto map_at = [](const XwdImage& i) { return i.at(1024, 700) & 0xFFFFFF; };
    auto root = xwd_when(x->display(), "root", [&](const XwdImage& i) {
        return i.width >= 2048 && i.height >= 1280 && (map_at(i) & 0xFF) > 0xB0 &&
               (i.at(100, 100) & 0xFFFFFF) == platform::fixtures::Weston::BACKGROUND;
    });
    ASSERT_TRUE(root);
    ASSERT_GE(root->width, 2048u);
    EXPECT_EQ(root->at(100, 100) & 0xFFFFFF, platform::fixtures::Weston::BACKGROUND);
    const std::uint32_t map = map_at(*root);  // beside the pointer
    EXPECT_NEAR(static_cast<int>(map >> 16), 0x3F, 2) << std::hex << map;
    EXPECT_NEAR(static_cast<int>(map & 0xFF), 0xBF, 2) << std::hex << map;

    // A click on the close button through weston's own X window: at a unit of 25 pixels the
    // button's middle lies 986 right of the window's left edge and 25 below its top.
    if (!platform::fixtures::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    // weston's X backend moves its pointer by the differences between X's positions, from where
    // the pointer entered its window. The pointer lay inside the window as it was mapped, and on
    // a loaded machine weston sometimes missed that entry: its pointer then stayed in a corner
    // and the moves below never reached the button. So the pointer leaves the window and enters
    // it again, beside the button, before the move onto it.
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "2100", "1330"}));
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "1480", "360"}));
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "1498", "345"}));
    // weston halves the position into its logical units and back: y may come out as 344.
    ASSERT_TRUE(demo->wait_for_output("event PointerMoved 1498 ", 10s)) << demo->output();
    ASSERT_TRUE(x->run({"xdotool", "click", "1"}));
    EXPECT_EQ(demo->wait(20s), 0) << demo->output();
}

// A person's session: hover, drag the title strip, zoom with Ctrl+"=", resize, close.
TEST(VellumDemo, UnderXvfbAPersonCanHoverDragZoomAndClose) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    if (!platform::fixtures::have_program("xwd") || !platform::fixtures::have_program("xdotool"))
        GTEST_SKIP() << "xwd or xdotool is not installed";
    auto demo = Child::spawn({VELLUM_DEMO_PATH, "--log"},
                             {{"DISPLAY", x->display()}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(demo);
    ASSERT_TRUE(demo->wait_for_output("window 320 200 640 399\n", 60s)) << demo->output();
    const auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return x->run(args).has_value();
    };
    // The window once `shows` holds for it: a frame reaches the screen some time after the log
    // line or event that asked for it.
    const auto dump = [&](const std::function<bool(const XwdImage&)>& shows) {
        return xwd_when(x->display(), "Tarnic",
                        [&](const XwdImage& i) { return i.width == 1280 && shows(i); });
    };
    const auto alpha_at = [](std::uint32_t px, std::uint32_t py, std::uint32_t alpha) {
        return [=](const XwdImage& i) { return i.at(px, py) >> 24 == alpha; };
    };
    auto before = dump(alpha_at(940, 210, 0xFE));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->at(940, 210) >> 24, 0xFEu);  // the close button, not hovered
    ASSERT_TRUE(xdotool({"mousemove", "940", "210"}));
    auto hovered = dump(alpha_at(940, 210, 0xFF));
    ASSERT_TRUE(hovered);
    EXPECT_EQ(hovered->at(940, 210) >> 24, 0xFFu);  // tinted

    ASSERT_TRUE(xdotool({"mousemove", "500", "210", "mousedown", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", "530", "210"}));
    ASSERT_TRUE(xdotool({"mousemove", "560", "210", "mouseup", "1"}));
    EXPECT_TRUE(demo->wait_for_output("window 380 200 640 399\n", 30s)) << demo->output();
    // The frame before the move has the map at (381, 300) too: wait until its left edge has gone.
    auto moved = dump(
        [&](const XwdImage& i) { return alpha_at(381, 300, 0xFE)(i) && alpha_at(330, 300, 0)(i); });
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->at(381, 300), 0xFE3E7EBDu);
    EXPECT_EQ(moved->at(330, 300), 0u);

    ASSERT_TRUE(xdotool({"mousemove", "640", "400", "key", "ctrl+equal"}));
    EXPECT_TRUE(demo->wait_for_output("zoom_map factor=1.032258\n", 30s)) << demo->output();

    // A resize on the right edge whose last move comes with the release: the window ends where
    // the pointer let go.
    ASSERT_TRUE(xdotool({"mousemove", "1019", "400", "mousedown", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", "1059", "400", "mouseup", "1"}));
    EXPECT_TRUE(demo->wait_for_output("window 380 200 680 399\n", 30s)) << demo->output();

    // Resizes released outside the window: each release ends its drag, so a bare move after it
    // leaves the window alone.
    const auto last_window = [&](std::chrono::milliseconds wait) {
        const std::string& out = demo->read_for(wait);
        const std::size_t at = out.rfind("\nwindow ");
        return at == std::string::npos ? std::string{}
                                       : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    };
    const auto settles_at = [&](const std::string& line) {
        for (int i = 0; i < 120; ++i)
            if (last_window(250ms) == line) return true;
        return false;
    };
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(xdotool({"mousemove", "1058", "400", "mousedown", "1", "mousemove", "1098",
                             "400", "mousemove", "1158", "410", "mouseup", "1"}));
        ASSERT_TRUE(settles_at("window 380 200 780 399")) << demo->output();
        ASSERT_TRUE(xdotool({"mousemove", "700", "400"}));
        EXPECT_EQ(last_window(500ms), "window 380 200 780 399") << "round " << round;
        ASSERT_TRUE(xdotool({"mousemove", "1158", "400", "mousedown", "1", "mousemove", "1108",
                             "400", "mousemove", "1058", "400", "mouseup", "1"}));
        ASSERT_TRUE(settles_at("window 380 200 680 399")) << demo->output();
    }
    const std::string& log = demo->output();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    // The last release may still be on its way when the window has settled.
    for (int i = 0; i < 120 && count("Left 0 Pressed") != count("Left 0 Released"); ++i)
        demo->read_for(250ms);
    EXPECT_EQ(count("Left 0 Pressed"), count("Left 0 Released"));

    // The close button of the moved and widened window.
    ASSERT_TRUE(xdotool({"mousemove", "1040", "210"}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_EQ(demo->wait(20s), 0) << demo->output();
}

// A drag released outside the input region leaves the pointer outside; X reports that and the
// way back in as crossings only. The pointer counts as gone, and a click right after it came
// back lands where the pointer is, not where it left.
TEST(VellumDemo, UnderXvfbAClickAfterComingBackLandsWhereThePointerIs) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    if (!platform::fixtures::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    auto demo = Child::spawn({VELLUM_DEMO_PATH, "--log"},
                             {{"DISPLAY", x->display()}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(demo);
    ASSERT_TRUE(demo->wait_for_output("window 320 200 640 399\n", 60s)) << demo->output();
    // The top edge dragged far down: the window shrinks to its least height above the pointer.
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "640", "203", "mousedown", "1"}));
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "640", "790"}));
    ASSERT_TRUE(x->run({"xdotool", "mouseup", "1"}));
    ASSERT_TRUE(demo->wait_for_output("window 320 471 640 128\n", 10s)) << demo->output();
    EXPECT_TRUE(demo->wait_for_output("event Button Left 0 Released\nevent PointerLeft\n", 10s))
        << demo->output();
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "640", "550", "click", "1"}));
    EXPECT_TRUE(
        demo->wait_for_output("event PointerMoved 640 550\nevent Button Left 0 Pressed\n", 10s))
        << demo->output();
    demo->terminate();
}

// The window spans the screen but takes input only over the rectangle the application shows: a
// click beside it reaches the window below.
TEST(VellumDemo, UnderXvfbAClickBesideTheWindowReachesTheWindowBelow) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    if (!platform::fixtures::have_program("xev") || !platform::fixtures::have_program("xdotool"))
        GTEST_SKIP() << "xev or xdotool is not installed";
    // Below the demo, reaching under the whole of the demo's window rectangle.
    auto below = Child::spawn({"xev", "-event", "button", "-geometry", "1200x700+40+40"},
                              {{"DISPLAY", x->display()}});
    ASSERT_TRUE(below);
    ASSERT_TRUE(x->run({"xdotool", "search", "--sync", "--name", "Event Tester"}));
    auto demo = Child::spawn({VELLUM_DEMO_PATH, "--log"},
                             {{"DISPLAY", x->display()}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(demo);
    // The line comes with the first frame, after the input region was sent and flushed: the
    // server has it before any later client's click.
    ASSERT_TRUE(demo->wait_for_output("window 320 200 640 399\n", 60s)) << demo->output();

    // Each window takes its events in order: once a later click has reached it, an earlier one
    // that went astray would already show.
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "100", "100", "click", "1"}));
    EXPECT_TRUE(below->wait_for_output("root:(100,100)", 30s)) << below->output();

    ASSERT_TRUE(x->run({"xdotool", "mousemove", "640", "400", "click", "1"}));
    const std::string on_the_window = "event PointerMoved 640 400\nevent Button Left 0 Pressed\n";
    ASSERT_TRUE(demo->wait_for_output(on_the_window, 30s)) << demo->output();
    EXPECT_EQ(demo->output().find("event Button"),
              demo->output().find(on_the_window) + on_the_window.find("event Button"))
        << "the click beside the window reached the demo: " << demo->output();

    ASSERT_TRUE(x->run({"xdotool", "mousemove", "100", "120", "click", "1"}));
    EXPECT_TRUE(below->wait_for_output("root:(100,120)", 30s)) << below->output();
    EXPECT_EQ(below->output().find("root:(640,400)"), std::string::npos) << below->output();
    demo->terminate();
    below->terminate();
}

// A RandR mode change re-spans the window over the new screen and keeps the visible rectangle
// on it; the way back re-spans again.
TEST(VellumDemo, UnderXvfbAModeChangeReSpansTheWindow) {
    auto x = Xvfb::start("1280x800x24");
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    if (!platform::fixtures::have_program("xwininfo")) GTEST_SKIP() << "xwininfo is not installed";
    auto demo = Child::spawn({VELLUM_DEMO_PATH, "--log"},
                             {{"DISPLAY", x->display()}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(demo);
    ASSERT_TRUE(demo->wait_for_output("window 320 200 640 399\n", 60s)) << demo->output();
    EXPECT_EQ(demo_window_size(*x), "1280 799");
    auto small = platform::x11::testing::ScreenMode::set(x->display(), 800, 600);
    ASSERT_TRUE(small) << "Xvfb refused a mode change";
    // The rectangle is pulled onto the smaller screen.
    EXPECT_TRUE(demo->wait_for_output("window 160 200 640 399\n", 20s)) << demo->output();
    EXPECT_EQ(demo_window_size(*x), "800 599");
    auto large = platform::x11::testing::ScreenMode::set(x->display(), 1280, 800);
    ASSERT_TRUE(large) << "Xvfb refused a mode change";
    for (int i = 0; i < 100 && demo_window_size(*x) != "1280 799"; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(demo_window_size(*x), "1280 799");
    demo->terminate();
}

}  // namespace
