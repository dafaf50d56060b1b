/*
 * Checks the application shell through AppRig, which builds a TarnicApp over a scratch cell
 * folder, with a clock the test steps and a 900 x 600 context. Pointer and key helpers set the
 * pointer position in the context, pass the event to on_event and return its result word. The
 * rig's constructor resizes, and so renders, before any test sends input, so the chrome's hit map
 * and the map frame exist from the start. Pure helpers (start camera, headings, orb words, wheel
 * factors, compass drop) are checked by value. Input mapping and the frame cycle (saving, status
 * line, label jobs, side sheet, orb picture, compositing) are checked through the rig.
 */
#include "tarnic-app/tarnic_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>

#include "platform/core/testing/temp_dir.hpp"
#include "tarnic-app/startup.hpp"
#include "tarnic-app/window_icon.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-tiles/cell.hpp"
#include "vellum/host/chrome.hpp"
#include "vellum/text.hpp"

namespace {

using namespace tarnic_app;
using vellum::host::chrome_widget::Slot;
namespace ev = vellum::event;

// Counts redraw requests, so a test can see that hovering asked for a repaint; titles are dropped.
struct CountingHandle final : vellum::host::window_handle::WindowHandle {
    int redraws = 0;
    void request_redraw() override { ++redraws; }
    void set_title(std::string_view) override {}
};

// The application over an empty cell folder, in a window of 900 x 600, with a clock the test
// steps.
struct AppRig {
    platform::testing::TempDir tmp;
    // The app reads this through parts.now, so a test moves time only by adding to t before the
    // next tick or render.
    Clock::time_point t = Clock::time_point{} + std::chrono::hours(1);
    std::unique_ptr<TarnicApp> app;
    vellum::text::TextRenderer text;
    CountingHandle handle;
    // One byte per pixel, all 255, handed to the app as ctx.byte_buffer at each resize.
    std::vector<std::uint8_t> mask;
    // The window's pixels that render writes into; render clears it to 0 first.
    std::vector<std::uint32_t> frame;
    vellum::paint::Rect damage;
    app::AppContext ctx;

    // `fill` writes cells into the folder before the application first looks at it.
    explicit AppRig(const std::function<void(const std::filesystem::path&)>& fill = {}) {
        // Runs before the DirStore is built, so any cells written here are there when the store
        // first looks.
        if (fill) fill(tmp.path());
        AppParts parts;
        parts.cells = std::make_shared<tarnic_engine::residency::DirStore>(tmp.path());
        parts.camera = home_camera();
        // Captures this, so each call reads the rig's current t rather than a copy taken at
        // construction.
        parts.now = [this] { return t; };
        // If the bytes do not decode, parts.icon is left unset.
        if (auto icon = vellum::host::icon::Icon::from_wqz_bytes(window_icon_bytes()))
            parts.icon = std::move(*icon);
        app = std::make_unique<TarnicApp>(std::move(parts));
        // Sizes every buffer and renders one frame, so button() finds the chrome in the hit map
        // straight away.
        resize(900, 600);
    }
    void resize(std::uint32_t w, std::uint32_t h) {
        ctx.viewport = vellum::host::Viewport::make(w, h);
        ctx.frame_width = w;
        ctx.frame_height = h;
        // The cast to size_t comes before the product, so w * h is not formed in 32 bits.
        mask.assign(std::size_t{w} * h, 255);
        frame.assign(std::size_t{w} * h, 0);
        ctx.byte_buffer = mask;
        ctx.window = &handle;
        ctx.text = &text;
        ctx.damage = &damage;
        // on_resize runs before render, so the first frame after a resize is drawn at the new
        // size.
        app->on_resize(w, h, ctx);
        render();
    }
    void render() {
        std::ranges::fill(frame, 0u);
        app->render(frame, ctx);
    }
    // Result words seen in these tests: 0 when the map takes the event, 1 for unhandled keys, text
    // and middle presses, 2 on the title strip, 4, 5 and 6 for close, maximise and minimise, and 3
    // with an edge code in the next byte for borders.
    std::uint64_t send(const ev::Event& e) { return app->on_event(e, ctx).word; }
    // The position goes into the context before the event, so handlers that read ctx.pointer_x and
    // ctx.pointer_y see the same point as the event.
    std::uint64_t at(float x, float y, const ev::Event& e) {
        ctx.pointer_x = x;
        ctx.pointer_y = y;
        return send(e);
    }
    std::uint64_t move(float x, float y) { return at(x, y, ev::PointerMoved{x, y}); }
    std::uint64_t press(float x, float y, ev::MouseButton b = ev::MouseButton::Left) {
        return at(x, y, ev::Button{b, 0, ev::PressState::Pressed});
    }
    std::uint64_t release(float x, float y, ev::MouseButton b = ev::MouseButton::Left) {
        return at(x, y, ev::Button{b, 0, ev::PressState::Released});
    }
    // Always a press with no modifiers; the key is the character of the typed text.
    std::uint64_t key(const std::string& typed) {
        return send(ev::KeyEvent{typed, ev::Key::character(typed), 0, ev::PressState::Pressed});
    }
    // The middle of a chrome button, found in the hit map.
    std::pair<float, float> button(Slot slot) {
        const auto& chrome = app->chrome();
        vellum::HitId id = 0;
        for (const auto& b : chrome.buttons)
            if (b.slot == slot) id = b.id;
        // The hit map is row-major at the chrome group's width, so index i is column i % w of row
        // i / w.
        const auto w = static_cast<std::size_t>(chrome.group.width);
        double sx = 0, sy = 0, n = 0;
        for (std::size_t i = 0; i < chrome.hit_map.size(); ++i) {
            if (chrome.hit_map[i] != id) continue;
            sx += static_cast<double>(i % w);
            sy += static_cast<double>(i / w);
            ++n;
        }
        EXPECT_GT(n, 0) << "no pixel of the button";
        return {static_cast<float>(sx / n), static_cast<float>(sy / n)};
    }
};

// The home view must match saved_view_camera(46.2, -122.19, 12000, 0) to 1e-12 on every axis
// component and read back its latitude and longitude.
TEST(StartCamera, HomeConstantsAreTheSavedViewFormula) {
    const auto home = home_camera();
    const auto formula = saved_view_camera(46.2, -122.19, 12000.0, 0.0);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(home.right[i], formula.right[i], 1e-12);
        EXPECT_NEAR(home.up[i], formula.up[i], 1e-12);
        EXPECT_NEAR(home.forward[i], formula.forward[i], 1e-12);
    }
    EXPECT_EQ(home.zoom, 12000.0);
    EXPECT_NEAR(home.lat(), 46.2, 1e-9);
    EXPECT_NEAR(home.lon(), -122.19, 1e-9);
}

