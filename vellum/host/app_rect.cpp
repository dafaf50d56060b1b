// The window and monitor model: monitors, the spanning surface, the window rectangle with its
// clamps, the home surface, input regions and resize drags.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "vellum/host/app.hpp"
#include "vellum/host/chrome.hpp"
#include "vellum/par.hpp"
#include "vellum/text.hpp"

namespace vellum::host::app {

namespace {

// Nearest whole number, halves away from zero, saturated; NaN gives 0.
template <typename T>
T rnd_sat(double v) {
    // Comparisons are made in double before the cast, so for uint32 a negative value such as -3.7
    // gives 0 rather than wrapping.
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (r >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

std::int32_t sat32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Edges are half-open, and the far edge is summed in 64 bits so x + w cannot overflow.
bool contains(const MonitorRect& m, std::int64_t px, std::int64_t py) {
    return px >= m.x && py >= m.y && px < std::int64_t{m.x} + m.w && py < std::int64_t{m.y} + m.h;
}

std::int64_t squared_distance_to_centre(std::int64_t x, std::int64_t y, std::uint32_t w,
                                        std::uint32_t h, std::int64_t px, std::int64_t py) {
    // The centre uses integer halving, so a width of 5 puts the centre at x + 2.
    const std::int64_t dx = x + w / 2 - px, dy = y + h / 2 - py;
    return dx * dx + dy * dy;
}

// A rectangle larger than the area shrinks to it, one outside it is pushed in.
WindowRect clamp_into(const WindowRect& r, const WindowRect& area) {
    // An area width or height of 0 counts as 1. For example, a rectangle 960 wide at x -100 inside
    // an area at x 0 that is 1920 wide moves to x 0; one 2000 wide shrinks to 1920.
    const std::uint32_t w = std::min(r.w, std::max(area.w, 1u));
    const std::uint32_t h = std::min(r.h, std::max(area.h, 1u));
    const std::int64_t x = std::min<std::int64_t>(std::max<std::int64_t>(r.x, area.x),
                                                  std::int64_t{area.x} + area.w - w);
    const std::int64_t y = std::min<std::int64_t>(std::max<std::int64_t>(r.y, area.y),
                                                  std::int64_t{area.y} + area.h - h);
    return {sat32(x), sat32(y), w, h};
}

WindowRect as_area(const WindowRect& r) {
    return {r.x, r.y, r.w, r.h};
}

// Only rectangles sharing a positive area overlap; rectangles that merely touch at an edge do not.
bool overlaps(const WindowRect& a, const WindowRect& b) {
    return intersect_rect(as_area(a), as_area(b)).has_value();
}

}  // namespace

std::string debug_text(const MonitorRect& m) {
    // Doubled braces are literal braces in the format string.
    return platform::format(
        "MonitorRect {{ origin: ({}, {}), size: ({}, {}), work_area: ({}, {}, {}, {}) }}", m.x, m.y,
        m.w, m.h, m.work_area.x, m.work_area.y, m.work_area.w, m.work_area.h);
}

std::string debug_text(const WindowRect& r) {
    return platform::format("WindowRect {{ x: {}, y: {}, w: {}, h: {} }}", r.x, r.y, r.w, r.h);
}

std::pair<std::uint32_t, std::uint32_t> MonitorSurface::backing_size() const {
    // For example, w 1920 at ratio 1.25 gives 2400 backing pixels; a zero or negative product
    // gives 1.
    return {std::max(rnd_sat<std::uint32_t>(w * ratio), 1u),
            std::max(rnd_sat<std::uint32_t>(h * ratio), 1u)};
}

std::optional<WindowRect> intersect_rect(const WindowRect& a, const WindowRect& b) {
    // Computing in 64 bits keeps x + w from overflowing. Rectangles meeting only at an edge give
    // nullopt; for example, (0,0,10,10) and (10,0,5,5) do not intersect.
    const std::int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const std::int64_t x1 = std::min(std::int64_t{a.x} + a.w, std::int64_t{b.x} + b.w);
    const std::int64_t y1 = std::min(std::int64_t{a.y} + a.h, std::int64_t{b.y} + b.h);
    if (x0 >= x1 || y0 >= y1) return std::nullopt;
    return WindowRect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                      static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

WindowRect monitor_work_area(const WindowRect& rect,
                             const std::optional<WindowRect>& desktop_work_area) {
    if (!desktop_work_area) return rect;
    // A desktop work area that misses the rectangle leaves the whole rectangle.
    return intersect_rect(rect, *desktop_work_area).value_or(rect);
}

MonitorRect monitor_rect_of(const platform::window::Monitor& monitor,
                            const std::optional<WindowRect>& desktop_work_area) {
    // Zero monitor sizes are raised to 1, so later divisions and clamps always see a non-empty
    // monitor.
    MonitorRect m{monitor.x, monitor.y, std::max(monitor.w, 1u), std::max(monitor.h, 1u), {}};
    m.work_area = monitor_work_area({m.x, m.y, m.w, m.h}, desktop_work_area);
    return m;
}

MonitorRect monitor_for(std::span<const MonitorRect> monitors, std::int64_t px, std::int64_t py) {
    // Without monitors, a 1x1 monitor at the origin is returned. Otherwise the first monitor in
    // list order that contains the point wins, and failing that the one with the nearest centre,
    // where the earlier monitor wins ties.
    if (monitors.empty()) return {0, 0, 1, 1, {0, 0, 1, 1}};
    for (const auto& m : monitors)
        if (contains(m, px, py)) return m;
    const MonitorRect* best = &monitors[0];
    std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
    for (const auto& m : monitors) {
        const std::int64_t d = squared_distance_to_centre(m.x, m.y, m.w, m.h, px, py);
        if (d < best_d) best_d = d, best = &m;
    }
    return *best;
}

WindowRect clamp_rect_to_monitors(std::span<const MonitorRect> monitors, const WindowRect& r) {
    if (monitors.empty()) return r;
    const MonitorRect m =
        monitor_for(monitors, std::int64_t{r.x} + r.w / 2, std::int64_t{r.y} + r.h / 2);
    // A work area 1 pixel or less wide or high is treated as unusable, and the whole monitor is
    // used instead.
    const WindowRect area =
        m.work_area.w > 1 && m.work_area.h > 1 ? m.work_area : WindowRect{m.x, m.y, m.w, m.h};
    return clamp_into(r, area);
}

WindowRect clamp_rect_to_surfaces(std::span<const MonitorSurface> surfaces, const WindowRect& r) {
    if (surfaces.empty()) return r;
    // A rectangle overlapping any surface is left unchanged, even if it hangs partly off screen;
    // only one that overlaps no surface is pushed into the work area of the surface with the
    // nearest centre.
    for (const auto& s : surfaces)
        if (overlaps(s.rect(), r)) return r;
    const std::int64_t cx = std::int64_t{r.x} + r.w / 2, cy = std::int64_t{r.y} + r.h / 2;
    const MonitorSurface* best = &surfaces[0];
    std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
    for (const auto& s : surfaces) {
        const std::int64_t d = squared_distance_to_centre(s.x, s.y, s.w, s.h, cx, cy);
        if (d < best_d) best_d = d, best = &s;
    }
    return clamp_into(r, best->work_area);
}

std::optional<std::size_t> surface_fully_containing(std::span<const MonitorSurface> surfaces,
                                                    const WindowRect& r) {
    // Returns the first surface in order that contains the rectangle; shared edges still count as
    // inside.
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        const auto& s = surfaces[i];
        if (r.x >= s.x && r.y >= s.y && std::int64_t{r.x} + r.w <= std::int64_t{s.x} + s.w &&
            std::int64_t{r.y} + r.h <= std::int64_t{s.y} + s.h)
            return i;
    }
    return std::nullopt;
}

void clear_scratch_rect(std::span<std::uint32_t> buffer, std::size_t width,
                        std::array<std::size_t, 4> rect) {
    // A width of 0 counts as 1 for the row count. Columns are clipped to the width and the end row
    // to the rows present; a start row past the end fails the emptiness check.
    const std::size_t rows = buffer.size() / std::max<std::size_t>(width, 1);
    const std::size_t x0 = std::min(rect[0], width), x1 = std::min(rect[2], width);
    const std::size_t y0 = rect[1], y1 = std::min(rect[3], rows);
    if (x0 >= x1 || y0 >= y1) return;
    // A whole window is megabytes: its rows are cleared on the pool.
    par::par_rows(buffer, width, y0, y1, [&](std::size_t, std::span<std::uint32_t> row) {
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(x0),
                  row.begin() + static_cast<std::ptrdiff_t>(x1), 0u);
    });
}

// ---- the shell's model ----

std::vector<std::size_t> DesktopShell::involved() const {
    // The indices come out in ascending surface order.
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < surfaces.size(); ++i)
        if (overlaps(surfaces[i].rect(), state.window)) out.push_back(i);
    return out;
}

void DesktopShell::update_home() {
    // The score is the overlap area in 64 bits; for example, 960x526 fully inside scores 504960.
    auto score = [&](std::size_t i) -> std::uint64_t {
        auto a = intersect_rect(as_area(surfaces[i].rect()), as_area(state.window));
        return a ? std::uint64_t{a->w} * a->h : 0;
    };
    if (surfaces.empty()) return;
    // The current home is scored first and only a strictly larger overlap replaces it, so ties
    // keep the present home.
    std::size_t best = home < surfaces.size() ? home : 0;
    std::uint64_t best_score = score(best);
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        if (i == best) continue;
        const std::uint64_t s = score(i);
        if (s > best_score) best = i, best_score = s;
    }
    // A new home gets a full frame, since its buffer has not been finishing this window.
    if (best != home) {
        home = best;
        state.force_full_frame = true;
    }
}

