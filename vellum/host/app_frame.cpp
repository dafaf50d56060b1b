// Frame production: the application draws into the scratch frame, the frame is finished into
// every surface it touches and whole buffers are presented.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "vellum/geom.hpp"
#include "vellum/host/app.hpp"
#include "vellum/paint/finalize.hpp"
#include "vellum/paint/overlay.hpp"
#include "vellum/paint/shadow.hpp"
#include "vellum/par.hpp"

namespace vellum::host::app {

namespace {

// Rounds half away from zero and saturates to the int32 range before the cast, so out-of-range
// products of a position and a ratio cannot overflow; NaN gives 0.
std::int32_t rnd_i32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    return static_cast<std::int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Scale factors come out of divisions and products, so they are compared with a tolerance rather
// than for exact equality.
bool same_scale(double a, double b) {
    return std::abs(a - b) < 1e-6;
}

// Zeroes the screen except the columns [x0, x1) of the rows [y0, y1), which the caller is about
// to rewrite whole: the window's own pixels are then written once per full frame, not twice.
void clear_around(std::span<std::uint32_t> screen, std::size_t width, std::size_t x0,
                  std::size_t y0, std::size_t x1, std::size_t y1) {
    // Only whole rows are handed to the row pass; any words past the last full row are zeroed
    // here. Rows outside [y0, y1), or every row when x0 >= x1, are zeroed whole, so the call with
    // all bounds 0 clears the entire screen.
    const std::size_t rows = screen.size() / width;
    std::fill(screen.begin() + static_cast<std::ptrdiff_t>(rows * width), screen.end(), 0u);
    par::par_rows(screen, width, 0, rows, [&](std::size_t r, std::span<std::uint32_t> row) {
        if (r < y0 || r >= y1 || x0 >= x1) {
            std::ranges::fill(row, 0u);
            return;
        }
        std::fill(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(x0), 0u);
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(x1), row.end(), 0u);
    });
}

}  // namespace

// q falls as the window grows. For example, scale 1 and span 1240 give 1240 / 77.5 = 16, so d =
// 240. A tiny or zero span makes q exceed 256 (or become infinite), which leaves d at 0 and yields
// 96. A NaN q fails the comparison, takes the branch with t = 0 and ends at 254.
std::uint32_t shadow_decay(const Viewport& v) {
    const float q = 1240.0f / (v.scale * v.span * 0.0625f);
    std::uint32_t d = 0;
    if (!(q > 256.0f)) {
        const auto t = std::isnan(q) || q < 0 ? 0u : static_cast<std::uint32_t>(q);
        d = 256 - std::min(t, 256u);
    }
    return std::clamp(d, 96u, 254u);
}

// There are three cases. If the presenter's buffer already has the backing size and holds the
// pixels, it is returned as is. If it has the right size but does not hold them yet, `screen` is
// moved into it first. If it has a different size, the pixels are pulled back into `screen`, which
// is then sized to the backing.
std::span<std::uint32_t> MonitorSurface::screen_words() {
    const auto [bw, bh] = backing_size();
    const std::size_t n = std::size_t{bw} * bh;
    if (presenter) {
        auto buffer = presenter->buffer();
        if (buffer && buffer->size() == n) {
            if (held_words == n) return *buffer;
            if (held_words != 0) {  // a buffer that changed size twice under the shell
                screen.clear();
                needs_full_frame = true;
            }
            // Padding with zeros lets a `screen` of an older, smaller size fill the whole buffer,
            // so the copy never leaves stale words behind.
            screen.resize(n, 0u);
            std::copy(screen.begin(), screen.end(), buffer->begin());
            // Swapping with an empty vector releases the memory as well as the contents, since the
            // pixels now live only in the buffer.
            std::vector<std::uint32_t>().swap(screen);
            held_words = n;
            return *buffer;
        }
        // A size still settling: the pixels wait in memory until the presenter follows.
        take_screen_back();
    }
    screen.resize(n, 0u);
    return screen;
}

// `held_words` is reset before the check, so ownership returns to `screen` whether or not the copy
// succeeds. Only a buffer still of the held length has kept the pixels; any other size means they
// are gone and the next frame must be full.
void MonitorSurface::take_screen_back() {
    if (held_words == 0) return;
    const std::size_t held = std::exchange(held_words, 0);
    if (presenter) {
        if (auto buffer = presenter->buffer(); buffer && buffer->size() == held) {
            screen.assign(buffer->begin(), buffer->end());
            return;
        }
    }
    screen.clear();
    needs_full_frame = true;
}