// On a unit sphere with z towards the north pole, east and north below are the tangent unit
// vectors at (lat, lon). Bearing pi/2 must put up on east and right on south.
TEST(StartCamera, SavedBearingTurnsTheViewAsTheMapMeasuresIt) {
    const double lat = 45.4, lon = -75.7, p = lat * std::numbers::pi / 180,
                 l = lon * std::numbers::pi / 180;
    // Bearing pi/2: east at the top, north to the left.
    const auto c = saved_view_camera(lat, lon, 500, std::numbers::pi / 2);
    const tarnic_engine::Vec3 east{-std::sin(l), std::cos(l), 0};
    const tarnic_engine::Vec3 north{-std::sin(p) * std::cos(l), -std::sin(p) * std::sin(l),
                                    std::cos(p)};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(c.up[i], east[i], 1e-12);
        EXPECT_NEAR(c.right[i], -north[i], 1e-12);
    }
    // Bearing 4.0 is read back as 4.0, so bearing() reports angles past pi without turning them
    // negative.
    for (const double b : {0.0, 0.5, 2.0, 4.0}) {
        const auto turned = saved_view_camera(lat, lon, 500, b);
        EXPECT_NEAR(turned.bearing(), b, 1e-9) << b;
        EXPECT_NEAR(turned.lat(), lat, 1e-9);
        EXPECT_NEAR(turned.lon(), lon, 1e-9);
    }
}

// Radians to degrees in (-180, 180]: 3.5 rad is 200.535°, reported as -159.4648; 7 rad is 401.07°,
// reported as 41.0705; pi stays 180, not -180.
TEST(FrameNumbers, HeadingsOrbWordsAndWheelFactors) {
    EXPECT_NEAR(heading_degrees(-0.5), -28.6479, 1e-4);
    EXPECT_NEAR(heading_degrees(3.5), -159.4648, 1e-4);
    EXPECT_EQ(heading_degrees(std::numbers::pi), 180.0);
    EXPECT_NEAR(heading_degrees(7.0), 41.0705, 1e-4);

    // Each colour byte is complemented with an opaque top byte, so 0x12, 0x34, 0x56 give
    // 0xFFEDCBA9: the first argument lands in bits 16-23 and the third in bits 0-7. Alpha 0 gives
    // opaque white.
    EXPECT_EQ(orb_icon_word(0x12, 0x34, 0x56, 0xFF), 0xFFEDCBA9u);
    EXPECT_EQ(orb_icon_word(0x12, 0x34, 0x56, 0x00), 0xFFFFFFFFu);

    // Steps of 1.18 per line, or per 120 pixels when the second argument is true, capped at 3
    // steps each way: 5 lines give 1.18^3, -600 px is -5 steps and gives 1.18^-3, and NaN gives 1.
    EXPECT_NEAR(wheel_factor(5, false), std::pow(1.18, 3), 1e-12);
    EXPECT_NEAR(wheel_factor(120, true), 1.18, 1e-12);
    EXPECT_NEAR(wheel_factor(-1, false), 1 / 1.18, 1e-12);
    EXPECT_NEAR(wheel_factor(-600, true), std::pow(1.18, -3), 1e-12);
    EXPECT_EQ(wheel_factor(NAN, false), 1.0);
}