void DesktopShell::refresh_involvement() {
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        MonitorSurface& s = surfaces[i];
        // A surface the window re-enters gets a full frame, at least 8 extra redraws and a
        // restored input region.
        if (overlaps(s.rect(), state.window)) {
            if (!s.vacated) continue;
            s.vacated = false;
            s.needs_full_frame = true;
            extra_redraws = std::max<std::uint8_t>(extra_redraws, 8);
            push_input_region(i);
        } else {
            // A surface the window left is blanked and presented once, then marked vacated so it
            // is not cleared again on every frame. The home surface is never vacated.
            if (s.vacated || i == home) continue;
            const auto words = s.screen_words();
            std::fill(words.begin(), words.end(), 0u);
            present_surface_raw(i);
            s.vacated = true;
            push_input_region(i);
        }
    }
}

void DesktopShell::push_input_region(std::size_t index) {
    if (index >= surfaces.size()) return;
    MonitorSurface& s = surfaces[index];
    // The region extends a quarter of the strip height (rounded up) around the window, is clipped
    // to the surface, and is stated in surface coordinates. For example, a strip height of 30
    // gives a margin of 8, so window (480,290,960,526) on surface (0,0,1920,1079) gives
    // (472,282,976,542).
    const float margin = std::ceil(chrome::strip_height(viewport) * 0.25f);
    const std::int64_t m =
        std::isnan(margin) ? 0
                           : sat32(static_cast<std::int64_t>(std::clamp(margin, -2.2e9f, 2.2e9f)));
    const std::int64_t left = std::max<std::int64_t>(state.window.x - m, s.x);
    const std::int64_t right = std::min<std::int64_t>(
        std::int64_t{state.window.x} + state.window.w + m, std::int64_t{s.x} + s.w);
    const std::int64_t top = std::max<std::int64_t>(state.window.y - m, s.y);
    const std::int64_t bottom = std::min<std::int64_t>(
        std::int64_t{state.window.y} + state.window.h + m, std::int64_t{s.y} + s.h);
    WindowRect region{0, 0, 0, 0};
    if (left < right && top < bottom)
        region = {sat32(left - s.x), sat32(top - s.y), static_cast<std::uint32_t>(right - left),
                  static_cast<std::uint32_t>(bottom - top)};
    // An unchanged region is not sent again. The initial `last_input_region` matches nothing, so
    // the first call always sends.
    if (region == s.last_input_region) return;
    s.last_input_region = region;
    if (s.window) desktop->set_input_region(*s.window, region);
}

