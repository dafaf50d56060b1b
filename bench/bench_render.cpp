// The frame renderer at 1920 x 1080: a full-disc view at depth 11 over about 150 resident cells,
// the same kind of view centred on a diamond vertex (mostly seam blocks), a low-zoom globe with
// sky, and the full-disc view again with the theme's layers plus imagery over cells that carry
// imagery, land cover, water and lines; each on 1 thread, 2 threads and the whole global pool.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/core/pool.hpp"
#include "tarnic-engine/lib.hpp"

namespace {

using namespace tarnic_engine;
using raster::CellMap;

constexpr std::size_t W = 1920, H = 1080;

// A hilly synthetic elevation texel: heights and normals vary across every cell.
std::uint64_t synthetic_texel(std::uint64_t id, std::size_t i) {
    const double x = static_cast<double>((i >> 1) & 255), y = static_cast<double>(i >> 9);
    const double phase = static_cast<double>(id % 97);
    const double h = 1500 + 900 * std::sin(x * 0.07 + phase) * std::cos(y * 0.05 - phase);
    const double gx = 63 * std::cos(x * 0.07 + phase) * std::cos(y * 0.05 - phase);
    const double gy = -45 * std::sin(x * 0.07 + phase) * std::sin(y * 0.05 - phase);
    const double len = std::sqrt(gx * gx + gy * gy + 1e4);
    const auto c = [](double v) {
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    };
    const std::uint64_t q = tarnic_tiles::quantize_elev(static_cast<float>(h));
    return q | std::uint64_t{c(-gx / len * 32767)} << 16 |
           std::uint64_t{c(-gy / len * 32767)} << 32 | std::uint64_t{c(100 / len * 32767)} << 48;
}

struct Scene {
    Camera camera;
    CellMap cells;
    raster::ShadeParams shade;
    std::uint8_t depth = 0;
};

// Imagery, land cover, water and lines that vary across every cell.
void add_overlays(residency::Entry& e, std::uint64_t id) {
    tarnic_tiles::ImgCell img;
    for (auto* band : {&img.red, &img.green, &img.blue, &img.nir})
        band->resize(tarnic_tiles::PLANE_SAMPLES);
    residency::ClassCell land, line;
    for (auto* c : {&land, &line}) {
        c->class_.resize(tarnic_tiles::PLANE_SAMPLES);
        c->cov.resize(tarnic_tiles::PLANE_SAMPLES);
    }
    line.mag.resize(tarnic_tiles::PLANE_SAMPLES);
    tarnic_tiles::CovCell water;
    water.bytes.resize(tarnic_tiles::PLANE_SAMPLES);
    for (std::size_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; ++i) {
        const std::size_t x = (i >> 1) & 255, y = i >> 9;
        img.red[i] = static_cast<std::uint8_t>(30 + (x + id) % 200);
        img.green[i] = static_cast<std::uint8_t>(30 + y % 180);
        img.blue[i] = static_cast<std::uint8_t>(20 + (x ^ y) % 120);
        img.nir[i] = static_cast<std::uint8_t>(40 + (x + y) % 200);
        land.class_[i] = static_cast<std::uint8_t>(1 + (x / 32 + y / 32) % 13);
        land.cov[i] = 200;
        water.bytes[i] = (x / 16 + y / 16) % 7 == 0 ? 255 : 0;
        if (y % 24 < 2 || x % 40 < 2) {
            line.class_[i] = static_cast<std::uint8_t>(1 + (x + y) % 17);
            line.cov[i] = 255;
            line.mag[i] = 220;
        }
    }
    img.tone = tarnic_tiles::tone::DEFAULT_TONE;
    e.image = std::move(img);
    e.land = std::move(land);
    e.line = std::move(line);
    e.water = std::move(water);
}

Scene make_scene(double lat, double lon, double zoom, bool overlays = false) {
    Scene s;
    s.camera = Camera::looking_at(lat, lon, zoom);
    const double t = zoom * 0.24752683704635287;
    s.depth = static_cast<std::uint8_t>(std::clamp(std::ceil(std::log2(t)), 0.0, 14.0));
    s.shade.set_theme_colours(theme::trail());
    raster::LayerMask layers = theme::trail().layers;
    layers[raster::IMAGERY] = overlays;
    s.shade.layers = raster::effective_layers(layers);
    const sh::Sh9 light = theme::trail().light->rotated_z(0);
    s.shade.light_form = light.scaled(1.0f / light.level()).quadratic(0, 1);
    s.shade.north_axis = {static_cast<float>(s.camera.right[2]), static_cast<float>(s.camera.up[2]),
                          static_cast<float>(s.camera.forward[2])};
    s.shade.centre = {W / 2.0f, H / 2.0f};
    s.shade.radius = static_cast<float>(s.camera.scale());
    std::vector<std::uint32_t> frame(W * H);
    const auto out =
        raster::render_frame(frame, W, H, s.camera, s.cells, s.shade, s.depth, s.depth);
    for (const auto& key : out.wanted) {
        residency::Entry e;
        e.packed.resize(tarnic_tiles::PLANE_SAMPLES);
        for (std::size_t i = 0; i < e.packed.size(); ++i)
            e.packed[i] = synthetic_texel(key.id, i);
        e.flags = residency::FLAG_ELEVATION;
        if (overlays) add_overlays(e, key.id);
        s.cells.emplace(key, std::move(e));
    }
    return s;
}

const Scene& scene(int which) {
    static std::map<int, Scene> scenes;
    auto it = scenes.find(which);
    if (it != scenes.end()) return it->second;
    switch (which) {
        case 0:
            return scenes[0] = make_scene(46.5, 9.8, 5000);
        case 1:
            return scenes[1] = make_scene(26.565051177077986, 0.0, 5000);  // diamond vertex
        case 2:
            return scenes[2] = make_scene(20, 30, Camera::min_zoom(W, H));
        default:
            return scenes[3] = make_scene(46.5, 9.8, 5000, true);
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
