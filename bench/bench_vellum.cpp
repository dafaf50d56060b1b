// Painting loops of the toolkit: run every frame for the panel and the chrome.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "vellum/paint/flatten.hpp"
#include "vellum/paint/paint.hpp"
#include "vellum/paint/shape.hpp"
#include "vellum/paint/squircle.hpp"

namespace bench_vellum {
namespace {

using namespace vellum::paint;

// Translucent working pixels (channel <= alpha), none opaque, so no early exit is taken.
std::vector<std::uint32_t> translucent(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> out(n);
    for (auto& p : out) {
        // Taking the alpha modulo 255 gives 0 to 254, never 255, so no pixel is fully opaque.
        const std::uint32_t a = static_cast<std::uint32_t>(rng() % 255);
        p = a << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            // Each colour channel is drawn from 0 to `a`, which keeps it at or below the alpha;
            // with a = 0 all three channels are 0.
            p |= static_cast<std::uint32_t>(rng() % (a + 1)) << shift;
        }
    }
    return out;
}

void BM_UnderConstRun(benchmark::State& state) {
    auto run = translucent(4096, 1);
    // The untouched copy is restored before each pass. Otherwise every pass after the first would
    // work on the previous pass's output instead of the same translucent input.
    const auto fresh = run;
    for (auto _ : state) {
        // The restore stays inside the timed region. It copies 4096 pixels (16 KB), small beside
        // the run itself.
        run = fresh;
        under_chunk_const_simd(run, 0xC0336699);
        // This keeps the compiler from dropping the work, since nothing else reads the result.
        benchmark::DoNotOptimize(run.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_UnderConstRun);

void BM_PremultRun(benchmark::State& state) {
    auto dst = translucent(4096, 2);
    const auto fresh = dst;
    // The source comes from its own seed, so it differs from the destination pixel for pixel.
    const auto src = translucent(4096, 3);
    for (auto _ : state) {
        dst = fresh;
        detail::premult_run(dst, src);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_PremultRun);

// A 1920 x 1080 frame through the pool, as the layer compositor does it.
void BM_FlattenPremultFrame(benchmark::State& state) {
    // 1920 x 1080 is 2,073,600 pixels, about 8.3 MB for each of the two vectors.
    const auto src = translucent(1920 * 1080, 4);
    const auto fresh = translucent(1920 * 1080, 5);
    std::vector<std::uint32_t> dst = fresh;
    for (auto _ : state) {
        // Unlike the 4096-pixel runs above, the 8 MB restore is kept out of the timing so only the
        // flatten is measured.
        state.PauseTiming();
        dst = fresh;
        state.ResumeTiming();
        flatten_premult(dst, src);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
// Real time rather than the main thread's CPU time, so work done on other threads of the pool is
// counted.
BENCHMARK(BM_FlattenPremultFrame)->UseRealTime();

void BM_FillRectPanel(benchmark::State& state) {
    std::vector<std::uint32_t> pixels(480 * 1000);
    Rect damage{};
    Canvas canvas{pixels, 480, 1000, damage};
    for (auto _ : state) {
        // Cleared each pass so both fills start from the same zeroed panel.
        std::fill(pixels.begin(), pixels.end(), 0u);
        fill_rect(canvas, 0, 0, 480, 1000, 0x80123456);
        fill_rect(canvas, 0, 0, 480, 1000, 0xFF000000);
        benchmark::DoNotOptimize(pixels.data());
    }
    // Two fills of 480,000 pixels each make 960,000 pixels per iteration.
    state.SetItemsProcessed(state.iterations() * 480 * 1000 * 2);
}
BENCHMARK(BM_FillRectPanel);

void BM_RectRotated(benchmark::State& state) {
    std::vector<std::uint32_t> pixels(512 * 512);
    Rect damage{};
    Canvas canvas{pixels, 512, 512, damage};
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.end(), 0u);
        // The angle pi / 7 is about 25.7 degrees.
        shape::draw_rect_rotated(canvas, 0xFF000000, {}, 256, 256, 300, 120,
                                 std::numbers::pi_v<float> / 7);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_RectRotated)->UseRealTime();

void BM_SquircleButton(benchmark::State& state) {
    std::vector<std::uint32_t> pixels(200 * 100);
    Rect damage{};
    Canvas canvas{pixels, 200, 100, damage};
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.end(), 0u);
        squircle::draw_squircle_rrect_f(canvas, 10, 10, 180, 80, {24, 24, 24, 24}, 2.5f,
                                        0xFF203040);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_SquircleButton);

}  // namespace
}  // namespace bench_vellum

// Text: a label-sized name measured and drawn as the label worker and panel do every frame.
#include "vellum/text.hpp"

namespace bench_vellum {
namespace {

constexpr const char* NAME = "Glacier Point Road 7";  // 20 characters

vellum::text::TextRenderer& renderer() {
    // A function-local static is made on first use and lives for the whole program. Every
    // benchmark below shares one renderer and whatever it caches.
    static vellum::text::TextRenderer r;
    return r;
}

void BM_MeasureName14(benchmark::State& state) {
    vellum::text::TextStyle style;
    style.size = 14;
    for (auto _ : state)
        benchmark::DoNotOptimize(renderer().measure_text(NAME, style));
}
BENCHMARK(BM_MeasureName14);

// 1000 labels per iteration on a 1920 x 1080 canvas, caches warm.
void draw_labels(benchmark::State& state, float rotation) {
    std::vector<std::uint32_t> pixels(1920 * 1080);
    Rect damage{};
    Canvas canvas{pixels, 1920, 1080, damage};
    vellum::text::TextStyle style;
    style.size = 14;
    style.rotation = rotation;
    // Cosine and sine are computed once, outside the 1000-label loop.
    const float c = std::cos(rotation);
    const float s = std::sin(rotation);
    const auto one_frame = [&] {
        for (int i = 0; i < 1000; ++i) {
            // (i * 37) % 1700 ranges over 0 to 1699, so x runs from 100 to 1799; y likewise runs
            // from 20 to 1059.
            const float x = static_cast<float>(100 + (i * 37) % 1700);
            const float y = static_cast<float>(20 + (i * 53) % 1040);
            // Turned text turns about the canvas origin: anchored at the point turned back it
            // lands at (x, y), as the label layer places it.
            renderer().draw_text_left(canvas, NAME, style, {}, c * x + s * y, c * y - s * x);
        }
    };
    // One untimed frame first fills the caches, so the timed frames run warm.
    one_frame();
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.end(), 0u);
        one_frame();
        benchmark::DoNotOptimize(pixels.data());
    }
}
void BM_DrawLabelsUpright(benchmark::State& state) {
    draw_labels(state, 0);
}
void BM_DrawLabelsRotated(benchmark::State& state) {
    // 0.35 radians is about 20 degrees.
    draw_labels(state, 0.35f);
}
BENCHMARK(BM_DrawLabelsUpright)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawLabelsRotated)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_vellum