// Presses on chrome become window actions and never reach the map; only the last press, in open
// map, sets pressed, and a press alone leaves the camera where it was.
TEST(InputMap, ChromePressesBecomeWindowActions) {
    AppRig rig;
    const auto [cx, cy] = rig.button(Slot::Close);
    const auto [mx, my] = rig.button(Slot::Maximise);
    const auto [nx, ny] = rig.button(Slot::Minimise);
    EXPECT_EQ(rig.press(cx, cy), 4u);
    EXPECT_EQ(rig.press(mx, my), 5u);
    EXPECT_EQ(rig.press(nx, ny), 6u);
    // 5 << 8 | 3 is 0x503: a border press whose edge code is 5 at the top-left corner, against 4
    // on the right edge just below.
    EXPECT_EQ(rig.press(0, 0), (5u << 8) | 3u);  // the top-left corner
    EXPECT_EQ(rig.press(899, 300), (4u << 8) | 3u);
    const float strip = vellum::host::chrome::strip_height(rig.ctx.viewport);
    EXPECT_EQ(rig.press(300, strip / 2), 2u);
    EXPECT_FALSE(rig.app->pressed);  // no press reached the map
    const auto camera = rig.app->map.camera;
    EXPECT_EQ(rig.press(450, 400), 0u);
    EXPECT_TRUE(rig.app->pressed);
    EXPECT_EQ(rig.app->map.camera, camera);
}

// Cursor codes: 1 on the close button, 0 on the map and on the orb, 5 at the top-left and
// bottom-right corners, 6 at top-right, 3 on the bottom edge and 4 on the left edge.
TEST(InputMap, CursorsAndButtonTintsFollowThePointer) {
    AppRig rig;
    const auto [cx, cy] = rig.button(Slot::Close);
    EXPECT_EQ(rig.app->cursor_for(rig.ctx, cx, cy), 1u);
    EXPECT_EQ(rig.app->cursor_for(rig.ctx, 450, 400), 0u);
    EXPECT_EQ(rig.app->cursor_for(rig.ctx, 0, 0), 5u);
    EXPECT_EQ(rig.app->cursor_for(rig.ctx, 899, 599), 5u);
    EXPECT_EQ(rig.app->cursor_for(rig.ctx, 899, 0), 6u);
    EXPECT_EQ(rig.app->cursor_for(rig.ctx, 450, 599), 3u);
    EXPECT_EQ(rig.app->cursor_for(rig.ctx, 0, 300), 4u);
    const auto [ox, oy] = rig.button(Slot::Orb);
    EXPECT_EQ(rig.app->cursor_for(rig.ctx, ox, oy), 0u);

    const int before = rig.handle.redraws;
    rig.move(cx, cy);
    EXPECT_GT(rig.handle.redraws, before);
    // One tint word per hit id, five in all: only the hovered button's id has TINT_CLOSE, and all
    // are zero once the pointer leaves.
    const auto deltas = rig.app->overlay_deltas();
    ASSERT_EQ(deltas.size(), 5u);
    const vellum::HitId close = rig.app->hit_at(cx, cy);
    for (std::size_t i = 0; i < deltas.size(); ++i)
        EXPECT_EQ(deltas[i], i == close ? TINT_CLOSE : 0u) << i;
    rig.move(450, 400);
    EXPECT_EQ(rig.app->overlay_deltas(), std::vector<std::uint32_t>(5, 0));
    // A NaN x is looked up as x = 0, while negative or far-off points hit id 0.
    EXPECT_EQ(rig.app->hit_at(NAN, 3), rig.app->hit_at(0, 3));
    EXPECT_EQ(rig.app->hit_at(-1, 3), 0);
    EXPECT_EQ(rig.app->hit_at(1e30, 1e30), 0);
}

