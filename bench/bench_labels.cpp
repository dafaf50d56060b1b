// Gathering the place names of a 1920 x 1080 view at depth 12 over about 150 resident cells with
// names, as the label worker does for every job: with the decoded name cells cached from the
// previous job (warm) and with an empty cache (cold, every cell read and decoded), and over the
// whole globe at depth 3, whose coarse cells reach round the rim (warm). Then the whole
// label job over that view (about 1,500 features): gathering, layout and glyphs, with the
// worker's atlas and caches from the previous job (warm) and from nothing (cold). Last the layout
// of a city's streets: 400 named lines of gathered samples in a 1920 x 1080 view. Then, on the
// main thread's side, drawing 300 labels and a 200-point route into a 1920 x 1080 frame, and the
// hit test of a tap against those labels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>

#include "platform/core/pool.hpp"
#include "tarnic-engine/labels/gather.hpp"
#include "tarnic-engine/testing/name_store.hpp"
#include "tarnic-panel/labels/labeller.hpp"
#include "tarnic-panel/labels/letterer.hpp"
#include "tarnic-tiles/planes.hpp"

namespace bench_labels {
namespace {

using namespace tarnic_engine;
using tarnic_tiles::CellKey;

constexpr std::uint64_t W = 1920, H = 1080;
constexpr std::uint8_t DEPTH = 12;

// Twenty roads on texel rows and columns, a few places and two areas that split the cell.
tarnic_tiles::names::NameCell busy_cell(std::uint64_t seed) {
    tarnic_tiles::names::NameCell c;
    for (std::uint16_t i = 0; i < 20; ++i)
        c.names.push_back({"Road " + std::to_string(seed * 20 + i), "", i, 6});
    c.names.push_back({"Lake " + std::to_string(seed), "", 1, 44});
    c.names.push_back({"Wood " + std::to_string(seed), "", 1, 36});
    c.names.push_back({"Town " + std::to_string(seed), "", 1, 65});
    c.line.assign(tarnic_tiles::PLANE_SAMPLES, 0);
    c.area.assign(tarnic_tiles::PLANE_SAMPLES, 0);
    for (std::size_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; ++i) {
        const std::size_t x = (i >> 1) & 255, y = i >> 9;
        if (x % 25 == 3) c.line[i] = static_cast<std::uint16_t>(1 + x / 25);
        if (y % 25 == 7) c.line[i] = static_cast<std::uint16_t>(11 + y / 25 % 10);
        c.area[i] = x + y < 200 ? 21 : 22;
    }
    c.line[(128 << 9) | (128 << 1)] = 23;
    return c;
}

struct View {
    std::shared_ptr<testing::NameStore> store = std::make_shared<testing::NameStore>();
    labels::NameJob job;

