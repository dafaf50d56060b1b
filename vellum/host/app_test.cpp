// The host shell on the fake windowing layer: the window model, frames and presents.
#include "vellum/host/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/core/process.hpp"
#include "platform/window/fake.hpp"
#include "vellum/text.hpp"

namespace vellum::host::app {
namespace {

namespace pw = platform::window;

struct TestApp final : VellumApp {
    std::uint16_t ids = 1;
    chrome_widget::DefaultChrome chrome_ = chrome_widget::DefaultChrome::make(
        Viewport::make(1, 1), "test", std::nullopt, std::nullopt, ids);
    int renders = 0, resizes = 0;
    std::vector<std::tuple<double, float, float>> zooms;
    std::uint32_t colour = 0xFF00FF00;  // stored encoding: opaque, channels inverted

    bool tick(AppContext&) override { return false; }
    void render(std::span<std::uint32_t> frame, AppContext&) override {
        ++renders;
        std::fill(frame.begin(), frame.end(), colour);
    }
    std::vector<std::uint32_t> overlay_deltas() override {
        return std::vector<std::uint32_t>(5, 0);
    }
    Response on_event(const event::Event&, AppContext&) override { return Response::handled(); }
    std::uint32_t cursor_for(AppContext&, float, float) override { return 0; }
    void on_resize(std::uint32_t, std::uint32_t, AppContext& ctx) override {
        ++resizes;
        chrome_.resize(ctx.viewport);
    }
    chrome_widget::DefaultChrome& chrome() override { return chrome_; }
    void zoom_map(std::uint32_t, std::uint32_t, double f, float ax, float ay,
                  AppContext&) override {
        zooms.emplace_back(f, ax, ay);
    }
    void activate(HitId, AppContext&) override {}
    // Printed when the shell is about to end the process, with whether the window still shows.
    std::string last_words;
    std::shared_ptr<platform::window::FakeWindowState> window;
    void before_exit() override {
        std::printf("%s%s", last_words.c_str(),
                    !window ? "" : (window->visible ? ", window shown" : ", window gone"));
    }
};

struct FakeDesktop final : Desktop {
    std::optional<WindowRect> area;
    std::vector<WindowRect> regions;
    std::optional<WindowRect> work_area() override { return area; }
    void set_input_region(pw::Window&, const WindowRect& r) override { regions.push_back(r); }
    void watch_screen_changes() override {}
    void set_never_bypass_compositor(pw::Window&) override {}
    bool screen_changed() override { return std::exchange(changed, false); }
    std::optional<IPoint> global_pointer() override { return std::nullopt; }
    std::uint32_t drag_threshold() override { return 0; }
    std::vector<pw::Monitor> monitors() override { return server_monitors; }
    bool changed = false;
    std::vector<pw::Monitor> server_monitors;  // empty: the windowing layer's list counts
};

pw::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    return {"m", x, y, w, h, 1.0};
}

struct HostShell : ::testing::Test {
    TestApp app;
    FakeDesktop* desktop = nullptr;
    std::unique_ptr<DesktopShell> shell;
    std::unique_ptr<pw::FakeLoop> loop;

    void start(std::vector<pw::Monitor> monitors, std::optional<WindowRect> work = std::nullopt) {
        loop = std::make_unique<pw::FakeLoop>(std::move(monitors));
        auto d = std::make_unique<FakeDesktop>();
        d->area = work;
        desktop = d.get();
        shell = std::make_unique<DesktopShell>(app, std::move(d));
        shell->resumed(*loop);
    }
    pw::FakePresenterState& presenter() { return *loop->presenters()[0]; }
};

TEST_F(HostShell, TheWindowSpansEveryMonitorOnePixelShort) {
    start({monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)});
    const auto& w = *loop->windows()[0];
    EXPECT_EQ(w.title, "Tarnic");
    EXPECT_EQ((std::tuple{w.created.x, w.created.y, w.created.w, w.created.h}),
              (std::tuple{0, 0, 4480u, 1439u}));
    EXPECT_FALSE(w.created.decorations);
    EXPECT_TRUE(w.created.transparent);
    EXPECT_EQ(shell->surfaces[0].rect(), (WindowRect{0, 0, 4480, 1439}));
    EXPECT_EQ(presenter().w, 4480u);
    EXPECT_EQ(w.focus_requests, 1);
    EXPECT_EQ(w.redraw_requests, 1);
    EXPECT_EQ(debug_text(shell->state.monitors[1]),
              "MonitorRect { origin: (1920, 0), size: (2560, 1440), work_area: (1920, 0, 2560, "
              "1440) }");
}

