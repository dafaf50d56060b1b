// The shell's responses and event handling over a recording fake of everything outside its state.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/process.hpp"
#include "vellum/host/shell_state.hpp"

namespace {

namespace pw = platform::window;
using namespace vellum::host::app;
using vellum::HitId;
using vellum::host::chrome::Edge;
using namespace std::chrono_literals;

// Stands in for everything outside ShellState. Most effects append a short entry to log, and the
// tests compare take()'s joined log, so both which calls happen and their order are checked.
struct FakeEffects : ShellEffects {
    explicit FakeEffects(ShellState& s) : state(s) {}

    // Held by reference so the fake can write back the rectangle and width the real window would
    // report. `state = {}` in a test reassigns the object, and this reference stays valid.
    ShellState& state;
    WindowRect surface{0, 0, 1920, 1080};
    HitId hit = 0;
    std::uint32_t threshold = 0;
    std::uint32_t cursor_code = 0;
    // Every pointer move returns this response and cursor_code, so a test can have the application
    // start a resize or ask for a cursor from a move.
    Response pointer_response = Response::handled();
    // Left empty, global_pointer reports no position; the ShowWindow test uses this to stand for a
    // platform other than X11.
    std::optional<IPoint> pointer_on_screen;
    std::vector<std::string> log;

    bool has_home() const override { return true; }
    void dispatch(const pw::WindowEvent& e) override {
        // Logs the event's variant index. In these expectations "app 13" is a mouse button, "app
        // 6" a key, "app 12" a wheel, "app 5" focus and "app 11" the pointer leaving.
        log.push_back("app " + std::to_string(e.index()));
    }
    std::optional<std::pair<Response, std::uint32_t>> dispatch_pointer_move(
        const pw::WindowEvent&) override {
        log.push_back("app move");
        return std::pair{pointer_response, cursor_code};
    }
    void activate(HitId id) override { log.push_back("activate " + std::to_string(id)); }
    HitId hit_under_cursor() override { return hit; }
    float viewport_span() const override { return 640; }
    // Backing pixels equal desktop units here, so the shell stores the event's own position as a
    // float: move(31, 41) leaves pointer_x at 31.
    std::pair<float, float> to_desktop(double x, double y) const override {
        return {static_cast<float>(x), static_cast<float>(y)};
    }
    // With a single surface, whether any surface is focused is just this surface's new focus.
    bool set_surface_focus(bool f) override { return f; }
    void request_redraw() override { log.push_back("redraw"); }
    void focus_home() override { log.push_back("focus"); }
    void minimize_home() override { log.push_back("minimize"); }
    void show_and_raise() override { log.push_back("raise"); }
    void set_cursor(pw::Cursor c) override {
        log.push_back("cursor " + std::to_string(static_cast<int>(c)));
    }
    std::optional<IPoint> global_pointer() override { return pointer_on_screen; }
    std::uint32_t drag_threshold() override { return threshold; }
    // Writes straight into state.window, so later clamps and expectations see the rectangle the
    // shell applied.
    void apply_window_rect(const WindowRect& r) override {
        state.window = r;
        log.push_back("rect " + show(r));
    }
    // The surface is the one rectangle windows are kept inside.
    WindowRect clamp_rect_to_surfaces(const WindowRect& r) override {
        // Shrinks the size first so that surface.w - c.w cannot wrap below zero, then clamps the
        // origin. An 800x600 window at 1500,900 inside 1920x1080 lands at 1120,480.
        WindowRect c = r;
        c.w = std::min(c.w, surface.w);
        c.h = std::min(c.h, surface.h);
        c.x = std::clamp(c.x, surface.x, surface.x + static_cast<std::int32_t>(surface.w - c.w));
        c.y = std::clamp(c.y, surface.y, surface.y + static_cast<std::int32_t>(surface.h - c.h));
        return c;
    }
    WindowRect clamp_rect_to_monitors(const WindowRect& r) override {
        // Logged separately from the surface clamp, so a test can tell which of the two the shell
        // asked for.
        log.push_back("clamp");
        return clamp_rect_to_surfaces(r);
    }
    void update_home() override { log.push_back("home"); }
    // The right edge follows the pointer.
    void apply_resize_drag() override {
        const auto& snap = state.resize_snapshot;
        // Worked example: a 640 width snapped with the pointer at 739, and the pointer now at 779,
        // gives 640 + 779 - 739 = 680. The sum is formed in 64 bits before the cast.
        state.window.w = static_cast<std::uint32_t>(static_cast<std::int64_t>(snap.w) +
                                                    state.pointer().x - snap.pointer.x);
        log.push_back("resize");
    }
    void settle_rebase() override { log.push_back("settle"); }
    void apply_zoom_change(const ZoomChange& z) override {
        log.push_back(z.mode == ZoomChange::Mode::Reset ? "zoom reset"
                                                        : "zoom " + std::to_string(z.steps));
    }
    void resize_fit(std::uint32_t, std::uint32_t) override { log.push_back("fit"); }
    void scale_changed(double) override { log.push_back("scale"); }
    void redraw() override { log.push_back("frame"); }
    void exit_process() override { log.push_back("exit"); }

