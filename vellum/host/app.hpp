#pragma once
// The host shell: one application shown as a rectangle inside one borderless transparent window
// that spans every monitor. The shell moves, resizes, maximises and presents that rectangle
// itself and hands everything else to the application as toolkit events.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/window/window.hpp"
#include "vellum/event.hpp"
#include "vellum/host/chrome_widget.hpp"
#include "vellum/host/icon.hpp"
#include "vellum/host/response.hpp"
#include "vellum/host/shell_state.hpp"
#include "vellum/host/viewport.hpp"
#include "vellum/host/window_handle.hpp"
#include "vellum/host/window_rect.hpp"
#include "vellum/paint/canvas.hpp"

namespace vellum::text {
class TextRenderer;
}

namespace vellum::host::app {

// ---- the window and monitor model (MonitorRect and WindowRect: window_rect.hpp) ----

// "MonitorRect { origin: (0, 0), size: (1920, 1080), work_area: (0, 27, 1920, 1052) }"
std::string debug_text(const MonitorRect& m);
// "WindowRect { x: 480, y: 290, w: 960, h: 526 }"
std::string debug_text(const WindowRect& r);

// One window of the windowing layer, with the finished pixels of its backing.
struct MonitorSurface {
    // The finished pixels live in `screen` until the presenter hands out a buffer of the backing
    // size; from then on in that buffer itself (it keeps the last presented frame), so a frame is
    // finished where it is shown instead of being copied there whole. `held_words` is then that
    // buffer's length (0 while the pixels are in `screen`).
    std::vector<std::uint32_t> screen;
    std::size_t held_words = 0;
    std::shared_ptr<platform::window::Window> window;
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 1, h = 1;
    double scale = 1;  // the window's scale factor
    double ratio = 1;  // backing pixels per desktop unit
    WindowRect work_area;
    std::unique_ptr<platform::window::Presenter> presenter;
    WindowRect last_input_region{INT32_MIN, INT32_MIN, 0, 0};  // matches no real region
    bool configured = false;
    bool vacated = false;
    bool focused = false;
    bool needs_full_frame = false;

