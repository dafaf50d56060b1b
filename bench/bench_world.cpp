// The panel's centre readout spells a place on every move of the view: one projection and one
// seven-word spelling per frame, and the readers of world values run for every cell key.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "wqz/types/world_coord.hpp"

namespace bench_world {
namespace {

using wqz::types::world_coord::WorldCoord;

struct Points {
    std::vector<double> lat, lon;
};

const Points& points() {
    static const Points p = [] {
        Points out;
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
        for (int i = 0; i < 4096; ++i) {
            out.lat.push_back(lat(rng));
            out.lon.push_back(lon(rng));
        }
        return out;
    }();
    return p;
}

void BM_WorldCoordFromLatLon(benchmark::State& state) {
    const Points& p = points();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(WorldCoord::from_lat_lon(p.lat[i], p.lon[i]));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_WorldCoordFromLatLon);

void BM_WorldCoordToWords(benchmark::State& state) {
    std::uint64_t v = 0x9E3779B97F4A7C15u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(WorldCoord{v}.to_words());
        v = v * 6364136223846793005u + 1442695040888963407u;
    }
}
BENCHMARK(BM_WorldCoordToWords);

void BM_WorldCoordFromCoarseWire(benchmark::State& state) {
    std::uint32_t v = 0;
    for (auto _ : state) {
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        benchmark::DoNotOptimize(WorldCoord::from_wire('5', bytes));
        v += 104'729;
    }
}
BENCHMARK(BM_WorldCoordFromCoarseWire);

}  // namespace
}  // namespace bench_world
