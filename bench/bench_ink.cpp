// Pen strokes and lassos on a 1920 x 1080 view over Ottawa: one segment of a stroke, the end of
// a stroke with its ancestor chains, the end of a lasso over half the view and its preview, and
// the shader's ink and selection queries for every pixel of a frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/ink/layer_query.hpp"
#include "tarnic-engine/map_core.hpp"

namespace {

using namespace tarnic_engine;

constexpr std::uint64_t BW = 1920, BH = 1080;
// Pixels per level-0 texel at a zoom of one pixel per degree.
constexpr double TEXELS_PER_ZOOM = 0.24752683704635287;

struct NoBenchCells : residency::CellStore {
    residency::CellRead get(const residency::CellKey&) override { return std::nullopt; }
};

MapCore bench_map(double t) {
    return MapCore(std::make_shared<NoBenchCells>(),
                   Camera::looking_at(45.42, -75.69, t / TEXELS_PER_ZOOM));
}

// A 10-pixel segment of a pen stroke with the 6-pixel pen: 21 dabs.
void BM_ExtendStroke(benchmark::State& state) {
    MapCore m = bench_map(1000);
    m.set_tool(1);
    m.begin_stroke(BW, BH, 400, 540, 0.5f);
    double x = 400, step = 10;
    for (auto _ : state) {
        if (x + step > 1500 || x + step < 400) step = -step;
        x += step;
        m.extend_stroke(BW, BH, x, 540 + 0.01 * x, 0.5f);
    }
    state.SetItemsProcessed(state.iterations() * 21);
    state.SetLabel("items: dabs");
}
BENCHMARK(BM_ExtendStroke)->Unit(benchmark::kMicrosecond);

// The end of a stroke across four level-12 cells: the chains rebuilt up to level 0.
void BM_EndStrokeFourCells(benchmark::State& state) {
    MapCore m = bench_map(8000);
    m.depth = 13;  // as the first frame at this zoom sets it: strokes paint level 12
    m.set_tool(1);
    std::size_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.user = {};
        m.begin_stroke(BW, BH, 560, 140, 0.5f);
        for (int i = 1; i <= 80; ++i)
            m.extend_stroke(BW, BH, 560 + 10 * i, 140 + 10 * i, 0.5f);
        state.ResumeTiming();
        m.end_stroke(BW, BH);
        state.PauseTiming();
        cells = 0;
        for (const auto& key : m.user.sources)
            cells += key.level == 12 ? 1 : 0;
        state.ResumeTiming();
    }
    state.counters["level_12_cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_EndStrokeFourCells)->Unit(benchmark::kMillisecond);

// The end of a lasso over the left half of the view: about four million samples projected.
void BM_EndLassoHalfView(benchmark::State& state) {
    MapCore m = bench_map(1000);
    m.set_tool(2);
    for (auto _ : state) {
        state.PauseTiming();
        m.user = {};
        m.begin_stroke(BW, BH, 0, 0, 0.5f);
        m.extend_stroke(BW, BH, 960, 0, 0.5f);
        m.extend_stroke(BW, BH, 960, 1080, 0.5f);
        m.extend_stroke(BW, BH, 0, 1080, 0.5f);
        state.ResumeTiming();
        m.end_stroke(BW, BH);
    }
}
BENCHMARK(BM_EndLassoHalfView)->Unit(benchmark::kMillisecond);

// The preview redrawn as a point is added to a lasso of 200 points around most of the view.
void BM_RebuildPreview(benchmark::State& state) {
    MapCore m = bench_map(1000);
    m.set_tool(2);
    m.begin_stroke(BW, BH, 960 + 500, 540, 0.5f);
    for (int k = 1; k < 200; ++k) {
        const double a = 2 * std::numbers::pi * k / 200;
        m.extend_stroke(BW, BH, 960 + 500 * std::cos(a), 540 + 500 * std::sin(a), 0.5f);
    }
    for (auto _ : state) {
        m.rebuild_preview(BW, BH);
        benchmark::DoNotOptimize(m.sel_mask.data());
    }
}
BENCHMARK(BM_RebuildPreview)->Unit(benchmark::kMillisecond);

// The two queries the shader makes for each pixel of a 1920 x 1080 frame at street level, over
// a stroke and a selection (their cells and ancestors down to level 0), through the layer's own
// walk (argument 0) or the per-frame view (1).
void BM_InkQueriesOfAFrame(benchmark::State& state) {
    MapCore m = bench_map(8000);
    m.depth = 13;
    m.set_tool(1);
    m.begin_stroke(BW, BH, 560, 140, 0.5f);
    for (int i = 1; i <= 80; ++i)
        m.extend_stroke(BW, BH, 560 + 10 * i, 140 + 10 * i, 0.5f);
    m.end_stroke(BW, BH);
    m.set_tool(2);
    m.begin_stroke(BW, BH, 700, 300, 0.5f);
    m.extend_stroke(BW, BH, 1300, 300, 0.5f);
    m.extend_stroke(BW, BH, 1300, 800, 0.5f);
    m.extend_stroke(BW, BH, 700, 800, 0.5f);
    m.end_stroke(BW, BH);
    std::vector<std::uint64_t> coords;
    coords.reserve(BW * BH);
    for (std::uint64_t y = 0; y < BH; ++y) {
        for (std::uint64_t x = 0; x < BW; ++x) {
            const auto p = ink::grid_at(m.camera, BW, BH, static_cast<double>(x) + 0.5,
                                        static_cast<double>(y) + 0.5);
            if (!p) continue;
            coords.push_back(std::uint64_t{p->diamond} << 60 |
                             tarnic_coord::spread_bits(static_cast<std::uint32_t>(p->u >> 16))
                                 << 1 |
                             tarnic_coord::spread_bits(static_cast<std::uint32_t>(p->v >> 16)));
        }
    }
    const std::uint8_t level = 14;
    std::uint64_t hits = 0;
    for (auto _ : state) {
        const ink::LayerQuery query(m.user);
        const raster::UserView& view =
            state.range(0) == 0 ? static_cast<const raster::UserView&>(m.user) : query;
        hits = 0;
        for (const std::uint64_t c : coords) {
            hits += view.ink_at(c, level) ? 1u : 0u;
            hits += view.sel_edge_at(c, level).coverage != 0 ? 1u : 0u;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["cells"] = static_cast<double>(m.user.cells.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(coords.size()));
    state.SetLabel(state.range(0) == 0 ? "layer walk" : "per-frame view");
}
BENCHMARK(BM_InkQueriesOfAFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