// The view is handed to the saver once a whole second has passed, not every turn.
TEST(FrameCycle, TheViewIsSavedOnceASecond) {
    AppRig rig;
    int saves = 0;
    double lon = 0;
    rig.app->save_view = [&](const tarnic_engine::Camera& c, const tarnic_engine::SunAngles&) {
        ++saves;
        lon = c.lon();
    };
    // The first tick, 2 s on, saves the view once, with the camera's current longitude.
    rig.t += std::chrono::seconds(2);
    (void)rig.app->tick(rig.ctx);
    EXPECT_EQ(saves, 1);
    EXPECT_NEAR(lon, rig.app->map.camera.lon(), 1e-12);
    rig.t += std::chrono::milliseconds(500);
    (void)rig.app->tick(rig.ctx);
    EXPECT_EQ(saves, 1);
    // 500 ms and then 600 ms after the save makes 1.1 s, past a whole second, so the second save
    // happens here.
    rig.t += std::chrono::milliseconds(600);
    (void)rig.app->tick(rig.ctx);
    EXPECT_EQ(saves, 2);
}

// After a tap the panel's measure strip shows the line's distance and bearing.
TEST(FrameCycle, ATapOpensTheMeasureStrip) {
    AppRig rig;
    std::vector<tarnic_panel::DrawnText> texts;
    rig.app->panel.text_log = &texts;
    // A press and release at one point is a tap, which sets the map's measure target.
    rig.press(450, 200);
    rig.release(450, 200);
    ASSERT_TRUE(rig.app->map.measure.has_value());
    rig.render();
    // Either unit counts: " km" for a long line, or " m " followed by more text for a short one.
    const bool distance = std::ranges::any_of(texts, [](const auto& t) {
        return t.text.find(" km") != std::string::npos || t.text.find(" m ") != std::string::npos;
    });
    EXPECT_TRUE(distance) << texts.size() << " texts drawn";
}

TEST(InputMap, DragPansAndATapDoesNot) {
    AppRig rig;
    const auto home = rig.app->map.camera;
    rig.press(450, 400);
    rig.move(452, 401);
    rig.move(450, 400);
    EXPECT_EQ(rig.release(450, 400), 0u);
    // Moves of (+2,+1) and then (-2,-1) add |dx| + |dy| each, 3 + 3 = 6, even though the pointer
    // ends where it started. That is enough travel that the release is no tap.
    EXPECT_EQ(rig.app->moved, 6.0);  // the path travelled, not the distance
    EXPECT_FALSE(rig.app->pressed);
    EXPECT_FALSE(rig.app->map.measure.has_value()) << "6 px of travel is no tap";
    EXPECT_NEAR(rig.app->map.camera.lon(), home.lon(), 1e-6);

    rig.press(450, 400);
    rig.move(350, 400);
    rig.release(350, 400);
    // Dragging 100 px to the left raises the view's longitude.
    EXPECT_GT(rig.app->map.camera.lon(), home.lon() + 1e-4);  // dragged left: east comes in
    const double lon = rig.app->map.camera.lon();
    rig.move(200, 400);  // no button: nothing moves
    EXPECT_EQ(rig.app->map.camera.lon(), lon);

    // A tap reaches the map, which measures to the tapped point.
    rig.press(450, 300);
    // One pixel of travel still counts as a tap.
    rig.release(451, 300);
    ASSERT_TRUE(rig.app->map.measure.has_value());
    EXPECT_NEAR(rig.app->map.measure->lon, lon, 1.0);
}

TEST(InputMap, RightDragRotatesSmoothlyAcrossTheLeftLine) {
    AppRig rig;
    // Just above and just below the line straight left of the centre (450, 300).
    rig.press(100, 299, ev::MouseButton::Right);
    EXPECT_TRUE(rig.app->rotating);
    rig.move(100, 301);
    const double turned = rig.app->map.camera.bearing();
    // The bearing can wrap to just under 2 pi, so the step is its distance to 0 the short way
    // round. Crossing 2 px at 350 px from the centre is about 0.0057 rad.
    const double step = std::min(turned, 2 * std::numbers::pi - turned);
    EXPECT_LT(step, 0.02);
    EXPECT_GT(step, 0.005);
    rig.release(100, 301, ev::MouseButton::Right);
    EXPECT_FALSE(rig.app->rotating);
    // A middle press is not taken (word 1).
    EXPECT_EQ(rig.press(100, 300, ev::MouseButton::Middle), 1u);
}

TEST(InputMap, PenStrokesEndOnReleaseFocusLossOrTheNextPress) {
    AppRig rig;
    auto& map = rig.app->map;
    // Tool 1 makes a left press start a stroke instead of a pan.
    map.set_tool(1);
    rig.press(400, 300);
    rig.move(420, 310);
    rig.move(440, 330);
    ASSERT_TRUE(map.stroke);
    // The press plus two moves gives three points.
    EXPECT_EQ(map.stroke->points.size(), 3u);
    const auto camera = map.camera;
    rig.release(440, 330);
    EXPECT_FALSE(map.stroke);
    EXPECT_FALSE(rig.app->stroking);
    EXPECT_EQ(map.camera, camera);  // drawing never pans

    // A release lost to another window: the next press starts a stroke of its own.
    rig.press(400, 300);
    rig.move(420, 310);
    // A second press without a release starts a fresh stroke of one point.
    rig.press(500, 300);
    ASSERT_TRUE(map.stroke);
    EXPECT_EQ(map.stroke->points.size(), 1u);
    rig.send(ev::Focused{false});
    EXPECT_FALSE(map.stroke);
    EXPECT_FALSE(rig.app->stroking);
}

