// The side panel every frame: paint plus composite_rgb over a 1920 x 1080 map frame, with the
// main page open and with the sheet closed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tarnic-panel/panel.hpp"

namespace bench_panel {
namespace {

void frame(benchmark::State& state, bool open) {
    constexpr std::uint64_t W = 1920, H = 1080;
    tarnic_panel::Panel panel;
    panel.open = open;
    const auto themes = tarnic_engine::theme::builtin();
    const tarnic_engine::areas::AreasView areas;
    auto mask = tarnic_panel::LayerMask::from_bits(0b10'0000'0110'1111);
    tarnic_panel::Controls controls;
    controls.cache_budget = std::uint64_t{2} << 30;
    tarnic_panel::Readout readout;
    readout.latitude = 46.2;
    readout.longitude = -122.19;
    readout.metres_per_pixel = 9.28;
    readout.cache_max = 8589934592ull;
    std::vector<std::uint32_t> map(W * H, 0x3F7FBF);
    for (auto _ : state) {
        panel.paint(W, H, mask, controls, readout, nullptr, themes, areas);
        panel.composite_rgb(map, W, H);
        benchmark::DoNotOptimize(map.data());
    }
}

void BM_PanelFrameOpen(benchmark::State& state) {
    frame(state, true);
}
BENCHMARK(BM_PanelFrameOpen)->Unit(benchmark::kMillisecond);

void BM_PanelFrameClosed(benchmark::State& state) {
    frame(state, false);
}
BENCHMARK(BM_PanelFrameClosed)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_panel