// Run on its own in a child by the test below: the desktop asks the window to close, which
// ends the process at once.
TEST_F(HostShell, DISABLED_ClosedByTheDesktop) {
    app.last_words = "written before the end";
    start({monitor(0, 0, 1920, 1080)});
    app.window = loop->windows()[0];
    shell->window_event(*loop, loop->windows()[0]->id, pw::ev::CloseRequested{});
    std::printf("still running");
}

TEST(HostShellExit, TheApplicationWritesWhatItKeepsBeforeTheProcessEnds) {
    const std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe"),
                                           "--gtest_filter=HostShell.DISABLED_ClosedByTheDesktop",
                                           "--gtest_also_run_disabled_tests"};
    const auto done = platform::process::run(argv, {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(done) << static_cast<int>(done.error());
    EXPECT_EQ(done->exit_status, 0);
    // What the application writes then may take a while: the window is gone by then.
    EXPECT_TRUE(done->out.ends_with("written before the end, window gone")) << done->out;
}

TEST_F(HostShell, TheFirstWindowIsCentredInTheWorkArea) {
    start({monitor(0, 0, 1920, 1080)}, WindowRect{0, 27, 1920, 1052});
    EXPECT_EQ(shell->state.window, (WindowRect{480, 290, 960, 526}));
    EXPECT_EQ(debug_text(shell->state.window), "WindowRect { x: 480, y: 290, w: 960, h: 526 }");
    EXPECT_EQ(shell->viewport.w, 960u);
    EXPECT_EQ(shell->scratch.size(), 960u * 526u);
    EXPECT_EQ(app.chrome_.viewport.w, 960u);
    // The input region: the window grown by a quarter of the strip height, in the surface.
    ASSERT_EQ(desktop->regions.size(), 1u);
    EXPECT_GT(desktop->regions[0].w, 960u);
}

// The windowing layer may still list the old layout when the change's notice comes in; the
// display server's own list is the one that counts.
TEST_F(HostShell, ALayoutChangeIsReadFromTheDisplayServer) {
    start({monitor(0, 0, 1920, 1080)});
    EXPECT_EQ(shell->surfaces[0].rect(), (WindowRect{0, 0, 1920, 1079}));
    shell->state.window = {1200, 300, 640, 400};
    desktop->server_monitors = {monitor(0, 0, 1280, 800)};
    desktop->changed = true;
    shell->about_to_wait(*loop);
    EXPECT_EQ(shell->surfaces[0].rect(), (WindowRect{0, 0, 1280, 799}));
    EXPECT_EQ(shell->state.window, (WindowRect{640, 300, 640, 400}));
    EXPECT_EQ(loop->windows()[0]->size_requests.back(), (std::pair{1280u, 799u}));
}

TEST_F(HostShell, RectangleHelpers) {
    std::vector<MonitorRect> monitors = {{0, 0, 1920, 1080, {0, 0, 1920, 1080}}};
    EXPECT_EQ(clamp_rect_to_monitors(monitors, {500, 300, 3000, 2000}),
              (WindowRect{0, 0, 1920, 1080}));
    EXPECT_EQ(clamp_rect_to_monitors(monitors, {-500, 900, 400, 400}),
              (WindowRect{0, 680, 400, 400}));
    EXPECT_EQ(clamp_rect_to_monitors({}, {-500, 900, 400, 400}), (WindowRect{-500, 900, 400, 400}));
    EXPECT_EQ(monitor_for({}, 5, 5), (MonitorRect{0, 0, 1, 1, {0, 0, 1, 1}}));
    monitors.push_back({1920, 0, 1000, 1000, {1920, 0, 1000, 1000}});
    EXPECT_EQ(monitor_for(monitors, 1920, 10).x, 1920);  // left edge inclusive
    EXPECT_EQ(monitor_for(monitors, 5000, 10).x, 1920);  // nearest centre
    EXPECT_EQ(intersect_rect({0, 0, 10, 10}, {10, 0, 5, 5}), std::nullopt);
    EXPECT_EQ(intersect_rect({0, 0, 10, 10}, {5, -5, 10, 10}), (WindowRect{5, 0, 5, 5}));
    EXPECT_EQ(monitor_work_area({0, 0, 100, 100}, WindowRect{200, 0, 10, 10}),
              (WindowRect{0, 0, 100, 100}));
    std::vector<std::uint32_t> buffer(12, 7);
    clear_scratch_rect(buffer, 4, {1, 1, 9, 9});
    EXPECT_EQ(buffer, (std::vector<std::uint32_t>{7, 7, 7, 7, 7, 0, 0, 0, 7, 0, 0, 0}));
    clear_scratch_rect(buffer, 4, {3, 0, 3, 3});  // empty after clipping
    std::vector<std::uint32_t> ragged(10, 7);     // a last row cut short stays as it is
    clear_scratch_rect(ragged, 4, {0, 0, 4, 9});
    EXPECT_EQ(ragged, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 7, 7}));
    EXPECT_EQ(shadow_decay(Viewport::make(620, 620)), 224u);
    EXPECT_EQ(shadow_decay(Viewport::make(100, 100)), 96u);
}