void DesktopShell::resize_viewport(std::uint32_t w, std::uint32_t h) {
    // The current zoom scale is kept. Buffers are reallocated at the new size, and the application
    // lays out again before the forced full frame.
    viewport = Viewport::make(std::max(w, 1u), std::max(h, 1u), viewport.scale);
    scratch.assign(std::size_t{viewport.w} * viewport.h, 0u);
    frame_mask.assign(std::size_t{viewport.w} * viewport.h, 255);
    state.force_full_frame = true;
    if (auto ctx = context()) app.on_resize(viewport.w, viewport.h, *ctx);
}

void DesktopShell::apply_window_rect(const WindowRect& rect) {
    if (rect == state.window) return;
    const bool size_changed = rect.w != state.window.w || rect.h != state.window.h;
    state.window = rect;
    // The home surface is chosen before the involvement refresh, so the surface about to become
    // home is never vacated by it.
    update_home();
    refresh_involvement();
    bool changed = size_changed;
    if (home < surfaces.size() && std::abs(surfaces[home].scale - home_scale) > 1e-6) {
        home_scale = surfaces[home].scale;
        changed = true;
    }
    // A size or home-scale change rebuilds the viewport; a pure move only forces a full frame.
    if (changed)
        resize_viewport(state.window.w, state.window.h);
    else
        state.force_full_frame = true;
    push_input_region(home);
    if (home < surfaces.size() && surfaces[home].window) surfaces[home].window->request_redraw();
}

