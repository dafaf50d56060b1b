// The frame renderer at 1920 x 1080 in the Trail theme with its layers, shaded with the contour
// and stretch terms the map derives from the frame before: a full-disc view at depth 11 over
// about 150 resident cells, the same kind of view centred on a diamond vertex (five diamonds
// meet there, so seam blocks cross the window and many blocks span several cells), a low-zoom
// globe with sky, the full-disc view again plus imagery over cells that carry imagery, land
// cover, water and lines, the same cells with the theme's layers alone (the overlay stage
// over land cover), and those layers over cells that also carry land ownership and motor vehicle
// use; each on 1 thread, 2 threads and the whole global pool. Then the block
// shader on its own, one thread: every block of the full-disc view that lies in one diamond,
// each shaded by itself. And single frames for counting instructions under callgrind.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/core/pool.hpp"
#include "tarnic-engine/lib.hpp"
#include "tarnic-engine/raster/block.hpp"
#include "tarnic-engine/testing/scene.hpp"

namespace bench_render {
namespace {

using namespace tarnic_engine;
using testing::Scene;

constexpr std::size_t W = 1920, H = 1080;

Scene make_scene(int which) {
    switch (which) {
        case 0:
            return Scene::synthetic(46.5, 9.8, 5000, W, H, false);
        case 1:  // centred on a diamond vertex
            return Scene::synthetic(26.565051177077986, 0.0, 5000, W, H, false);
        case 2:
            return Scene::synthetic(20, 30, Camera::min_zoom(W, H), W, H, false);
        case 3:
            return Scene::synthetic(46.5, 9.8, 5000, W, H, true);
        case 4: {  // the theme's own layers over cells with land cover, water and lines
            Scene s = Scene::synthetic(46.5, 9.8, 5000, W, H, true);
            s.shade.layers = raster::effective_layers(theme::trail().layers);
            return s;
        }
        default: {  // the same over public land: ownership and motor vehicle use too
            Scene s = Scene::synthetic(46.5, 9.8, 5000, W, H, true, true);
            s.shade.layers = raster::effective_layers(theme::trail().layers);
            return s;
        }
    }
}

// The scene with the contour and stretch terms the map would shade it with: those of the
// elevation range of a first frame.
const Scene& scene(int which) {
    static std::map<int, Scene> scenes;
    auto it = scenes.find(which);
    if (it != scenes.end()) return it->second;
    Scene s = make_scene(which);
    std::vector<std::uint32_t> frame(W * H);
    const auto first = raster::render_frame(frame, W, H, s.camera, s.cells, s.shade, s.depth,
                                            s.depth, raster::no_user(), platform::Pool::global());
    s.shade.set_elevation_terms(first.range, s.camera.zoom, MapCore::CONTOUR_DIV);
    return scenes[which] = std::move(s);
}

platform::Pool& pool(std::int64_t threads) {
    static platform::Pool one(1, "bench-one"), two(2, "bench-two");
    if (threads == 1) return one;
    if (threads == 2) return two;
    return platform::Pool::global();
}

void BM_RenderFrame(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    platform::Pool& p = pool(state.range(1));
    std::vector<std::uint32_t> frame(W * H);
    for (auto _ : state) {
        auto out = raster::render_frame(frame, W, H, s.camera, s.cells, s.shade, s.depth, s.depth,
                                        raster::no_user(), p);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(W * H));
    static const char* names[] = {"full disc",           "diamond vertex",
                                  "globe with sky",      "full disc, imagery and overlays",
                                  "full disc, overlays", "full disc, overlays over public land"};
    state.SetLabel(std::string(names[state.range(0)]) + ", " + std::to_string(s.cells.size()) +
                   " cells, " + std::to_string(p.threads()) + " threads");
}
BENCHMARK(BM_RenderFrame)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// One frame, or three, of a view on one thread, run once: under callgrind the difference of the
// two programs' instruction totals over two frames' pixels is the view's instructions per pixel,
// the scene's making and first frame cancelling out (scripts/render-instructions.sh).
void BM_FramesToCount(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    std::vector<std::uint32_t> frame(W * H);
    for (auto _ : state) {
        for (std::int64_t k = 0; k < state.range(1); ++k) {
            auto out = raster::render_frame(frame, W, H, s.camera, s.cells, s.shade, s.depth,
                                            s.depth, raster::no_user(), pool(1));
            benchmark::DoNotOptimize(out);
        }
    }
}
BENCHMARK(BM_FramesToCount)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ShadeBlocks(benchmark::State& state) {
    const Scene& s = scene(0);
    struct Block {
        std::size_t x0, y0;
        std::array<raster::CornerPt, 4> corners;
    };
    std::vector<Block> blocks;
    for (std::size_t y = 0; y + raster::BLOCK <= H; y += raster::BLOCK) {
        for (std::size_t x = 0; x + raster::BLOCK <= W; x += raster::BLOCK) {
            Block b{x, y, {}};
            for (std::size_t i = 0; i < 4; ++i)
                b.corners[i] = raster::corner_at(s.camera, W, H,
                                                 static_cast<double>(x + raster::BLOCK * (i % 2)),
                                                 static_cast<double>(y + raster::BLOCK * (i / 2)));
            const auto d = b.corners[0].diamond;
            if (b.corners[1].diamond == d && b.corners[2].diamond == d && b.corners[3].diamond == d)
                blocks.push_back(b);
        }
    }
    std::vector<std::uint32_t> frame(W * H);
    for (auto _ : state) {
        raster::ElevRange range;
        for (const Block& b : blocks) {
            const auto band = std::span(frame).subspan(b.y0 * W, raster::BLOCK * W);
            raster::render_block_interp(band, W, b.x0, raster::BLOCK, raster::BLOCK,
                                        b.y0 / raster::BLOCK, b.corners, s.cells, s.shade, s.depth,
                                        s.depth, range);
        }
        benchmark::DoNotOptimize(range);
    }
    const auto pixels = static_cast<std::int64_t>(blocks.size() * raster::BLOCK * raster::BLOCK);
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetLabel(std::to_string(blocks.size()) + " blocks of the full-disc view");
}
BENCHMARK(BM_ShadeBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_render
