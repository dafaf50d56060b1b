/*
 * Draws the window decoration as a layer group whose program stacks the controls layer over the
 * base layer and puts the result under the frame, plus a hit map of one button id per pixel. Each
 * frame, rasterize_perimeter writes the mask and the outline, and rasterize_chrome repaints
 * controls and hit map while the controls layer is dirty. flatten_into or flatten_with_base then
 * composes everything into the frame. resize resets painted_rows, rasterize_chrome sets it to the
 * bands it drew, and both clearing and flatten_with_base skip the rows between.
 */
#include "vellum/host/chrome_widget.hpp"

#include <algorithm>
#include <cmath>

#include "platform/core/check.hpp"
#include "vellum/host/widget.hpp"
#include "vellum/paint/finalize.hpp"
#include "vellum/paint/flatten.hpp"
#include "vellum/par.hpp"
#include "vellum/text.hpp"

namespace vellum::host::chrome_widget {
namespace {

using chrome::Corner;
using chrome::CornerRow;

std::uint32_t trunc_u32(float v) {
    if (!(v > 0)) return 0;
    return v >= 4294967295.0f ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

// NaN gives 0. The upper clamp is the largest float below 2^31, so the cast stays defined.
std::int32_t trunc_i32(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0f, 2147483520.0f));
}

// The orb's radius and centre for a unit u and the chrome's insets.
OrbGeometry orb_for(std::int32_t u, float ix, float iy, float drop) {
    // The radius o is 9u/8 in integer steps. For u = 16, o = 18 and c0 = (64 + 52) / 3 = 38. An
    // inset of at least 1 moves the centre to inset + o when that is larger, and drop shifts only
    // cy.
    const std::int32_t o = 9 * u / 8;
    const std::int32_t c0 = (4 * u + 2 * (u / 2 + o)) / 3;
    const std::int32_t tix = trunc_i32(ix), tiy = trunc_i32(iy);
    const std::int32_t c = std::max({c0, tiy >= 1 ? tiy + o : 0, tix >= 1 ? tix + o : 0});
    return {c, c + trunc_i32(drop), o};
}

std::uint32_t edge_colour(bool focused) {
    return focused ? 0xFF9DB2CBu : 0xFFC6CCD1u;
}

}  // namespace

// For k = 1, 2, ..., g is the curve's coordinate across from k, and h = R - g is its depth below
// the straight side. Each positive depth gives a row: its whole part capped at 65535, and two
// bytes from the square roots of its fraction and of one minus it. The walk stops once k passes g
// at the diagonal. For R = 10 and n = 4, k = 9 gives g ≈ 7.66, so there are nine rows and straight
// = 1.
Corner compute_squircle_crossings(std::int32_t n, float radius) {
    Corner out;
    // A zero, negative or NaN radius gives an empty corner.
    if (!(radius > 0)) return out;
    const float nf = static_cast<float>(n);
    float k = 1;
    for (;; k += 1) {
        const float g =
            radius * std::pow(std::max(1.0f - std::pow(k / radius, nf), 0.0f), 1.0f / nf);
        const float h = radius - g;
        if (h > 0) {
            const float fl = std::floor(h);
            out.rows.push_back(CornerRow{
                static_cast<std::uint16_t>(std::min(h, 65535.0f)),
                static_cast<std::uint8_t>(std::clamp(std::sqrt(h - fl) * 256.0f, 0.0f, 255.0f)),
                static_cast<std::uint8_t>(
                    std::clamp(std::sqrt(fl - h + 1.0f) * 256.0f, 0.0f, 255.0f))});
        }
        if (k > g) break;
    }
    std::ranges::reverse(out.rows);
    out.straight = static_cast<std::uint32_t>(std::max(radius - k, 0.0f));
    return out;
}