// Zoom is multiplied by the wheel factor: -5 lines is 1.18^-3. After that, 120 pixels with the
// first field 1 (as with wheel_factor(120, true)) multiplies by 1.18, leaving 1.18^-2 in all.
TEST(InputMap, WheelZoomsAboutThePointer) {
    AppRig rig;
    const double zoom = rig.app->map.camera.zoom;
    EXPECT_EQ(rig.at(450, 300, ev::Wheel{0, 0, -5}), 0u);
    EXPECT_NEAR(rig.app->map.camera.zoom, zoom / std::pow(1.18, 3), 1e-6 * zoom);
    rig.at(450, 300, ev::Wheel{1, 0, 120});
    EXPECT_NEAR(rig.app->map.camera.zoom, zoom / std::pow(1.18, 2), 1e-6 * zoom);
}

// Digit keys toggle raster layers and return 0, while unknown letters, upper case and text of two
// characters return 1.
TEST(InputMap, KeysFlipLayersMoveTheSunTurnAndGoHome) {
    AppRig rig;
    auto& map = rig.app->map;
    const auto layers = map.layers;
    EXPECT_EQ(rig.key("0"), 0u);
    EXPECT_NE(map.layers.on[tarnic_engine::raster::DETAIL],
              layers.on[tarnic_engine::raster::DETAIL]);
    EXPECT_EQ(rig.key("5"), 0u);
    EXPECT_NE(map.layers.on[tarnic_engine::raster::IMAGERY],
              layers.on[tarnic_engine::raster::IMAGERY]);
    EXPECT_EQ(rig.key("A"), 1u);
    EXPECT_EQ(rig.key("x"), 1u);
    EXPECT_EQ(rig.key("55"), 1u);

    EXPECT_EQ(rig.key("a"), 0u);
    // From the start sun of 315° azimuth and 40° elevation (seen in the status line), "a" steps
    // azimuth 15° down to 300 and "w" steps elevation 5° up to 45.
    EXPECT_EQ(map.sun_manual.azimuth, 300.0f);
    rig.key("w");
    EXPECT_EQ(map.sun_manual.elevation, 45.0f);
    EXPECT_EQ(rig.app->chrome().status_text, "sun 300° az / 45° alt · contour 0 m · R home");

    rig.key("q");
    // "q" turns the view by pi/12, 15°; "r" restores home_camera exactly, even after a drag.
    EXPECT_NEAR(map.camera.bearing(), std::numbers::pi / 12, 1e-9);
    rig.press(450, 400);
    rig.move(300, 300);
    rig.release(300, 300);
    rig.key("r");
    EXPECT_EQ(map.camera, home_camera());

    // A release does nothing; auto-repeated presses act.
    EXPECT_EQ(rig.send(ev::KeyEvent{"a", ev::Key::character("a"), 0, ev::PressState::Released}),
              1u);
    EXPECT_EQ(
        rig.send(ev::KeyEvent{"a", ev::Key::character("a"), 0, ev::PressState::Pressed, true}), 0u);
}

// With no measure line, Escape is not taken (1); with one, Escape clears it and is taken (0).
TEST(InputMap, EscapeClearsTheMeasureLineElseIsIgnored) {
    AppRig rig;
    const ev::KeyEvent escape{std::nullopt, ev::Key::named(ev::KeyName::Escape), 0,
                              ev::PressState::Pressed};
    EXPECT_EQ(rig.send(escape), 1u);
    rig.app->map.measure = tarnic_engine::MeasureTarget{1, 2, true};
    EXPECT_EQ(rig.send(escape), 0u);
    EXPECT_FALSE(rig.app->map.measure);
}

