// The host shell's handler and its start: the context record, the events it handles itself,
// the per-turn tick and the wake deadline.
#include "vellum/host/app.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "platform/core/check.hpp"
#include "platform/x11/x11.hpp"
#include "vellum/host/shell_rules.hpp"
#include "vellum/host/wake.hpp"
#include "vellum/host/window_compat.hpp"
#include "vellum/text.hpp"

namespace vellum::host::app {

namespace pw = platform::window;

namespace {

// Answers the shell's desktop queries through the platform X11 helpers. The two methods that need
// a native window do nothing when the window is not an X11 one.
class X11Desktop final : public Desktop {
  public:
    std::optional<WindowRect> work_area() override {
        auto a = platform::x11::work_area();
        if (!a) return std::nullopt;
        // Work-area coordinates arrive unsigned and are capped at INT32_MAX before the signed
        // cast, so a large value cannot wrap negative.
        return WindowRect{static_cast<std::int32_t>(std::min<std::uint32_t>(a->x, INT32_MAX)),
                          static_cast<std::int32_t>(std::min<std::uint32_t>(a->y, INT32_MAX)), a->w,
                          a->h};
    }
    void set_input_region(pw::Window& window, const WindowRect& r) override {
        const auto native = window.native();
        if (native.kind != pw::NativeHandle::Kind::X11) return;
        platform::x11::set_input_region(native.x11_window, r.x, r.y, r.w, r.h);
    }
    void watch_screen_changes() override { platform::x11::watch_screen_changes(); }
    bool screen_changed() override { return platform::x11::screen_changed(); }
    std::optional<IPoint> global_pointer() override {
        auto p = platform::x11::global_pointer();
        if (!p) return std::nullopt;
        return IPoint{p->x, p->y};
    }
    std::uint32_t drag_threshold() override { return platform::x11::drag_threshold_px(); }
    // The windowing layer learns of a mode change from its own copy of the RandR notice, which
    // may come a loop turn after ours: its list can still show the old layout then, and the
    // window would never be re-spanned.
    std::vector<pw::Monitor> monitors() override {
        std::vector<pw::Monitor> out;
        for (const auto& r : platform::x11::monitors())
            out.push_back({"x11", r.x, r.y, r.w, r.h, 1.0});
        return out;
    }
    void set_never_bypass_compositor(pw::Window& window) override {
        const auto native = window.native();
        if (native.kind == pw::NativeHandle::Kind::X11)
            platform::x11::set_never_bypass_compositor(native.x11_window);
    }
};

}  // namespace

std::unique_ptr<Desktop> x11_desktop() {
    return std::make_unique<X11Desktop>();
}

DesktopShell::DesktopShell(VellumApp& a, std::unique_ptr<Desktop> d)
    : app(a), desktop(std::move(d)) {}

DesktopShell::~DesktopShell() = default;

std::optional<AppContext> DesktopShell::context() {
    // No context exists until a home surface is in range and the text system is set, so every
    // caller of context() does nothing before then.
    if (home >= surfaces.size() || !text) return std::nullopt;
    const MonitorSurface& s = surfaces[home];
    AppContext ctx;
    ctx.viewport = viewport;
    ctx.frame_width = viewport.w;
    ctx.frame_height = viewport.h;
    ctx.byte_buffer = frame_mask;
    ctx.window = handle_.get();
    // The subtraction is done in uint32 and cast back, so it wraps instead of overflowing a signed
    // int. A window at x 100 on a surface at x 1920 gives an origin of -1820.
    ctx.origin_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.window.x) -
                                             static_cast<std::uint32_t>(s.x));
    ctx.origin_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.window.y) -
                                             static_cast<std::uint32_t>(s.y));
    ctx.text = text.get();
    ctx.damage = &damage;
    // The pointer is kept in desktop coordinates in state and only made window-relative here.
    ctx.pointer_x = state.pointer_x - static_cast<float>(state.window.x);
    ctx.pointer_y = state.pointer_y - static_cast<float>(state.window.y);
    ctx.hit_id = state.pressed_id;
    ctx.shift = (state.modifiers & pw::MOD_SHIFT) != 0;
    ctx.control = (state.modifiers & pw::MOD_CONTROL) != 0;
    ctx.alt = (state.modifiers & pw::MOD_ALT) != 0;
    ctx.super = (state.modifiers & pw::MOD_SUPER) != 0;
    // Maximised means a restore rectangle is saved.
    ctx.maximised = state.restore.has_value();
    return ctx;
}

