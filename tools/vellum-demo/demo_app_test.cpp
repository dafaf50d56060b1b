// The demo application inside the host shell on the fake windowing layer: the orb shows and hides
// the panel, the checkbox and the slider answer the pointer, the window buttons answer a click.
#include "tools/vellum-demo/demo_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/window/fake.hpp"
#include "vellum/paint/finalize.hpp"

namespace {

namespace pw = platform::window;
namespace app = vellum::host::app;
using vellum::HitId;
using vellum_demo::DemoApp;

struct DemoInShell : ::testing::Test {
    // The backdrop flag belongs to the process, and a test that maximises leaves it set: each test
    // starts from the unmaximised window's translucent edge.
    DemoInShell() { vellum::paint::OPAQUE_BACKDROP = false; }

    pw::FakeLoop loop{{{"m", 0, 0, 1280, 800, 1.0}}};
    DemoApp demo{false};
    app::DesktopShell shell{demo, std::make_unique<vellum_demo::FakeDesktop>()};

    void SetUp() override {
        shell.resumed(loop);
        frame();
        ASSERT_EQ(shell.state.window, (app::WindowRect{320, 200, 640, 399}));
    }
    void send(pw::WindowEvent e) { shell.window_event(loop, loop.windows()[0]->id, e); }
    // Positions in desktop units; the surface starts at the desktop's origin.
    void move(std::pair<double, double> at) { send(pw::ev::PointerMoved{at.first, at.second}); }
    void button(bool pressed) { send(pw::ev::MouseInput{pw::MouseButton::Left, 0, pressed}); }
    void frame() { send(pw::ev::RedrawRequested{}); }
    void click(std::pair<double, double> at) {
        move(at);
        button(true);
        button(false);
        frame();
    }
    // The middle of the pixels the hit map gives to `id`, in desktop units.
    std::optional<std::pair<double, double>> where(HitId id) {
        const auto& map = demo.chrome().hit_map;
        const std::size_t w = shell.viewport.w;
        double sx = 0, sy = 0, n = 0;
        for (std::size_t i = 0; i < map.size(); ++i) {
            if (map[i] != id) continue;
            sx += static_cast<double>(i % w);
            sy += static_cast<double>(i / w);
            ++n;
        }
        if (n == 0) return std::nullopt;
        return std::pair{shell.state.window.x + sx / n + 0.5, shell.state.window.y + sy / n + 0.5};
    }
    HitId id_of(vellum::host::chrome_widget::Slot slot) {
        return demo.chrome().buttons[static_cast<std::size_t>(slot)].id;
    }
    // The presented pixels of the widget with this id.
    std::vector<std::uint32_t> look(HitId id) {
        const auto& map = demo.chrome().hit_map;
        const std::size_t w = shell.viewport.w;
        std::vector<std::uint32_t> out;
        for (std::size_t i = 0; i < map.size(); ++i) {
            if (map[i] != id) continue;
            out.push_back(presented({shell.state.window.x + static_cast<double>(i % w),
                                     shell.state.window.y + static_cast<double>(i / w)}));
        }
        return out;
    }
    std::uint32_t presented(std::pair<double, double> at) const {
        const auto& p = *loop.presenters()[0];
        return p.presented.at(static_cast<std::size_t>(at.second) * p.w +
                              static_cast<std::size_t>(at.first));
    }
};

TEST_F(DemoInShell, TheOrbHidesAndShowsThePanel) {
    const auto box = where(demo.checkbox().id);
    const auto slider = where(demo.slider().id);
    const auto orb = where(id_of(vellum::host::chrome_widget::Slot::Orb));
    ASSERT_TRUE(box && slider && orb);
    const std::pair<double, double> map{640, 400};
    EXPECT_NE(presented(*slider), presented(map));

    click(*orb);
    EXPECT_FALSE(demo.panel_open());
    EXPECT_EQ(where(demo.checkbox().id), std::nullopt);
    EXPECT_EQ(where(demo.slider().id), std::nullopt);
    EXPECT_EQ(presented(*slider), presented(map));  // the map where the slider was
    click(*box);                                    // nothing there to toggle
    EXPECT_TRUE(demo.checkbox().checked);

    click(*orb);
    EXPECT_TRUE(demo.panel_open());
    EXPECT_EQ(where(demo.checkbox().id), box);
    EXPECT_NE(presented(*slider), presented(map));
    // The ids outlive a repaint of the chrome, which clears the rows it paints.
    move(*orb);
    frame();
    EXPECT_EQ(where(demo.checkbox().id), box);
}

TEST_F(DemoInShell, TheCheckboxTogglesOnAClickOnTheSameBox) {
    const auto box = where(demo.checkbox().id);
    ASSERT_TRUE(box);
    const auto checked_look = look(demo.checkbox().id);
    click(*box);
    EXPECT_FALSE(demo.checkbox().checked);
    EXPECT_NE(look(demo.checkbox().id), checked_look);

    // Pressed, moved off and released on it again: not a click.
    move(*box);
    button(true);
    move({640, 400});
    move(*box);
    button(false);
    EXPECT_FALSE(demo.checkbox().checked);
    // Pressed on the map, released on the box: not a click either.
    move({640, 400});
    button(true);
    move(*box);
    button(false);
    EXPECT_FALSE(demo.checkbox().checked);

    click(*box);
    EXPECT_TRUE(demo.checkbox().checked);
    EXPECT_EQ(look(demo.checkbox().id), checked_look);
}

TEST_F(DemoInShell, TheSliderFollowsThePressAndTheDrag) {
    const auto at = where(demo.slider().id);
    ASSERT_TRUE(at);
    const double left = shell.state.window.x + double{demo.slider().cx - demo.slider().width / 2};
    const double width = double{demo.slider().width};
    move({left + width / 4, at->second});
    button(true);
    EXPECT_NEAR(demo.slider().value, 0.25, 0.02);
    move({left + width * 3, at->second + 200});  // far off the slider, still held
    EXPECT_EQ(demo.slider().value, 1.0f);
    EXPECT_EQ(shell.state.window, (app::WindowRect{320, 200, 640, 399}));  // no window drag
    move({left + width / 2, at->second});
    button(false);
    frame();
    EXPECT_NEAR(demo.slider().value, 0.5, 0.02);
    move({left, at->second});  // released: moving no longer changes it
    EXPECT_NEAR(demo.slider().value, 0.5, 0.02);
    EXPECT_EQ(where(demo.slider().id), at);  // the knob moved, the ids stayed

    // A drag whose release goes elsewhere ends with the focus.
    move({left + width / 4, at->second});
    button(true);
    send(pw::ev::Focused{false});
    move({left + width, at->second});
    EXPECT_NEAR(demo.slider().value, 0.25, 0.02);
}

TEST_F(DemoInShell, WindowButtonsAnswerOnlyAClickOnThemselves) {
    using vellum::host::chrome_widget::Slot;
    const auto minimise = where(id_of(Slot::Minimise));
    const auto maximise = where(id_of(Slot::Maximise));
    ASSERT_TRUE(minimise && maximise);
    move({640, 400});
    button(true);
    move(*minimise);
    button(false);
    EXPECT_FALSE(loop.windows()[0]->minimized);
    click(*minimise);
    EXPECT_TRUE(loop.windows()[0]->minimized);

    click(*maximise);
    EXPECT_TRUE(shell.state.restore.has_value());
    EXPECT_EQ(shell.state.window.w, 1280u);
}

// The window buttons move when the window does: a pointer that stays put hovers whatever now
// lies under it, here the map.
TEST_F(DemoInShell, AfterAWindowChangeTheHoverIsWhatLiesUnderThePointer) {
    using vellum::host::chrome_widget::Slot;
    const std::vector<std::uint32_t> none(5, 0);
    const auto maximise = where(id_of(Slot::Maximise));
    ASSERT_TRUE(maximise);
    move(*maximise);
    frame();
    EXPECT_NE(demo.overlay_deltas(), none);
    click(*maximise);
    frame();
    ASSERT_TRUE(shell.state.restore.has_value());
    EXPECT_EQ(demo.chrome().hovered, 0);
    EXPECT_EQ(demo.overlay_deltas(), none);
}

// Idle turns draw nothing; a hover onto a button and off it costs one partial frame each, and
// moves within the button none.
TEST_F(DemoInShell, IdleDrawsNothingAndAHoverCostsOnePartialFrame) {
    const auto& window = *loop.windows()[0];
    const auto& presenter = *loop.presenters()[0];
    const auto close = where(id_of(vellum::host::chrome_widget::Slot::Close));
    ASSERT_TRUE(close);
    move({640, 400});
    frame();
    const int requests = window.redraw_requests, presents = presenter.presents;
    for (int i = 0; i < 3; ++i)
        shell.about_to_wait(loop);
    EXPECT_EQ(window.redraw_requests, requests);
    EXPECT_EQ(presenter.presents, presents);

    // The tint brightens; its end paints the plain colour back (opaque, so within 1 per channel
    // of the finished pixel).
    const std::uint32_t plain = presented(*close);
    const auto channels_near = [](std::uint32_t a, std::uint32_t b) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > 1)
                return false;
        return true;
    };
    struct Case {
        std::pair<double, double> at;
        int frames;   // redraws the move asks for, each one frame
        bool tinted;  // the close button after them
    };
    const Case cases[] = {
        {*close, 1, true},
        {{close->first + 1, close->second}, 0, true},
        {{640, 400}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at.first);
        const int before = window.redraw_requests, shown = presenter.presents;
        move(c.at);
        EXPECT_EQ(window.redraw_requests - before, c.frames);
        EXPECT_FALSE(shell.state.force_full_frame);
        EXPECT_FALSE(shell.surfaces[0].needs_full_frame);
        if (c.frames > 0) frame();
        EXPECT_EQ(presenter.presents - shown, c.frames);
        EXPECT_EQ(shell.extra_redraws, 0);
        EXPECT_EQ(window.redraw_requests - before, c.frames);  // the frame asked for no other
        const std::uint32_t now = presented(*close);
        EXPECT_EQ(now >> 24, 0xFFu);
        EXPECT_EQ(channels_near(now, plain), !c.tinted) << std::hex << now << " " << plain;
    }
    EXPECT_EQ(plain >> 24, 0xFEu);
}

}  // namespace