// Losing focus clears chrome focus and any stroke or press, since the release may never arrive.
// Gaining focus leaves them as they are. Leaving the window clears both pressed and rotating, and
// text events are not taken.
TEST(InputMap, FocusAndPointerLeaving) {
    AppRig rig;
    EXPECT_EQ(rig.send(ev::Focused{false}), 1u);
    EXPECT_FALSE(rig.app->chrome().focused);
    rig.app->stroking = rig.app->pressed = true;
    rig.send(ev::Focused{true});
    EXPECT_TRUE(rig.app->stroking);
    rig.send(ev::Focused{false});  // the stroke's release may never come
    EXPECT_FALSE(rig.app->stroking);
    EXPECT_FALSE(rig.app->pressed);

    rig.press(450, 400);
    rig.press(450, 400, ev::MouseButton::Right);
    EXPECT_EQ(rig.send(ev::PointerLeft{}), 0u);
    EXPECT_FALSE(rig.app->pressed);
    EXPECT_FALSE(rig.app->rotating);
    EXPECT_EQ(rig.send(ev::Text{"x"}), 1u);
}

TEST(FrameCycle, StatusLineOnceASecondAndTheViewSettling) {
    AppRig rig;
    EXPECT_EQ(rig.app->chrome().status_text, std::string(KEY_HINTS));
    // The hints' length in bytes of UTF-8, not in characters.
    EXPECT_EQ(KEY_HINTS.size(), 148u);
    // At 999 ms the hints still show; at 1000 ms they give way to the frame-time status line.
    rig.t += std::chrono::milliseconds(999);
    rig.app->tick(rig.ctx);
    EXPECT_EQ(rig.app->chrome().status_text, std::string(KEY_HINTS));
    rig.t += std::chrono::milliseconds(1);
    rig.app->tick(rig.ctx);
    EXPECT_TRUE(
        rig.app->chrome().status_text->ends_with(" ms/frame · sun 315°/40° · Q/E rotate "
                                                 "· R home"))
        << *rig.app->chrome().status_text;

    // A render with no change to the view leaves view_changed_at alone; a rotation stamps it with
    // the clock's time at the next render.
    const auto settled_at = rig.app->view_changed_at;
    rig.render();
    EXPECT_EQ(rig.app->view_changed_at, settled_at);
    rig.t += std::chrono::milliseconds(100);
    rig.app->map.rotate_view(0.1);
    rig.render();
    EXPECT_EQ(rig.app->view_changed_at, rig.t);
}

// While the view moves no label job goes out; one goes 250 ms after the last move.
TEST(FrameCycle, LabelsAreLaidOutOnceTheViewRests) {
    using std::chrono::milliseconds;
    AppRig rig;
    rig.resize(320, 240);
    rig.app->map.layers.on[tarnic_engine::raster::LABELS] = true;
    // Twenty frames 16 ms apart, each one turning the view, is 320 ms of motion with no job sent.
    for (int i = 0; i < 20; ++i) {  // a drag of 320 ms
        rig.t += milliseconds(16);
        rig.app->map.rotate_view(0.01);
        rig.render();
        ASSERT_FALSE(rig.app->labels.busy) << i;
    }
    // 249 ms after the last move there is still no job; at 250 ms one goes out, keyed by the view
    // at 320 x 240.
    rig.t += milliseconds(249);
    rig.render();
    EXPECT_FALSE(rig.app->labels.busy);
    rig.t += milliseconds(1);
    rig.render();
    EXPECT_TRUE(rig.app->labels.busy);
    EXPECT_TRUE(rig.app->labels.sent == tarnic_panel::labels::view_key(rig.app->map, 320, 240));
}

// A resize leaves the view at rest, so the next frame sends the job for the new size at once: its
// labels are sized for that frame, as at a start in a window of that size, not for the old one
// (after maximising they stayed the small size of the window before, and the reverse).
TEST(FrameCycle, LabelsAfterAResizeAreSizedForTheNewFrame) {
    AppRig rig;
    rig.app->map.layers.on[tarnic_engine::raster::LABELS] = true;
    // Each size gets a fresh channel, with busy cleared and the view 2 s at rest, so the job
    // received must be the one sent for this resize.
    for (const auto& [w, h] : {std::pair{1920u, 1080u}, {640u, 400u}}) {
        auto [jobs, sent] = platform::channel<tarnic_panel::labels::LabelJob>();
        rig.app->labels.jobs = std::move(jobs);
        rig.app->labels.busy = false;
        rig.t += std::chrono::seconds(2);
        rig.resize(w, h);
        const auto job = sent.try_recv();
        ASSERT_TRUE(job) << w;
        EXPECT_EQ(job->width, w);
        EXPECT_EQ(job->unit, rig.app->panel.unit) << w;
    }
}

