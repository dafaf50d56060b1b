// The input map: which gesture pans, rotates, zooms, draws or taps, which key flips which layer,
// and how presses on the chrome become window actions for the shell.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <variant>

#include "tarnic-app/tarnic_app.hpp"
#include "vellum/host/chrome.hpp"

namespace tarnic_app {

using vellum::HitId;
using vellum::host::chrome_widget::Slot;
namespace ev = vellum::event;
namespace chrome = vellum::host::chrome;
using app::Response;
using app::ResponseTag;
using tarnic_engine::raster::Layer;

namespace {

// The context may have no window. Then the redraw request is dropped.
void request_redraw(app::AppContext& ctx) {
    if (ctx.window) ctx.window->request_redraw();
}

// The frame size in pixels, given to every map call so the map works in the same coordinates as
// the pointer.
std::uint64_t width(const app::AppContext& ctx) {
    return ctx.frame_width;
}
std::uint64_t height(const app::AppContext& ctx) {
    return ctx.frame_height;
}

// Saturating truncation to a pixel index; not-a-number as 0.
std::int64_t pixel_of(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    // INT64_MAX converts to exactly 2^63, which no int64 holds, so v >= hi catches every value
    // whose cast would overflow. Inside the range, the cast truncates toward zero, so -0.7 gives
    // 0.
    if (v <= lo) return std::numeric_limits<std::int64_t>::min();
    if (v >= hi) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// The pressure given with every stroke point: the pen draws its own width at 0.5.
constexpr float STROKE_WIDTH = 0.5f;

constexpr double QUARTER_TURN_STEP = 0.2617993877991494;  // 15 degrees

// The layer a one-character key flips.
std::optional<Layer> layer_key(char c) {
    // The digit keys 1 to 8 and 0 are mapped. Any other character gives nullopt, so on_key can try
    // its other bindings.
    switch (c) {
        case '1':
            return Layer::TERRAIN;
        case '2':
            return Layer::LAND_COVER;
        case '3':
            return Layer::WATER;
        case '4':
            return Layer::LINES;
        case '0':
            return Layer::DETAIL;
        case '5':
            return Layer::IMAGERY;
        case '6':
            return Layer::CONTOURS;
        case '7':
            return Layer::SLOPE_BANDS;
        case '8':
            return Layer::INFRARED;
        default:
            return std::nullopt;
    }
}

}  // namespace

// Turns one wheel event into a zoom factor. Pixel steps count in units of 120, so a step of 240
// pixels acts like 2 line steps. The step is clamped to ±3, so one event zooms by at most 1.18^3 ≈
// 1.64 either way. A NaN step gives 1.18^0 = 1, no zoom.
double wheel_factor(float step, bool pixels) {
    double s = pixels ? static_cast<double>(step) / 120.0 : static_cast<double>(step);
    if (std::isnan(s)) s = 0;
    return std::pow(1.18, std::clamp(s, -3.0, 3.0));
}

// The hit map is row-major at the chrome group's size, so (x, y) reads entry y*w + x. In an
// 800-wide group, (10, 2) reads entry 1610. A point outside the group, or an index past the map's
// end, gives 0, the id every caller treats as no button.
HitId TarnicApp::hit_at(double x, double y) const {
    const std::int64_t px = pixel_of(x), py = pixel_of(y);
    const float gw = chrome_.group.width, gh = chrome_.group.height;
    // A zero or negative group size gives a zero extent, so every point falls outside.
    const auto w = gw > 0 ? static_cast<std::int64_t>(gw) : 0;
    const auto h = gh > 0 ? static_cast<std::int64_t>(gh) : 0;
    if (px < 0 || py < 0 || px >= w || py >= h) return 0;
    const auto i = static_cast<std::size_t>(py * w + px);
    return i < chrome_.hit_map.size() ? chrome_.hit_map[i] : 0;
}

void TarnicApp::set_hovered(HitId id, app::AppContext& ctx) {
    // Returning early when the id is unchanged means motion within one button causes no repaint.
    // Otherwise only the button with this id is marked hovered.
    if (id == chrome_.hovered) return;
    chrome_.hovered = id;
    for (auto& b : chrome_.buttons)
        b.hovered = b.id == id;
    mark_controls();
    request_redraw(ctx);
}

void TarnicApp::mark_view_moved() {
    // Any view change clears the measurement's from_position flag and marks the map dirty for the
    // next render.
    if (map.measure) map.measure->from_position = false;
    map.dirty = true;
}

void TarnicApp::finish_stroke(app::AppContext& ctx) {
    // Both stroking and pressed are cleared, so a release arriving later is taken neither as a tap
    // nor as the end of a pan.
    map.end_stroke(width(ctx), height(ctx));
    stroking = false;
    pressed = false;
    request_redraw(ctx);
}

Response TarnicApp::on_event(const ev::Event& event, app::AppContext& ctx) {
    if (std::holds_alternative<ev::PointerMoved>(event)) return on_pointer_moved(ctx);
    if (std::holds_alternative<ev::PointerLeft>(event)) return on_pointer_left(ctx);
    if (const auto* b = std::get_if<ev::Button>(&event)) {
        const bool press = b->state == ev::PressState::Pressed;
        if (b->button == ev::MouseButton::Left)
            return press ? on_left_press(ctx) : on_left_release(ctx);
        if (b->button != ev::MouseButton::Right) return Response::ignored();
        // The right button only sets rotating while it is held. Its press position becomes the
        // starting point for the angle measured on the next move.
        rotating = press;
        pointer = {ctx.pointer_x, ctx.pointer_y};
        return Response::handled();
    }
    if (const auto* w = std::get_if<ev::Wheel>(&event)) return on_wheel(*w, ctx);
    if (const auto* k = std::get_if<ev::KeyEvent>(&event)) return on_key(*k, ctx);
    if (const auto* f = std::get_if<ev::Focused>(&event)) return on_focus(f->focused, ctx);
    return Response::ignored();
}

Response TarnicApp::on_pointer_moved(app::AppContext& ctx) {
    const double x = ctx.pointer_x, y = ctx.pointer_y;
    set_hovered(hit_at(x, y), ctx);
    // The panel gets the first chance at a drag. While one of its controls is dragged, the new
    // budget and pen are taken over and queued requests run. The map then neither pans, rotates
    // nor extends a stroke.
    auto c = panel_controls(map, cache_budget);
    if (panel.drag(static_cast<float>(x), static_cast<float>(y), c)) {
        cache_budget = c.cache_budget;
        set_pen_word(map.pen, c.pen);
        drain_requests();
        request_redraw(ctx);
        pointer = {x, y};
        return Response::handled();
    }
    // Stroking is tested before pressed because a stroke also sets pressed. With a tool chosen, a
    // drag draws rather than pans.
    if (stroking) {
        map.extend_stroke(width(ctx), height(ctx), x, y, STROKE_WIDTH);
        request_redraw(ctx);
    } else if (pressed) {
        const double dx = x - pointer[0], dy = y - pointer[1];
        // moved sums the absolute steps in x and y, and on_left_release compares it with TAP_SLOP.
        // A move of (3, -4) adds 7.
        moved += std::abs(dx) + std::abs(dy);
        map.pan(width(ctx), height(ctx), dx, dy);
        request_redraw(ctx);
    } else if (rotating) {
        const double cx = static_cast<double>(width(ctx)) * 0.5;
        const double cy = static_cast<double>(height(ctx)) * 0.5;
        // Rotation follows the pointer's angle around the frame centre. The change is wrapped into
        // [-π, π] so that crossing the left of the centre, where atan2 jumps between π and -π,
        // gives a small turn. From 170° to -170°, the raw -340° becomes +20°.
        const double a0 = std::atan2(pointer[1] - cy, pointer[0] - cx);
        const double a1 = std::atan2(y - cy, x - cx);
        double d = a1 - a0;
        if (d > std::numbers::pi)
            d -= 2 * std::numbers::pi;
        else if (d < -std::numbers::pi)
            d += 2 * std::numbers::pi;
        map.rotate_view(-d);
        mark_view_moved();
        request_redraw(ctx);
    }
    // The position is saved after every move, so each step is measured from the previous event.
    pointer = {x, y};
    return Response::handled();
}

Response TarnicApp::on_pointer_left(app::AppContext& ctx) {
    // Leaving the window stops a pan or a rotation, but not a stroke. stroking stays set until a
    // release, a new press or a loss of focus.
    pressed = false;
    rotating = false;
    if (chrome_.hovered != 0) {
        chrome_.hovered = 0;
        for (auto& b : chrome_.buttons)
            b.hovered = false;
        mark_controls();
        request_redraw(ctx);
    }
    return Response::handled();
}

Response TarnicApp::on_left_press(app::AppContext& ctx) {
    // A release lost to another window must not leave a stroke drawing on.
    if (stroking) finish_stroke(ctx);
    const double x = ctx.pointer_x, y = ctx.pointer_y;
    pointer = {x, y};
    // A press on the chrome never reaches the map. The Orb flips the panel, the window buttons
    // return shell actions, and a hit with no matching button is still consumed.
    if (const HitId i = hit_at(x, y); i != 0) {
        for (const auto& b : chrome_.buttons) {
            if (b.id != i) continue;
            switch (b.slot) {
                case Slot::Orb:
                    panel.open = !panel.open;
                    mark_content();
                    request_redraw(ctx);
                    return Response::handled();
                case Slot::Close:
                    return Response::of(ResponseTag::Exit);
                case Slot::Minimise:
                    return Response::of(ResponseTag::Minimize);
                case Slot::Maximise:
                    return Response::of(ResponseTag::ToggleMaximize);
            }
        }
        return Response::handled();
    }
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Outside the buttons, a resize edge wins over the title strip, and the strip wins over the
    // panel and the map.
    if (const auto edge = chrome::get_resize_edge(ctx.viewport, fx, fy); edge != chrome::Edge::None)
        return Response::begin_resize(edge);
    if (fy < chrome::strip_height(ctx.viewport)) return Response::of(ResponseTag::BeginMove);
    // Whether the sheet was open is taken before the tap runs, so the close-beside rule below uses
    // the state at the press.
    const bool was_open = panel.open;
    // The panel works on copies of the controls and the layer mask. They reach the map only when
    // tap reports a change.
    auto c = panel_controls(map, cache_budget);
    auto mask = map.layers;
    if (panel.tap(width(ctx), height(ctx), mask, c, map.themes, fx, fy)) {
        apply_controls(c, mask);
        request_redraw(ctx);
        return Response::handled();
    }
    if (was_open) {
        // A press beside an open sheet only closes it.
        panel.open = false;
        request_redraw(ctx);
        return Response::handled();
    }
    // Otherwise the press belongs to the map. It starts a possible tap or pan with moved reset to
    // 0, and with a tool chosen it also starts a stroke at the press point.
    pressed = true;
    moved = 0;
    if (map.tool != 0) {
        map.begin_stroke(width(ctx), height(ctx), x, y, STROKE_WIDTH);
        stroking = true;
        request_redraw(ctx);
    }
    return Response::handled();
}

Response TarnicApp::on_left_release(app::AppContext& ctx) {
    // The panel sees the release first, so a control let go applies its values before the stroke
    // or tap handling below.
    auto c = panel_controls(map, cache_budget);
    auto mask = map.layers;
    if (panel.release(mask, c)) {
        apply_controls(c, mask);
        request_redraw(ctx);
    } else if (!panel.theme_edits.empty() || !panel.area_acts.empty() ||
               !panel.update_acts.empty()) {
        // Buttons of the pages act at their release.
        drain_requests();
        request_redraw(ctx);
    }
    // The release of a stroke never counts as a tap.
    if (stroking) {
        finish_stroke(ctx);
        return Response::handled();
    }
    if (pressed && moved < TAP_SLOP) {
        // A tap: the map describes the point (and starts a route search when a travel mode is
        // on); the label under the pointer, if any, names the feature first.
        const auto* laid =
            labels.hit(map.camera, width(ctx), height(ctx), ctx.pointer_x, ctx.pointer_y);
        // The label text is kept, or an empty string when no label lies under the pointer.
        last_tap_label = laid ? laid->text : std::string();
        std::optional<tarnic_osm::names::Named> named;
        if (laid) named = tarnic_osm::names::Named{laid->text, laid->ref, laid->rank, laid->kind};
        // The map gets a pointer to the local copy, so it is valid only during this call.
        map.tap_label(ctx.pointer_x, ctx.pointer_y, width(ctx), height(ctx),
                      named ? &*named : nullptr);
        request_redraw(ctx);
    }
    // pressed is cleared after every release, so later moves do not pan.
    pressed = false;
    return Response::handled();
}

Response TarnicApp::on_wheel(const ev::Wheel& w, app::AppContext& ctx) {
    // A wheel unit of 1 is passed to wheel_factor as pixel steps. The zoom is anchored at the
    // pointer.
    map.zoom_about(width(ctx), height(ctx), wheel_factor(w.dy, w.unit == 1), ctx.pointer_x,
                   ctx.pointer_y);
    request_redraw(ctx);
    return Response::handled();
}

Response TarnicApp::on_key(const ev::KeyEvent& k, app::AppContext& ctx) {
    // Only presses count. Escape first steps the panel back, else clears a measurement, else is
    // ignored.
    if (k.state == ev::PressState::Released) return Response::ignored();
    if (k.key && *k.key == ev::Key::named(ev::KeyName::Escape)) {
        if (panel.back()) {
            // Leaving the theme editor queues the store of the edited theme: done now, before
            // the window can close.
            drain_requests();
            mark_content();
            request_redraw(ctx);
            return Response::handled();
        }
        if (map.measure) {
            clear_measure();
            request_redraw(ctx);
            return Response::handled();
        }
        return Response::ignored();
    }
    // Only text of exactly one character reaches the bindings. Anything else is ignored and leaves
    // the status text as it was.
    if (!k.text || k.text->size() != 1) return Response::ignored();
    const char c = (*k.text)[0];
    if (const auto layer = layer_key(c)) {
        auto mask = map.layers;
        mask[*layer] = !mask[*layer];
        map.set_layers(mask);
    } else if (c == 'a' || c == 'd') {
        // a and d change the sun's first setting by 15 either way; w and s change its second by 5.
        map.adjust_sun(c == 'a' ? -15.0f : 15.0f, 0);
    } else if (c == 'w' || c == 's') {
        map.adjust_sun(0, c == 'w' ? 5.0f : -5.0f);
    } else if (c == 'q' || c == 'e') {
        // q and e turn the view by 15 degrees either way, and r restores the home camera. Each of
        // these counts as a moved view.
        map.rotate_view(c == 'q' ? QUARTER_TURN_STEP : -QUARTER_TURN_STEP);
        mark_view_moved();
    } else if (c == 'r') {
        map.camera = map.home;
        mark_view_moved();
    } else {
        return Response::ignored();
    }
    // The status text is rebuilt only after a key that changed something.
    chrome_.set_status_text(key_status(map));
    request_redraw(ctx);
    return Response::handled();
}

Response TarnicApp::on_focus(bool focused, app::AppContext& ctx) {
    // The release of a press may now go to another window: a stroke ends here.
    if (!focused && stroking) finish_stroke(ctx);
    if (focused != chrome_.focused) {
        chrome_.focused = focused;
        mark_controls();
        request_redraw(ctx);
    }
    return Response::ignored();
}

// Over a window button other than the Orb, the cursor is 1. Otherwise the resize edge's value
// indexes CURSORS, and an edge past the table gives 0.
std::uint32_t TarnicApp::cursor_for(app::AppContext& ctx, float x, float y) {
    const HitId i = hit_at(x, y);
    for (const auto& b : chrome_.buttons)
        if (i != 0 && b.id == i && b.slot != Slot::Orb) return 1;
    static constexpr std::array<std::uint32_t, 9> CURSORS{0, 3, 3, 4, 4, 5, 6, 6, 5};
    const auto edge = static_cast<std::size_t>(chrome::get_resize_edge(ctx.viewport, x, y));
    return edge < CURSORS.size() ? CURSORS[edge] : 0;
}

// Five entries indexed by hit id, all 0 except that of the window button under the last pointer
// position, which gets that button's tint. A button whose id is 5 or more gets no tint.
std::vector<std::uint32_t> TarnicApp::overlay_deltas() {
    std::vector<std::uint32_t> deltas(5, 0);
    const HitId i = hit_at(static_cast<float>(pointer[0]), static_cast<float>(pointer[1]));
    for (const Slot slot : {Slot::Minimise, Slot::Maximise, Slot::Close}) {
        for (const auto& b : chrome_.buttons) {
            if (b.slot != slot || b.id != i || i >= deltas.size()) continue;
            deltas[i] = slot == Slot::Minimise   ? TINT_MINIMISE
                        : slot == Slot::Maximise ? TINT_MAXIMISE
                                                 : TINT_CLOSE;
        }
    }
    return deltas;
}

void TarnicApp::on_resize(std::uint32_t, std::uint32_t, app::AppContext& ctx) {
    // The chrome takes the new viewport and uses the full edge when the window is maximised. The
    // view is marked moved so the next render redraws the map.
    chrome_.resize(ctx.viewport);
    chrome_.set_full_edge(ctx.maximised);
    mark_view_moved();
}

// Zooms about a given anchor with a given factor, like the wheel but with the factor chosen by the
// caller.
void TarnicApp::zoom_map(std::uint32_t w, std::uint32_t h, double factor, float anchor_x,
                         float anchor_y, app::AppContext& ctx) {
    map.zoom_about(w, h, factor, anchor_x, anchor_y);
    request_redraw(ctx);
}

}  // namespace tarnic_app