    // max(rnd(w x ratio), 1) x max(rnd(h x ratio), 1)
    std::pair<std::uint32_t, std::uint32_t> backing_size() const;
    WindowRect rect() const { return {x, y, w, h}; }
    // The screen buffer at the backing size (new words 0), wherever it lives.
    std::span<std::uint32_t> screen_words();
    // Moves the screen buffer out of the presenter, before the presenter changes size. A buffer
    // that already changed size under the shell lost the pixels: the next frame is full.
    void take_screen_back();
    // Presents the screen buffer when it lives in the presenter; false otherwise (no presenter,
    // or a buffer that has not yet followed a resize).
    bool present();
};

// ---- the application contract ----

// Built afresh for every call into the application; valid only during it.
struct AppContext {
    Viewport viewport;
    std::size_t frame_width = 1, frame_height = 1;
    std::span<std::uint8_t> byte_buffer;  // the frame mask
    window_handle::WindowHandle* window = nullptr;
    std::int32_t origin_x = 0, origin_y = 0;  // the window rectangle on its surface
    text::TextRenderer* text = nullptr;
    paint::Rect* damage = nullptr;
    float pointer_x = 0, pointer_y = 0;  // relative to the window
    HitId hit_id = 0;                    // the pressed id
    bool shift = false, control = false, alt = false, super = false;
    bool maximised = false;
};

using Clock = std::chrono::steady_clock;

class VellumApp {
  public:
    virtual ~VellumApp() = default;
    virtual bool tick(AppContext& ctx) = 0;
    virtual void render(std::span<std::uint32_t> frame, AppContext& ctx) = 0;
    virtual std::vector<std::uint32_t> overlay_deltas() = 0;
    virtual Response on_event(const event::Event& event, AppContext& ctx) = 0;
    // Only the low three bits count.
    virtual std::uint32_t cursor_for(AppContext& ctx, float x, float y) = 0;
    virtual void on_resize(std::uint32_t w, std::uint32_t h, AppContext& ctx) = 0;
    virtual chrome_widget::DefaultChrome& chrome() = 0;
    virtual std::optional<icon::Icon> icon() { return std::nullopt; }
    // factor is already clamped to 0.5..2.0; the anchor is in window pixels.
    virtual void zoom_map(std::uint32_t w, std::uint32_t h, double factor, float anchor_x,
                          float anchor_y, AppContext& ctx) = 0;
    virtual std::optional<Clock::time_point> wake_deadline() { return std::nullopt; }
    // A left press and the following release on the same widget.
    virtual void activate(HitId id, AppContext& ctx) = 0;
    // Called once just before the shell ends the process (the close button, or the desktop
    // asking the window to close). The process then ends without unwinding, so this is the last
    // chance to write what the application keeps; no destructor runs after it.
    virtual void before_exit() {}
};

// ---- rectangle helpers ----

std::optional<WindowRect> intersect_rect(const WindowRect& a, const WindowRect& b);
// The work area of the desktop clipped to the rectangle; the rectangle itself without one.
WindowRect monitor_work_area(const WindowRect& rect,
                             const std::optional<WindowRect>& desktop_work_area);
MonitorRect monitor_rect_of(const platform::window::Monitor& monitor,
                            const std::optional<WindowRect>& desktop_work_area);
MonitorRect monitor_for(std::span<const MonitorRect> monitors, std::int64_t px, std::int64_t py);
WindowRect clamp_rect_to_monitors(std::span<const MonitorRect> monitors, const WindowRect& rect);
WindowRect clamp_rect_to_surfaces(std::span<const MonitorSurface> surfaces, const WindowRect& rect);
std::optional<std::size_t> surface_fully_containing(std::span<const MonitorSurface> surfaces,
                                                    const WindowRect& rect);
// Decay of the drop shadow per diagonal pixel for a frame of this viewport: longer shadows on
// larger windows, between 96 and 254.
std::uint32_t shadow_decay(const Viewport& viewport);
// Zeroes (x0, y0, x1, y1), ends exclusive, clipped to the buffer.
void clear_scratch_rect(std::span<std::uint32_t> buffer, std::size_t width,
                        std::array<std::size_t, 4> rect);

// What the shell asks of the desktop beyond the windowing layer (X11 requests); a test puts in
// its own.
struct Desktop {
    virtual ~Desktop() = default;
    virtual std::optional<WindowRect> work_area() = 0;
    // The input region of a surface's window in surface coordinates; w or h 0 = none.
    virtual void set_input_region(platform::window::Window& window, const WindowRect& region) = 0;
    virtual void watch_screen_changes() = 0;
    virtual void set_never_bypass_compositor(platform::window::Window& window) = 0;
    // A RandR notice arrived since the last call.
    virtual bool screen_changed() = 0;
    virtual std::optional<IPoint> global_pointer() = 0;
    virtual std::uint32_t drag_threshold() = 0;
    // The monitors as the display server has them now, the primary first; empty to take the
    // windowing layer's list.
    virtual std::vector<platform::window::Monitor> monitors() { return {}; }
};
// The X11 desktop; does nothing off X11.
std::unique_ptr<Desktop> x11_desktop();

struct RasterPass {
    double scale = 1;
    Viewport viewport;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> mask;
};

// ---- the shell ----

class DesktopShell final : public platform::window::Handler, public ShellEffects {
  public:
    DesktopShell(VellumApp& app, std::unique_ptr<Desktop> desktop);
    ~DesktopShell() override;

    // ---- the windowing layer's handler ----
    void resumed(platform::window::ActiveLoop& loop) override;
    void window_event(platform::window::ActiveLoop& loop, platform::window::WindowId id,
                      const platform::window::WindowEvent& event) override;
    void user_event(platform::window::ActiveLoop& loop) override;
    void about_to_wait(platform::window::ActiveLoop& loop) override;

