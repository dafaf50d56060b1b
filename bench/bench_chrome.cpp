// The window chrome per frame at 1920 x 1080 (run it on two cores, e.g. `taskset -c 0,1`, which
// the work-stealing pool follows): an ordinary frame (outline and mask,
// layers cached, placement behind the frame) and the repaint after a hover changes a button.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/core/pool.hpp"
#include "vellum/host/chrome_widget.hpp"
#include "vellum/text.hpp"

namespace bench_chrome {
namespace {

using namespace vellum;

constexpr std::uint32_t W = 1920, H = 1080;

struct Window {
    std::uint16_t ids = 0;
    host::chrome_widget::DefaultChrome chrome;
    text::TextRenderer renderer;
    std::vector<std::uint32_t> frame = std::vector<std::uint32_t>(std::size_t{W} * H);
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(std::size_t{W} * H);

    Window()
        : chrome(host::chrome_widget::DefaultChrome::make(
              host::Viewport::make(W, H), "Tarnic", host::icon::demo_icon(),
              std::string("16 ms · sun 120° 35°"), ids)) {
        for (std::uint32_t& p : chrome.base_pixels())
            p = 0xFF36293C;
    }

    // The shell hands over a cleared frame; clearing it is the shell's cost, not the chrome's.
    void frame_once() {
        paint::Rect damage{};
        chrome.rasterize_perimeter(frame, W, H, mask);
        chrome.rasterize_chrome(damage, renderer, mask);
        chrome.flatten_into(frame, W, H, paint::Rect{0, 0, W, H});
    }
};

void run_frames(benchmark::State& state, bool hover) {
    platform::Pool& pool = platform::Pool::global();
    Window window;
    pool.run([&] { window.frame_once(); });
    for (auto _ : state) {
        state.PauseTiming();
        std::ranges::fill(window.frame, 0);
        state.ResumeTiming();
        pool.run([&] {
            if (hover) {
                window.chrome.hovered =
                    window.chrome.hovered == 0 ? window.chrome.buttons[2].id : 0;
                window.chrome.mark_controls_dirty();
            }
            window.frame_once();
        });
        benchmark::DoNotOptimize(window.frame.data());
    }
}

void BM_ChromeOrdinaryFrame(benchmark::State& state) {
    run_frames(state, false);
}
BENCHMARK(BM_ChromeOrdinaryFrame)->Unit(benchmark::kMillisecond);

void BM_ChromeHoverRepaint(benchmark::State& state) {
    run_frames(state, true);
}
BENCHMARK(BM_ChromeHoverRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_chrome
