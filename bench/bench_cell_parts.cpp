// The router asks a route cell about single triangles millions of times per search; the label
// gatherer and the router decode name and route sections of every cell they touch; the areas page
// estimates a download whenever the depth changes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tarnic-tiles/area.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tarnic-tiles/names.hpp"
#include "tarnic-tiles/route.hpp"
#include "wqz/file_format.hpp"
#include "wqz/wqz_builder.hpp"

namespace bench_cell_parts {
namespace {

using tarnic_tiles::PLANE_SAMPLES;
using tarnic_tiles::route::RouteCell;

// A busy mountain cell: 400 ways, a way on every eighth triangle, a stacked second way, a
// direction and a junction on a few percent of them.
RouteCell busy_route_cell() {
    std::mt19937 rng(7);
    RouteCell c;
    c.ways.resize(400);
    for (std::size_t i = 0; i < c.ways.size(); ++i)
        c.ways[i] = {1000 + i, 3, 1, 50, 0, 0, "Way " + std::to_string(i)};
    c.way_plane.assign(PLANE_SAMPLES, 0);
    for (std::uint32_t t = 0; t < PLANE_SAMPLES; t += 8) {
        const auto way = static_cast<std::uint16_t>(1 + rng() % 400);
        c.way_plane[t] = way;
        c.headings.push_back({t, way, static_cast<std::uint8_t>(rng())});
        if (t % 64 == 0) {
            c.stack.push_back({t, static_cast<std::uint16_t>(1 + rng() % 400)});
            c.joins.push_back(t);
        }
    }
    return c;
}

const RouteCell& route_cell() {
    static const RouteCell c = busy_route_cell();
    return c;
}

std::vector<std::uint32_t> random_triangles() {
    std::mt19937 rng(3);
    std::vector<std::uint32_t> t(4096);
    for (auto& x : t)
        x = static_cast<std::uint32_t>(rng() % PLANE_SAMPLES) & ~7u;  // triangles that have ways
    return t;
}

void BM_RouteWaysAt(benchmark::State& state) {
    const auto& c = route_cell();
    const auto triangles = random_triangles();
    std::size_t i = 0;
    for (auto _ : state) {
        unsigned sum = 0;
        for (std::uint16_t w : c.ways_at(triangles[i]))
            sum += w;
        benchmark::DoNotOptimize(sum);
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_RouteWaysAt);

void BM_RouteDirection(benchmark::State& state) {
    const auto& c = route_cell();
    const auto triangles = random_triangles();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto t = triangles[i];
        benchmark::DoNotOptimize(c.direction(t, c.way_plane[t]));
        benchmark::DoNotOptimize(c.is_join(t));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_RouteDirection);

template <class Part>
tarnic_tiles::FieldMap reread(const Part& part) {
    auto file = wqz::wqz_builder::WqzBuilder::create().add_section_direct(*part.section()).build();
    auto header = wqz::file_format::WqzHeader::decode(*file);
    auto sections = header->header.sections(*file, header->header_end);
    return tarnic_tiles::field_map(std::move(sections->front()));
}

void BM_RouteDecode(benchmark::State& state) {
    const auto fields = reread(route_cell());
    for (auto _ : state)
        benchmark::DoNotOptimize(RouteCell::decode(fields));
}
BENCHMARK(BM_RouteDecode)->Unit(benchmark::kMicrosecond);

void BM_NamesDecode(benchmark::State& state) {
    tarnic_tiles::names::NameCell c;
    for (int i = 0; i < 300; ++i)
        c.names.push_back({"Name " + std::to_string(i), "R" + std::to_string(i), 5,
                           static_cast<std::uint8_t>(i % 80)});
    c.line.assign(PLANE_SAMPLES, 0);
    c.area.assign(PLANE_SAMPLES, 0);
    for (std::size_t t = 0; t < PLANE_SAMPLES; t += 3)
        c.area[t] = static_cast<std::uint16_t>(1 + t % 300);
    const auto fields = reread(c);
    for (auto _ : state)
        benchmark::DoNotOptimize(tarnic_tiles::names::NameCell::decode(fields));
}
BENCHMARK(BM_NamesDecode)->Unit(benchmark::kMicrosecond);

// A drawn selection: 40 level-12 cells, each half covered; estimate to depth 14.
void BM_AreaEstimate(benchmark::State& state) {
    tarnic_tiles::area::Area a;
    for (std::uint64_t k = 0; k < 40; ++k) {
        tarnic_tiles::CovCell cov;
        std::fill(cov.bytes.begin(), cov.bytes.begin() + PLANE_SAMPLES / 2, std::uint8_t{255});
        a.cells.push_back({{(std::uint64_t{3} << 24) | (k * 5), 12}, std::move(cov)});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(a.estimate_to(14));
}
BENCHMARK(BM_AreaEstimate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_cell_parts