// The four slot ids are taken in order from the shared counter, and the hit map starts all zero at
// the viewport size.
DefaultChrome DefaultChrome::make(const Viewport& viewport, std::string title,
                                  std::optional<icon::Icon> icon, std::optional<std::string> status,
                                  std::uint16_t& ids) {
    DefaultChrome c;
    const float w = static_cast<float>(viewport.w), h = static_cast<float>(viewport.h);
    c.group.resize(0, 0, w, h);
    c.base_layer = c.group.new_layer();
    c.controls_layer = c.group.new_layer();
    c.group.set_program({stack::StackOp::layer(c.controls_layer),
                         stack::StackOp::layer(c.base_layer), stack::StackOp::under(0)});
    for (std::uint8_t slot = 0; slot < 4; ++slot) {
        // The slot index doubles as the Slot value: 0 minimise, 1 maximise, 2 close, 3 orb.
        c.buttons[slot] = {widget::next_id(ids), static_cast<Slot>(slot), false};
    }
    c.hit_map.assign(std::size_t{viewport.w} * viewport.h, 0);
    c.title = std::move(title);
    c.status_text = std::move(status);
    c.icon = std::move(icon);
    c.viewport = viewport;
    return c;
}

void DefaultChrome::resize(const Viewport& v) {
    // Dropping the painted bands makes the next rasterize_chrome clear the whole controls layer.
    painted_rows.reset();
    group.resize(0, 0, static_cast<float>(v.w), static_cast<float>(v.h));
    const std::size_t count = std::size_t{v.w} * v.h;
    // Ids kept from another width would sit under other pixels and send a click to the wrong
    // button, the close button included: a new size starts from an empty map.
    if (v.w != viewport.w || v.h != viewport.h) hit_map.assign(count, 0);
    // With the size unchanged, this only brings a map of another length to width × height.
    hit_map.resize(count, 0);
    viewport = v;
}

// Returns false when the flag is unchanged. Otherwise it stores the flag here and in
// paint::OPAQUE_BACKDROP and marks the controls for repainting.
bool DefaultChrome::set_full_edge(bool flag) {
    if (flag == full_edge) return false;
    full_edge = flag;
    paint::OPAQUE_BACKDROP.store(flag);
    mark_controls_dirty();
    return true;
}

bool DefaultChrome::set_status_text(std::optional<std::string> text) {
    // No text and an empty string compare unequal, so switching between them repaints even though
    // neither shows a status line.
    if (text == status_text) return false;
    status_text = std::move(text);
    mark_controls_dirty();
    return true;
}

std::optional<OrbGeometry> DefaultChrome::orb_geometry() const {
    if (!has_orb()) return std::nullopt;
    return orb_for(static_cast<std::int32_t>(chrome::unit(viewport)), orb_ix, orb_iy, orb_drop);
}

std::uint32_t DefaultChrome::status_height() const {
    // For example, a unit of 40 gives a 20-row bar.
    return status_text && !status_text->empty() ? chrome::unit(viewport) / 2 : 0;
}

void DefaultChrome::mark_controls_dirty() {
    group.compositor.layers().at(controls_layer).dirty = true;
}

std::vector<std::uint32_t>& DefaultChrome::base_pixels() {
    return group.compositor.layers().at(base_layer).pixels;
}

std::vector<std::uint32_t>& DefaultChrome::controls_pixels() {
    return group.compositor.layers().at(controls_layer).pixels;
}

