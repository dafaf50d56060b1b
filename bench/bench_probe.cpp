// Point queries on the main thread: describing a tapped point whose circle and offset points
// fall in four level-14 cells (each read and decoded once per description), and the measure
// line's elevation profile.
#include <benchmark/benchmark.h>

#include "platform/core/check.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-engine/testing/memory_cells.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"

namespace bench_probe {
namespace {

using namespace tarnic_engine;
using tarnic_tiles::CellKey;

constexpr std::uint64_t SIDE = 800;

// A map looking at the corner where four level-14 cells meet, all resident.
struct Corner {
    std::shared_ptr<residency::MemoryCache> store = std::make_shared<residency::MemoryCache>();
    std::unique_ptr<MapCore> map;

    Corner() {
        const CellKey a = CellKey::containing(tarnic_coord::Coord::from_lat_lon(45.42, -75.69), 14);
        // The corner of a's texel (255, 255): three neighbours share it.
        const auto corner = a.corners()[3];
        std::vector<CellKey> keys;
        for (const double dlat : {-1e-4, 1e-4}) {
            for (const double dlon : {-1e-4, 1e-4}) {
                const auto c =
                    tarnic_coord::Coord::from_lat_lon(corner.lat + dlat, corner.lon + dlon);
                keys.push_back(CellKey::containing(c, 14));
            }
        }
        for (std::size_t i = 0; i < keys.size(); ++i)
            testing::put_cell(*store, keys[i], tarnic_tiles::testing::sample_cell(i));
        map = std::make_unique<MapCore>(store, Camera::looking_at(corner.lat, corner.lon, 60000));
        testing::make_resident(*map, keys);
        if (map->residency.cells().size() != 4) platform::fatal("the four cells did not load");
    }
};

Corner& corner() {
    static Corner c;
    return c;
}

void BM_PointInfoFourCells(benchmark::State& state) {
    MapCore& map = *corner().map;
    for (auto _ : state) {
        auto lines = map.point_info(SIDE / 2.0, SIDE / 2.0, SIDE, SIDE);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_PointInfoFourCells)->Unit(benchmark::kMillisecond);

void BM_MeasureView512(benchmark::State& state) {
    MapCore& map = *corner().map;
    const auto far = map.camera.screen_to_geo(SIDE, SIDE, 700, 650);
    map.measure = MeasureTarget{far.lat, far.lon, false};
    for (auto _ : state) {
        auto v = map.measure_view(SIDE, SIDE, 512);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_MeasureView512)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench_probe