// Returns false while the pixels sit in `screen`, so a surface whose presenter lags behind a
// resize is simply not shown that turn.
bool MonitorSurface::present() {
    (void)screen_words();  // checks that the buffer still has the backing size
    return held_words != 0 && presenter->present().has_value();
}

// Presents whatever the buffer holds without composing a frame; an index past the end is ignored.
void DesktopShell::present_surface_raw(std::size_t index) {
    if (index < surfaces.size()) surfaces[index].present();
}

// The involvement refresh runs first, so surfaces the window just left are blanked and those it
// re-entered are marked full before anything is composed. A pending `force_full_frame` is consumed
// exactly once, and the overlay fades restart from 0.
void DesktopShell::render_frame() {
    if (home >= surfaces.size() || !surfaces[home].configured) return;
    refresh_involvement();
    const std::size_t pixels = std::size_t{viewport.w} * viewport.h;
    if (scratch.size() != pixels) scratch.assign(pixels, 0u);
    if (frame_mask.size() != pixels) frame_mask.assign(pixels, 255);
    damage = {};
    bool full = false;
    if (state.force_full_frame) {
        state.force_full_frame = false;
        full = true;
        std::fill(overlay_fade.begin(), overlay_fade.end(), std::uint8_t{0});
    }
    clear_scratch_rect(scratch, viewport.w, {0, 0, viewport.w, viewport.h});
    if (!text) return;
    auto ctx = context();
    if (!ctx) return;
    // The application draws the home-scale frame at viewport size; surfaces at other scales get
    // their own pass next.
    app.render(scratch, *ctx);
    render_extra_passes();
    for (std::size_t i : involved())
        compose_surface(i, full);
    // Recording what was presented is what lets `apply_move_drag_shift` measure the next move from
    // this frame.
    last_presented = state.window;
    // The input region follows the presented window: a move whose last step was rendered rather
    // than shifted (pointer move and release in one turn) would otherwise leave it behind, and
    // clicks on the window's new part would fall through to what lies below.
    push_input_region(home);
    paint::RASTERIZE_OPS.store(0);
}

// Collects each scale of the involved surfaces that differs from `home_scale`, deduplicated within
// the tolerance. It drops passes for scales no longer in use and renders one pass per remaining
// scale. With a home scale of 1, a second surface at 2 and `viewport.scale` 1, the pass viewport
// gets scale 2.
void DesktopShell::render_extra_passes() {
    std::vector<double> scales;
    for (std::size_t i : involved()) {
        const double s = surfaces[i].scale;
        if (same_scale(s, home_scale)) continue;
        if (std::none_of(scales.begin(), scales.end(), [&](double t) { return same_scale(s, t); }))
            scales.push_back(s);
    }
    std::erase_if(passes, [&](const RasterPass& p) {
        return std::none_of(scales.begin(), scales.end(),
                            [&](double s) { return same_scale(p.scale, s); });
    });
    bool rendered = false;
    for (double s : scales) {
        auto it = std::find_if(passes.begin(), passes.end(),
                               [&](const RasterPass& p) { return same_scale(p.scale, s); });
        if (it == passes.end()) {
            passes.push_back(RasterPass{s, {}, {}, {}});
            it = passes.end() - 1;
        }
        RasterPass& pass = *it;
        pass.viewport = Viewport::make(state.window.w, state.window.h,
                                       static_cast<float>(s / home_scale) * viewport.scale);
        const std::size_t n = std::size_t{pass.viewport.w} * pass.viewport.h;
        // A pass of unchanged size reuses its allocation; only a resized pass is reallocated.
        if (pass.pixels.size() == n)
            std::fill(pass.pixels.begin(), pass.pixels.end(), 0u);
        else
            pass.pixels.assign(n, 0u);
        pass.mask.assign(n, 255);
        if (!text) break;
        AppContext ctx = *context();
        ctx.viewport = pass.viewport;
        ctx.frame_width = pass.viewport.w;
        ctx.frame_height = pass.viewport.h;
        ctx.byte_buffer = pass.mask;
        ctx.origin_x = state.window.x;
        ctx.origin_y = state.window.y;
        // The application lays out for the pass size before rendering into it. Once every pass is
        // done, it is switched back to the home viewport so later events and frames use home
        // layout.
        app.on_resize(pass.viewport.w, pass.viewport.h, ctx);
        app.render(pass.pixels, ctx);
        rendered = true;
    }
    if (rendered)
        if (auto ctx = context()) app.on_resize(viewport.w, viewport.h, *ctx);
}