    // What the loop's turn sees: the layout notice, the current monitors, surface 0, the tick's
    // answer and the clock. flow keeps the control flow the shell chose.
    bool changed = false;
    std::vector<MonitorRect> monitors_now;
    std::optional<WindowRect> surface0;
    std::optional<bool> tick_answer;
    std::optional<pw::Clock::time_point> deadline;
    // A fixed clock, so each expected wake time is exactly clock plus the wait.
    pw::Clock::time_point clock{};
    pw::ControlFlow flow;
    // Reports a pending notice once and clears it, so a later turn sees no change unless a test
    // sets it again.
    bool screen_changed() override { return std::exchange(changed, false); }
    std::vector<MonitorRect> current_monitors() override { return monitors_now; }
    std::optional<WindowRect> first_surface() const override { return surface0; }
    void respan(const WindowRect& span) override {
        surface0 = span;
        log.push_back("respan " + show(span));
    }
    // Logs the call even when it answers nullopt, so tests see that the turn still tried to tick.
    std::optional<bool> tick() override {
        log.push_back("tick");
        return tick_answer;
    }
    std::optional<pw::Clock::time_point> wake_deadline() override { return deadline; }
    pw::Clock::time_point now() override { return clock; }
    void set_control_flow(const pw::ControlFlow& f) override { flow = f; }

    static std::string show(const WindowRect& r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "x" +
               std::to_string(r.h);
    }
    // Joins the entries with "; " and clears the log, so each expectation sees only the calls made
    // since the previous take().
    std::string take() {
        std::string s;
        for (const auto& l : log)
            s += (s.empty() ? "" : "; ") + l;
        log.clear();
        return s;
    }
};

// Builds a monitor whose work area is the monitor minus a top panel: monitor(0, 0, 1920, 1080)
// gives a work area of 0,27,1920x1053.
MonitorRect monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                    std::int32_t panel = 27) {
    return {x, y, w, h, {x, y + panel, w, h - static_cast<std::uint32_t>(panel)}};
}

// Each test gets a fresh default ShellState and a fake bound to it. The helpers feed events
// through handle_window_event just as the shell would.
struct Shell : ::testing::Test {
    ShellState state;
    FakeEffects fx{state};

    void event(const pw::WindowEvent& e) { handle_window_event(state, fx, e); }
    void move(double x, double y) { event(pw::ev::PointerMoved{x, y}); }
    void left(bool pressed) { event(pw::ev::MouseInput{pw::MouseButton::Left, 0, pressed}); }
    void key(const std::string& text, bool pressed = true, bool repeat = false) {
        pw::KeyEvent k;
        // A character key carrying `text`; zoom_key matches that text together with
        // state.modifiers, not with any modifiers on the key itself.
        k.logical = {pw::LogicalKey::Kind::Character, pw::NamedKey::Other, text};
        k.pressed = pressed;
        k.repeat = repeat;
        event(pw::ev::Keyboard{k});
    }
};

