/*
 * Turns platform window events into changes of the shared ShellState and into calls on
 * ShellEffects, which does the windowing and drawing. handle_window_event sorts each event by its
 * variant type: resize, close, scale and redraw go straight to effects, while pointer, button,
 * wheel, focus and key events go through helpers that keep the pointer position, the pressed hit
 * id, the move and resize drags, the restore rectangle and the modifiers. apply_response carries
 * out what the application answered, for example arming a drag or maximising. A move is armed by
 * BeginMove, follows the pointer once it passes the drag threshold, and ends on left release. A
 * resize is begun by BeginResize, applied at each frame, and finished on release.
 */
#include <algorithm>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <variant>

#include "platform/core/numeric.hpp"
#include "vellum/host/shell_state.hpp"

namespace vellum::host::app {

namespace pw = platform::window;
using platform::numeric::wrapping_add;
using platform::numeric::wrapping_sub;

namespace {

// Clamps a 64-bit result into the 32-bit range instead of letting it wrap.
std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// A saved restore rectangle is what marks the window as maximised. The first toggle saves the
// current rectangle and fills the monitor; the second clears the saved one and returns to it,
// clamped to the current surfaces. Monitors under 2 px on a side are left alone.
void toggle_maximize(ShellState& s, ShellEffects& fx) {
    const auto m = monitor_of(s.monitors, s.window);
    if (!m) return;
    const MonitorRect& monitor = s.monitors[*m];
    if (monitor.w < 2 || monitor.h < 2) return;
    WindowRect target;
    if (s.restore) {
        const WindowRect restore = *s.restore;
        s.restore.reset();
        target = fx.clamp_rect_to_surfaces(restore);
    } else {
        s.restore = s.window;
        target = fill_target(monitor);
    }
    fx.apply_window_rect(target);
}

void show_window(ShellState& s, ShellEffects& fx) {
    fx.show_and_raise();
    if (const auto p = fx.global_pointer()) {
        const WindowRect& w = s.window;
        // The right and bottom edges are summed in 64 bits, so a window near INT32_MAX cannot wrap
        // and appear to contain the pointer.
        const bool inside = p->x >= w.x && p->x < std::int64_t{w.x} + w.w && p->y >= w.y &&
                            p->y < std::int64_t{w.y} + w.h;
        if (!inside) {
            // The window is centred on the pointer. For example, a pointer at (1000, 500) and a
            // 400 × 300 window give a target at (800, 350).
            WindowRect target{saturate(std::int64_t{p->x} - w.w / 2),
                              saturate(std::int64_t{p->y} - w.h / 2), w.w, w.h};
            // The target is clamped only when the pointer lies on a monitor. Moving the window
            // ends any maximised state, so the restore rectangle is dropped.
            if (on_a_monitor(s.monitors, p->x, p->y)) target = fx.clamp_rect_to_monitors(target);
            s.restore.reset();
            fx.apply_window_rect(target);
        }
    }
    // The window may have been hidden or moved, so the whole frame is redrawn rather than only the
    // changed parts.
    s.force_full_frame = true;
    fx.request_redraw();
}

void move_to_monitor(ShellState& s, ShellEffects& fx, std::int32_t step) {
    // With one monitor every step lands where the window already is.
    if (s.monitors.size() < 2) return;
    const auto chosen = monitor_of(s.monitors, s.window);
    if (!chosen) return;
    // The monitor is known by its origin: the first one listed with it.
    std::size_t c = *chosen;
    // When several monitors share this origin, stepping counts from the first of them, so the same
    // position always gives the same target.
    for (std::size_t i = 0; i < s.monitors.size(); ++i) {
        if (s.monitors[i].x == s.monitors[*chosen].x && s.monitors[i].y == s.monitors[*chosen].y) {
            c = i;
            break;
        }
    }
    // For example, with three monitors, index 2 and step 1 lead to monitor 0.
    const std::size_t t = step_monitor(c, step, s.monitors.size());
    s.restore.reset();
    fx.apply_window_rect(fill_target(s.monitors[t]));
}

// The pressed id is let go when the pointer has left its widget.
void drop_pressed_if_left(ShellState& s, ShellEffects& fx) {
    // The redraw shows that the widget is no longer pressed.
    const HitId id = fx.hit_under_cursor();
    if (s.pressed_id != 0 && s.pressed_id != id) {
        s.pressed_id = 0;
        fx.request_redraw();
    }
}

void pointer_moved(ShellState& s, ShellEffects& fx, const pw::WindowEvent& event,
                   const pw::ev::PointerMoved& moved) {
    // The desktop position is stored before any branch, so drags and later responses read the
    // current point.
    std::tie(s.pointer_x, s.pointer_y) = fx.to_desktop(moved.x, moved.y);
    if (s.resizing) {
        // A resize reads the stored pointer when the frame is drawn, so all this event needs is a
        // redraw.
        fx.request_redraw();  // the drag is applied when the frame is drawn
        return;
    }
    if (!s.move_pending) {
        drop_pressed_if_left(s, fx);
        // With no move armed, the move goes to the application, whose answer chooses the cursor
        // shape and may itself start a drag.
        if (const auto answer = fx.dispatch_pointer_move(event)) {
            fx.set_cursor(cursor_shape(answer->second));
            apply_response(s, fx, answer->first);
        }
        return;
    }
    const IPoint p = s.pointer();
    // The deltas are measured from the point where the move was armed, so accumulated rounding
    // cannot drift. Wrapping arithmetic keeps extreme coordinates from being undefined.
    const std::int32_t dx = wrapping_sub(p.x, s.anchor_pointer.x);
    const std::int32_t dy = wrapping_sub(p.y, s.anchor_pointer.y);
    if (!s.moving) {
        // Below the threshold the press is still treated as a click, except that it is dropped if
        // the pointer leaves the widget.
        if (!passes_threshold(dx, dy, fx.drag_threshold())) {
            drop_pressed_if_left(s, fx);
            return;
        }
        s.moving = true;
        // Once dragging, the pressed widget is forgotten, so the release cannot activate it.
        s.pressed_id = 0;
        fx.set_cursor(pw::Cursor::Grabbing);
    }
    // For example, with the window armed at (100, 100), the pointer armed at (500, 400) and the
    // pointer now at (510, 395), the window moves to (110, 95).
    s.window.x = wrapping_add(s.anchor_window.x, dx);
    s.window.y = wrapping_add(s.anchor_window.y, dy);
    fx.update_home();
    fx.request_redraw();
}

void left_released(ShellState& s, ShellEffects& fx) {
    // The hit id is read and the pressed id cleared first, so a widget is activated only when the
    // press and the release land on the same id.
    const HitId id = fx.hit_under_cursor();
    const HitId pressed = s.pressed_id;
    s.pressed_id = 0;
    const bool was_resizing = s.resizing, was_moving = s.moving;
    if (s.resizing) {
        // The last pointer move may have come in the release's turn, before any frame applied
        // it: the window would stop short of where the pointer let go.
        fx.apply_resize_drag();
        s.resizing = false;
        s.resize_edge = chrome::Edge::None;
        fx.update_home();
        fx.settle_rebase();
    }
    if (s.move_pending) {
        s.move_pending = false;
        if (s.moving) {
            s.moving = false;
            s.force_full_frame = true;
            fx.update_home();
            fx.settle_rebase();
        }
        fx.set_cursor(pw::Cursor::Default);
        fx.request_redraw();
    }
    // The size after a drag becomes the preferred size, unless the window is maximised, where the
    // size belongs to the monitor.
    if ((was_resizing || was_moving) && !s.maximised()) {
        s.preferred_w = s.window.w;
        s.preferred_h = s.window.h;
    }
    if (pressed != 0 && id == pressed) fx.activate(pressed);
}

void mouse_input(ShellState& s, ShellEffects& fx, const pw::WindowEvent& event,
                 const pw::ev::MouseInput& input) {
    // Only the left button drives presses and drags; other buttons go straight to the application.
    if (input.button != pw::MouseButton::Left) {
        fx.dispatch(event);
        return;
    }
    if (input.pressed) {
        s.pressed_id = fx.hit_under_cursor();
        // A click on an unfocused window focuses it as well as pressing.
        if (!s.focused) fx.focus_home();
    } else {
        left_released(s, fx);
    }
    // The event is dispatched after the shell state has changed, so a response made while handling
    // it sees the press or release already recorded.
    fx.dispatch(event);
    fx.request_redraw();
}

void wheel(ShellState& s, ShellEffects& fx, const pw::WindowEvent& event, const pw::ev::Wheel& w) {
    // While the zoom modifier is held, the wheel zooms instead of scrolling. A step count of zero
    // still reaches the application as an ordinary wheel event.
    if (const auto steps = wheel_zoom_steps(s.modifiers, w, fx.viewport_span())) {
        if (*steps != 0.0f)  // NaN included: it is no zero
            fx.apply_zoom_change({ZoomChange::Mode::Step, *steps});
        else
            fx.dispatch(event);
        return;
    }
    fx.dispatch(event);
    s.force_full_frame = true;
    fx.request_redraw();
}

void focused(ShellState& s, ShellEffects& fx, const pw::WindowEvent& event, bool focus) {
    s.focused = fx.set_surface_focus(focus);
    // Losing focus ends a resize drag, because its release may never arrive. The modifiers are
    // cleared on every focus change.
    if (!focus && s.resizing) {
        s.resizing = false;
        s.resize_edge = chrome::Edge::None;
    }
    s.modifiers = 0;
    s.force_full_frame = true;
    fx.dispatch(event);
    fx.request_redraw();
}

}  // namespace

void apply_response(ShellState& s, ShellEffects& fx, Response response) {
    // Without a home window no response has anything to act on.
    if (!fx.has_home()) return;
    switch (response.tag()) {
        case ResponseTag::Handled:
        case ResponseTag::Ignored:
            return;
        case ResponseTag::BeginMove:
            // A maximised window cannot be dragged. The pointer and window origins are saved as
            // the anchors that pointer_moved measures from.
            if (s.maximised()) return;
            s.move_pending = true;
            s.anchor_pointer = s.pointer();
            s.anchor_window = {s.window.x, s.window.y};
            return;
        case ResponseTag::BeginResize:
            s.resizing = true;
            s.resize_edge = response.edge();
            // The snapshot keeps the size, position and pointer at the start, so each frame
            // computes the resize from the start rather than adding up steps.
            s.resize_snapshot = {s.window.w, s.window.h, s.window.x, s.window.y, s.pointer()};
            return;
        case ResponseTag::Exit:
            fx.exit_process();
            return;
        case ResponseTag::ToggleMaximize:
            toggle_maximize(s, fx);
            return;
        case ResponseTag::Minimize:
            fx.minimize_home();
            return;
        case ResponseTag::ShowWindow:
            show_window(s, fx);
            return;
        case ResponseTag::Raise:
            fx.show_and_raise();
            fx.request_redraw();
            return;
        case ResponseTag::MoveToMonitor:
            move_to_monitor(s, fx, response.step());
            return;
    }
}

void handle_window_event(ShellState& s, ShellEffects& fx, const pw::WindowEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, pw::ev::Resized>) {
                fx.resize_fit(e.w, e.h);
            } else if constexpr (std::is_same_v<E, pw::ev::CloseRequested>) {
                fx.exit_process();  // never asks the application, even during a drag
            } else if constexpr (std::is_same_v<E, pw::ev::Focused>) {
                focused(s, fx, event, e.focused);
            } else if constexpr (std::is_same_v<E, pw::ev::Keyboard>) {
                // A zoom key is used up by the zoom; the application never sees it.
                if (const auto zoom = zoom_key(s.modifiers, e.key))
                    fx.apply_zoom_change(*zoom);
                else
                    fx.dispatch(event);
            } else if constexpr (std::is_same_v<E, pw::ev::ModifiersChanged>) {
                s.modifiers = e.bits;
                fx.dispatch(event);
            } else if constexpr (std::is_same_v<E, pw::ev::PointerMoved>) {
                pointer_moved(s, fx, event, e);
            } else if constexpr (std::is_same_v<E, pw::ev::Wheel>) {
                wheel(s, fx, event, e);
            } else if constexpr (std::is_same_v<E, pw::ev::MouseInput>) {
                mouse_input(s, fx, event, e);
            } else if constexpr (std::is_same_v<E, pw::ev::ScaleFactorChanged>) {
                fx.scale_changed(e.scale);
            } else if constexpr (std::is_same_v<E, pw::ev::RedrawRequested>) {
                fx.redraw();
            } else {
                fx.dispatch(event);
            }
        },
        event);
}

}  // namespace vellum::host::app
