// Cell codecs: every loaded cell is unframed, decoded (elevation and four image pyramids, class
// planes) and packed for shading on a loader thread; the sample world writes thousands of cells.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "tarnic-engine/residency/make_entry.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/pyr.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"

namespace bench_cells {
namespace {

using namespace tarnic_tiles;

const Cell& sample() {
    static const Cell cell = testing::sample_cell(5, true);
    return cell;
}

// A realistic file: elevation within 2 m, lossless imagery, classes and water, zstd-framed as
// cells are served.
const std::vector<std::uint8_t>& framed_file() {
    static const std::vector<std::uint8_t> file = [] {
        auto plain = sample().quantize().encode({.tolerance = 2.0f, .image_step = 0});
        return platform::zstd::compress(*plain, 9);
    }();
    return file;
}

const std::vector<std::int32_t>& elevation_plane() {
    static const std::vector<std::int32_t> plane = [] {
        return quantise_plane(sample().dem->elev, 0, 0.05f).q;
    }();
    return plane;
}

void BM_PyrForward(benchmark::State& state) {
    const auto& plane = elevation_plane();
    for (auto _ : state)
        benchmark::DoNotOptimize(pyr::forward(plane, pyr::LOSSLESS));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(plane.size()));
}
BENCHMARK(BM_PyrForward)->Unit(benchmark::kMillisecond);

void BM_PyrToWqz(benchmark::State& state) {
    const auto coefficients = pyr::forward(elevation_plane(), pyr::LOSSLESS);
    for (auto _ : state)
        benchmark::DoNotOptimize(pyr::to_wqz(coefficients));
}
BENCHMARK(BM_PyrToWqz)->Unit(benchmark::kMillisecond);

void BM_PyrFromWqz(benchmark::State& state) {
    const auto values = pyr::to_wqz(pyr::forward(elevation_plane(), pyr::LOSSLESS));
    for (auto _ : state)
        benchmark::DoNotOptimize(pyr::from_wqz(values, pyr::COEFFICIENTS));
}
BENCHMARK(BM_PyrFromWqz)->Unit(benchmark::kMillisecond);

void BM_PyrInverse(benchmark::State& state) {
    const auto coefficients = pyr::forward(elevation_plane(), pyr::LOSSLESS);
    for (auto _ : state)
        benchmark::DoNotOptimize(pyr::inverse(coefficients, pyr::LOSSLESS));
}
BENCHMARK(BM_PyrInverse)->Unit(benchmark::kMillisecond);

// Decode of one full 131072-sample elevation plane from its stream values.
void BM_PyrDecodePlane(benchmark::State& state) {
    const auto values = pyr::to_wqz(pyr::forward(elevation_plane(), pyr::LOSSLESS));
    for (auto _ : state)
        benchmark::DoNotOptimize(pyr::decode(values, pyr::LOSSLESS));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pyr::PLANE));
}
BENCHMARK(BM_PyrDecodePlane)->Unit(benchmark::kMillisecond);

void BM_ZstdUnframeOnly(benchmark::State& state) {
    const auto& file = framed_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::zstd::decompress(file, MAX_CELL_BYTES));
    state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_ZstdUnframeOnly)->Unit(benchmark::kMillisecond);

void BM_DecodeCell(benchmark::State& state) {
    const auto& file = framed_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_cell(file));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeCell)->Unit(benchmark::kMillisecond);

void BM_PackTexels(benchmark::State& state) {
    const auto& dem = *sample().dem;
    for (auto _ : state)
        benchmark::DoNotOptimize(dem.pack_texels(0x2345, 9));
}
BENCHMARK(BM_PackTexels)->Unit(benchmark::kMillisecond);

// The loader's whole work per cell: items per second is cells per second on one core.
void BM_DecodeAndPackCell(benchmark::State& state) {
    const auto& file = framed_file();
    for (auto _ : state) {
        auto cell = decode_cell(file);
        benchmark::DoNotOptimize(cell->dem->pack_texels(0x2345, 9));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndPackCell)->Unit(benchmark::kMillisecond);

// All a loader thread does per cell: the decode and pack above, then the entry's other forms
// (the quantised elevation, the vector records paired with the texels, the image words).
void BM_MakeEntry(benchmark::State& state) {
    const auto& file = framed_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(tarnic_engine::residency::make_entry({0x2345, 9}, file, true));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeEntry)->Unit(benchmark::kMillisecond);

void BM_EncodeCell(benchmark::State& state) {
    const auto planes = sample().quantize();
    for (auto _ : state)
        benchmark::DoNotOptimize(planes.encode({.tolerance = 2.0f, .image_step = 0}));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeCell)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_cells