    View(const Camera& camera, std::uint8_t depth) {
        job.store = store;
        job.camera = camera;
        job.w = W;
        job.h = H;
        job.depth = depth;
        std::uint64_t seed = 0;
        for (std::uint64_t y = 0; y <= H + 32; y += 32) {
            for (std::uint64_t x = 0; x <= W + 32; x += 32) {
                const auto ll = job.camera.screen_to_geo(W, H, static_cast<double>(std::min(x, W)),
                                                         static_cast<double>(std::min(y, H)));
                const auto coord = tarnic_coord::Coord::from_lat_lon(ll.lat, ll.lon);
                for (std::uint8_t level = depth < 3 ? 0 : depth - 3; level <= depth; ++level) {
                    const CellKey key = CellKey::containing(coord, level);
                    if (job.resident.insert(key).second) store->put(key, busy_cell(seed++));
                }
            }
        }
    }
};

View& view() {
    static View v(Camera::looking_at(45.42, -75.69, 12000), DEPTH);
    return v;
}

// The whole globe in view: cells of levels 0 to 3, each a large part of the globe, some reaching
// behind it, whose named triangles are projected one by one.
View& globe_view() {
    static View v(Camera::looking_at(20, 10, 8), 3);
    return v;
}

// Gathers again with the names of the view's cells already cached, as a moving map does.
void gather_warm(benchmark::State& state, View& v) {
    labels::NameCache cache;
    (void)labels::gather(v.job, cache);
    for (auto _ : state)
        benchmark::DoNotOptimize(labels::gather(v.job, cache));
    state.counters["resident"] = static_cast<double>(v.job.resident.size());
}
void BM_GatherWarm(benchmark::State& state) {
    gather_warm(state, view());
}
BENCHMARK(BM_GatherWarm)->Unit(benchmark::kMillisecond);

void BM_GatherCold(benchmark::State& state) {
    View& v = view();
    for (auto _ : state) {
        labels::NameCache cache;
        benchmark::DoNotOptimize(labels::gather(v.job, cache));
    }
}
BENCHMARK(BM_GatherCold)->Unit(benchmark::kMillisecond);

void BM_GatherGlobe(benchmark::State& state) {
    gather_warm(state, globe_view());
}
BENCHMARK(BM_GatherGlobe)->Unit(benchmark::kMillisecond);

tarnic_panel::labels::LabelJob label_job() {
    tarnic_panel::labels::LabelJob job;
    job.names = view().job;
    job.camera = view().job.camera;
    job.width = W;
    job.height = H;
    job.key.labels = 1;
    return job;
}

void BM_LabelJobWarm(benchmark::State& state) {
    tarnic_panel::labels::Letterer letterer;
    (void)letterer.lay_out(label_job());
    std::size_t laid = 0;
    const std::uint64_t revision = letterer.atlas.revision;
    for (auto _ : state)
        laid = letterer.lay_out(label_job()).laid.size();
    state.counters["laid"] = static_cast<double>(laid);
    state.counters["side"] = static_cast<double>(letterer.atlas.side);
    state.counters["new_glyphs"] = static_cast<double>(letterer.atlas.revision - revision);
}
BENCHMARK(BM_LabelJobWarm)->Unit(benchmark::kMillisecond);

void BM_LabelJobCold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto letterer = std::make_unique<tarnic_panel::labels::Letterer>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(letterer->lay_out(label_job()));
    }
}
BENCHMARK(BM_LabelJobCold)->Unit(benchmark::kMillisecond);

tarnic_panel::labels::NamedTexels city_streets() {
    tarnic_panel::labels::NamedTexels t;
    t.texel = 1;
    t.spacing = 4;
    for (std::uint32_t i = 0; i < 400; ++i) {
        tarnic_engine::labels::NamedSamples street{{"Street " + std::to_string(i), "", i, 6}, {}};
        // Streets on a skewed grid, each bending gently, sampled every texel.
        const double angle = (i % 2 == 0 ? 0.3 : 1.8) + 0.002 * i;
        const double x0 = 97.0 * (i % 20), y0 = 53.0 * (i / 20);
        for (int k = 0; k < 300; ++k) {
            const double bend = angle + 0.001 * k;
            street.points.push_back({static_cast<float>(x0 + k * std::cos(bend)),
                                     static_cast<float>(y0 + k * std::sin(bend))});
        }
        t.lines.push_back(std::move(street));
    }
    return t;
}

void BM_StreetLayout(benchmark::State& state) {
    tarnic_panel::labels::Letterer letterer;
    letterer.width = W;
    letterer.height = H;
    const auto streets = city_streets();
    std::size_t kept = 0;
    for (auto _ : state)
        kept = letterer.layout(streets, W, H, {}, 16).size();
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_StreetLayout)->Unit(benchmark::kMillisecond);

// 300 labels of ten glyphs on a grid over the frame, every other one a road's turned by 0.3 rad,
// and a route of 200 points across the view.
struct Drawing {
    tarnic_engine::Camera camera = Camera::looking_at(45.42, -75.69, 12000);
    tarnic_panel::labels::Lettering lettering;

