// Pen strokes and lassos on a 1920 x 1080 view over Ottawa: one segment of a stroke, the end of
// a stroke with its ancestor chains, the end of a lasso over half the view and its preview, and
// the shader's ink and selection queries for every pixel of a frame, and whole frames with and
// without ink.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/core/pool.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/ink/layer_query.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-engine/raster/frame.hpp"
#include "tarnic-engine/testing/scene.hpp"
#include "tarnic-engine/theme.hpp"

namespace bench_ink {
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

// A 1920 x 1080 frame of the Trail layers over synthetic cells with land cover, water and lines,
// on one thread: without a user layer (argument 0) and with a pen stroke across the view and a
// lasso over a fifth of it (1), as a map paints them a level above the frame's detail.
struct InkScene {
    testing::Scene scene = testing::Scene::synthetic(45.42, -75.69, 5000, BW, BH, true);
    ink::UserLayer layer;

    InkScene() {
        scene.shade.layers = raster::effective_layers(theme::trail().layers);
        scene.shade.detail_depth = scene.depth;
        std::vector<std::uint32_t> frame(BW * BH);
        const auto first = raster::render_frame(frame, BW, BH, scene.camera, scene.cells,
                                                scene.shade, scene.depth, scene.depth);
        scene.shade.set_elevation_terms(first.range, scene.camera.zoom, MapCore::CONTOUR_DIV);
        const auto level = static_cast<std::uint8_t>(std::max(scene.depth, std::uint8_t{1}) - 1);
        const std::vector<ink::StrokePoint> line = {
            {300, 200, 8}, {700, 450, 8}, {1100, 500, 8}, {1500, 800, 8}};
        layer.stroke(scene.camera, BW, BH, level, line, 0.8f, 230 | 40 << 8 | 40 << 16);
        const std::vector<ink::ScreenPoint> lasso = {
            {900, 150}, {1600, 250}, {1550, 700}, {1000, 650}};
        layer.select(scene.camera, BW, BH, level, lasso, true);
    }

    raster::FrameOutput render(std::vector<std::uint32_t>& frame, bool with_user) const {
        static platform::Pool one(1, "bench-ink-one");
        const ink::LayerQuery query(layer);
        return raster::render_frame(
            frame, BW, BH, scene.camera, scene.cells, scene.shade, scene.depth, scene.depth,
            with_user ? static_cast<const raster::UserView&>(query) : raster::no_user(), one);
    }
};

const InkScene& ink_scene() {
    static const InkScene s;
    return s;
}

void BM_FrameWithInk(benchmark::State& state) {
    const InkScene& s = ink_scene();
    std::vector<std::uint32_t> frame(BW * BH);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.render(frame, state.range(0) != 0));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(BW * BH));
    state.SetLabel(state.range(0) == 0 ? "no user layer" : "ink and a selection");
}
BENCHMARK(BM_FrameWithInk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame, or three, run once: under callgrind the difference of the two runs' instruction
// totals over two frames' pixels is the frame's instructions per pixel.
void BM_InkFramesToCount(benchmark::State& state) {
    const InkScene& s = ink_scene();
    std::vector<std::uint32_t> frame(BW * BH);
    for (auto _ : state) {
        for (std::int64_t k = 0; k < state.range(1); ++k)
            benchmark::DoNotOptimize(s.render(frame, state.range(0) != 0));
    }
}
BENCHMARK(BM_InkFramesToCount)
    ->ArgsProduct({{0, 1}, {1, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_ink
