// The host shell's frame paths for a 1920 x 1080 window on a 2560 x 1440 surface, on the fake
// windowing layer (run on two cores, e.g. `taskset -c 0,1`): a partial frame (the application
// draws, only each row's opaque run is finished), a full frame (screen cleared, shadow), and a
// move step that shifts the last frame instead of rendering.
#include <benchmark/benchmark.h>

#include "platform/window/fake.hpp"
#include "vellum/host/app.hpp"
#include "vellum/text.hpp"

namespace {

namespace app = vellum::host::app;
namespace pw = platform::window;

// The chrome over a flat map, as the demo draws it.
struct BenchApp final : app::VellumApp {
    std::uint16_t ids = 0;
    vellum::host::chrome_widget::DefaultChrome chrome_ =
        vellum::host::chrome_widget::DefaultChrome::make(vellum::host::Viewport::make(1, 1),
                                                         "Tarnic", vellum::host::icon::demo_icon(),
                                                         std::string("vellum demo"), ids);
    bool tick(app::AppContext&) override { return false; }
    void render(std::span<std::uint32_t> frame, app::AppContext& ctx) override {
        const auto w = static_cast<std::uint32_t>(ctx.frame_width);
        const auto h = static_cast<std::uint32_t>(ctx.frame_height);
        auto& base = chrome_.group.compositor.layers().at(chrome_.base_layer);
        if (base.dirty) std::fill(base.pixels.begin(), base.pixels.end(), 0xFFC08040u);
        chrome_.rasterize_perimeter(frame, w, h, ctx.byte_buffer);
        chrome_.rasterize_chrome(*ctx.damage, *ctx.text, ctx.byte_buffer);
        chrome_.flatten_into(frame, w, h, vellum::paint::Rect{0, 0, w, h});
    }
    std::vector<std::uint32_t> overlay_deltas() override { return std::vector<std::uint32_t>(5); }
    app::Response on_event(const vellum::event::Event&, app::AppContext&) override {
        return app::Response::handled();
    }
    std::uint32_t cursor_for(app::AppContext&, float, float) override { return 0; }
    void on_resize(std::uint32_t, std::uint32_t, app::AppContext& ctx) override {
        chrome_.resize(ctx.viewport);
    }
    vellum::host::chrome_widget::DefaultChrome& chrome() override { return chrome_; }
    void zoom_map(std::uint32_t, std::uint32_t, double, float, float, app::AppContext&) override {}
    void activate(vellum::HitId, app::AppContext&) override {}
};

struct NoDesktop final : app::Desktop {
    std::optional<app::WindowRect> work_area() override { return std::nullopt; }
    void set_input_region(pw::Window&, const app::WindowRect&) override {}
    void watch_screen_changes() override {}
    void set_never_bypass_compositor(pw::Window&) override {}
    bool screen_changed() override { return false; }
    std::optional<app::IPoint> global_pointer() override { return std::nullopt; }
    std::uint32_t drag_threshold() override { return 0; }
};

struct Setup {
    pw::FakeLoop loop{{{"bench", 0, 0, 2560, 1441, 1.0}}};
    BenchApp bench_app;
    app::DesktopShell shell{bench_app, std::make_unique<NoDesktop>()};
    Setup() {
        shell.resumed(loop);
        loop.presenters()[0]->record = false;
        shell.apply_window_rect({320, 180, 1920, 1080});
        shell.render_frame();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_PartialFrame(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        s.shell.state.force_full_frame = false;
        s.shell.render_frame();
    }
}
BENCHMARK(BM_PartialFrame)->Unit(benchmark::kMillisecond);

void BM_FullFrame(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        s.shell.state.force_full_frame = true;
        s.shell.render_frame();
    }
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond);

void BM_MoveShift(benchmark::State& state) {
    auto& s = setup();
    std::int32_t step = 7;
    for (auto _ : state) {
        s.shell.state.window.x += step;
        step = -step;
        s.shell.apply_move_drag_shift();
    }
}
BENCHMARK(BM_MoveShift)->Unit(benchmark::kMillisecond);

}  // namespace