TEST_F(HostShell, WindowLeavingEverySurfaceIsPulledIntoTheNearest) {
    start({monitor(0, 0, 1920, 1080)}, WindowRect{0, 27, 1920, 1052});
    EXPECT_EQ(clamp_rect_to_surfaces(shell->surfaces, {3000, 2000, 400, 300}),
              (WindowRect{1520, 779, 400, 300}));
    EXPECT_EQ(clamp_rect_to_surfaces(shell->surfaces, {1900, 10, 400, 300}),
              (WindowRect{1900, 10, 400, 300}));  // still touching: unchanged
}

TEST_F(HostShell, ResizeDragOnTheLeftEdgeKeepsTheRightEdge) {
    start({monitor(0, 0, 1920, 1080)});
    shell->state.window = {300, 200, 600, 400};
    shell->state.resize_snapshot = {600, 400, 300, 200, {300, 300}};
    shell->state.resize_edge = chrome::Edge::Left;
    shell->state.restore = WindowRect{0, 0, 1920, 1079};
    shell->state.pointer_x = 800;
    shell->state.pointer_y = 300;
    shell->apply_resize_drag();
    EXPECT_EQ(shell->state.window, (WindowRect{772, 200, 128, 400}));
    EXPECT_FALSE(shell->state.restore.has_value());  // a size change ends the maximised state
    EXPECT_EQ(shell->viewport.w, 128u);
}

TEST_F(HostShell, InputRegionsAreSentOnlyWhenTheyChange) {
    start({monitor(0, 0, 1920, 1080)});
    const auto sent = desktop->regions.size();
    shell->push_input_region(0);
    shell->push_input_region(0);
    EXPECT_EQ(desktop->regions.size(), sent);
    shell->state.window.x += 10;
    shell->push_input_region(0);
    shell->push_input_region(0);
    EXPECT_EQ(desktop->regions.size(), sent + 1);
    // A frame presented at a new place takes the input region along.
    shell->state.window.x += 50;
    shell->render_frame();
    ASSERT_EQ(desktop->regions.size(), sent + 2);
    EXPECT_EQ(desktop->regions.back().x - desktop->regions[sent].x, 50);
}

TEST_F(HostShell, EqualOverlapsKeepTheHome) {
    start({monitor(0, 0, 1920, 1080)});
    MonitorSurface second;
    second.x = 1920;
    second.w = 1920;
    second.h = 1080;
    shell->surfaces.push_back(std::move(second));
    shell->home = 1;
    shell->state.window = {1820, 100, 200, 100};
    shell->update_home();
    EXPECT_EQ(shell->home, 1u);
    shell->state.window = {1800, 100, 200, 100};
    shell->state.force_full_frame = false;
    shell->update_home();
    EXPECT_EQ(shell->home, 0u);
    EXPECT_TRUE(shell->state.force_full_frame);
}

