// Grid conversions run per pixel block of the renderer, plane reorderings once per plane of every
// cell loaded or written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/lib.hpp"

namespace bench_coord {
namespace {

using tarnic_coord::Coord;

struct Points {
    std::vector<double> lat, lon;
};

// Builds 4096 random points once with seed 1, shared by both forward benchmarks; latitude stops at
// ±89.999, short of the poles, and longitude spans [-180, 180).
const Points& points() {
    static const Points p = [] {
        Points out;
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> lat(-89.999, 89.999), lon(-180, 180);
        for (int i = 0; i < 4096; ++i) {
            out.lat.push_back(lat(rng));
            out.lon.push_back(lon(rng));
        }
        return out;
    }();
    return p;
}

void BM_FromLatLon(benchmark::State& state) {
    const Points& p = points();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Coord::from_lat_lon(p.lat[i], p.lon[i]));
        // Since 4096 is a power of two, the mask wraps the index: 4095 goes to (4095 + 1) & 4095 =
        // 0, cycling through the points without a division.
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromLatLon);

// Seam blocks list the two to four diamonds that meet in the block.
void BM_FromLatLonInDiamonds(benchmark::State& state) {
    const Points& p = points();
    // The same list of four diamonds is passed for every point, wherever the point lies.
    const std::uint8_t diamonds[] = {0, 4, 5, 9};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Coord::from_lat_lon_in_diamonds(diamonds, p.lat[i], p.lon[i]));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromLatLonInDiamonds);

void BM_ToLatLon(benchmark::State& state) {
    std::vector<Coord> coords;
    std::mt19937_64 rng(2);
    for (int i = 0; i < 4096; ++i)
        coords.push_back(Coord{rng() % 0xA000000000000000u});
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(coords[i].to_lat_lon());
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToLatLon);

void BM_DiskToMem16(benchmark::State& state) {
    // Each sample holds its own index, so every value moved by the reordering is distinct.
    std::vector<std::uint16_t> disk(tarnic_tiles::PLANE_SAMPLES);
    for (std::size_t i = 0; i < disk.size(); ++i)
        disk[i] = static_cast<std::uint16_t>(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(tarnic_tiles::disk_to_mem(disk));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(disk.size()));
}
BENCHMARK(BM_DiskToMem16);

void BM_MemToDisk32(benchmark::State& state) {
    std::vector<std::uint32_t> plane(tarnic_tiles::PLANE_SAMPLES);
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<std::uint32_t>(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(tarnic_tiles::mem_to_disk(plane));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(plane.size()));
}
BENCHMARK(BM_MemToDisk32);

void BM_PlaneU8Mem(benchmark::State& state) {
    // The plane is wrapped in a WqzType once, outside the loop, so only the conversion from that
    // value is timed.
    wqz::types::tensor::Vector<std::uint8_t> v;
    v.data.assign(tarnic_tiles::PLANE_SAMPLES, 7);
    wqz::WqzType value = wqz::WqzType::vector(std::move(v));
    for (auto _ : state)
        benchmark::DoNotOptimize(tarnic_tiles::plane_u8_mem(value));
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(tarnic_tiles::PLANE_SAMPLES));
}
BENCHMARK(BM_PlaneU8Mem);

}  // namespace
}  // namespace bench_coord
