// The frame renderer at 1920 x 1080: a full-disc view at depth 11 over about 150 resident cells,
// the same kind of view centred on a diamond vertex (mostly seam blocks), a low-zoom globe with
// sky, and the full-disc view again with the theme's layers plus imagery over cells that carry
// imagery, land cover, water and lines; each on 1 thread, 2 threads and the whole global pool.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/pool.hpp"
#include "tarnic-engine/lib.hpp"
#include "tarnic-engine/testing/scene.hpp"

namespace {

using namespace tarnic_engine;
using testing::Scene;

constexpr std::size_t W = 1920, H = 1080;

const Scene& scene(int which) {
    static std::map<int, Scene> scenes;
    auto it = scenes.find(which);
    if (it != scenes.end()) return it->second;
    switch (which) {
        case 0:
            return scenes[0] = Scene::synthetic(46.5, 9.8, 5000, W, H, false);
        case 1:  // centred on a diamond vertex
            return scenes[1] = Scene::synthetic(26.565051177077986, 0.0, 5000, W, H, false);
        case 2:
            return scenes[2] = Scene::synthetic(20, 30, Camera::min_zoom(W, H), W, H, false);
        default:
            return scenes[3] = Scene::synthetic(46.5, 9.8, 5000, W, H, true);
    }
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
    static const char* names[] = {"full disc", "diamond vertex", "globe with sky",
                                  "full disc, imagery and overlays"};
    state.SetLabel(std::string(names[state.range(0)]) + ", " + std::to_string(s.cells.size()) +
                   " cells, " + std::to_string(p.threads()) + " threads");
}
BENCHMARK(BM_RenderFrame)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