// The orb opens the side sheet over the map frame and closes it again; the sheet shows the
// readout of the view, and once closed leaves nothing behind in the map.
TEST(FrameCycle, TheOrbOpensTheSheetOverTheMap) {
    AppRig rig;
    std::vector<tarnic_panel::DrawnText> texts;
    rig.app->panel.text_log = &texts;
    const auto& chrome = rig.app->chrome();
    // Row 300, column 5 of the 900-wide frame: under the sheet but clear of the window's chrome.
    const std::size_t at = 300 * 900 + 5;
    // Rows 200-399 away from the outline: only the map and the sheet reach them.
    const auto map_rows = [&] {
        std::vector<std::uint32_t> rows;
        for (std::size_t y = 200; y < 400; ++y)
            rows.insert(rows.end(), rig.frame.begin() + static_cast<std::ptrdiff_t>(y * 900 + 2),
                        rig.frame.begin() + static_cast<std::ptrdiff_t>(y * 900 + 898));
        return rows;
    };
    rig.render();
    // A window pixel is the map pixel complemented and made opaque: map 0x123456 shows as
    // 0xFFEDCBA9.
    EXPECT_EQ(rig.frame[at], ~rig.app->map.frame[at] | 0xFF000000u);
    const std::vector<std::uint32_t> before = map_rows();
    const auto [ox, oy] = rig.button(Slot::Orb);
    rig.press(ox, oy);
    rig.release(ox, oy);
    EXPECT_TRUE(rig.app->panel.open);
    rig.render();
    // The sheet is in the window, not in the map's own frame.
    EXPECT_NE(rig.frame[at], ~rig.app->map.frame[at] | 0xFF000000u);
    EXPECT_EQ(rig.app->panel.handle,
              (tarnic_panel::Circle{static_cast<float>(chrome.orb_geometry()->cx),
                                    static_cast<float>(chrome.orb_geometry()->cy),
                                    static_cast<float>(chrome.orb_geometry()->radius)}));
    bool position = false;
    for (const auto& t : texts)
        position = position || t.text == "46.20000  -122.19000";
    EXPECT_TRUE(position);
    rig.press(ox, oy);
    rig.release(ox, oy);
    rig.render();
    EXPECT_FALSE(rig.app->panel.open);
    EXPECT_EQ(rig.frame[at], ~rig.app->map.frame[at] | 0xFF000000u);
    // After the sheet closes, rows 200-399 match the frame from before it opened, byte for byte.
    EXPECT_TRUE(map_rows() == before);
}

// While the sun follows the real time the orb shows the map's picture of the lit globe (its
// colours complemented, white off the disc); the window's icon returns when it is switched off.
TEST(FrameCycle, TheOrbShowsTheLitGlobeWhileTheSunIsReal) {
    AppRig rig;
    const auto window_icon = rig.app->chrome().icon;
    ASSERT_TRUE(window_icon);
    const auto [ox, oy] = rig.button(Slot::Orb);
    const std::size_t at = static_cast<std::size_t>(oy) * 900 + static_cast<std::size_t>(ox);
    const std::uint32_t with_window_icon = rig.frame[at];
    auto& map = rig.app->map;
    // Setting dirty makes the next render rebuild the orb picture now that the sun follows the
    // clock.
    map.real_sun = true;
    map.dirty = true;
    rig.render();
    const auto& icon = rig.app->chrome().icon;
    ASSERT_TRUE(icon);
    ASSERT_EQ(std::pair(icon->width, icon->height), std::pair(256u, 256u));
    // The expected icon pixel comes from the map's own 256 px picture at its centre, with its
    // bytes passed lowest first to orb_icon_word.
    const auto picture = map.orb(256);
    ASSERT_TRUE(picture);
    const std::uint32_t centre = (*picture)[128 * 256 + 128];
    const auto byte = [&](int shift) { return static_cast<std::uint8_t>(centre >> shift); };
    EXPECT_EQ(icon->pixels[128 * 256 + 128], orb_icon_word(byte(0), byte(8), byte(16), byte(24)));
    // Pixel 0 is a corner, off the disc, so it must be opaque white.
    EXPECT_EQ(icon->pixels[0], 0xFFFFFFFFu) << "off the disc";
    EXPECT_NE(rig.frame[at], with_window_icon) << "the window shows it";

    map.real_sun = false;
    map.dirty = true;
    rig.render();
    ASSERT_TRUE(rig.app->chrome().icon);
    EXPECT_TRUE(rig.app->chrome().icon->pixels == window_icon->pixels);
    EXPECT_EQ(rig.frame[at], with_window_icon);
}

// A maximised window's button strip is taller than the compass leaves room for: the compass
// moves down so that its needle shows below the strip.
TEST(FrameCycle, TheCompassStaysBelowTheButtonStrip) {
    // The drop is the strip height above 44: 62 gives 18 and 88 gives 44, while 44 or less gives
    // none.
    EXPECT_EQ(compass_drop(44), 0.0f);
    EXPECT_EQ(compass_drop(62), 18.0f);
    EXPECT_EQ(compass_drop(88), 44.0f);
    AppRig rig;
    rig.resize(1920, 1080);
    const float strip = vellum::host::chrome::strip_height(rig.ctx.viewport);
    ASSERT_EQ(strip, 88.0f);
    // North up: the needle's tip 8 px below the strip, in the window's pixels.
    const std::size_t tip = (88 + 8) * 1920 + (1920 - 46);
    // The needle's colour in the map frame, and its complement, made opaque, in the window.
    EXPECT_EQ(rig.app->map.frame[tip], 0xECEEF4u);
    EXPECT_EQ(rig.frame[tip], ~0xECEEF4u | 0xFF000000u);
}

