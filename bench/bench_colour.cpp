// Display encoding runs once per shaded pixel of every frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tarnic-engine/colour.hpp"

namespace bench_colour {
namespace {

using tarnic_engine::colour::Display;
using tarnic_engine::colour::Rgb;

// Builds 65536 colours once, with a fixed seed of 7 so every run encodes the same inputs; channels
// are uniform in [0, 1.6), so some exceed 1 and reach the encoder's upper end.
const std::vector<Rgb>& colours() {
    static const std::vector<Rgb> c = [] {
        std::vector<Rgb> out(1 << 16);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> d(0.0f, 1.6f);
        for (auto& x : out)
            x = {d(rng), d(rng), d(rng)};
        return out;
    }();
    return c;
}

void BM_DisplayEncode(benchmark::State& state) {
    // Argument 1 encodes through the tone curve and argument 0 linearly.
    const bool tone = state.range(0) != 0;
    const Display display;
    const auto& in = colours();
    std::vector<std::uint32_t> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = display.encode(in[i], tone);
        benchmark::DoNotOptimize(out.data());
    }
    // Each iteration encodes all 65536 colours, so the items rate reads as pixels per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
    state.SetLabel(tone ? "tone curve, pixels/s" : "linear, pixels/s");
}
BENCHMARK(BM_DisplayEncode)->Arg(1)->Arg(0);

}  // namespace
}  // namespace bench_colour
