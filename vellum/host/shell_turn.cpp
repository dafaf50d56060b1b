/*
 * Runs the shell's work before the event loop sleeps: follows monitor changes, requests a redraw
 * when the tick reports one, and sets the next wake.
 */
#include "vellum/host/shell_state.hpp"

namespace vellum::host::app {

namespace {

void follow_monitor_layout(ShellState& s, ShellEffects& fx) {
    std::vector<MonitorRect> monitors = fx.current_monitors();
    if (monitors.empty()) return;  // a later change to no monitors keeps the layout
    const WindowRect span = span_of(monitors);
    const auto surface = fx.first_surface();
    // Nothing to do when the monitors are unchanged and the surface already covers their span.
    if (same_layout(monitors, s.monitors) && surface == span) return;
    s.monitors = std::move(monitors);
    if (!surface) return;
    fx.respan(span);
    // A preferred size counts only when both sides are nonzero; otherwise the current window size
    // is clamped.
    const bool preferred = s.preferred_w != 0 && s.preferred_h != 0;
    const WindowRect target =
        fx.clamp_rect_to_monitors({s.window.x, s.window.y, preferred ? s.preferred_w : s.window.w,
                                   preferred ? s.preferred_h : s.window.h});
    s.force_full_frame = true;
    fx.apply_window_rect(target);
}

}  // namespace

void about_to_wait(ShellState& s, ShellEffects& fx) {
    if (fx.screen_changed()) follow_monitor_layout(s, fx);
    if (fx.tick().value_or(false)) fx.request_redraw();
    fx.set_control_flow(wake_control_flow(fx.wake_deadline(), fx.now()));
}

}  // namespace vellum::host::app