void DesktopShell::apply_resize_drag() {
    // Edge codes decoded below: 1 top, 2 bottom, 3 left, 4 right, 5 top-left, 6 top-right, 7
    // bottom-left, 8 bottom-right; 0 or anything above 8 means no drag.
    const auto e = static_cast<std::uint8_t>(state.resize_edge);
    if (e == 0 || e > 8) return;
    const auto ip = [](float v) -> std::int64_t {
        if (std::isnan(v)) return 0;
        // The bounds are the float range just inside int32, so the cast cannot overflow; NaN gives
        // 0.
        return static_cast<std::int64_t>(std::clamp(v, -2147483648.0f, 2147483520.0f));
    };
    const float dx = static_cast<float>(ip(state.pointer_x) - state.resize_snapshot.pointer.x);
    const float dy = static_cast<float>(ip(state.pointer_y) - state.resize_snapshot.pointer.y);
    const float w0 = static_cast<float>(state.resize_snapshot.w),
                h0 = static_cast<float>(state.resize_snapshot.h);
    const auto size = [](float v) {
        return static_cast<std::uint32_t>(std::clamp(std::max(v, 128.0f), 0.0f, 4294967040.0f));
    };
    const bool left = e == 3 || e == 5 || e == 7, right = e == 4 || e == 6 || e == 8;
    const bool top = e == 1 || e == 5 || e == 6, bottom = e == 2 || e == 7 || e == 8;
    const ResizeSnapshot& snap = state.resize_snapshot;
    WindowRect r{snap.x, snap.y, snap.w, snap.h};
    if (left) r.w = size(w0 - dx);
    if (right) r.w = size(w0 + dx);
    if (top) r.h = size(h0 - dy);
    if (bottom) r.h = size(h0 + dy);
    // Dragging a left or top edge moves the origin so that the opposite edge stays put. For
    // example, snapshot x 480 and w 960 with dx 100 on the left gives w 860 and x 580. Sizes never
    // drop below 128.
    if (left) r.x = sat32(std::int64_t{state.resize_snapshot.x} + state.resize_snapshot.w - r.w);
    if (top) r.y = sat32(std::int64_t{state.resize_snapshot.y} + state.resize_snapshot.h - r.h);
    if (r == state.window) return;
    const bool size_changed = r.w != state.window.w || r.h != state.window.h;
    // A drag that changes the size clears `state.restore`.
    if (size_changed) state.restore.reset();
    state.window = r;
    update_home();
    if (size_changed) resize_viewport(r.w, r.h);
    push_input_region(home);
}

// ---- start-up ----