TEST(Response, WordLayout) {
    EXPECT_EQ(Response::handled().word, 0u);
    // begin_resize(BottomRight) packs to 0x0803, and edge() reads BottomRight back out of that
    // word.
    EXPECT_EQ(Response::begin_resize(Edge::BottomRight).word, 0x0803u);
    EXPECT_EQ(Response::begin_resize(Edge::BottomRight).edge(), Edge::BottomRight);
    // The monitor step sits in the upper 32 bits as two's complement, so -1 fills them with ones.
    EXPECT_EQ(Response::move_to_monitor(-1).word, 0xFFFF'FFFF'0000'0009u);
    EXPECT_EQ(Response::move_to_monitor(-1).step(), -1);
    // A word with an unknown tag decodes to Ignored, not to any action.
    EXPECT_EQ(Response{0x2A}.tag(), ResponseTag::Ignored);
    // This word differs from the BottomRight resize only in its second byte, and edge() gives None
    // for it.
    EXPECT_EQ(Response{0x0903}.edge(), Edge::None);
}

// While maximised, a move is refused but a resize is armed. The snapshot truncates the pointer
// towards zero: 150.9 becomes 150 and -20.5 becomes -20.
TEST_F(Shell, MoveAndResizeWhileMaximised) {
    state.window = {100, 100, 800, 600};
    state.pointer_x = 150.9f;
    state.pointer_y = -20.5f;
    state.restore = WindowRect{1, 2, 3, 4};
    apply_response(state, fx, Response::of(ResponseTag::BeginMove));
    EXPECT_FALSE(state.move_pending);
    apply_response(state, fx, Response::begin_resize(Edge::Left));
    EXPECT_TRUE(state.resizing);
    EXPECT_EQ(state.resize_edge, Edge::Left);
    EXPECT_EQ(state.resize_snapshot, (ResizeSnapshot{800, 600, 100, 100, {150, -20}}));
    state.restore.reset();
    // Once restore is gone the move arms, anchoring the truncated pointer and the window's origin;
    // later displacements are measured from these.
    apply_response(state, fx, Response::of(ResponseTag::BeginMove));
    EXPECT_TRUE(state.move_pending);
    EXPECT_EQ(state.anchor_pointer, (IPoint{150, -20}));
    EXPECT_EQ(state.anchor_window, (IPoint{100, 100}));
}

TEST_F(Shell, ToggleMaximizeTwiceRestoresClamped) {
    state.monitors = {monitor(0, 0, 1920, 1080)};
    state.window = {1500, 900, 800, 600};  // centre 1900,1200: off the monitor, nearest wins
    // Maximising keeps the current rectangle in restore and fills monitor 0's work area, the
    // 1920x1080 screen below its 27-pixel panel.
    apply_response(state, fx, Response::of(ResponseTag::ToggleMaximize));
    EXPECT_EQ(state.window, (WindowRect{0, 27, 1920, 1053}));
    EXPECT_TRUE(state.maximised());
    apply_response(state, fx, Response::of(ResponseTag::ToggleMaximize));
    EXPECT_FALSE(state.maximised());
    // Restoring gives back 1500,900,800x600. The fake's 1920x1080 surface pushes it in to x = 1920
    // - 800 = 1120 and y = 1080 - 600 = 480.
    EXPECT_EQ(state.window, (WindowRect{1120, 480, 800, 600}));

    // A monitor too small to maximise into, and no monitors at all, change nothing.
    state.monitors = {{0, 0, 1, 1, {}}};
    fx.take();
    apply_response(state, fx, Response::of(ResponseTag::ToggleMaximize));
    state.monitors.clear();
    apply_response(state, fx, Response::of(ResponseTag::ToggleMaximize));
    // An empty log means neither case applied a rectangle or asked for a frame.
    EXPECT_EQ(fx.take(), "");
    // A work area below 2 pixels gives the whole monitor.
    state.monitors = {{0, 0, 1920, 1080, {0, 0, 1920, 1}}};
    apply_response(state, fx, Response::of(ResponseTag::ToggleMaximize));
    EXPECT_EQ(state.window, (WindowRect{0, 0, 1920, 1080}));
}

TEST_F(Shell, MoveToMonitorWraps) {
    state.monitors = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440),
                      monitor(4480, 0, 1280, 1024)};
    state.window = {100, 100, 640, 480};
    state.restore = WindowRect{1, 2, 3, 4};
    // The window's centre 420,340 is on monitor 0. Stepping -1 wraps to monitor 2, fills its work
    // area and drops restore.
    apply_response(state, fx, Response::move_to_monitor(-1));
    EXPECT_EQ(state.window, (WindowRect{4480, 27, 1280, 997}));
    EXPECT_FALSE(state.maximised());
    // From monitor 2, two steps wrap to (2 + 2) mod 3 = 1.
    apply_response(state, fx, Response::move_to_monitor(2));
    EXPECT_EQ(state.window, (WindowRect{1920, 27, 2560, 1413}));
    apply_response(state, fx, Response::move_to_monitor(INT32_MIN));
    EXPECT_EQ(state.window.x, 4480);  // (1 - 2^31) mod 3 = 2
    state.monitors.resize(1);
    fx.take();
    // With one monitor, any step leads back to the same one, and nothing is logged.
    apply_response(state, fx, Response::move_to_monitor(1));
    EXPECT_EQ(fx.take(), "");
}