void DesktopShell::resize_fit_surface(std::size_t index, std::uint32_t w, std::uint32_t h) {
    // A zero size or an unknown surface index is ignored. A minimized window is skipped. An
    // unchanged size on a surface already configured returns early, so repeated notices do not
    // redraw.
    if (w == 0 || h == 0 || index >= surfaces.size()) return;
    MonitorSurface& s = surfaces[index];
    if (s.window && s.window->is_minimized()) return;
    if (s.w == w && s.h == h && s.configured) return;
    s.w = w;
    s.h = h;
    s.take_screen_back();
    // A presenter that cannot take the new size ends the process.
    if (s.presenter)
        if (auto r = s.presenter->resize(w, h); !r)
            platform::fatal("presenter resize: " + r.error().text);
    const auto [bw, bh] = s.backing_size();
    // The pixel buffer is resized only when the backing size changed; new pixels start at zero.
    if (s.screen.size() != std::size_t{bw} * bh) s.screen.resize(std::size_t{bw} * bh, 0u);
    s.work_area = monitor_work_area({s.x, s.y, s.w, s.h}, desktop->work_area());
    // A vacated surface is cleared to zero and presented as is; the window is not refitted and no
    // frame is rendered.
    if (s.vacated) {
        s.configured = true;
        std::fill(s.screen.begin(), s.screen.end(), 0u);
        present_surface_raw(index);
        return;
    }
    const bool overlapping = intersect_rect({s.x, s.y, s.w, s.h}, {state.window.x, state.window.y,
                                                                   state.window.w, state.window.h})
                                 .has_value();
    // The window is refitted only on the home surface, only while no move or resize is under way
    // or pending, and only if the window overlaps that surface.
    if (index == home && !state.moving && !state.move_pending && !state.resizing && overlapping) {
        // The monitor holding the window's centre bounds the fitted size.
        const MonitorRect m =
            monitor_for(state.monitors, std::int64_t{state.window.x} + state.window.w / 2,
                        std::int64_t{state.window.y} + state.window.h / 2);
        // The preferred size is used only when both sides are nonzero. Each side is then held
        // between 1 and the monitor's size, so a preferred 2000×800 on a 1920×1080 monitor becomes
        // 1920×800 before clamping to the monitors.
        const bool preferred = state.preferred_w != 0 && state.preferred_h != 0;
        const std::uint32_t pw_ = preferred ? state.preferred_w : state.window.w;
        const std::uint32_t ph = preferred ? state.preferred_h : state.window.h;
        const WindowRect fit = app::clamp_rect_to_monitors(
            state.monitors, {state.window.x, state.window.y, std::min(std::max(pw_, 1u), m.w),
                             std::min(std::max(ph, 1u), m.h)});
        bool refit = true;
        // When x, width and height already match, only y is taken from the fit, and the refit runs
        // only if y moved. Any other change adopts the whole fitted rectangle.
        if (fit.x == state.window.x && fit.w == state.window.w && fit.h == state.window.h) {
            const bool y_same = fit.y == state.window.y;
            state.window.y = fit.y;
            refit = !y_same;
        } else {
            state.window = fit;
        }
        // A refit rebuilds the viewport at the same scale, clears scratch to zero, fills the frame
        // mask with 255 at the new size, and forces a full frame. It then tells the application
        // the new size and pushes the input region.
        if (refit) {
            update_home();
            viewport = Viewport::make(std::max(state.window.w, 1u), std::max(state.window.h, 1u),
                                      viewport.scale);
            scratch.assign(std::size_t{state.window.w} * state.window.h, 0u);
            frame_mask.assign(std::size_t{state.window.w} * state.window.h, 255);
            state.force_full_frame = true;
            if (auto ctx = context()) app.on_resize(state.window.w, state.window.h, *ctx);
            push_input_region(index);
        }
    }
    // configured is set only after the fitting above, so the early return at the top skips a
    // surface only once it has been through this whole path.
    s.configured = true;
    push_input_region(index);
    render_frame();
}

void DesktopShell::window_event(pw::ActiveLoop& loop, pw::WindowId id, const pw::WindowEvent& e) {
    loop_ = &loop;
    // The matching index is kept in event_surface_, which to_desktop, set_cursor, resize_fit,
    // scale_changed and redraw use to know which surface the event came from.
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        if (surfaces[i].window && surfaces[i].window->id() == id) {
            event_surface_ = i;
            handle_window_event(state, *this, e);
            return;
        }
    }
    // Events for windows the shell does not own are dropped.
}

// The loop is kept so that set_control_flow and current_monitors have a loop to call outside event
// delivery.
void DesktopShell::about_to_wait(pw::ActiveLoop& loop) {
    loop_ = &loop;
    app::about_to_wait(state, *this);
}

