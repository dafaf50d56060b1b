#pragma once
// The host shell's own state (window rectangle, drags, pointer, pressed id, monitors) and how
// responses and window events change it. What lies outside that state (the windows, frames and
// the application) is reached through ShellEffects, which the shell implements and tests fake.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/window/window.hpp"
#include "vellum/host/response.hpp"
#include "vellum/host/shell_rules.hpp"
#include "vellum/host/window_rect.hpp"
#include "vellum/paint/canvas.hpp"

namespace vellum::host::app {

struct ResizeSnapshot {
    std::uint32_t w = 0, h = 0;
    std::int32_t x = 0, y = 0;
    IPoint pointer;
    bool operator==(const ResizeSnapshot&) const = default;
};

struct ShellState {
    std::vector<MonitorRect> monitors;  // the primary monitor first
    WindowRect window{0, 0, 1, 1};
    std::optional<WindowRect> restore;   // held exactly while maximised
    float pointer_x = 0, pointer_y = 0;  // desktop units
    std::uint32_t modifiers = 0;         // the windowing layer's modifier bits
    HitId pressed_id = 0;
    bool resizing = false;
    bool moving = false;        // a move drag has passed the threshold
    bool move_pending = false;  // armed, threshold not yet passed
    bool focused = true;
    bool force_full_frame = true;
    chrome::Edge resize_edge = chrome::Edge::None;
    ResizeSnapshot resize_snapshot;
    IPoint anchor_pointer;                           // pointer at the press that armed the move
    IPoint anchor_window;                            // window position then
    std::uint32_t preferred_w = 0, preferred_h = 0;  // 0, 0: none

    bool maximised() const { return restore.has_value(); }
    IPoint pointer() const { return {pointer_int(pointer_x), pointer_int(pointer_y)}; }
};

// Everything event handling asks of the rest of the shell, for the surface an event came from.
class ShellEffects {
  public:
    virtual ~ShellEffects() = default;

    // The home surface exists (responses do nothing before).
    virtual bool has_home() const = 0;
    // Passes the event to the application and carries out its response.
    virtual void dispatch(const platform::window::WindowEvent& event) = 0;
    // Passes a pointer move to the application: its response and cursor code; nullopt while the
    // application cannot be called yet.
    virtual std::optional<std::pair<Response, std::uint32_t>> dispatch_pointer_move(
        const platform::window::WindowEvent& event) = 0;
    virtual void activate(HitId id) = 0;
    virtual HitId hit_under_cursor() = 0;
    virtual float viewport_span() const = 0;

    // A position in the event's surface's backing pixels, in desktop units.
    virtual std::pair<float, float> to_desktop(double x, double y) const = 0;
    // Records the event's surface's focus; whether any surface is focused.
    virtual bool set_surface_focus(bool focused) = 0;
    virtual void request_redraw() = 0;  // of the home window
    virtual void focus_home() = 0;
    virtual void minimize_home() = 0;
    // Every window visible and un-minimised; the home window raised and focused.
    virtual void show_and_raise() = 0;
    virtual void set_cursor(platform::window::Cursor cursor) = 0;  // and make the pointer visible
    virtual std::optional<IPoint> global_pointer() = 0;            // on X11 only
    virtual std::uint32_t drag_threshold() = 0;

    virtual void apply_window_rect(const WindowRect& rect) = 0;
    virtual WindowRect clamp_rect_to_surfaces(const WindowRect& rect) = 0;
    virtual WindowRect clamp_rect_to_monitors(const WindowRect& rect) = 0;
    virtual void update_home() = 0;
    // Sizes the window after the resize drag's snapshot and the pointer as it is now.
    virtual void apply_resize_drag() = 0;
    virtual void settle_rebase() = 0;
    virtual void apply_zoom_change(const ZoomChange& change) = 0;
    virtual void resize_fit(std::uint32_t w, std::uint32_t h) = 0;
    virtual void scale_changed(double scale) = 0;
    virtual void redraw() = 0;  // the event's surface asked for a frame
    virtual void exit_process() = 0;

    // The monitor layout and the loop's turn.
    virtual bool screen_changed() = 0;                            // a RandR notice arrived
    virtual std::vector<MonitorRect> current_monitors() = 0;      // the primary monitor first
    virtual std::optional<WindowRect> first_surface() const = 0;  // surface 0's rectangle
    // Surface 0 takes the span: its rectangle and work area, the window moved and sized to it,
    // its input region sent again.
    virtual void respan(const WindowRect& span) = 0;
    // The application's tick (whether it wants a frame); nullopt while it cannot be called.
    virtual std::optional<bool> tick() = 0;
    virtual std::optional<platform::window::Clock::time_point> wake_deadline() = 0;
    virtual platform::window::Clock::time_point now() = 0;
    virtual void set_control_flow(const platform::window::ControlFlow& flow) = 0;
};

// Carries out the application's answer to an event.
void apply_response(ShellState& state, ShellEffects& effects, Response response);

// The end of a loop turn: a changed monitor layout re-spans the window, the application ticks,
// and the loop is told how long to wait.
void about_to_wait(ShellState& state, ShellEffects& effects);

// One window event for a surface the shell owns.
void handle_window_event(ShellState& state, ShellEffects& effects,
                         const platform::window::WindowEvent& event);

}  // namespace vellum::host::app