TEST_F(Shell, ShowWindowBringsItToThePointer) {
    state.monitors = {monitor(0, 0, 1920, 1080)};
    state.window = {100, 100, 400, 300};
    state.restore = WindowRect{0, 0, 10, 10};
    fx.pointer_on_screen = IPoint{100, 399};  // inside: left and top edges count
    // The pointer already lies on the window: y = 399 is inside, while the bottom edge at 400 is
    // not. So the window is only raised and redrawn, not moved.
    apply_response(state, fx, Response::of(ResponseTag::ShowWindow));
    EXPECT_EQ(fx.take(), "raise; redraw");
    fx.pointer_on_screen = IPoint{1900, 1070};
    apply_response(state, fx, Response::of(ResponseTag::ShowWindow));
    // Centred on the pointer the window would sit at 1900 - 200 = 1700 and 1070 - 150 = 920.
    // Clamping to the monitors moves it to 1520,780, and restore is dropped.
    EXPECT_EQ(fx.take(), "raise; clamp; rect 1520,780,400x300; redraw");
    EXPECT_FALSE(state.maximised());
    fx.pointer_on_screen = IPoint{-5000, 10};  // on no monitor: centred there, not clamped
    apply_response(state, fx, Response::of(ResponseTag::ShowWindow));
    // Centring alone gives -5000 - 200 = -5200 and 10 - 150 = -140, and the log shows no clamp
    // call.
    EXPECT_EQ(fx.take(), "raise; rect -5200,-140,400x300; redraw");
    fx.pointer_on_screen.reset();  // not X11
    apply_response(state, fx, Response::of(ResponseTag::Raise));
    apply_response(state, fx, Response::of(ResponseTag::Minimize));
    apply_response(state, fx, Response::of(ResponseTag::Exit));
    // Raise raises and redraws; Minimize and Exit each lead to their single effect.
    EXPECT_EQ(fx.take(), "raise; redraw; minimize; exit");
}

// The threshold is inclusive and checks each axis after truncation. With 8, a displacement of 8 or
// 8.9 stays armed, while 9 on either axis starts the move. With 0, no motion does not move but 1
// does.
TEST_F(Shell, DragThreshold) {
    struct Case {
        std::uint32_t threshold;
        double dx, dy;
        bool moves;
    };
    const Case cases[] = {
        {0, 0, 0, false}, {8, 8, 8, false}, {8, -8, 8, false}, {8, 8.9, 0, false},
        {8, 9, 0, true},  {8, 0, -9, true}, {0, 1, 0, true},
    };
    for (const auto& c : cases) {
        // Reset before each case so every case starts from a freshly armed move. fx keeps its
        // reference to the same object.
        state = {};
        state.window = {200, 100, 640, 480};
        fx.threshold = c.threshold;
        // The press position: BeginMove anchors this pointer and the window origin 200,100.
        move(500, 300);
        apply_response(state, fx, Response::of(ResponseTag::BeginMove));
        fx.take();
        move(500 + c.dx, 300 + c.dy);
        EXPECT_EQ(state.moving, c.moves) << c.threshold << " " << c.dx << " " << c.dy;
        const WindowRect moved{200 + static_cast<std::int32_t>(c.dx),
                               100 + static_cast<std::int32_t>(c.dy), 640, 480};
        // Once moving, the window follows the truncated displacement from the anchor, for example
        // 200 + 9 for dx 9.
        EXPECT_EQ(state.window, (c.moves ? moved : WindowRect{200, 100, 640, 480}));
        // During a move the application sees no pointer events.
        EXPECT_EQ(fx.take(), c.moves ? "cursor 7; home; redraw" : "");
    }
    // The release ends the move and settles; the window keeps its size as the preferred one.
    left(false);
    // Only the last case (threshold 0, dx 1) was moving when the left button is released.
    EXPECT_FALSE(state.move_pending);
    EXPECT_FALSE(state.moving);
    EXPECT_EQ(state.preferred_w, 640u);
    // The release settles the move and sets cursor 0 before the application sees the button.
    EXPECT_EQ(fx.take(), "home; settle; cursor 0; redraw; app 13; redraw");
}

