#pragma once
// Rules of the host shell that need nothing but their inputs: the zoom gestures, pointer shapes,
// the drag threshold, hit lookup, monitor choice and the loop's wake-up deadline.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/window/window.hpp"
#include "vellum/host/window_rect.hpp"
#include "vellum/paint/canvas.hpp"

namespace vellum::host::app {

struct IPoint {
    std::int32_t x = 0, y = 0;
    bool operator==(const IPoint&) const = default;
};

// A pointer coordinate as a whole number: truncated towards zero, saturating, NaN 0.
std::int32_t pointer_int(float v);

// Control or Super held (modifier bits 5 and 11).
constexpr bool zoom_modifier(std::uint32_t modifiers) {
    return (modifiers & (platform::window::MOD_CONTROL | platform::window::MOD_SUPER)) != 0;
}

struct ZoomChange {
    enum class Mode : std::uint8_t { Step, Reset };
    Mode mode = Mode::Step;
    float steps = 0;  // Step: positive zooms in
    bool operator==(const ZoomChange&) const = default;
};

// Ctrl/Super with "+" or "=" (one step in), "-" (one step out) or "0" (reset), pressed or
// repeated; nothing for every other key, releases included, which then reach the application.
std::optional<ZoomChange> zoom_key(std::uint32_t modifiers, const platform::window::KeyEvent& key);

// The zoom steps of a wheel turned with Ctrl/Super: lines as they stand, pixels divided by
// (viewport span / 64). nullopt without Ctrl/Super; 0 (a purely sideways turn) reaches the
// application; NaN counts as a step.
std::optional<float> wheel_zoom_steps(std::uint32_t modifiers,
                                      const platform::window::ev::Wheel& wheel, float span);

// The pointer shape for the application's cursor code (its low three bits).
platform::window::Cursor cursor_shape(std::uint32_t code);

// Whether a pointer displacement since the press leaves the drag threshold (inclusive) behind.
constexpr bool passes_threshold(std::int32_t dx, std::int32_t dy, std::uint32_t threshold) {
    const auto mag = [](std::int32_t v) {
        return v < 0 ? std::uint32_t{0} - static_cast<std::uint32_t>(v)
                     : static_cast<std::uint32_t>(v);
    };
    return mag(dx) > threshold || mag(dy) > threshold;
}

// The chrome's hit id under a pointer at (lx, ly) relative to the window, in a row-major hit map
// of group_w x group_h entries; 0 outside the group or beyond the map.
HitId hit_at(std::span<const HitId> hit_map, float group_w, float group_h, float lx, float ly);

// The monitor the window belongs to: the first whose rectangle holds its centre (left and top
// edges inclusive), else the one whose centre is nearest (the earlier one on ties). nullopt
// without monitors.
std::optional<std::size_t> monitor_of(std::span<const MonitorRect> monitors, const WindowRect& w);

// The index `step` places away from `current` among `count` monitors, wrapping both ways.
std::size_t step_monitor(std::size_t current, std::int32_t step, std::size_t count);

// Where a maximised or moved window goes on a monitor: its work area when both sides are at
// least 2, else the whole monitor.
WindowRect fill_target(const MonitorRect& m);

// Whether the point lies on any monitor (left and top edges inclusive).
bool on_a_monitor(std::span<const MonitorRect> monitors, std::int32_t x, std::int32_t y);

// The rectangle spanning every monitor, one pixel short of their height (a window exactly the
// size of the screen is taken for a full-screen game and unredirected); sides at least 1.
WindowRect span_of(std::span<const MonitorRect> monitors);

// Same monitors: equal origins and sizes pair by pair (work areas aside).
bool same_layout(std::span<const MonitorRect> a, std::span<const MonitorRect> b);

// The loop's control flow after a turn: wait until the application's deadline (16 ms from now
// when it is not later than now); without a deadline wait for events at most 33 ms.
platform::window::ControlFlow wake_control_flow(
    std::optional<platform::window::Clock::time_point> deadline,
    platform::window::Clock::time_point now);

// Ends the process at once with status 0, after flushing standard output and error: static
// destructors must not run while detached worker threads still use what they destroy.
[[noreturn]] void exit_now();

}  // namespace vellum::host::app