// A surface at the home scale takes the scratch frame. Any other surface takes the pass of its
// scale, and always composes in full, or falls back to the scratch frame when no such pass exists.
void DesktopShell::compose_surface(std::size_t index, bool full) {
    MonitorSurface& s = surfaces[index];
    std::span<const std::uint32_t> pixels = scratch;
    std::span<const std::uint8_t> mask = frame_mask;
    Viewport source = viewport;
    const bool home_scaled = same_scale(s.scale, home_scale);
    if (!home_scaled) {
        auto it = std::find_if(passes.begin(), passes.end(),
                               [&](const RasterPass& p) { return same_scale(p.scale, s.scale); });
        if (it != passes.end()) {
            pixels = it->pixels;
            mask = it->mask;
            source = it->viewport;
            full = true;
        }
    }
    // First the buffer: finding it lost to a size change makes this frame full.
    const std::span<std::uint32_t> screen = s.screen_words();
    if (s.needs_full_frame) {
        s.needs_full_frame = false;
        full = true;
    }
    const auto [bw, bh] = s.backing_size();
    // The window origin is converted to surface backing pixels; for example, window x 480 on a
    // surface at x 0 with ratio 1 gives 480.
    const std::int32_t x = rnd_i32((double(state.window.x) - s.x) * s.ratio);
    const std::int32_t y = rnd_i32((double(state.window.y) - s.y) * s.ratio);
    const std::int32_t w = rnd_i32(state.window.w * s.ratio);
    const std::int32_t h = rnd_i32(state.window.h * s.ratio);
    // Finishing needs a non-empty source and pixel and mask buffers covering it; otherwise a full
    // frame just clears the whole screen.
    const bool finishes = source.w != 0 && source.h != 0 &&
                          pixels.size() >= std::size_t{source.w} * source.h &&
                          mask.size() >= std::size_t{source.w} * source.h;
    if (full) {
        // What a full frame finishes is the window clipped to the screen, every pixel of it.
        const std::int64_t rows = static_cast<std::int64_t>(screen.size() / bw);
        const auto clip = [](std::int64_t v, std::int64_t end) {
            return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, end));
        };
        if (finishes) {
            clear_around(screen, bw, clip(x, bw), clip(y, rows),
                         clip(std::int64_t{x} + source.w, bw),
                         clip(std::int64_t{y} + source.h, rows));
        } else {
            clear_around(screen, bw, 0, 0, 0, 0);
        }
    }
    if (finishes) {
        paint::finalize::finalize_into_screen(
            pixels, source.w, source.h, mask,
            {screen, bw, x, y, paint::Rect{0, 0, source.w, source.h}, full});
    }
    // The shadow is painted only on full frames and only while `state.restore` is empty; its
    // strength is 128 when focused and 64 otherwise.
    if (full && !state.restore)
        paint::shadow::paint_shadow(screen, bw, x, y, w, h, shadow_decay(source),
                                    state.focused ? 128u : 64u);
    // Overlays are read from the home-scale pixels in chrome coordinates, so they are applied only
    // to surfaces at the home scale. `overlay_fade` is resized to keep one fade byte per delta.
    if (home_scaled) {
        const auto deltas = app.overlay_deltas();
        overlay_fade.resize(deltas.size(), 0);
        auto& chrome = app.chrome();
        const auto cw = static_cast<std::uint32_t>(std::max(0.0f, chrome.group.width));
        const auto ch = static_cast<std::uint32_t>(std::max(0.0f, chrome.group.height));
        paint::apply_overlay({pixels, cw, ch, chrome.hit_map}, {screen, bw, x, y}, deltas, {},
                             overlay_fade);
    }
    s.present();
}

// This is the fast path for moves: the presented buffer is shifted by the move instead of being
// re-rendered. Any early return leaves `last_presented` alone, so the next rendered frame still
// covers the move.
void DesktopShell::apply_move_drag_shift() {
    if (state.window.x == last_presented.x && state.window.y == last_presented.y) return;
    if (home >= surfaces.size()) return;
    MonitorSurface& s = surfaces[home];
    // The difference is taken modulo 2^32, so subtracting extreme positions cannot overflow signed
    // arithmetic; for example, x 500 after 480 gives 20.
    const auto wrap = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) -
                                         static_cast<std::uint32_t>(b));
    };
    const std::int32_t dx = rnd_i32(wrap(state.window.x, last_presented.x) * s.ratio);
    const std::int32_t dy = rnd_i32(wrap(state.window.y, last_presented.y) * s.ratio);
    const auto [bw, bh] = s.backing_size();
    if (!s.presenter) return;
    auto buffer = s.presenter->buffer();
    // A buffer that no longer has the backing size cannot be shifted in place, so the move waits
    // for a full render.
    if (!buffer || buffer->size() != std::size_t{bw} * bh) return;
    paint::finalize::shift_screen_wrap(*buffer, bw, bh, dx, dy);
    if (!s.presenter->present()) return;
    push_input_region(home);
    last_presented = state.window;
}

