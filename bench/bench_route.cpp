// The router on synthetic ground: a city grid of streets for a 10 km car route, and a field where
// every triangle carries a way, searched toward an unreachable target until the state limit.
// Counters: states per second, and the peak memory per million states.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/core/check.hpp"
#include "tarnic-engine/route/route.hpp"
#include "tarnic-engine/testing/route_grid.hpp"

namespace bench_route {
namespace {

using namespace tarnic_engine;
using route::T;

const T ORIGIN = T::from_lat_lon(45.42, -75.69);
constexpr std::uint8_t EVERYONE = 0b1'0011;

// Peak resident memory of the process in bytes (VmHWM).
double peak_bytes() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) * 1024;
    }
    return 0;
}

// A city of 10 x 4 km: residential streets (40 km/h) every 72 texels (121 m), arterials
// (70 km/h) every 720 texels, a junction at every crossing.
struct City {
    std::shared_ptr<residency::MemoryCache> store = std::make_shared<residency::MemoryCache>();
    static constexpr std::uint32_t WIDTH = 6600, HEIGHT = 1800, STEP = 72;
    std::uint32_t x0 = ORIGIN.x, y0 = ORIGIN.y - HEIGHT;

    City() {
        testing::RouteGrid g;
        std::uint64_t id = 1;
        for (std::uint32_t y = 0; y <= HEIGHT; y += STEP) {
            const std::uint8_t cls = y % (10 * STEP) == 0 ? 3 : 6;
            g.paint({id++, cls, EVERYONE, 0, 0, 0, "Row " + std::to_string(y / STEP)},
                    ORIGIN.diamond, x0, y0 + y, x0 + WIDTH, y0 + y);
        }
        for (std::uint32_t x = 0; x <= WIDTH; x += STEP) {
            const std::uint8_t cls = x % (10 * STEP) == 0 ? 3 : 6;
            g.paint({id++, cls, EVERYONE, 0, 0, 0, "Column " + std::to_string(x / STEP)},
                    ORIGIN.diamond, x0 + x, y0, x0 + x, y0 + HEIGHT);
        }
        for (std::uint32_t y = 0; y <= HEIGHT; y += STEP) {
            for (std::uint32_t x = 0; x <= WIDTH; x += STEP)
                g.join(ORIGIN.diamond, x0 + x, y0 + y);
        }
        g.put(*store);
    }
    tarnic_coord::LatLon at(std::uint32_t x, std::uint32_t y) const {
        return T{x0 + x, y0 + y, ORIGIN.diamond, 0}.lat_lon();
    }
};

const City& city() {
    static City c;
    return c;
}

void BM_CarAcrossTheCity(benchmark::State& state) {
    const City& c = city();
    // From the south-west corner to the north-east one: 10 km on the lattice, 14 km by road.
    // Route cells decoded by an earlier search are kept, so this times the searches after a
    // first one (untimed), as a user's second and later taps in one place.
    const auto a = c.at(0, City::HEIGHT), b = c.at(City::WIDTH, 0);
    if (!route::find(c.store, route::CAR, a.lat, a.lon, b.lat, b.lon)) platform::fatal("no route");
    double distance = 0;
    for (auto _ : state) {
        auto r = route::find(c.store, route::CAR, a.lat, a.lon, b.lat, b.lon);
        if (!r) platform::fatal(r.error());
        distance = r->distance;
        benchmark::DoNotOptimize(r);
    }
    state.counters["km"] = distance / 1000;
}
BENCHMARK(BM_CarAcrossTheCity)->Unit(benchmark::kMillisecond);

// A route of 10 km: from the south-west corner north to the first row, then 7 km east.
void BM_CarTenKilometres(benchmark::State& state) {
    const City& c = city();
    const auto a = c.at(0, City::HEIGHT), b = c.at(4140, 0);
    double distance = 0;
    for (auto _ : state) {
        auto r = route::find(c.store, route::CAR, a.lat, a.lon, b.lat, b.lon);
        if (!r) platform::fatal(r.error());
        distance = r->distance;
        benchmark::DoNotOptimize(r);
    }
    state.counters["km"] = distance / 1000;
}
BENCHMARK(BM_CarTenKilometres)->Unit(benchmark::kMillisecond);

// 7 x 7 level-14 cells in which every triangle carries one footway: 6.4 million states.
struct Field {
    std::shared_ptr<residency::MemoryCache> store = std::make_shared<residency::MemoryCache>();
    std::uint32_t x0 = ORIGIN.x & ~255u, y0 = ORIGIN.y & ~255u;
    Field() {
        testing::RouteGrid g;
        for (std::uint32_t y = 0; y < 7 * 256; ++y)
            g.paint({1, 9, 1, 0, 0, 0, "Meadow"}, ORIGIN.diamond, x0, y0 + y, x0 + 7 * 256 - 1,
                    y0 + y);
        // A path of its own well away from the field: the search can never reach it.
        g.paint({2, 9, 1, 0, 0, 0, "Island"}, ORIGIN.diamond, x0 + 3000, y0, x0 + 3010, y0);
        g.put(*store);
    }
};

void BM_FootToTheStateLimit(benchmark::State& state) {
    static Field f;
    const auto a = T{f.x0 + 900, f.y0 + 900, ORIGIN.diamond, 0}.lat_lon();
    const auto b = T{f.x0 + 3005, f.y0, ORIGIN.diamond, 0}.lat_lon();
    const double before = peak_bytes();
    std::size_t states = 0;
    for (auto _ : state) {
        auto r = route::find(f.store, route::FOOT, a.lat, a.lon, b.lat, b.lon);
        if (r || !r.error().starts_with("gave up after ")) platform::fatal("the limit was not hit");
        std::sscanf(r.error().c_str(), "gave up after %zu", &states);
    }
    state.counters["states/s"] =
        benchmark::Counter(static_cast<double>(states) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["MB/1M states"] =
        (peak_bytes() - before) / 1e6 / (static_cast<double>(states) / 1e6);
}
// Peak memory before and after: what the search itself added (the city before it searched less).
BENCHMARK(BM_FootToTheStateLimit)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace bench_route