// A pointer move and the release in one turn: no frame applied the move, the release does.
TEST_F(Shell, AReleaseEndsAResizeWhereThePointerLetGo) {
    // The resize starts with the pointer at 739 and a width of 640, and the snapshot records both.
    state.window = {100, 100, 640, 480};
    move(739, 300);
    apply_response(state, fx, Response::begin_resize(Edge::Right));
    fx.take();
    // During the resize a move only asks for a frame, so the width stays 640 until the drag is
    // applied.
    move(779, 300);
    left(false);
    EXPECT_FALSE(state.resizing);
    // The release applies the drag first (640 + 779 - 739 = 680) and then keeps 680 as the
    // preferred width.
    EXPECT_EQ(state.window, (WindowRect{100, 100, 680, 480}));
    EXPECT_EQ(state.preferred_w, 680u);
    EXPECT_EQ(fx.take(), "redraw; resize; home; settle; app 13; redraw");
}

TEST_F(Shell, ActivationNeedsPressAndReleaseOnOneId) {
    fx.hit = 4;
    // The press records the chrome's hit id under the cursor.
    left(true);
    EXPECT_EQ(state.pressed_id, 4);
    fx.hit = 0;
    move(10, 10);  // off the widget: the pressed id lets go
    EXPECT_EQ(state.pressed_id, 0);
    fx.hit = 4;
    move(12, 10);
    left(false);
    // The first move, off the widget, clears pressed_id and brings the extra redraw. With
    // pressed_id 0, the later release over id 4 activates nothing.
    EXPECT_EQ(fx.take(),
              "app 13; redraw; redraw; app move; cursor 0; app move; cursor 0; app 13; redraw");

    left(true);
    left(false);
    // On the release, activation comes before the application sees the button.
    EXPECT_EQ(fx.take(), "app 13; redraw; activate 4; app 13; redraw");
    // Other buttons only reach the application.
    event(pw::ev::MouseInput{pw::MouseButton::Right, 0, true});
    EXPECT_EQ(fx.take(), "app 13");
    // A right press leaves pressed_id at 0.
    EXPECT_EQ(state.pressed_id, 0);
}

TEST_F(Shell, PointerMovesShowTheApplicationsCursor) {
    fx.cursor_code = 9;  // only the low three bits count: 1, pointer
    // The application's answer to a move starts a resize, just as an answer to any other event
    // would.
    fx.pointer_response = Response::begin_resize(Edge::Top);
    move(30.7, 40.2);
    EXPECT_EQ(fx.take(), "app move; cursor 1");
    EXPECT_TRUE(state.resizing);
    move(31, 41);  // during a resize only a frame is asked for
    EXPECT_EQ(fx.take(), "redraw");
    // The pointer is still tracked during a resize, so applying the drag reads where it is now.
    EXPECT_EQ(state.pointer_x, 31.0f);
    EXPECT_EQ(cursor_shape(7), pw::Cursor::Default);
    EXPECT_EQ(cursor_shape(5), pw::Cursor::NwseResize);
}