// Runs when the home surface's scale differs from `home_scale`. It rescales the window by the
// ratio, keeps its centre, and pushes it into the work area of the monitor under the new centre.
// For example, 960x526 going from scale 1 to 2 becomes 1920x1052, and x shifts by (960 - 1920) / 2
// = -480.
void DesktopShell::settle_rebase() {
    if (home >= surfaces.size()) return;
    const double s = surfaces[home].scale;
    if (same_scale(s, home_scale)) return;
    const double r = s / home_scale;
    // A NaN size gives 1, and every size is at least 1 and fits in uint32.
    const auto size = [&](std::uint32_t v) {
        const double n = std::round(v * r);
        return static_cast<std::uint32_t>(std::clamp(std::isnan(n) ? 1.0 : n, 1.0, 4294967295.0));
    };
    const std::uint32_t w1 = size(state.window.w), h1 = size(state.window.h);
    std::int64_t x = state.window.x + (std::int64_t{state.window.w} - w1) / 2;
    std::int64_t y = state.window.y + (std::int64_t{state.window.h} - h1) / 2;
    const MonitorRect m = monitor_for(state.monitors, x + w1 / 2, y + h1 / 2);
    // Applying min before max pins a window wider than the work area to its left or top edge. Work
    // areas of width or height 1 or less are skipped.
    if (m.work_area.w > 1 && m.work_area.h > 1) {
        x = std::max<std::int64_t>(
            std::min<std::int64_t>(x, std::int64_t{m.work_area.x} + m.work_area.w - w1),
            m.work_area.x);
        y = std::max<std::int64_t>(
            std::min<std::int64_t>(y, std::int64_t{m.work_area.y} + m.work_area.h - h1),
            m.work_area.y);
    }
    state.window = {static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX)),
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX)),
                    w1, h1};
    // Everything sized by the window is rebuilt at the new scale, and the next frame is forced
    // full.
    home_scale = s;
    viewport = Viewport::make(w1, h1, viewport.scale);
    scratch.assign(std::size_t{w1} * h1, 0u);
    frame_mask.assign(std::size_t{w1} * h1, 255);
    state.force_full_frame = true;
    if (auto ctx = context()) app.on_resize(w1, h1, *ctx);
    push_input_region(home);
    if (surfaces[home].window) surfaces[home].window->request_redraw();
}

// The zoom anchor is the pointer in window pixels when it is inside the window, and the window
// centre otherwise.
void DesktopShell::apply_zoom_change(bool step, float steps) {
    const float px = state.pointer_x - static_cast<float>(state.window.x);
    const float py = state.pointer_y - static_cast<float>(state.window.y);
    const bool inside = px >= 0 && px < static_cast<float>(viewport.w) && py >= 0 &&
                        py < static_cast<float>(viewport.h);
    const float ax = inside ? px : viewport.half_w, ay = inside ? py : viewport.half_h;
    auto request_redraw = [&] {
        if (home < surfaces.size() && surfaces[home].window)
            surfaces[home].window->request_redraw();
    };
    if (step) {
        // A step that is not a finite number (a wheel delta gone wrong) would pass the clamp
        // as NaN into the map's camera: it is ignored.
        if (!std::isfinite(steps)) return;
        const double f = geom::zoom_step_factor(steps);
        auto ctx = context();
        if (!ctx) return;
        // A factor of exactly 1 skips the map call, but a redraw is still requested.
        if (f != 1.0) app.zoom_map(viewport.w, viewport.h, std::clamp(f, 0.5, 2.0), ax, ay, *ctx);
        return request_redraw();
    }
    // The reset undoes the current scale with its inverse; for example, `viewport.scale` 2 gives g
    // = 0.5. The inverse is then clamped like a step factor.
    const double g = 1.0 / static_cast<double>(viewport.scale);
    viewport.scale = 1.0f;
    state.force_full_frame = true;
    auto ctx = context();
    if (!ctx) return;
    if (g != 1.0) app.zoom_map(viewport.w, viewport.h, std::clamp(g, 0.5, 2.0), ax, ay, *ctx);
    // The application lays out again at the reset scale before the redraw.
    app.on_resize(viewport.w, viewport.h, *ctx);
    request_redraw();
}

}  // namespace vellum::host::app