    Drawing() {
        using namespace tarnic_panel::labels;
        Letterer letterer;
        const auto geo = [&](double x, double y) {
            const auto ll = camera.screen_to_geo(W, H, x, y);
            return std::array<double, 2>{ll.lat, ll.lon};
        };
        const auto a = geo(0.25 * W, 0.5 * H), b = geo(0.75 * W, 0.5 * H);
        lettering.anchors = {{{0.25 * W, 0.5 * H}, {0.75 * W, 0.5 * H}, a, b}};
        for (std::uint32_t i = 0; i < 300; ++i) {
            const bool road = i % 2 == 1;
            const float angle = road ? 0.3F : 0.0F, size = 16;
            const std::string text = "Label " + std::to_string(1000 + i);
            Laid laid{text, "",
                      1,    static_cast<std::uint8_t>(road ? 6 : 65),
                      {},   geo(60.0 + 120.0 * (i % 16), 30.0 + 54.0 * (i / 16)),
                      0,    road,
                      true};
            float pen = -40;
            for (const char ch : text) {
                const float adv = letterer.advance(static_cast<char32_t>(ch), 400, size);
                const float t = pen + adv / 2;
                laid.glyphs.push_back(
                    {letterer.glyph(static_cast<char32_t>(ch), 400, 28, size, 0, angle),
                     {t * std::cos(angle), t * std::sin(angle)},
                     angle});
                pen += adv;
            }
            lettering.laid.push_back(std::move(laid));
        }
        lettering.atlas = std::make_shared<const Atlas>(letterer.atlas);
        for (int k = 0; k < 200; ++k) {
            const double f = k / 199.0;
            const auto p = geo(100 + 1700 * f, 900 - 700 * f + 80 * std::sin(12 * f));
            lettering.route.emplace_back(p[0], p[1]);
        }
    }
};

Drawing& drawing() {
    static Drawing d;
    return d;
}

// On one thread (argument 1) and on the whole pool (0); `hash` tells the pixels of one drawing
// into a plain frame, to compare between versions.
void BM_DrawLabels(benchmark::State& state) {
    const Drawing& d = drawing();
    const platform::ThreadCap cap(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint32_t> frame(W * H, 0x607050);
    tarnic_panel::labels::draw_cpu(d.lettering, frame, d.camera, W, H);
    std::uint64_t hash = 1469598103934665603ULL;
    for (const std::uint32_t p : frame)
        hash = (hash ^ p) * 1099511628211ULL;
    for (auto _ : state) {
        tarnic_panel::labels::draw_cpu(d.lettering, frame, d.camera, W, H);
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["labels"] = static_cast<double>(d.lettering.laid.size());
    state.counters["route"] = static_cast<double>(d.lettering.route.size());
    state.counters["hash"] = static_cast<double>(hash >> 24);
}
BENCHMARK(BM_DrawLabels)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One drawing, or three, on one thread, run once: under callgrind the difference of the two
// programs' instruction totals over two drawings' pixels, as in scripts/render-instructions.sh;
// `drawn` counts the pixels one drawing changes.
void BM_DrawsToCount(benchmark::State& state) {
    const Drawing& d = drawing();
    const platform::ThreadCap cap(1);
    const std::vector<std::uint32_t> plain(W * H, 0x607050);
    std::vector<std::uint32_t> frame = plain;
    for (auto _ : state) {
        for (std::int64_t k = 0; k < state.range(0); ++k) {
            frame = plain;
            tarnic_panel::labels::draw_cpu(d.lettering, frame, d.camera, W, H);
            benchmark::DoNotOptimize(frame.data());
        }
    }
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < frame.size(); ++i)
        drawn += frame[i] != plain[i];
    state.counters["drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_DrawsToCount)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

// A tap that misses every label tests them all.
void BM_HitLabels(benchmark::State& state) {
    const Drawing& d = drawing();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tarnic_panel::labels::hit(d.lettering, d.camera, W, H, 1919.0F, 1079.0F));
}
BENCHMARK(BM_HitLabels)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench_labels
