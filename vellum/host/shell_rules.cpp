/*
 * Pure rules the shell event code relies on: zoom from keys and the wheel, cursor codes, hit-map
 * lookup, choosing and stepping monitors, fill rectangles, comparing layouts, the event loop's
 * wake time, and process exit. Coordinate plus size is summed in 64 bits throughout, so values
 * near the 32-bit limits cannot wrap.
 */
#include "vellum/host/shell_rules.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/core/numeric.hpp"

namespace vellum::host::app {

namespace pw = platform::window;

std::int32_t pointer_int(float v) {
    return platform::numeric::saturating_cast<std::int32_t>(v);
}

std::optional<ZoomChange> zoom_key(std::uint32_t modifiers, const pw::KeyEvent& key) {
    // Zoom keys count only when pressed, with the zoom modifier held, and when they produce a
    // character.
    if (!zoom_modifier(modifiers) || !key.pressed ||
        key.logical.kind != pw::LogicalKey::Kind::Character)
        return std::nullopt;
    const std::string& t = key.logical.text;
    if (t == "+" || t == "=") return ZoomChange{ZoomChange::Mode::Step, 1.0f};
    if (t == "-") return ZoomChange{ZoomChange::Mode::Step, -1.0f};
    if (t == "0") return ZoomChange{ZoomChange::Mode::Reset, 0.0f};
    return std::nullopt;
}

std::optional<float> wheel_zoom_steps(std::uint32_t modifiers, const pw::ev::Wheel& wheel,
                                      float span) {
    if (!zoom_modifier(modifiers)) return std::nullopt;
    if (wheel.unit == pw::ev::Wheel::Unit::Lines) return static_cast<float>(wheel.dy);
    // Pixel deltas count one step per 1/64 of the span. For example, with a span of 640 a delta of
    // 30 px is 3 steps. Line deltas count one step per line.
    return static_cast<float>(wheel.dy) / (span * 0.015625f);
}

pw::Cursor cursor_shape(std::uint32_t code) {
    constexpr pw::Cursor shapes[8] = {
        pw::Cursor::Default,  pw::Cursor::Pointer,    pw::Cursor::Text,       pw::Cursor::NsResize,
        pw::Cursor::EwResize, pw::Cursor::NwseResize, pw::Cursor::NeswResize, pw::Cursor::Default,
    };
    // Only the low three bits choose the shape; 7 maps to Default, and code 9 reads as 1, which is
    // Pointer.
    return shapes[code & 7u];
}

HitId hit_at(std::span<const HitId> hit_map, float group_w, float group_h, float lx, float ly) {
    const std::int32_t x = pointer_int(lx), y = pointer_int(ly);
    // Negative coordinates and points outside the group answer 0, meaning no widget.
    if (x < 0 || y < 0) return 0;
    const auto w = static_cast<std::uint64_t>(std::max<std::int64_t>(pointer_int(group_w), 0));
    const auto h = static_cast<std::uint64_t>(std::max<std::int64_t>(pointer_int(group_h), 0));
    const auto ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
    if (ux >= w || uy >= h) return 0;
    // A hit map shorter than the group (one not yet painted at a new size) answers 0 instead of
    // being read past its end.
    const std::uint64_t at = uy * w + ux;
    return at < hit_map.size() ? hit_map[at] : HitId{0};
}

std::optional<std::size_t> monitor_of(std::span<const MonitorRect> monitors, const WindowRect& w) {
    if (monitors.empty()) return std::nullopt;
    // A monitor is chosen by the window's centre; the first monitor in the list that contains it
    // wins.
    const std::int64_t cx = std::int64_t{w.x} + w.w / 2, cy = std::int64_t{w.y} + w.h / 2;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const MonitorRect& m = monitors[i];
        if (cx >= m.x && cx < std::int64_t{m.x} + m.w && cy >= m.y && cy < std::int64_t{m.y} + m.h)
            return i;
    }
    std::size_t best = 0;
    // When no monitor contains the centre, the nearest monitor centre is used. The squared
    // distances of 64-bit differences can exceed 64 bits, hence __int128, and on a tie the earlier
    // monitor is kept.
    __int128 best_d = -1;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const MonitorRect& m = monitors[i];
        const __int128 dx = cx - (std::int64_t{m.x} + m.w / 2);
        const __int128 dy = cy - (std::int64_t{m.y} + m.h / 2);
        const __int128 d = dx * dx + dy * dy;
        if (best_d < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

std::size_t step_monitor(std::size_t current, std::int32_t step, std::size_t count) {
    const auto n = static_cast<std::int64_t>(count);
    // In C++ the sign of % follows the dividend, so a negative result is moved up by n. For
    // example, current 0, step -1 and count 3 give -1, which becomes 2. count must not be zero.
    const std::int64_t t = (static_cast<std::int64_t>(current) + step) % n;
    return static_cast<std::size_t>(t < 0 ? t + n : t);
}

WindowRect fill_target(const MonitorRect& m) {
    // A work area under 2 px on a side counts as missing, and the whole monitor is used instead.
    if (m.work_area.w >= 2 && m.work_area.h >= 2) return m.work_area;
    return {m.x, m.y, m.w, m.h};
}

bool on_a_monitor(std::span<const MonitorRect> monitors, std::int32_t x, std::int32_t y) {
    for (const MonitorRect& m : monitors)
        if (x >= m.x && x < std::int64_t{m.x} + m.w && y >= m.y && y < std::int64_t{m.y} + m.h)
            return true;
    return false;
}

WindowRect span_of(std::span<const MonitorRect> monitors) {
    // The bounding box of all monitors; with no monitors it is a 1 × 1 box at the origin.
    if (monitors.empty()) return {0, 0, 1, 1};
    std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const MonitorRect& m : monitors) {
        x0 = std::min<std::int64_t>(x0, m.x);
        y0 = std::min<std::int64_t>(y0, m.y);
        x1 = std::max<std::int64_t>(x1, std::int64_t{m.x} + m.w);
        y1 = std::max<std::int64_t>(y1, std::int64_t{m.y} + m.h);
    }
    const auto side = [](std::int64_t v) {
        // Sides are kept in the range 1..UINT32_MAX, so the rectangle is never empty.
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, UINT32_MAX));
    };
    return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), side(x1 - x0),
            side(std::max<std::int64_t>(y1 - y0, 1) - 1)};
}

bool same_layout(std::span<const MonitorRect> a, std::span<const MonitorRect> b) {
    // Only positions and sizes are compared, in list order, so work areas are ignored and the same
    // monitors listed in another order count as a different layout.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].w != b[i].w || a[i].h != b[i].h)
            return false;
    return true;
}

pw::ControlFlow wake_control_flow(std::optional<pw::Clock::time_point> deadline,
                                  pw::Clock::time_point now) {
    using std::chrono::milliseconds;
    // Without a deadline a kept "wait until" in the past would turn the loop without waiting,
    // on a full core, for the rest of the run; 33 ms keeps the tick at 30 a second.
    if (!deadline) return {pw::ControlFlow::Kind::WaitUntil, now + milliseconds(33)};
    // A deadline already past wakes the loop again after 16 ms rather than at once.
    if (*deadline <= now) return {pw::ControlFlow::Kind::WaitUntil, now + milliseconds(16)};
    return {pw::ControlFlow::Kind::WaitUntil, *deadline};
}

void exit_now() {
    // All C streams are flushed first, because _Exit ends the process without running destructors
    // or atexit handlers.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace vellum::host::app