TEST_F(HostShell, FramesAreFinishedShadowedAndPresented) {
    start({monitor(0, 0, 1280, 800)});
    shell->render_frame();
    ASSERT_EQ(presenter().presents, 1);
    const WindowRect w = shell->state.window;  // (320, 200, 640, 399)
    EXPECT_EQ(w, (WindowRect{320, 200, 640, 399}));
    const auto at = [&](std::int32_t x, std::int32_t y) {
        return presenter()
            .presented[static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x)];
    };
    EXPECT_EQ(at(640, 399), 0xFEFD00FDu);  // 0xFF00FF00 inverted, premultiplied
    EXPECT_EQ(at(5, 5), 0u);
    const std::uint32_t focused_shadow = at(w.x + 320, w.y + static_cast<std::int32_t>(w.h) + 2);
    EXPECT_GT(focused_shadow >> 24, 0u);
    // Unfocused: a fainter shadow; maximised: none.
    shell->state.focused = false;
    shell->state.force_full_frame = true;
    shell->render_frame();
    const std::uint32_t unfocused_shadow = at(w.x + 320, w.y + static_cast<std::int32_t>(w.h) + 2);
    EXPECT_LT(unfocused_shadow >> 24, focused_shadow >> 24);
    EXPECT_GT(unfocused_shadow >> 24, 0u);
    shell->state.restore = WindowRect{0, 0, 1, 1};
    shell->state.force_full_frame = true;
    shell->render_frame();
    EXPECT_EQ(at(w.x + 320, w.y + static_cast<std::int32_t>(w.h) + 2), 0u);
    EXPECT_EQ(app.renders, 3);
    EXPECT_EQ(shell->last_presented, w);
    // A presenter whose buffer does not match the surface is skipped.
    ASSERT_TRUE(loop->presenters()[0]->fail_resize == false);
    presenter().pixels.resize(10);
    shell->render_frame();
    EXPECT_EQ(presenter().presents, 3);
}

// A full frame owes nothing to what the buffer held before, inside the window or outside it,
// also when the window hangs over an edge of the surface or lies wholly outside it.
TEST_F(HostShell, AFullFrameReplacesEveryPixelOfTheBuffer) {
    start({monitor(0, 0, 1280, 800)});
    const WindowRect rects[] = {
        {320, 200, 640, 399}, {-100, -50, 640, 399}, {900, 600, 640, 399}, {1280, 0, 640, 399}};
    for (const WindowRect& r : rects) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
        shell->apply_window_rect(r);
        std::ranges::fill(presenter().pixels, 0u);
        shell->state.force_full_frame = true;
        shell->render_frame();
        const auto clean = presenter().presented;
        std::ranges::fill(presenter().pixels, 0x5A5A5A5Au);
        shell->state.force_full_frame = true;
        shell->render_frame();
        EXPECT_EQ(presenter().presented, clean);
    }
}

TEST_F(HostShell, AMoveInsideTheSurfaceShiftsTheLastFrameWithoutRendering) {
    start({monitor(0, 0, 1280, 800)});
    shell->render_frame();
    const auto before = presenter().presented;
    shell->state.window.x += 10;
    shell->state.window.y -= 3;
    shell->apply_move_drag_shift();
    EXPECT_EQ(app.renders, 1);
    EXPECT_EQ(presenter().presents, 2);
    EXPECT_EQ(presenter().presented[(400 - 3) * 1280 + 650], before[400 * 1280 + 640]);
    EXPECT_EQ(shell->last_presented, shell->state.window);
    shell->apply_move_drag_shift();  // nothing moved since
    EXPECT_EQ(presenter().presents, 2);
    // A partial frame after the shift draws over the shifted frame: the shadow stays below the
    // window instead of a ghost of the frame from before the move coming back.
    shell->render_frame();
    ASSERT_GT(before[601 * 1280 + 640] >> 24, 0u);
    EXPECT_EQ(presenter().presented[(601 - 3) * 1280 + 650], before[601 * 1280 + 640]);
}