TEST(FrameCycle, EscapeClosesTheSheetTheOrbOpened) {
    AppRig rig;
    const auto [ox, oy] = rig.button(Slot::Orb);
    rig.press(ox, oy);
    rig.release(ox, oy);
    rig.render();
    ASSERT_TRUE(rig.app->panel.open);
    // With the sheet open, Escape closes it and is taken (0).
    EXPECT_EQ(rig.send(ev::KeyEvent{std::nullopt, ev::Key::named(ev::KeyName::Escape), 0,
                                    ev::PressState::Pressed}),
              0u);
    EXPECT_FALSE(rig.app->panel.open);
}

TEST(FrameCycle, TheWindowCarriesTheMapFrame) {
    AppRig rig;
    rig.render();
    const auto& chrome = rig.app->chrome();
    ASSERT_EQ(rig.frame.size(), rig.app->map.frame.size());
    // Away from the chrome the window pixel is the map's, opaque in the toolkit's colours.
    for (const std::size_t i :
         {std::size_t{300} * 900 + 450, std::size_t{150} * 900 + 100, std::size_t{500} * 900 + 800})
        EXPECT_EQ(rig.frame[i], ~rig.app->map.frame[i] | 0xFF000000u) << i;
    // After the resize, the compositor's base layer holds exactly 640 x 400 pixels and still
    // carries the map frame.
    rig.resize(640, 400);
    EXPECT_EQ(chrome.group.compositor.layers().at(chrome.base_layer).pixels.size(), 640u * 400u);
    EXPECT_EQ(rig.frame[200 * 640 + 320], ~rig.app->map.frame[200 * 640 + 320] | 0xFF000000u);
}

}  // namespace

namespace {

// The whole globe's level-0 cells at one elevation, in a cell folder.
void write_flat_world(const std::filesystem::path& dir, float metres) {
    // One cell, flat at the given height, is encoded once and its bytes are written for each of
    // the 10 level-0 diamonds.
    tarnic_tiles::Cell cell;
    cell.dem = tarnic_tiles::DemPlanes{std::vector<float>(tarnic_tiles::PLANE_SAMPLES, metres),
                                       std::vector<float>(tarnic_tiles::APRON_SAMPLES, metres)};
    auto bytes = cell.quantize().encode({});
    // On failure the ASSERT returns from this function before any file is written.
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    for (std::uint64_t diamond = 0; diamond < 10; ++diamond) {
        const tarnic_tiles::CellKey key{diamond, 0};
        // Each file goes to the key's own path under the folder, in binary.
        std::ofstream(dir / key.path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
    }
}

}  // namespace

// The sheet's readout shows the terrain's elevation at the view centre, not a dash, once a cell
// with relief there is resident.
TEST(FrameCycle, TheReadoutShowsTheElevationAtTheCentre) {
    AppRig rig([](const std::filesystem::path& dir) { write_flat_world(dir, 812.0f); });
    auto& map = rig.app->map;
    // At most 2000 rounds of a 16 ms tick and a render, with 2 ms of real sleep between rounds, so
    // the cells have time to become resident before the centre's elevation is read.
    for (int i = 0; i < 2000 && !map.elevation_at(map.camera.lat(), map.camera.lon()); ++i) {
        rig.t += std::chrono::milliseconds(16);
        (void)rig.app->tick(rig.ctx);
        rig.render();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto centre = map.elevation_at(map.camera.lat(), map.camera.lon());
    ASSERT_TRUE(centre.has_value());
    EXPECT_NEAR(*centre, 812.0f, 1.0f);
    // The sheet's readout uses the same value the map reports.
    EXPECT_EQ(panel_readout(map).elevation, centre);

    std::vector<tarnic_panel::DrawnText> texts;
    rig.app->panel.text_log = &texts;
    const auto [ox, oy] = rig.button(Slot::Orb);
    rig.press(ox, oy);
    rig.release(ox, oy);
    rig.render();
    // The elevation rounded to whole metres with " m": 812 shows as "812 m".
    const std::string shown = std::to_string(std::lround(*centre)) + " m";
    EXPECT_TRUE(std::ranges::any_of(texts, [&](const auto& t) { return t.text == shown; }))
        << shown;
}