    // ---- the window model ----
    void update_home() override;
    void refresh_involvement();
    void push_input_region(std::size_t surface);
    void apply_window_rect(const WindowRect& rect) override;
    void apply_resize_drag() override;
    std::vector<std::size_t> involved() const;
    void resize_fit_surface(std::size_t surface, std::uint32_t w, std::uint32_t h);

    // ---- frames ----
    void render_frame();
    void present_surface_raw(std::size_t surface);
    void apply_move_drag_shift();
    void settle_rebase() override;
    void apply_zoom_change(bool step, float steps);

    // The context record for the home surface; null without home surface or text renderer.
    std::optional<AppContext> context();

    // ---- state (every field is part of the shell's contract; tests read and set them) ----
    VellumApp& app;
    std::unique_ptr<Desktop> desktop;
    ShellState state;  // window rectangle, drags, pointer, modifiers, monitors
    std::vector<MonitorSurface> surfaces;
    std::vector<std::uint32_t> scratch;
    std::vector<RasterPass> passes;
    std::vector<std::uint8_t> frame_mask;
    std::vector<std::uint8_t> overlay_fade;
    std::unique_ptr<text::TextRenderer> text;
    std::size_t home = 0;
    double home_scale = 1;
    Viewport viewport;
    WindowRect last_presented{0, 0, 1, 1};
    paint::Rect damage;
    std::uint8_t extra_redraws = 0;

    // ---- what the event handling asks of the shell ----
    bool has_home() const override;
    void dispatch(const platform::window::WindowEvent& event) override;
    std::optional<std::pair<Response, std::uint32_t>> dispatch_pointer_move(
        const platform::window::WindowEvent& event) override;
    void activate(HitId id) override;
    HitId hit_under_cursor() override;
    float viewport_span() const override { return viewport.span; }
    std::pair<float, float> to_desktop(double x, double y) const override;
    bool set_surface_focus(bool focused) override;
    void request_redraw() override;
    void focus_home() override;
    void minimize_home() override;
    void show_and_raise() override;
    void set_cursor(platform::window::Cursor cursor) override;
    std::optional<IPoint> global_pointer() override;
    std::uint32_t drag_threshold() override;
    WindowRect clamp_rect_to_surfaces(const WindowRect& rect) override;
    WindowRect clamp_rect_to_monitors(const WindowRect& rect) override;
    void apply_zoom_change(const ZoomChange& change) override;
    void resize_fit(std::uint32_t w, std::uint32_t h) override;
    void scale_changed(double scale) override;
    void redraw() override;
    void exit_process() override;
    bool screen_changed() override;
    std::vector<MonitorRect> current_monitors() override;
    std::optional<WindowRect> first_surface() const override;
    void respan(const WindowRect& span) override;
    std::optional<bool> tick() override;
    std::optional<platform::window::Clock::time_point> wake_deadline() override;
    platform::window::Clock::time_point now() override;
    void set_control_flow(const platform::window::ControlFlow& flow) override;

  private:
    platform::window::ActiveLoop* loop_ = nullptr;  // during a call from the loop
    std::size_t event_surface_ = 0;                 // the surface of the event being handled
    void resize_viewport(std::uint32_t w, std::uint32_t h);
    void render_extra_passes();
    void compose_surface(std::size_t index, bool full_frame);
    std::unique_ptr<window_handle::WindowHandle> handle_;
};

// Runs the application until the process ends. A second loop in one process, or a loop that
// cannot start (no display), is returned as the error; nothing runs then.
[[nodiscard]] std::expected<void, platform::window::Error> run_app_recoverable(VellumApp& app);
// The same over a loop the caller made (the fake one in tests).
[[nodiscard]] std::expected<void, platform::window::Error> run_app_on(
    VellumApp& app, platform::window::EventLoop& loop, std::unique_ptr<Desktop> desktop);

}  // namespace vellum::host::app