void DefaultChrome::rasterize_perimeter(std::span<std::uint32_t> frame, std::uint32_t width,
                                        std::uint32_t height, std::span<std::uint8_t> mask) {
    // Two megabytes at 1920 x 1080: filled in bands on the pool.
    platform::Pool::global().parallel_for_ranges(
        0, mask.size(), std::size_t{1} << 18, [&](std::size_t lo, std::size_t hi) {
            std::fill(mask.begin() + static_cast<std::ptrdiff_t>(lo),
                      mask.begin() + static_cast<std::ptrdiff_t>(hi), std::uint8_t{255});
        });
    // The mask stays fully opaque when the frame differs from the group size, either side is under
    // 2, or full_edge is set in mode 0.
    if (width != trunc_u32(group.width) || height != trunc_u32(group.height) || width < 2 ||
        height < 2 || (full_edge && perimeter_mode == 0)) {
        return;
    }
    // Mode 0 uses exponent 24 with radii of a quarter and a half of span × scale.
    const float span_scale = viewport.span * viewport.scale;
    std::int32_t m = 24;
    float r_in = 0.25f * span_scale, r_out = 0.5f * span_scale;
    if (perimeter_mode == 1 && corner_radius > 0) {
        const float t = (corner_radius * 0.29289323f + 1.0f) * 1.5f;
        const float fit = static_cast<float>(std::min(width, height)) * 0.9f;
        m = 3;
        for (std::int32_t e : {6, 5, 4}) {
            // The curve crosses the diagonal at R · 2^(-1/e), so this k puts the corner t deep
            // along the diagonal; e = 4 with t = 3 gives k ≈ 18.9. The first exponent whose two
            // corner sizes fit in 90% of the shorter side wins, else 3.
            const float k = t / (1.0f - std::pow(2.0f, -1.0f / static_cast<float>(e)));
            const float need = static_cast<float>(compute_squircle_crossings(e, k).size() +
                                                  compute_squircle_crossings(e, 2 * k).size());
            if (fit >= need) {
                m = e;
                break;
            }
        }
        r_in = t / (1.0f - std::pow(2.0f, -1.0f / static_cast<float>(m))) * 0.9f;
        r_out = 2 * r_in;
    }
    const Corner inner = compute_squircle_crossings(m, r_in);
    // With no inner rows, the mask stays fully opaque and no outline is drawn.
    if (inner.rows.empty()) return;
    const Corner outer = compute_squircle_crossings(m, r_out);
    std::uint32_t a = focused ? 0xFF9DB2CBu : 0xFFC6CCD1u;
    std::uint32_t b = focused ? 0xFFD5C6B9u : 0xFFD3D3CFu;
    if (perimeter_mode == 1) a = b = 0xFFFFFFFFu;
    chrome::draw_window_edges_and_mask({frame, width, height}, hit_map, mask, outer, inner, a, b);
}