TEST_F(Shell, ZoomKeys) {
    struct Case {
        std::uint32_t mods;
        std::string text;
        bool pressed, repeat;
        const char* want;
    };
    const std::uint32_t ctrl = pw::MOD_CONTROL, super = pw::MOD_SUPER;
    // Each case either logs the zoom change, formatted by std::to_string, or passes the key on
    // with no frame request. Only a single-character text matches, so "+=" goes to the
    // application.
    const Case cases[] = {
        {ctrl, "+", true, false, "zoom 1.000000"},
        {ctrl, "=", true, false, "zoom 1.000000"},
        {super, "-", true, false, "zoom -1.000000"},
        {ctrl, "0", true, false, "zoom reset"},
        {ctrl, "=", true, true, "zoom 1.000000"},  // a held key zooms again
        {ctrl, "a", true, false, "app 6"},
        {ctrl, "+", false, false, "app 6"},  // the release reaches the application
        {ctrl, "+=", true, false, "app 6"},
        {pw::MOD_SHIFT | pw::MOD_ALT, "+", true, false, "app 6"},
        {0, "0", true, false, "app 6"},
    };
    for (const auto& c : cases) {
        // The zoom modifiers come from state, not from the key event.
        state.modifiers = c.mods;
        key(c.text, c.pressed, c.repeat);
        EXPECT_EQ(fx.take(), c.want) << c.mods << " " << c.text;
    }
}

TEST_F(Shell, WheelZoomsWithCtrl) {
    using Unit = pw::ev::Wheel::Unit;
    struct Case {
        std::uint32_t mods;
        Unit unit;
        double dy;
        const char* want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ctrl with 2 lines zooms 2 steps, and -20 pixels over a span of 640 is -20 / (640 / 64) = -2.
    // A zero turn with Super reaches the application without a frame. Without a modifier, the
    // wheel also asks for a full frame.
    const Case cases[] = {
        {pw::MOD_CONTROL, Unit::Lines, 2, "zoom 2.000000"},
        {pw::MOD_CONTROL, Unit::Pixels, -20, "zoom -2.000000"},  // span 640: 10 px a step
        {pw::MOD_SUPER, Unit::Lines, 0, "app 12"},
        {pw::MOD_CONTROL, Unit::Lines, nan, "zoom nan"},
        {0, Unit::Lines, 3, "app 12; redraw"},
        {0, Unit::Pixels, 0, "app 12; redraw"},
    };
    for (const auto& c : cases) {
        state.modifiers = c.mods;
        // Cleared before each case, so the last expectation shows whether this wheel alone set it.
        state.force_full_frame = false;
        event(pw::ev::Wheel{c.unit, 0, c.dy});
        EXPECT_EQ(fx.take(), c.want) << c.dy;
        EXPECT_EQ(state.force_full_frame, c.mods == 0);
    }
}

TEST_F(Shell, FocusLossEndsAResizeAndCloseExits) {
    state.resizing = true;
    state.resize_edge = Edge::Right;
    state.modifiers = pw::MOD_CONTROL;
    // Losing focus ends the resize and forgets held modifiers, so a modifier released in another
    // window is not still counted here.
    event(pw::ev::Focused{false});
    EXPECT_FALSE(state.resizing);
    EXPECT_EQ(state.resize_edge, Edge::None);
    EXPECT_EQ(state.modifiers, 0u);
    EXPECT_FALSE(state.focused);
    EXPECT_EQ(fx.take(), "app 5; redraw");
    // The application still gets the press after the home window is focused.
    left(true);  // a press on an unfocused window focuses it
    EXPECT_EQ(fx.take(), "focus; app 13; redraw");

    state.move_pending = state.moving = true;
    // Close exits even in the middle of a move. Resize, scale and redraw events go to their own
    // effects without reaching the application. The pointer leaving reaches only the application.
    event(pw::ev::CloseRequested{});
    event(pw::ev::Resized{10, 10});
    event(pw::ev::ScaleFactorChanged{2});
    event(pw::ev::RedrawRequested{});
    event(pw::ev::PointerLeft{});
    EXPECT_EQ(fx.take(), "exit; fit; scale; frame; app 11");
}

TEST_F(Shell, TurnTicksAndSetsTheWait) {
    using Kind = pw::ControlFlow::Kind;
    fx.clock = pw::Clock::now();
    struct Case {
        std::optional<bool> tick;
        std::optional<pw::Clock::duration> deadline;
        const char* log;
        pw::Clock::duration wait;
    };
    // A tick that wants a frame asks for a redraw. A deadline at or before now waits 16 ms, and no
    // deadline waits 33 ms. A tick that cannot run (nullopt) still sets the wait.
    const Case cases[] = {
        {true, 0ms, "tick; redraw", 16ms},
        {false, 200ms, "tick", 200ms},
        {std::nullopt, -5s, "tick", 16ms},
        {false, std::nullopt, "tick", 33ms},
    };
    for (const auto& c : cases) {
        fx.tick_answer = c.tick;
        fx.deadline.reset();
        if (c.deadline) fx.deadline = fx.clock + *c.deadline;
        about_to_wait(state, fx);
        EXPECT_EQ(fx.take(), c.log);
        EXPECT_EQ(fx.flow, (pw::ControlFlow{Kind::WaitUntil, fx.clock + c.wait}));
    }
}

TEST_F(Shell, MonitorLayoutChangeRespans) {
    fx.tick_answer = false;
    state.monitors = {monitor(0, 0, 1920, 1080)};
    fx.surface0 = WindowRect{0, 0, 1920, 1079};
    state.window = {1500, 300, 800, 600};
    fx.monitors_now = state.monitors;
    fx.changed = true;  // a notice without a change
    about_to_wait(state, fx);
    // An equal layout neither respans nor resizes; only the tick runs.
    EXPECT_EQ(fx.take(), "tick");

    fx.monitors_now = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)};
    fx.changed = true;
    state.preferred_w = 1000;
    state.preferred_h = 700;
    state.force_full_frame = false;
    // The fake's surface grows to the new span, so the clamp sees 4480x1440.
    fx.surface = {0, 0, 4480, 1440};
    about_to_wait(state, fx);
    // Surface 0 takes the span, then the window takes its preferred 1000x700, clamped to the
    // monitors. It keeps 1500,300 because it fits.
    EXPECT_EQ(fx.take(), "respan 0,0,4480x1439; clamp; rect 1500,300,1000x700; tick");
    EXPECT_EQ(state.monitors.size(), 2u);
    // The respan forces the next frame to be full.
    EXPECT_TRUE(state.force_full_frame);

    fx.monitors_now.clear();  // no monitors for a moment: the layout stays
    fx.changed = true;
    about_to_wait(state, fx);
    EXPECT_EQ(state.monitors.size(), 2u);
    EXPECT_EQ(fx.take(), "tick");
}

