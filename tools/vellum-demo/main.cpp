// vellum-demo: the host shell end to end with a small application in the place of the map: a
// flat blue map, a slider and a checkbox at the lower left, and the window chrome.
//
//   vellum-demo [--log]                   on the display
//   vellum-demo --fake MONITORS [--workarea X,Y,W,H] --dump OUT.png
//                                         one frame on the fake windowing layer
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "platform/window/fake.hpp"
#include "vellum/host/app.hpp"
#include "vellum/host/chrome.hpp"
#include "vellum/host/widget.hpp"
#include "vellum/pixel.hpp"
#include "vellum/text.hpp"
#include "vellum/widgets/checkbox.hpp"
#include "vellum/widgets/slider.hpp"

namespace {

namespace pw = platform::window;
namespace app = vellum::host::app;
using vellum::HitId;

// The map's colour 0x3F7FBF in the working encoding: channels inverted, opaque.
constexpr std::uint32_t MAP = ~0x3F7FBFu | 0xFF000000u;

class DemoApp final : public app::VellumApp {
  public:
    explicit DemoApp(bool log)
        : log_(log),
          chrome_(vellum::host::chrome_widget::DefaultChrome::make(
              vellum::host::Viewport::make(1, 1), "Tarnic", vellum::host::icon::demo_icon(),
              std::string("vellum demo"), ids_)),
          slider_(ids_, 0, 0, 1, 1, 0.4f) {
        box_.label = "Show relief";
        box_.checked = true;
        box_.id = vellum::host::widget::next_id(ids_);
    }

    bool tick(app::AppContext&) override { return false; }

    void render(std::span<std::uint32_t> frame, app::AppContext& ctx) override {
        log_window(ctx);
        const auto w = static_cast<std::uint32_t>(ctx.frame_width);
        const auto h = static_cast<std::uint32_t>(ctx.frame_height);
        auto& base_layer = chrome_.group.compositor.layers().at(chrome_.base_layer);
        if (base_layer.dirty) {
            // Painting goes under what is there: the widgets first, the map below them.
            auto& base = chrome_.base_pixels();
            std::fill(base.begin(), base.end(), 0u);
            if (base.size() == std::size_t{w} * h) draw_widgets(base, w, h, *ctx.text);
            for (auto& p : base)
                p = vellum::pixel::premult_under(p, MAP);
        }
        chrome_.rasterize_perimeter(frame, w, h, ctx.byte_buffer);
        chrome_.rasterize_chrome(*ctx.damage, *ctx.text, ctx.byte_buffer);
        chrome_.flatten_into(frame, w, h, vellum::paint::Rect{0, 0, w, h});
    }

    // The window button under the pointer is tinted.
    std::vector<std::uint32_t> overlay_deltas() override {
        std::vector<std::uint32_t> deltas(5, 0);
        const HitId id = chrome_.hovered;
        for (const auto& b : chrome_.buttons) {
            if (b.id != id || id >= deltas.size()) continue;
            using Slot = vellum::host::chrome_widget::Slot;
            if (b.slot == Slot::Minimise) deltas[id] = 0xFFDDFF32;
            if (b.slot == Slot::Maximise) deltas[id] = 0xFFFF83EB;
            if (b.slot == Slot::Close) deltas[id] = 0xFF0BFFF4;
        }
        return deltas;
    }

    app::Response on_event(const vellum::event::Event& event, app::AppContext& ctx) override {
        using namespace vellum::event;
        if (std::holds_alternative<PointerMoved>(event)) {
            const HitId id = hit(ctx);
            if (id != chrome_.hovered) {
                chrome_.hovered = id;
                for (auto& b : chrome_.buttons)
                    b.hovered = b.id == id;
                chrome_.mark_controls_dirty();
                if (ctx.window) ctx.window->request_redraw();
            }
            return app::Response::handled();
        }
        if (std::holds_alternative<PointerLeft>(event)) {
            chrome_.hovered = 0;
            for (auto& b : chrome_.buttons)
                b.hovered = false;
            chrome_.mark_controls_dirty();
            return app::Response::handled();
        }
        if (const auto* f = std::get_if<Focused>(&event)) {
            chrome_.focused = f->focused;
            chrome_.mark_controls_dirty();
            return app::Response::handled();
        }
        if (const auto* b = std::get_if<Button>(&event)) {
            if (b->button != MouseButton::Left) return app::Response::handled();
            const HitId id = hit(ctx);
            if (b->state == PressState::Pressed) {
                const auto edge = vellum::host::chrome::get_resize_edge(
                    chrome_.viewport, ctx.pointer_x, ctx.pointer_y);
                if (edge != vellum::host::chrome::Edge::None)
                    return app::Response::begin_resize(static_cast<app::ResizeEdge>(edge));
                if (id == 0 && ctx.pointer_y < vellum::host::chrome::strip_height(ctx.viewport))
                    return app::Response::of(app::ResponseTag::BeginMove);
                return app::Response::handled();
            }
            using Slot = vellum::host::chrome_widget::Slot;
            for (const auto& button : chrome_.buttons) {
                if (button.id != id || id == 0) continue;
                if (button.slot == Slot::Minimise)
                    return app::Response::of(app::ResponseTag::Minimize);
                if (button.slot == Slot::Maximise)
                    return app::Response::of(app::ResponseTag::ToggleMaximize);
                if (button.slot == Slot::Close) return app::Response::of(app::ResponseTag::Exit);
            }
            return app::Response::handled();
        }
        if (std::holds_alternative<KeyEvent>(event) || std::holds_alternative<Wheel>(event) ||
            std::holds_alternative<Modifiers>(event))
            return app::Response::handled();
        return app::Response::ignored();
    }