void DefaultChrome::rasterize_chrome(paint::Rect& damage, text::TextRenderer& text,
                                     std::span<const std::uint8_t> mask) {
    auto& controls = group.compositor.layers().at(controls_layer);
    // The controls layer is repainted only while it is dirty; each run is counted in
    // RASTERIZE_OPS.
    if (!controls.dirty) return;
    const std::uint32_t cw = trunc_u32(group.width), ch = trunc_u32(group.height);
    paint::RASTERIZE_OPS.fetch_add(1);
    const std::size_t count = std::size_t{cw} * ch;
    // When bands from the last repaint exist and the sizes match, only [0, top) and [bottom, ch)
    // are cleared, since the rows between are taken to be empty. Otherwise both buffers are
    // cleared whole.
    if (painted_rows && controls.pixels.size() == count && hit_map.size() == count) {
        const auto [top, bottom] = *painted_rows;
        const std::size_t top_end = std::size_t{std::min(top, ch)} * cw;
        const std::size_t bottom_start = std::size_t{std::min(bottom, ch)} * cw;
        std::fill(controls.pixels.begin(),
                  controls.pixels.begin() + static_cast<std::ptrdiff_t>(top_end), 0u);
        std::fill(hit_map.begin(), hit_map.begin() + static_cast<std::ptrdiff_t>(top_end),
                  HitId{0});
        std::fill(controls.pixels.begin() + static_cast<std::ptrdiff_t>(bottom_start),
                  controls.pixels.end(), 0u);
        std::fill(hit_map.begin() + static_cast<std::ptrdiff_t>(bottom_start), hit_map.end(),
                  HitId{0});
    } else {
        std::ranges::fill(hit_map, 0);
        std::ranges::fill(controls.pixels, 0);
    }
    // Set to the whole height before painting, so the early return below still leaves every row
    // marked for clearing.
    painted_rows = std::pair<std::uint32_t, std::uint32_t>{0, ch};
    if (cw < 2 || ch < 2) return;

    const std::uint32_t u = chrome::unit(viewport);
    // The strip is 7u wide at the right edge, with its start floored at 0. bx sits half a unit in,
    // and the symbols are centred at bx + u, bx + 3u and bx + 5u.
    const std::int64_t x0_signed = std::int64_t{cw} - 7 * std::int64_t{u};
    const std::uint32_t x0 = x0_signed < 0 ? 0 : static_cast<std::uint32_t>(x0_signed);
    const std::uint32_t bx = x0 + u / 2;
    const chrome::Target target{controls.pixels, cw, ch};
    const std::uint32_t edge = edge_colour(focused);
    const std::uint32_t title_colour = focused ? 0xFF0B1B21u : 0xFF8F9799u;
    const std::uint32_t rim = orb_enabled ? orb_rim_colour : edge;
    const std::uint32_t dim = !focused && !orb_enabled ? 128 : 0;

    std::uint32_t tx = 0;
    float f = static_cast<float>(u) * 0.5f;
    std::int64_t top_rows = 2 * std::int64_t{u};  // the strip and its symbols
    if (has_orb()) {
        const OrbGeometry g = orb_for(static_cast<std::int32_t>(u), orb_ix, orb_iy, orb_drop);
        // draw_title_text adds u/2, so the title starts a quarter unit right of the orb's edge.
        const std::int64_t t = std::int64_t{g.cx} + g.radius + u / 4 - u / 2;
        tx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, UINT32_MAX));
        f = static_cast<float>(g.cy);
        // The orb with its rim reaches cy + q + 3 at most, its glow cy + 2o + 1.
        top_rows = std::max(top_rows, std::int64_t{g.cy} + 2 * std::int64_t{g.radius} + 3);
        chrome::draw_app_icon(target, hit_map, buttons[3].id, g.cx, g.cy, g.radius,
                              icon ? &*icon : nullptr, true, rim, dim, orb_option);
        if (press_glow) chrome::draw_orb_press_glow(target, g.cx, g.cy, g.radius);
    }
    // Also covers the title clip, which ends one unit below f. For u = 16 without an orb, this
    // gives max(32, 25) = 32.
    top_rows =
        std::max<std::int64_t>(top_rows, trunc_u32(f + static_cast<float>(u)) + std::int64_t{1});
    const auto top = static_cast<std::uint32_t>(std::clamp<std::int64_t>(top_rows, 0, ch));
    std::uint32_t bottom = ch;
    paint::Canvas canvas{controls.pixels, cw, ch, damage};
    chrome::draw_title_text(f, canvas, title, text, u, x0, tx, title_colour);
    chrome::draw_strip_hairlines(target, 2 * u, 0, {}, edge);

    using chrome::Direction;
    const std::uint32_t xend = x0 + 7 * u;
    auto scan = [&](std::uint32_t x, Direction d, std::size_t slot, std::uint32_t y0,
                    std::uint32_t y1) {
        chrome::paint_button_hit_row_scan(controls.pixels, mask, hit_map, cw, x, d,
                                          buttons[slot].id, y0, y1, x0, xend);
    };
    // Minimise scans left and close scans right over the full 2u strip. Maximise scans right in
    // the top half and left in the bottom half.
    scan(bx + 2 * u - 1, Direction::Left, 0, 0, 2 * u);
    scan(bx + 4 * u + 1, Direction::Right, 2, 0, 2 * u);
    scan(bx + 2 * u + 1, Direction::Right, 1, 0, u);
    scan(bx + 4 * u - 1, Direction::Left, 1, u, 2 * u);

    const auto k = static_cast<std::int32_t>(u / 2);
    const auto cy = static_cast<std::int32_t>(u);
    constexpr std::uint32_t strip_fill = 0xFFDFE2E2u;
    chrome::draw_maximize_symbol(target, static_cast<std::int32_t>(bx + 3 * u), cy, k, 0xFFB993C5u,
                                 0xFFD5D3D3u, strip_fill);
    chrome::draw_minimize_symbol(target, static_cast<std::int32_t>(bx + u), cy, k, 0xFFC2DE43u,
                                 strip_fill);
    chrome::draw_close_symbol(target, static_cast<std::int32_t>(bx + 5 * u), cy, k, 0xFF73FFE0u,
                              strip_fill);
    chrome::draw_strip_bg(target, hit_map, 2 * u, 0, {});
    if (const std::uint32_t sh = status_height(); sh > 0) {
        chrome::draw_status_bar(canvas, sh, strip_fill, edge, *status_text, text, title_colour);
        bottom = ch - std::min(sh, ch);
    }
    // The next clear and flatten_with_base skip [top, bottom), so everything drawn must stay
    // inside these two bands.
    painted_rows = std::pair{top, bottom};
    // No button is hit outside the fully opaque part of the window shape. Ids are only written
    // in the top band.
    const std::size_t ids_end = std::min(hit_map.size(), std::size_t{top} * cw);
    for (std::size_t i = 0; i < ids_end; ++i) {
        // Where the mask is shorter than the map, the remaining ids are cleared as well.
        if (i >= mask.size() || mask[i] != 255) hit_map[i] = 0;
    }
}