void DesktopShell::user_event(pw::ActiveLoop&) {}

// ---- what the event handling asks of the shell ----

bool DesktopShell::has_home() const {
    return home < surfaces.size();
}

void DesktopShell::dispatch(const pw::WindowEvent& event) {
    auto ctx = context();
    if (!ctx) return;
    const auto translated = window_compat::from_window_event(event);
    // An event that cannot be translated still goes through apply_response, as an ignored
    // response.
    const Response response = translated ? app.on_event(*translated, *ctx) : Response::ignored();
    apply_response(state, *this, response);
}

std::optional<std::pair<Response, std::uint32_t>> DesktopShell::dispatch_pointer_move(
    const pw::WindowEvent& event) {
    auto ctx = context();
    if (!ctx) return std::nullopt;
    const auto translated = window_compat::from_window_event(event);
    const Response response = translated ? app.on_event(*translated, *ctx) : Response::ignored();
    // The cursor is chosen at the pointer position in the context taken before the event was
    // handled.
    const std::uint32_t code = app.cursor_for(*ctx, ctx->pointer_x, ctx->pointer_y);
    return std::pair{response, code};
}

void DesktopShell::activate(HitId id) {
    if (auto ctx = context()) app.activate(id, *ctx);
}

HitId DesktopShell::hit_under_cursor() {
    auto& chrome = app.chrome();
    // The hit map is looked up with the chrome group's size and the window-relative pointer.
    return hit_at(chrome.hit_map, chrome.group.width, chrome.group.height,
                  state.pointer_x - static_cast<float>(state.window.x),
                  state.pointer_y - static_cast<float>(state.window.y));
}

std::pair<float, float> DesktopShell::to_desktop(double x, double y) const {
    // Without a known event surface, coordinates pass through unchanged. Otherwise they are
    // divided by the surface's ratio and offset by its origin, so x 300 at ratio 2 on a surface at
    // x 1920 gives 2070.
    if (event_surface_ >= surfaces.size()) return {static_cast<float>(x), static_cast<float>(y)};
    const MonitorSurface& s = surfaces[event_surface_];
    return {static_cast<float>(s.x + x / s.ratio), static_cast<float>(s.y + y / s.ratio)};
}

bool DesktopShell::set_surface_focus(bool focus) {
    if (event_surface_ < surfaces.size()) surfaces[event_surface_].focused = focus;
    // The result is true while any of the shell's own surfaces still holds focus, after this
    // surface's flag is updated.
    return std::any_of(surfaces.begin(), surfaces.end(),
                       [](const MonitorSurface& s) { return s.focused; });
}

void DesktopShell::request_redraw() {
    if (has_home() && surfaces[home].window) surfaces[home].window->request_redraw();
}

void DesktopShell::focus_home() {
    if (has_home() && surfaces[home].window) surfaces[home].window->focus();
}

void DesktopShell::minimize_home() {
    if (has_home() && surfaces[home].window) surfaces[home].window->set_minimized(true);
}

void DesktopShell::show_and_raise() {
    for (auto& s : surfaces) {
        if (!s.window) continue;
        s.window->set_visible(true);
        s.window->set_minimized(false);
    }
    if (!has_home() || !surfaces[home].window) return;
    auto& w = *surfaces[home].window;
    // Setting always-on-top and clearing it again is used to bring the home window to the front
    // without leaving it pinned there.
    w.set_always_on_top(true);
    w.set_always_on_top(false);
    w.focus();
}

void DesktopShell::set_cursor(pw::Cursor cursor) {
    // Falls back to the home surface when the current event surface is out of range.
    const std::size_t i = event_surface_ < surfaces.size() ? event_surface_ : home;
    if (i >= surfaces.size() || !surfaces[i].window) return;
    // The cursor is made visible before its shape is set.
    surfaces[i].window->set_cursor_visible(true);
    surfaces[i].window->set_cursor(cursor);
}

std::optional<IPoint> DesktopShell::global_pointer() {
    return desktop->global_pointer();
}

std::uint32_t DesktopShell::drag_threshold() {
    return desktop->drag_threshold();
}

WindowRect DesktopShell::clamp_rect_to_surfaces(const WindowRect& rect) {
    return app::clamp_rect_to_surfaces(surfaces, rect);
}

WindowRect DesktopShell::clamp_rect_to_monitors(const WindowRect& rect) {
    return app::clamp_rect_to_monitors(state.monitors, rect);
}