    std::uint32_t cursor_for(app::AppContext&, float x, float y) override {
        const HitId id = hit_at(x, y);
        for (const auto& b : chrome_.buttons)
            if (b.id == id && id != 0 && b.slot != vellum::host::chrome_widget::Slot::Orb) return 1;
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

    void on_resize(std::uint32_t, std::uint32_t, app::AppContext& ctx) override {
        chrome_.resize(ctx.viewport);
        chrome_.set_full_edge(ctx.maximised);
        chrome_.group.compositor.layers().at(chrome_.base_layer).dirty = true;
    }

    vellum::host::chrome_widget::DefaultChrome& chrome() override { return chrome_; }
    std::optional<vellum::host::icon::Icon> icon() override {
        return vellum::host::icon::demo_icon();
    }

    void zoom_map(std::uint32_t, std::uint32_t, double factor, float, float,
                  app::AppContext& ctx) override {
        if (log_) std::printf("zoom_map factor=%s\n", platform::format("{:.6f}", factor).c_str());
        std::fflush(stdout);
        if (ctx.window) ctx.window->request_redraw();
    }

    void activate(HitId id, app::AppContext& ctx) override {
        if (id == box_.id) {
            box_.checked = !box_.checked;
            chrome_.group.compositor.layers().at(chrome_.base_layer).dirty = true;
            if (ctx.window) ctx.window->request_redraw();
        }
    }

    // The window rectangle of the last frame, relative to its surface.
    const std::array<std::int64_t, 4>& last_window() const { return logged_; }

  private:
    HitId hit(const app::AppContext& ctx) const { return hit_at(ctx.pointer_x, ctx.pointer_y); }
    HitId hit_at(float x, float y) const {
        const float gw = chrome_.group.width, gh = chrome_.group.height;
        if (!(x >= 0 && y >= 0 && x < gw && y < gh)) return 0;
        const auto w = static_cast<std::size_t>(gw);
        const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
        return i < chrome_.hit_map.size() ? chrome_.hit_map[i] : 0;
    }

    void log_window(const app::AppContext& ctx) {
        const std::array<std::int64_t, 4> now{ctx.origin_x, ctx.origin_y,
                                              static_cast<std::int64_t>(ctx.frame_width),
                                              static_cast<std::int64_t>(ctx.frame_height)};
        if (now == logged_) return;
        logged_ = now;
        if (!log_) return;
        std::printf("window %lld %lld %lld %lld\n", static_cast<long long>(now[0]),
                    static_cast<long long>(now[1]), static_cast<long long>(now[2]),
                    static_cast<long long>(now[3]));
        std::fflush(stdout);
    }

    // The panel's controls at the lower left, sized from the chrome's unit.
    void draw_widgets(std::vector<std::uint32_t>& base, std::uint32_t w, std::uint32_t h,
                      vellum::text::TextRenderer& text) {
        const float u = static_cast<float>(vellum::host::chrome::unit(chrome_.viewport));
        const float fh = static_cast<float>(h);
        vellum::paint::Rect damage;
        vellum::paint::Canvas canvas{base, w, h, damage};
        std::vector<HitId> hits(std::size_t{w} * h, 0);  // not looked up yet
        slider_.width = 6 * u;
        slider_.height = 0.6f * u;
        slider_.cx = 1.5f * u + slider_.width / 2;
        slider_.cy = fh - 3.2f * u;
        slider_.drawn.reset();
        slider_.render_content_into(canvas, hits, slider_.id);
        box_.width = 6 * u;
        box_.height = 1.2f * u;
        box_.font_size = 0.5f * u;
        box_.cx = 1.5f * u + box_.width / 2;
        box_.cy = fh - 2.0f * u;
        box_.render_content_into(canvas, text, std::nullopt, hits);
    }

    bool log_;
    std::uint16_t ids_ = 0;
    vellum::host::chrome_widget::DefaultChrome chrome_;
    vellum::widgets::slider::Slider slider_;
    vellum::widgets::checkbox::Checkbox box_;
    std::array<std::int64_t, 4> logged_{-1, -1, -1, -1};
};

// The desktop of the fake run: a work area from the command line, nothing else.
struct FakeDesktop final : app::Desktop {
    std::optional<app::WindowRect> area;
    std::optional<app::WindowRect> work_area() override { return area; }
    void set_input_region(pw::Window&, const app::WindowRect&) override {}
    void watch_screen_changes() override {}
    void set_never_bypass_compositor(pw::Window&) override {}
    bool screen_changed() override { return false; }
    std::optional<app::IPoint> global_pointer() override { return std::nullopt; }
    std::uint32_t drag_threshold() override { return 0; }
};

// "1920x1080+0+0,2560x1440+1920+0"
std::optional<std::vector<pw::Monitor>> parse_monitors(const std::string& text) {
    std::vector<pw::Monitor> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string one = text.substr(at, end - at);
        unsigned w = 0, h = 0;
        int x = 0, y = 0, used = 0;
        if (std::sscanf(one.c_str(), "%ux%u%d%d%n", &w, &h, &x, &y, &used) != 4 ||
            static_cast<std::size_t>(used) != one.size() || w == 0 || h == 0 || w > 65535 ||
            h > 65535)
            return std::nullopt;
        out.push_back({"fake", x, y, w, h, 1.0});
        at = end + 1;
    }
    return out;
}

std::optional<app::WindowRect> parse_area(const std::string& text) {
    int x = 0, y = 0, used = 0;
    unsigned w = 0, h = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%u,%u%n", &x, &y, &w, &h, &used) != 4 ||
        static_cast<std::size_t>(used) != text.size())
        return std::nullopt;
    return app::WindowRect{x, y, w, h};
}