TEST(ShellRules, SpanOfTheMonitors) {
    const std::vector<MonitorRect> two = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)};
    // The span runs 0 to 4480 wide and 0 to 1440 high, one pixel short: 1439.
    EXPECT_EQ(span_of(two), (WindowRect{0, 0, 4480, 1439}));
    const std::vector<MonitorRect> offset = {monitor(-1280, 200, 1280, 1024),
                                             monitor(0, 0, 1920, 1080)};
    // Left -1280 to right 1920 is 3200 wide. Top 0 to bottom 200 + 1024 = 1224, one short, is
    // 1223.
    EXPECT_EQ(span_of(offset), (WindowRect{-1280, 0, 3200, 1223}));
    const std::vector<MonitorRect> tiny = {{5, 5, 1, 1, {}}};
    // One pixel short would leave a height of 0, which the minimum side of 1 lifts back to 1.
    EXPECT_EQ(span_of(tiny), (WindowRect{5, 5, 1, 1}));
    std::vector<MonitorRect> moved = two;
    moved[1].work_area = {};
    // Work areas do not count; a moved origin or a different number of monitors does.
    EXPECT_TRUE(same_layout(two, moved));
    moved[1].y = 1;
    EXPECT_FALSE(same_layout(two, moved));
    EXPECT_FALSE(same_layout(two, tiny));
}