TEST_F(HostShell, APresenterBufferThatLostItsSizeGetsAWholeFrame) {
    start({monitor(0, 0, 1280, 800)});
    shell->render_frame();
    const auto first = presenter().presented;
    const std::size_t below = 601 * 1280 + 640;  // the shadow under the window
    ASSERT_GT(first[below] >> 24, 0u);
    // The system replaces the buffer while a resize settles: nothing is presented, and once
    // the buffer has the surface's size again the next frame shows the shadow and the window.
    presenter().pixels.assign(10, 0u);
    app.colour = 0xFF0000FF;
    shell->render_frame();
    EXPECT_EQ(presenter().presents, 1);
    presenter().pixels.assign(first.size(), 0u);
    shell->render_frame();
    ASSERT_EQ(presenter().presents, 2);
    EXPECT_EQ(presenter().presented[below], first[below]);
    EXPECT_EQ(presenter().presented[399 * 1280 + 640], 0xFEFDFD00u);
}

TEST_F(HostShell, ExtraScalesGetOnePassEach) {
    start({monitor(0, 0, 1280, 800)});
    shell->render_frame();
    EXPECT_TRUE(shell->passes.empty());
    for (double scale : {2.0, 2.0000005}) {
        MonitorSurface s;
        s.x = 0;
        s.w = 1280;
        s.h = 800;
        s.scale = scale;
        shell->surfaces.push_back(std::move(s));
    }
    shell->render_frame();
    ASSERT_EQ(shell->passes.size(), 1u);
    EXPECT_FLOAT_EQ(shell->passes[0].viewport.scale, 2.0f);
    EXPECT_EQ(shell->passes[0].pixels.size(), 640u * 399u);
    EXPECT_EQ(app.chrome_.viewport.scale, 1.0f);  // back to the home viewport
    shell->surfaces.resize(1);
    shell->render_frame();
    EXPECT_TRUE(shell->passes.empty());
}

TEST_F(HostShell, SettleRebaseKeepsTheCentre) {
    start({monitor(0, 0, 1280, 800)});
    shell->state.monitors.clear();  // no clamping
    shell->state.window = {100, 100, 1280, 800};
    shell->surfaces[0].scale = 2.0;
    shell->settle_rebase();
    EXPECT_EQ(shell->state.window, (WindowRect{-540, -300, 2560, 1600}));
    EXPECT_EQ(shell->home_scale, 2.0);
    EXPECT_EQ(shell->scratch.size(), 2560u * 1600u);
    EXPECT_TRUE(shell->state.force_full_frame);
}

TEST_F(HostShell, ZoomSteps) {
    start({monitor(0, 0, 1280, 800)});
    const int redraws = loop->windows()[0]->redraw_requests;
    shell->apply_zoom_change(true, 0);  // factor 1: only a redraw
    EXPECT_TRUE(app.zooms.empty());
    EXPECT_EQ(loop->windows()[0]->redraw_requests, redraws + 1);
    shell->state.pointer_x = 5;  // outside the window: the middle anchors
    shell->state.pointer_y = 5;
    shell->apply_zoom_change(true, 1);
    ASSERT_EQ(app.zooms.size(), 1u);
    EXPECT_DOUBLE_EQ(std::get<0>(app.zooms[0]), 1 / 0.96875);
    EXPECT_EQ(std::get<1>(app.zooms[0]), 320.0f);
    EXPECT_EQ(std::get<2>(app.zooms[0]), 199.5f);
    shell->state.pointer_x = 330;
    shell->state.pointer_y = 210;
    shell->apply_zoom_change(true, -40);  // clamped to 0.5
    EXPECT_DOUBLE_EQ(std::get<0>(app.zooms[1]), 0.5);
    EXPECT_EQ(std::get<1>(app.zooms[1]), 10.0f);
    shell->apply_zoom_change(true, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(app.zooms.size(), 2u);  // ignored
}

TEST(RunApp, ASecondLoopIsRefusedAndNothingRuns) {
    // The first creation may fail for want of a display; either way the second is refused.
    ::unsetenv("DISPLAY");  // never the display the tests were started from
    ::unsetenv("WAYLAND_DISPLAY");
    TestApp app;
    (void)pw::create_event_loop();
    auto result = run_app_recoverable(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, pw::Error::Kind::RecreationAttempt);
    EXPECT_EQ(app.renders, 0);
}

}  // namespace
}  // namespace vellum::host::app
