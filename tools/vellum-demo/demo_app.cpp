/*
 * Implements the demo application on vellum's window chrome: a framed window whose base layer
 * holds an optional control panel over a flat map colour. Rendering repaints the base only when
 * its layer is dirty. The panel widgets draw into their own hit map, those ids are stamped into
 * the chrome's hit map under the chrome's own ids, and the layers are flattened into the frame.
 * Events resolve through hit_at on that merged map. A press starts a resize, a window move or a
 * slider drag, and a release on the id that was pressed activates a button. The hovered id, the
 * pressed id, the panel rectangle and the last logged window are carried between render and
 * on_event.
 */
#include "tools/vellum-demo/demo_app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "platform/core/format.hpp"
#include "vellum/host/chrome.hpp"
#include "vellum/host/widget.hpp"
#include "vellum/pixel.hpp"
#include "vellum/text.hpp"

namespace vellum_demo {
namespace {

using vellum::HitId;
using vellum::host::chrome_widget::Slot;
using vellum::paint::Rect;

// The pixels a widget centred at (cx, cy) covers, clipped to the frame.
Rect covered(float cx, float cy, float w, float h, std::uint32_t fw, std::uint32_t fh) {
    // Clamps to [0, limit]; the !(v > 0) form sends negatives and NaN to 0.
    const auto edge = [](float v, std::uint32_t limit) {
        if (!(v > 0)) return 0u;
        return v >= static_cast<float>(limit) ? limit : static_cast<std::uint32_t>(v);
    };
    // Floor and ceil count partly covered pixels: cx=10, w=5 gives floor(7.5)=7 to ceil(12.5)=13.
    return {edge(std::floor(cx - w / 2), fw), edge(std::floor(cy - h / 2), fh),
            edge(std::ceil(cx + w / 2), fw), edge(std::ceil(cy + h / 2), fh)};
}

// An empty side is skipped so a default Rect{} does not stretch the union to the origin.
Rect join(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

void request_redraw(app::AppContext& ctx) {
    // The window can be absent, and a redraw request is then dropped.
    if (ctx.window) ctx.window->request_redraw();
}

}  // namespace

// The chrome starts on a 1x1 viewport; its real size arrives through on_resize.
DemoApp::DemoApp(bool log)
    : log_(log),
      chrome_(vellum::host::chrome_widget::DefaultChrome::make(
          vellum::host::Viewport::make(1, 1), "Tarnic", vellum::host::icon::demo_icon(),
          std::string("vellum demo"), ids_)),
      slider_(ids_, 0, 0, 1, 1, 0.4f) {
    box_.label = "Show relief";
    box_.checked = true;
    // The checkbox draws its id from the same ids_ source as the chrome and slider, keeping hit
    // ids distinct.
    box_.id = vellum::host::widget::next_id(ids_);
}

std::optional<vellum::host::icon::Icon> DemoApp::icon() {
    return vellum::host::icon::demo_icon();
}

void DemoApp::render(std::span<std::uint32_t> frame, app::AppContext& ctx) {
    // Comes first so the window line is printed for every frame whose rectangle changed, before
    // anything is drawn.
    log_window(ctx);
    const auto w = static_cast<std::uint32_t>(ctx.frame_width);
    const auto h = static_cast<std::uint32_t>(ctx.frame_height);
    auto& layers = chrome_.group.compositor.layers();
    // Both flags are sampled before rasterising, so stamping below runs whenever either layer was
    // due for a redraw this frame.
    const bool base_dirty = layers.at(chrome_.base_layer).dirty;
    const bool controls_dirty = layers.at(chrome_.controls_layer).dirty;
    // Painting the base also clears stale panel ids from the chrome's hit map, so it must precede
    // the stamping.
    if (base_dirty) paint_base(w, h, *ctx.text);
    chrome_.rasterize_perimeter(frame, w, h, ctx.byte_buffer);
    chrome_.rasterize_chrome(*ctx.damage, *ctx.text, ctx.byte_buffer);
    // Stamping after rasterize_chrome lets the chrome's ids already be in place, so a panel id
    // fills only cells the chrome left at 0.
    if (base_dirty || controls_dirty) stamp_panel_ids();
    chrome_.flatten_into(frame, w, h, Rect{0, 0, w, h});
    // A new window rectangle moves the buttons under a pointer that did not move: what is
    // hovered is what the hit map now has there, not what the last pointer move found.
    set_hovered(pointer_inside_ ? hit_at(ctx.pointer_x, ctx.pointer_y) : 0, ctx);
}

// Painting goes under what is there: the widgets first, the map below them.
void DemoApp::paint_base(std::uint32_t w, std::uint32_t h, vellum::text::TextRenderer& text) {
    auto& base = chrome_.base_pixels();
    std::fill(base.begin(), base.end(), 0u);
    // The pixel count is computed in size_t so w*h is not formed in 32 bits.
    const std::size_t count = std::size_t{w} * h;
    // A new size starts from empty maps (the chrome's was emptied by its resize).
    Rect old = panel_rect_;
    // A size change, or a map of the wrong length, resets the whole panel map. With old emptied,
    // the chrome-map clearing below then has nothing to do.
    if (panel_size_ != std::pair{w, h} || panel_hits_.size() != count) {
        panel_size_ = {w, h};
        panel_hits_.assign(count, 0);
        old = {};
    } else {
        // Same size: only the rows and columns of the previous panel rectangle are zeroed.
        for (std::uint32_t y = old.y0; y < old.y1; ++y)
            std::fill_n(
                panel_hits_.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w + old.x0),
                old.x1 - old.x0, HitId{0});
    }
    panel_rect_ = {};
    // Nothing is drawn while the panel is closed or the base buffer is not yet w*h, for example
    // before the chrome has been resized.
    if (panel_open_ && base.size() == count) {
        // The panel's controls at the lower left, sized from the chrome's unit.
        const float u = static_cast<float>(vellum::host::chrome::unit(chrome_.viewport));
        const float fh = static_cast<float>(h);
        Rect damage;
        vellum::paint::Canvas canvas{base, w, h, damage};
        slider_.width = 6 * u;
        slider_.height = 0.6f * u;
        slider_.cx = 1.5f * u + slider_.width / 2;
        slider_.cy = fh - 3.2f * u;
        slider_.drawn.reset();
        slider_.render_content_into(canvas, panel_hits_, slider_.id);
        box_.width = 6 * u;
        box_.height = 1.2f * u;
        box_.font_size = 0.5f * u;
        box_.cx = 1.5f * u + box_.width / 2;
        box_.cy = fh - 2.0f * u;
        box_.render_content_into(canvas, text, std::nullopt, panel_hits_);
        // The union is kept for the next paint's clearing and for stamp_panel_ids.
        panel_rect_ = join(covered(slider_.cx, slider_.cy, slider_.width, slider_.height, w, h),
                           covered(box_.cx, box_.cy, box_.width, box_.height, w, h));
    }
    // Ids of a closed panel or of the panel's old place must not answer any more.
    auto& hits = chrome_.hit_map;
    if (hits.size() == count) {
        for (std::uint32_t y = old.y0; y < old.y1; ++y) {
            for (std::uint32_t x = old.x0; x < old.x1; ++x) {
                // Only the panel's own ids are reset, so chrome ids that overlap the old rectangle
                // survive.
                HitId& id = hits[std::size_t{y} * w + x];
                if (id == slider_.id || id == box_.id) id = 0;
            }
        }
    }
    // The map colour goes under every pixel, so widgets painted above stay in front and empty
    // pixels become the map.
    for (auto& p : base)
        p = vellum::pixel::premult_under(p, MAP);
}

// The chrome lies in front of the panel: its ids win where both have one.
void DemoApp::stamp_panel_ids() {
    auto& hits = chrome_.hit_map;
    const auto [w, h] = panel_size_;
    // Skips stamping when the panel map was built for a different size than the chrome now has,
    // which would misplace every index.
    if (chrome_.viewport.w != w || chrome_.viewport.h != h || hits.size() != panel_hits_.size())
        return;
    for (std::uint32_t y = panel_rect_.y0; y < panel_rect_.y1; ++y) {
        for (std::uint32_t x = panel_rect_.x0; x < panel_rect_.x1; ++x) {
            const std::size_t i = std::size_t{y} * w + x;
            if (hits[i] == 0) hits[i] = panel_hits_[i];
        }
    }
}

std::vector<std::uint32_t> DemoApp::overlay_deltas() {
    // Five entries, one per HitId from 0 to 4. Only the hovered button's entry gets its slot's
    // constant, and an id of 5 or more gets none.
    std::vector<std::uint32_t> deltas(5, 0);
    const HitId id = chrome_.hovered;
    for (const auto& b : chrome_.buttons) {
        if (b.id != id || id >= deltas.size()) continue;
        if (b.slot == Slot::Minimise) deltas[id] = 0xFFDDFF32;
        if (b.slot == Slot::Maximise) deltas[id] = 0xFFFF83EB;
        if (b.slot == Slot::Close) deltas[id] = 0xFF0BFFF4;
    }
    return deltas;
}

void DemoApp::set_hovered(HitId id, app::AppContext& ctx) {
    // render calls this every frame. Without this early return each frame would mark the controls
    // dirty and request another redraw.
    if (id == chrome_.hovered) return;
    chrome_.hovered = id;
    for (auto& b : chrome_.buttons)
        b.hovered = b.id == id && id != 0;
    chrome_.mark_controls_dirty();
    request_redraw(ctx);
}

void DemoApp::redraw_base(app::AppContext& ctx) {
    chrome_.group.compositor.layers().at(chrome_.base_layer).dirty = true;
    request_redraw(ctx);
}

app::Response DemoApp::on_event(const vellum::event::Event& event, app::AppContext& ctx) {
    using namespace vellum::event;
    if (log_) {
        std::printf("event %s\n", describe(event).c_str());
        std::fflush(stdout);
    }
    if (std::holds_alternative<PointerMoved>(event)) {
        pointer_inside_ = true;
        set_hovered(hit_at(ctx.pointer_x, ctx.pointer_y), ctx);
        // The redraw happens only when the slider's change counter moved, so a drag that leaves
        // the value alone repaints nothing.
        if (dragging_slider_) {
            const auto before = slider_.changes;
            slider_.set_value_from_x(ctx.pointer_x);
            if (slider_.changes != before) redraw_base(ctx);
        }
        return app::Response::handled();
    }
    if (std::holds_alternative<PointerLeft>(event)) {
        pointer_inside_ = false;
        set_hovered(0, ctx);
        return app::Response::handled();
    }
    if (const auto* f = std::get_if<Focused>(&event)) {
        // The release of a press may go to another window now: no drag outlives the focus.
        if (!f->focused) {
            dragging_slider_ = false;
            pressed_ = 0;
        }
        chrome_.focused = f->focused;
        chrome_.mark_controls_dirty();
        return app::Response::handled();
    }
    if (const auto* b = std::get_if<Button>(&event)) {
        // Other buttons are consumed without effect.
        if (b->button != MouseButton::Left) return app::Response::handled();
        const HitId id = hit_at(ctx.pointer_x, ctx.pointer_y);
        if (b->state == PressState::Pressed) {
            // Recorded before the edge test, so a release after a resize press still compares
            // against this id.
            pressed_ = id;
            const auto edge = vellum::host::chrome::get_resize_edge(chrome_.viewport, ctx.pointer_x,
                                                                    ctx.pointer_y);
            // A resize edge wins over any widget under the pointer.
            if (edge != vellum::host::chrome::Edge::None) return app::Response::begin_resize(edge);
            if (id != 0 && id == slider_.id) {
                dragging_slider_ = true;
                const auto before = slider_.changes;
                slider_.set_value_from_x(ctx.pointer_x);
                if (slider_.changes != before) redraw_base(ctx);
                return app::Response::handled();
            }
            // Only an empty spot inside the title strip starts a window move; empty spots lower
            // down do nothing.
            if (id == 0 && ctx.pointer_y < vellum::host::chrome::strip_height(ctx.viewport))
                return app::Response::of(app::ResponseTag::BeginMove);
            return app::Response::handled();
        }
        // A button answers a click: the press and the release on it.
        const HitId pressed = std::exchange(pressed_, HitId{0});
        dragging_slider_ = false;
        // Press on Close, drag off and release on Minimise gives nothing: the ids differ.
        if (id == 0 || id != pressed) return app::Response::handled();
        for (const auto& button : chrome_.buttons) {
            if (button.id != id) continue;
            switch (button.slot) {
                case Slot::Minimise:
                    return app::Response::of(app::ResponseTag::Minimize);
                case Slot::Maximise:
                    return app::Response::of(app::ResponseTag::ToggleMaximize);
                case Slot::Close:
                    return app::Response::of(app::ResponseTag::Exit);
                case Slot::Orb:
                    // The orb toggles the panel; the base repaint draws it or clears its pixels
                    // and ids.
                    panel_open_ = !panel_open_;
                    redraw_base(ctx);
                    return app::Response::handled();
            }
        }
        return app::Response::handled();
    }
    // Keys, wheel and modifier events are consumed here. Every other event is passed back as
    // ignored.
    if (std::holds_alternative<KeyEvent>(event) || std::holds_alternative<Wheel>(event) ||
        std::holds_alternative<Modifiers>(event))
        return app::Response::handled();
    return app::Response::ignored();
}

std::uint32_t DemoApp::cursor_for(app::AppContext&, float x, float y) {
    // Buttons are checked before edges, so a button lying on a resize edge keeps the button
    // cursor. The orb is excluded.
    const HitId id = hit_at(x, y);
    for (const auto& b : chrome_.buttons)
        if (b.id == id && id != 0 && b.slot != Slot::Orb) return 1;
    // Opposite edges, and opposite corners, share one code.
    switch (vellum::host::chrome::get_resize_edge(chrome_.viewport, x, y)) {
        using E = vellum::host::chrome::Edge;
        case E::Top:
        case E::Bottom:
            return 3;
        case E::Left:
        case E::Right:
            return 4;
        case E::TopLeft:
        case E::BottomRight:
            return 5;
        case E::TopRight:
        case E::BottomLeft:
            return 6;
        case E::None:
            return 0;
    }
    return 0;
}

// The size arguments are unused; the chrome takes its viewport from ctx. The base is marked dirty
// so the panel is repainted at the new size.
void DemoApp::on_resize(std::uint32_t, std::uint32_t, app::AppContext& ctx) {
    chrome_.resize(ctx.viewport);
    chrome_.set_full_edge(ctx.maximised);
    chrome_.group.compositor.layers().at(chrome_.base_layer).dirty = true;
}

void DemoApp::zoom_map(std::uint32_t, std::uint32_t, double factor, float, float,
                       app::AppContext& ctx) {
    if (log_) {
        std::printf("zoom_map factor=%s\n", platform::format("{:.6f}", factor).c_str());
        std::fflush(stdout);
    }
    request_redraw(ctx);
}

void DemoApp::activate(HitId id, app::AppContext& ctx) {
    // The checkbox responds only while the panel is open and shown.
    if (id != box_.id || !panel_open_) return;
    box_.checked = !box_.checked;
    redraw_base(ctx);
}

HitId DemoApp::hit_at(float x, float y) const {
    const float gw = chrome_.group.width, gh = chrome_.group.height;
    // Written as a positive test, so NaN coordinates fall outside and give 0.
    if (!(x >= 0 && y >= 0 && x < gw && y < gh)) return 0;
    const auto w = static_cast<std::size_t>(gw);
    // Row-major over the group width: (10.7, 2.3) in a 640-wide group reads index 2*640+10 = 1290.
    const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
    return i < chrome_.hit_map.size() ? chrome_.hit_map[i] : 0;
}

void DemoApp::log_window(const app::AppContext& ctx) {
    const std::array<std::int64_t, 4> now{ctx.origin_x, ctx.origin_y,
                                          static_cast<std::int64_t>(ctx.frame_width),
                                          static_cast<std::int64_t>(ctx.frame_height)};
    // Printing happens only on a change, and logged_ is updated even with logging off, so turning
    // it on would not replay old rectangles.
    if (now == logged_) return;
    logged_ = now;
    if (!log_) return;
    std::printf("window %lld %lld %lld %lld\n", static_cast<long long>(now[0]),
                static_cast<long long>(now[1]), static_cast<long long>(now[2]),
                static_cast<long long>(now[3]));
    // Flushed so a process reading the pipe sees the line as soon as the frame is drawn.
    std::fflush(stdout);
}

}  // namespace vellum_demo