void DesktopShell::apply_zoom_change(const ZoomChange& change) {
    apply_zoom_change(change.mode == ZoomChange::Mode::Step, change.steps);
}

void DesktopShell::resize_fit(std::uint32_t w, std::uint32_t h) {
    resize_fit_surface(event_surface_, w, h);
}

void DesktopShell::scale_changed(double scale) {
    if (event_surface_ >= surfaces.size()) return;
    surfaces[event_surface_].scale = scale;
    if (event_surface_ == home) settle_rebase();
}

void DesktopShell::redraw() {
    // Surfaces other than home are presented from their own pixels without rendering.
    if (event_surface_ != home) return present_surface_raw(event_surface_);
    if (!has_home()) return;
    if (state.moving) {
        // During a move that stays inside the same surface as the last presented frame, the
        // picture is shifted instead of rendered again. Crossing to another surface forces a full
        // frame.
        const auto from = surface_fully_containing(surfaces, last_presented);
        const auto to = surface_fully_containing(surfaces, state.window);
        if (from && to && *from == *to) return apply_move_drag_shift();
        state.force_full_frame = true;
    }
    if (state.resizing) apply_resize_drag();
    render_frame();
    // Each redraw uses up one of the pending extra redraws and asks for the next, so they run one
    // per turn.
    if (extra_redraws > 0) {
        --extra_redraws;
        request_redraw();
    }
}

void DesktopShell::exit_process() {
    // The windows go first: what the application still writes, and the release of its memory as
    // the process ends, need not keep a window that no longer answers on the screen.
    for (auto& s : surfaces)
        if (s.window) s.window->set_visible(false);
    app.before_exit();
    exit_now();
}

bool DesktopShell::screen_changed() {
    return desktop->screen_changed();
}

std::vector<MonitorRect> DesktopShell::current_monitors() {
    std::vector<MonitorRect> out;
    if (!loop_) return out;
    std::vector<pw::Monitor> found = desktop->monitors();
    // When X11 reports no monitors, the loop's list is used instead: the primary monitor first,
    // then the others without duplicates.
    if (found.empty()) {
        if (auto primary = loop_->primary_monitor()) found.push_back(*primary);
        for (const auto& m : loop_->available_monitors())
            if (std::find(found.begin(), found.end(), m) == found.end()) found.push_back(m);
    }
    // The work area is read once and applied to every monitor.
    const auto area = desktop->work_area();
    for (const auto& m : found)
        out.push_back(monitor_rect_of(m, area));
    return out;
}

std::optional<WindowRect> DesktopShell::first_surface() const {
    if (surfaces.empty()) return std::nullopt;
    return surfaces[0].rect();
}

// Only the first surface is moved and resized to the span.
void DesktopShell::respan(const WindowRect& span) {
    if (surfaces.empty()) return;
    MonitorSurface& s = surfaces[0];
    s.x = span.x;
    s.y = span.y;
    s.w = span.w;
    s.h = span.h;
    s.work_area = monitor_work_area(span, desktop->work_area());
    if (s.window) {
        s.window->set_outer_position(span.x, span.y);
        s.window->request_inner_size(span.w, span.h);
    }
    push_input_region(0);
}

std::optional<bool> DesktopShell::tick() {
    auto ctx = context();
    if (!ctx) return std::nullopt;
    return app.tick(*ctx);
}

std::optional<pw::Clock::time_point> DesktopShell::wake_deadline() {
    return app.wake_deadline();
}

pw::Clock::time_point DesktopShell::now() {
    return pw::Clock::now();
}

void DesktopShell::set_control_flow(const pw::ControlFlow& flow) {
    if (loop_) loop_->set_control_flow(flow);
}

// The wake sender is created and released inside this block, so no sender is still held while the
// loop runs.
std::expected<void, pw::Error> run_app_on(VellumApp& app, pw::EventLoop& loop,
                                          std::unique_ptr<Desktop> desktop) {
    {
        // No thread may wake the loop from outside: background results are picked up by the
        // application's tick on every turn.
        std::shared_ptr<wake::WakeSender> sender =
            std::make_shared<wake::WindowWakeSender>(loop.proxy());
    }
    DesktopShell shell(app, std::move(desktop));
    // The shell lives on this stack frame for the whole run of the loop.
    return loop.run(shell);
}

std::expected<void, pw::Error> run_app_recoverable(VellumApp& app) {
    auto loop = pw::create_event_loop();
    if (!loop) return std::unexpected(loop.error());
    // A failure to create the loop is returned to the caller instead of ending the process.
    return run_app_on(app, **loop, x11_desktop());
}

}  // namespace vellum::host::app