TEST(ShellRules, HitUnderCursor) {
    const std::vector<HitId> map = {1, 2, 3, 4, 5, 6};  // 3 x 2
    struct Case {
        float w, h, x, y;
        HitId want;
    };
    const float nan = std::nanf("");
    // Index is row * group_w + column after truncation, so (2.9, 1.9) is 1 * 3 + 2 = 5, id 6. -0.5
    // truncates to column 0 while -1 is outside. A NaN x reads as column 0 of row 1, id 4. Width 4
    // over a six-entry map gives index 7 and so 0.
    const Case cases[] = {
        {3, 2, 0, 0, 1},
        {3, 2, 2.9f, 1.9f, 6},
        {3, 2, 3, 0, 0},
        {3, 2, -0.5f, 0, 1},
        {3, 2, -1, 0, 0},
        {3, 2, nan, 1, 4},
        {-3, 2, 0, 0, 0},
        {3, 2, 0, 2, 0},
        {4, 2, 3, 1, 0},  // the group outgrew its hit map: index 7 is past the end
        {3e9f, 3e9f, 2e9f, 2e9f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hit_at(map, c.w, c.h, c.x, c.y), c.want) << c.w << " " << c.x << "," << c.y;
}

TEST(ShellRules, MonitorOfTheWindowCentre) {
    const std::vector<MonitorRect> m = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1920, 1080),
                                        monitor(0, 0, 1920, 1080)};
    EXPECT_EQ(monitor_of(m, {1900, 0, 40, 10}), 1u);  // centre 1920: right edge exclusive
    // The centre 105,105 lies on monitors 0 and 2, and the first one wins.
    EXPECT_EQ(monitor_of(m, {100, 100, 10, 10}), 0u);
    EXPECT_EQ(monitor_of(m, {1920, 5000, 0, 0}), 0u);  // equally far from both centres
    // The centre 3005,-3995 is on no monitor. Monitor 1's centre 2880,540 is nearer than 960,540,
    // the centre of monitors 0 and 2.
    EXPECT_EQ(monitor_of(m, {3000, -4000, 10, 10}), 1u);
    EXPECT_EQ(monitor_of({}, {0, 0, 1, 1}), std::nullopt);
    // 0 - 1 wraps to 2, and 2 + 4 = 6 wraps to 0.
    EXPECT_EQ(step_monitor(0, -1, 3), 2u);
    EXPECT_EQ(step_monitor(2, 4, 3), 0u);
    // Truncation goes towards zero rather than down, so -2.9 gives -2; 3e9 saturates at INT32_MAX.
    EXPECT_EQ(pointer_int(-2.9f), -2);
    EXPECT_EQ(pointer_int(3e9f), INT32_MAX);
    EXPECT_EQ(pointer_int(std::nanf("")), 0);
}

TEST(ShellRules, WakeDeadline) {
    const auto now = pw::Clock::now();
    using Kind = pw::ControlFlow::Kind;
    // A deadline equal to now counts as passed and gives now + 16 ms, the same as one a second
    // ago.
    EXPECT_EQ(wake_control_flow(now, now), (pw::ControlFlow{Kind::WaitUntil, now + 16ms}));
    EXPECT_EQ(wake_control_flow(now - 1s, now), (pw::ControlFlow{Kind::WaitUntil, now + 16ms}));
    EXPECT_EQ(wake_control_flow(now + 200ms, now), (pw::ControlFlow{Kind::WaitUntil, now + 200ms}));
    EXPECT_EQ(wake_control_flow(std::nullopt, now), (pw::ControlFlow{Kind::WaitUntil, now + 33ms}));
}

// Run on its own in a child by the test below: the text is still in the stdio buffer when the
// exit comes.
TEST(ShellRules, DISABLED_PrintsThenExits) {
    // No newline follows, so nothing forces a flush before exit_now.
    std::printf("unflushed");
    exit_now();
}

TEST(ShellRules, ExitFlushesAndEndsWithZero) {
    // Reruns this test binary, found through /proc/self/exe, with a filter naming only the
    // DISABLED_ test. That prefix keeps the test out of ordinary runs, where its exit would end
    // the whole test process.
    const std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe"),
                                           "--gtest_filter=ShellRules.DISABLED_PrintsThenExits",
                                           "--gtest_also_run_disabled_tests"};
    // The timeout bounds the child; if it cannot be run, its error is printed as an int.
    const auto done = platform::process::run(argv, {.timeout = 60s});
    ASSERT_TRUE(done) << static_cast<int>(done.error());
    EXPECT_EQ(done->exit_status, 0);
    // The child's output must end with the unflushed text, showing that exit_now flushed standard
    // output before ending.
    EXPECT_TRUE(done->out.ends_with("unflushed")) << done->out;
}

}  // namespace
