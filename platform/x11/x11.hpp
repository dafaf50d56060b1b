#pragma once
// X11 requests the window platform does not offer, and the desktop's drag threshold.
//
// Everything here goes over two private X connections of this library, separate from the window
// platform's own: the host connection (requests about windows and the screen) and the
// input-settings connection (XSETTINGS). Each is opened on first use and, when that fails (no X
// display, Wayland without X), stays absent for the rest of the run without being retried. Then
// every function reports nothing or does nothing, so a caller works the same without X.
//
// Requests whose replies are not needed are sent and flushed; no function waits for anything but
// the replies it reads. Errors the server returns for single requests are dropped. Windows are X
// window ids; 0 stands for "not an X11 window" and makes a function do nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform::x11 {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// The desktop's work area: the part of the screen not taken by panels.
struct Area {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Area&) const = default;
};

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Rect&) const = default;
};

// The pointer's position on the root window, wherever the pointer is.
[[nodiscard]] std::optional<Point> global_pointer();

// Takes every event already queued on the host connection without waiting; true when one of them
// was a RandR screen-change notification or RandR notify event. Cheap enough for every turn of
// an event loop: it never makes a round trip.
[[nodiscard]] bool screen_changed();

// The monitors of the screen as RandR has them at this moment: every enabled CRTC that drives
// an output, the primary output's first, each rectangle once (clones share one). Empty without
// RandR. Asked right after `screen_changed`, it already holds the change, where a list kept by a
// toolkit may still be waiting for its own copy of the notice. One round trip per CRTC.
[[nodiscard]] std::vector<Rect> monitors();

// Sets the window's input region to one rectangle (x and y clamped to 0..32767, w and h to at
// most 65535), or to no rectangle at all when w or h is 0, which makes the whole window
// click-through. True when the request was sent.
bool set_input_region(std::uint32_t window, std::int32_t x, std::int32_t y, std::uint32_t w,
                      std::uint32_t h);

// Asks for screen, CRTC and output change notifications on the root window, which
// `screen_changed` then reports. True when the request was sent.
bool watch_screen_changes();

// Marks the window as never to bypass the compositor (_NET_WM_BYPASS_COMPOSITOR = 2), so a
// transparent full-screen window stays composited. True when the request was sent.
bool set_never_bypass_compositor(std::uint32_t window);

// The first four values of the root window's _NET_WORKAREA (the first virtual desktop's area);
// nothing when they are missing or the width or height is 0.
[[nodiscard]] std::optional<Area> work_area();

// The desktop's drag threshold in pixels, found once per run and never refreshed: the XSETTINGS
// value "Net/DndDragThreshold", else GNOME's mouse setting "drag-threshold", else 0.
[[nodiscard]] std::uint32_t drag_threshold_px();

// An integer setting of the XSETTINGS manager of the default screen, read on the input-settings
// connection.
[[nodiscard]] std::optional<std::int32_t> xsettings_int(std::string_view name);

// `gsettings get org.gnome.desktop.peripherals.mouse KEY` read as an unsigned 32-bit decimal
// number. The command is run without a shell and killed after 2 seconds (without a D-Bus
// session it can stall); failing, timing out or printing anything else gives nothing.
[[nodiscard]] std::optional<std::uint32_t> gsettings_u32(std::string_view key);

// The integer setting `name` of an _XSETTINGS_SETTINGS property; nothing when the bytes are
// malformed, the setting is missing or it is not an integer.
[[nodiscard]] std::optional<std::int32_t> parse_xsettings_int(std::span<const std::uint8_t> bytes,
                                                              std::string_view name);

// For inspection tools: an unmapped window of the host connection's own (lives until the
// process ends), and the input region rectangles the server holds for a window.
[[nodiscard]] std::optional<std::uint32_t> create_probe_window();
[[nodiscard]] std::optional<std::vector<Rect>> input_region(std::uint32_t window);

}  // namespace platform::x11