int fake_run(const std::vector<pw::Monitor>& monitors, std::optional<app::WindowRect> area,
             const std::string& dump, bool log) {
    pw::FakeLoop loop(monitors);
    DemoApp demo(log);
    auto desktop = std::make_unique<FakeDesktop>();
    desktop->area = area;
    if (auto ran = app::run_app_on(demo, loop, std::move(desktop)); !ran) {
        std::fprintf(stderr, "vellum event loop failed: %s\n", ran.error().text.c_str());
        return 1;
    }
    if (loop.windows().empty() || loop.presenters().empty()) {
        std::fprintf(stderr, "vellum-demo: no window was made\n");
        return 1;
    }
    const auto& window = *loop.windows()[0];
    const auto& presented = *loop.presenters()[0];
    const auto r = demo.last_window();
    std::printf("span %d %d %u %u window %lld %lld %lld %lld\n", window.created.x, window.created.y,
                window.created.w, window.created.h, static_cast<long long>(r[0] + window.created.x),
                static_cast<long long>(r[1] + window.created.y), static_cast<long long>(r[2]),
                static_cast<long long>(r[3]));
    // The presented words are premultiplied; a PNG holds straight alpha.
    std::vector<std::uint32_t> straight(presented.presented.size());
    for (std::size_t i = 0; i < straight.size(); ++i) {
        const std::uint32_t p = presented.presented[i], a = p >> 24;
        std::uint32_t out = a << 24;
        for (int s = 0; s < 24; s += 8) {
            const std::uint32_t c = (p >> s) & 0xFF;
            out |= (a ? std::min(255u, (c * 255 + a / 2) / a) : 0u) << s;
        }
        straight[i] = out;
    }
    if (auto w = platform::image::write_png(dump, presented.w, presented.h, straight,
                                            platform::image::Layout::Argb);
        !w) {
        std::fprintf(stderr, "vellum-demo: %s\n", w.error().c_str());
        return 1;
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: vellum-demo [--log]\n"
                 "       vellum-demo --fake WxH+X+Y[,...] [--workarea X,Y,W,H] --dump OUT.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool log = false;
    std::optional<std::vector<pw::Monitor>> fake;
    std::optional<app::WindowRect> area;
    std::string dump;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--log") {
            log = true;
        } else if (arg == "--fake" && has_value) {
            fake = parse_monitors(argv[++i]);
            if (!fake) return usage();
        } else if (arg == "--workarea" && has_value) {
            area = parse_area(argv[++i]);
            if (!area) return usage();
        } else if (arg == "--dump" && has_value) {
            dump = argv[++i];
        } else {
            return usage();
        }
    }
    if (fake) {
        if (dump.empty()) return usage();
        return fake_run(*fake, area, dump, log);
    }
    if (!dump.empty() || area) return usage();
    DemoApp demo(log);
    if (auto ran = app::run_app_recoverable(demo); !ran) {
        std::fprintf(stderr, "vellum event loop failed: %s\n", ran.error().text.c_str());
        return 1;
    }
    return 0;
}