void DefaultChrome::flatten_into(std::span<std::uint32_t> frame, std::uint32_t width,
                                 std::uint32_t height, std::optional<paint::Rect> clip) {
    // Evaluates the compositor and blits its picture at the group's position and size, limited to
    // clip.
    group::blit_region(group.compositor.evaluate(), group.x, group.y, group.width, group.height,
                       group.blend_mode, frame, width, height, clip);
}

void DefaultChrome::flatten_with_base(std::span<std::uint32_t> frame, std::uint32_t width,
                                      std::uint32_t height, BaseRows base) {
    auto& layers = group.compositor.layers();
    const std::size_t count = std::size_t{width} * height;
    // The one-pass path needs the group at the origin at frame size, blend mode 0, and the program
    // that make sets.
    const bool plain = group.x == 0 && group.y == 0 && trunc_u32(group.width) == width &&
                       trunc_u32(group.height) == height && group.blend_mode == 0 &&
                       group.compositor.program() ==
                           std::vector{stack::StackOp::layer(controls_layer),
                                       stack::StackOp::layer(base_layer), stack::StackOp::under(0)};
    if (!plain || count == 0 || frame.size() < count ||
        layers.at(controls_layer).pixels.size() != count) {
        // Another arrangement of the group: through the stored layer.
        auto& pixels = layers.at(base_layer).pixels;
        // The stored base layer is refilled only when it has the frame's size; otherwise it is
        // flattened as it is.
        if (pixels.size() == count && count != 0) {
            for (std::uint32_t y = 0; y < height; ++y)
                base(y, std::span(pixels).subspan(std::size_t{y} * width, width));
            layers.at(base_layer).dirty = true;
        }
        flatten_into(frame, width, height, paint::Rect{0, 0, width, height});
        return;
    }
    const std::vector<std::uint32_t>& controls = layers.at(controls_layer).pixels;
    // Rows between the painted bands hold no controls pixel.
    const auto [top, bottom] = painted_rows.value_or(std::pair{height, height});
    par::par_rows(frame, width, 0, height, [&](std::size_t y, std::span<std::uint32_t> row) {
        // One scratch row per worker thread, reused across rows and calls.
        thread_local std::vector<std::uint32_t> line;
        line.resize(width);
        const auto y32 = static_cast<std::uint32_t>(y);
        base(y32, line);
        // With no bands recorded, (height, height) puts the controls over every row.
        if (y32 < top || y32 >= bottom)
            paint::detail::front_over_run(line, std::span(controls).subspan(y * width, width));
        paint::detail::premult_run(row, line);
    });
    group.compositor.composed_elsewhere();
}

}  // namespace vellum::host::chrome_widget