void DesktopShell::resumed(platform::window::ActiveLoop& loop) {
    // Only the first resume builds the surfaces; later ones just refresh the loop pointer.
    loop_ = &loop;
    if (!surfaces.empty()) return;
    std::vector<platform::window::Monitor> found;
    // The primary monitor comes first and duplicates are skipped, so lookups that take the first
    // match prefer the primary.
    if (auto primary = loop.primary_monitor()) found.push_back(*primary);
    for (const auto& m : loop.available_monitors())
        if (std::find(found.begin(), found.end(), m) == found.end()) found.push_back(m);
    if (found.empty()) return;
    const auto desktop_area = desktop->work_area();
    state.monitors.clear();
    for (const auto& m : found)
        state.monitors.push_back(monitor_rect_of(m, desktop_area));
    desktop->watch_screen_changes();

    // One window spans the bounding box of all monitors, with widths and heights clamped to at
    // least 1.
    std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const auto& m : state.monitors) {
        x0 = std::min<std::int64_t>(x0, m.x);
        y0 = std::min<std::int64_t>(y0, m.y);
        x1 = std::max(x1, std::int64_t{m.x} + m.w);
        y1 = std::max(y1, std::int64_t{m.y} + m.h);
    }
    const auto W = static_cast<std::uint32_t>(std::clamp<std::int64_t>(x1 - x0, 1, UINT32_MAX));
    const auto H = static_cast<std::uint32_t>(std::clamp<std::int64_t>(y1 - y0, 1, UINT32_MAX));
    const std::uint32_t H1 = std::max(H - 1, 1u);
    // Positions and sizes reach the shell in pixels on every system: the ratio is 1.
    const double ratio = 1.0;

    auto made = loop.create_window({.title = "Tarnic",
                                    .x = sat32(x0),
                                    .y = sat32(y0),
                                    .w = W,
                                    .h = H1,
                                    .decorations = false,
                                    .transparent = true,
                                    .resizable = false,
                                    .visible = true});
    // A window or presenter that cannot be made ends the process.
    if (!made) platform::fatal("create_window: " + made.error().text);
    auto win = *made;
    win->set_outer_position(sat32(x0), sat32(y0));
    desktop->set_never_bypass_compositor(*win);
    const WindowRect work = monitor_work_area({sat32(x0), sat32(y0), W, H1}, desktop_area);
    auto presenter = loop.create_presenter(win);
    if (!presenter) platform::fatal("presenter context: " + presenter.error().text);
    if (auto r = (*presenter)->resize(W, H1); !r)
        platform::fatal("presenter resize: " + r.error().text);

    MonitorSurface s;
    s.window = win;
    s.x = sat32(x0);
    s.y = sat32(y0);
    s.w = W;
    s.h = H1;
    s.scale = 1.0;
    s.ratio = ratio;
    s.work_area = work;
    s.presenter = std::move(*presenter);
    const auto [bw, bh] = s.backing_size();
    s.screen.assign(std::size_t{bw} * bh, 0u);
    surfaces.push_back(std::move(s));
    home = 0;
    home_scale = surfaces[0].scale;
    handle_ = std::make_unique<window_handle::PlatformWindowHandle>(win);

    win->focus();
    if (auto ic = app.icon())
        if (auto rgba = ic->to_window_icon())
            win->set_icon({std::move(rgba->bytes), rgba->width, rgba->height});

    // The window starts at half the work area, centred. For example, work area (0,27,1920,1052)
    // gives 960x526 at (480,290).
    const std::uint32_t w = std::max(std::min(std::max(work.w / 2, 1u), work.w), 1u);
    const std::uint32_t h = std::max(std::min(std::max(work.h / 2, 1u), work.h), 1u);
    state.window = {sat32(std::int64_t{work.x} + (std::int64_t{work.w} - w) / 2),
                    sat32(std::int64_t{work.y} + (std::int64_t{work.h} - h) / 2), w, h};
    viewport = Viewport::make(w, h, 1.0f);
    if (!text) text = std::make_unique<text::TextRenderer>();
    scratch.assign(std::size_t{w} * h, 0u);
    frame_mask.assign(std::size_t{w} * h, 255);
    if (auto ctx = context()) app.chrome().resize(ctx->viewport);
    // Each surface is marked configured only now, after the window, viewport and buffers exist,
    // because `render_frame` draws nothing until then.
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        surfaces[i].configured = true;
        push_input_region(i);
    }
    win->request_redraw();
}

}  // namespace vellum::host::app
