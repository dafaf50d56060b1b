// The application's frame as a person sees it.
//
// BM_AppFramePart: what `TarnicApp::render` costs beyond the map's own shading (the copy of the
// map frame, the content layer, the chrome) at 1920 x 1080; target at most 3 ms.
//
// BM_PanAcrossSampleWorld: the sample world ("data/cells", built by `make run`) panned from the
// Pacific across North America to Ottawa, one frame per 16 ms step while cells arrive, as the
// host shell drives it (tick, then render). Reports the frame times seen: median, 95th percentile
// and worst, the median of the map's shading alone, and the cells resident at the end, on 2 and
// on 8 threads of the pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/core/pool.hpp"
#include "tarnic-app/startup.hpp"
#include "tarnic-app/tarnic_app.hpp"
#include "tarnic-app/window_icon.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "vellum/text.hpp"

namespace bench_app {
namespace {

using namespace tarnic_app;

constexpr std::uint32_t W = 1920, H = 1080;

struct NoWindow final : vellum::host::window_handle::WindowHandle {
    void request_redraw() override {}
    void set_title(std::string_view) override {}
};

struct Window {
    std::unique_ptr<TarnicApp> app;
    vellum::text::TextRenderer text;
    NoWindow handle;
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(std::size_t{W} * H, 255);
    std::vector<std::uint32_t> frame = std::vector<std::uint32_t>(std::size_t{W} * H);
    vellum::paint::Rect damage;
    app::AppContext ctx;

    Window(const std::filesystem::path& cells, const tarnic_engine::Camera& camera) {
        AppParts parts;
        parts.cells = std::make_shared<tarnic_engine::residency::DirStore>(cells);
        parts.camera = camera;
        // The window icon as start-up gives it: the chrome shows it in the orb.
        if (auto icon = vellum::host::icon::Icon::from_wqz_bytes(window_icon_bytes()))
            parts.icon = std::move(*icon);
        app = std::make_unique<TarnicApp>(std::move(parts));
        ctx.viewport = vellum::host::Viewport::make(W, H);
        ctx.frame_width = W;
        ctx.frame_height = H;
        ctx.byte_buffer = mask;
        ctx.window = &handle;
        ctx.text = &text;
        ctx.damage = &damage;
        app->on_resize(W, H, ctx);
    }
    double render_ms() {
        std::ranges::fill(frame, 0u);  // the shell's part
        const auto t0 = std::chrono::steady_clock::now();
        app->render(frame, ctx);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
            .count();
    }
};

void BM_AppFramePart(benchmark::State& state) {
    const auto empty = std::filesystem::temp_directory_path() / "tarnic-bench-no-cells";
    std::filesystem::create_directories(empty);
    Window w(empty, home_camera());
    w.render_ms();
    for (auto _ : state) {
        const double total = w.render_ms();
        state.SetIterationTime((total - static_cast<double>(w.app->map.frame_ms)) / 1000.0);
    }
    state.SetLabel("1920x1080, map shading left out");
}
BENCHMARK(BM_AppFramePart)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PanAcrossSampleWorld(benchmark::State& state) {
    const std::filesystem::path cells = "data/cells";
    if (!std::filesystem::is_directory(cells)) {
        state.SkipWithError(
            "no data/cells here: run `make run` once, then run this from the "
            "repository's root");
        return;
    }
    const platform::ThreadCap cap(static_cast<std::size_t>(state.range(0)));
    std::vector<double> times, shading;
    std::size_t resident = 0;
    for (auto _ : state) {
        Window w(cells, tarnic_engine::Camera::looking_at(45.4, -124, 30));
        times.clear();
        shading.clear();
        auto next = std::chrono::steady_clock::now();
        // 240 steps of 16 ms: four seconds of dragging eastward by 6 pixels a frame, 48 degrees
        // of longitude at 30 pixels a degree.
        for (int step = 0; step < 240; ++step) {
            w.app->map.pan(W, H, -6, 0);
            const auto t0 = std::chrono::steady_clock::now();
            w.app->tick(w.ctx);
            w.render_ms();
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            shading.push_back(static_cast<double>(w.app->map.frame_ms));
            next += std::chrono::milliseconds(16);
            std::this_thread::sleep_until(next);
        }
        resident = w.app->map.residency.cells().size();
    }
    std::ranges::sort(times);
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p95_ms"] = times[times.size() * 95 / 100];
    state.counters["worst_ms"] = times.back();
    // The map's own shading in those frames, for the part of them that is the application's.
    std::ranges::sort(shading);
    state.counters["shading_median_ms"] = shading[shading.size() / 2];
    state.counters["resident"] = static_cast<double>(resident);
    state.SetLabel(std::to_string(state.range(0)) + " threads");
}
BENCHMARK(BM_PanAcrossSampleWorld)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace bench_app
