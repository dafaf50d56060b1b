/*
 * Tests the router against small painted maps, and tests the map core's travel search against the
 * same kind of store. Each test paints ways, and junctions with join, into a RouteGrid at texels
 * offset from one origin. It copies the grid's finished level-14 cells into a CountingStore's
 * memory cache and calls find through go, then checks read counts, error texts, times, steps and
 * climb. dijkstra_time rebuilds the search as a plain Dijkstra over the same (triangle, way)
 * states, snapping and costs, and find's time must match it within a microsecond. The last tests
 * drive MapCore, where a newer search, clear_measure or a switch to no travel mode sets the
 * previous search's cancel flag.
 */
#include "tarnic-engine/route/route.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <queue>
#include <set>
#include <thread>

#include "tarnic-engine/map_core.hpp"
#include "tarnic-engine/testing/memory_cells.hpp"
#include "tarnic-engine/testing/route_grid.hpp"

namespace tarnic_engine::route {
namespace {

using residency::CellKey;
using residency::CellRead;
using testing::RouteGrid;

// The lattice around central Ottawa.
const T ORIGIN = T::from_lat_lon(45.42, -75.69);
// Every painted way and every end is an offset from these, so all positions share ORIGIN's
// diamond; find refuses ends in different diamonds.
const std::uint32_t X0 = ORIGIN.x, Y0 = ORIGIN.y;
const std::uint8_t DIAMOND = ORIGIN.diamond;

constexpr std::uint8_t EVERYONE = 0b1'0011;  // foot, bikes, motor vehicles

// A way open to every mode. A speed byte of 0 leaves the class's own speed: the Speeds cases give
// class 9 20 km/h with 0, but 80 km/h with 80.
Way street(std::uint64_t osm, std::string name, std::uint8_t cls = 5) {
    return {osm, cls, EVERYONE, 0, 0, 0, std::move(name)};
}

// A memory store that counts its reads.
struct CountingStore : residency::CellStore {
    std::shared_ptr<residency::MemoryCache> cells = std::make_shared<residency::MemoryCache>();
    // Atomic so the count stays sound if more than one thread reads the store.
    std::atomic<int> reads{0};
    CellRead get(const CellKey& key) override {
        ++reads;
        return cells->get(key);
    }
};

// Triangle 0 of texel (x, y) as a point. LatticePositions shows that from_lat_lon maps this point
// back to the same triangle, so a search starts exactly on it.
tarnic_coord::LatLon at(std::uint32_t x, std::uint32_t y) {
    return T{x, y, DIAMOND, 0}.lat_lon();
}

[[nodiscard]] std::expected<Route, std::string> go(const std::shared_ptr<CountingStore>& store,
                                                   std::uint8_t mode, tarnic_coord::LatLon a,
                                                   tarnic_coord::LatLon b,
                                                   const FindOptions& o = {}) {
    return find(store, mode, a.lat, a.lon, b.lat, b.lon, o);
}

// A fresh store holding only the grid's cells; a test that paints a second grid into the same
// cache replaces cells under the same ids.
std::shared_ptr<CountingStore> stored(const RouteGrid& g) {
    auto s = std::make_shared<CountingStore>();
    g.put(*s->cells);
    return s;
}

TEST(Route, Speeds) {
    struct Case {
        std::uint8_t cls, uses, speed, mode;
        double metres_per_second;
    };
    // Worked case: class 3 by car is 70 km/h, and the two flags scale it by 0.6 and 0.2, giving 70
    // × 0.6 × 0.2 / 3.6 = 2.333 m/s.
    const Case cases[] = {
        {3, 0b1011'0000, 0, CAR, 70 * 0.6 * 0.2 / 3.6},  // unpaved and restricted: 2.333
        {1, 0b1'0000, 0, CAR, 105 / 3.6},
        {6, 0b1'0000, 0, CAR, 40 / 3.6},
        {9, 0b1'0000, 0, CAR, 20 / 3.6},
        {9, 0b1'0000, 80, CAR, 80 / 3.6},
        {7, 0b10, 0, BIKE, 18 / 3.6},
        {8, 0b10, 0, BIKE, 12 / 3.6},
        {2, 0b10'0010, 0, BIKE, 12 / 3.6},
        {1, 0b1, 0, FOOT, 4.0 / 3},
    };
    for (const Case& c : cases) {
        const Way w{1, c.cls, c.uses, c.speed, 0, 0, ""};
        // Streamed as int, since a uint8_t would print as a character.
        EXPECT_NEAR(way_speed(w, c.mode), c.metres_per_second, 1e-12) << int{c.cls};
    }
    EXPECT_NEAR(way_speed({1, 3, 0b1011'0000, 0, 0, 0, ""}, CAR), 2.333, 1e-3);
    // Only the lowest uses bit is set, which admits FOOT alone.
    const Way foot_only{1, 9, 0b1, 0, 0, 0, ""};
    EXPECT_TRUE(allowed(foot_only, FOOT));
    EXPECT_FALSE(allowed(foot_only, BIKE));
    EXPECT_FALSE(allowed(foot_only, CAR));
}

TEST(Route, LatticePositions) {
    // A position's centroid maps back to the same triangle.
    for (const std::uint8_t t : {std::uint8_t{0}, std::uint8_t{1}}) {
        // Both triangles of a texel are checked, since their centroids differ: 1/3 and 2/3 of a
        // texel in from the corner.
        const T p{X0 + 5, Y0 + 7, DIAMOND, t};
        const auto ll = p.lat_lon();
        EXPECT_EQ(T::from_lat_lon(ll.lat, ll.lon), p);
    }
    EXPECT_EQ(ORIGIN.cell_id(),
              CellKey::containing(tarnic_coord::Coord::from_lat_lon(45.42, -75.69), 14).id);
    // Along one axis the skew term is zero: q = 9, so the distance is 3 texels.
    EXPECT_NEAR(lattice_distance(3, 0), 3 * TEXEL_METRES, 1e-12);
    // With dx·dy = -1, q = 1 + 1 - 1 = 1, so the diagonal neighbour is one edge away, not √2.
    EXPECT_NEAR(lattice_distance(1, -1), TEXEL_METRES, 1e-12);
    // Every sixth index gives 0, 6 and 12, and the last index is appended even when it repeats.
    EXPECT_EQ(climb_samples(13), (std::vector<std::size_t>{0, 6, 12, 12}));
    EXPECT_EQ(climb_samples(1), (std::vector<std::size_t>{0, 0}));
    EXPECT_TRUE(climb_samples(0).empty());
}

TEST(Route, ErrorTexts) {
    RouteGrid g;
    // Two parallel streets 500 texels apart with no junction, so each end can snap but no route
    // can join them.
    g.paint(street(1, "Bank Street"), DIAMOND, X0, Y0, X0 + 100, Y0);
    g.paint(street(2, "Elgin Street"), DIAMOND, X0, Y0 + 500, X0 + 100, Y0 + 500);
    const auto store = stored(g);

    // Different diamonds fail before any cell is read.
    auto far = find(store, CAR, 45.42, -75.69, -33.87, 151.21);
    ASSERT_FALSE(far.has_value());
    EXPECT_EQ(far.error(),
              "the ends are in different diamonds of the map; routes cross no diamond yet");
    EXPECT_EQ(store->reads, 0);

    struct Case {
        tarnic_coord::LatLon from, to;
        std::string error;
    };
    // Cases: 250 texels off both streets is past snap's 200 shells, so no start is found; the same
    // distance at the target fails on arrival; ends on the two unjoined streets both snap, but no
    // path joins them.
    const Case cases[] = {
        {at(X0 + 50, Y0 + 250), at(X0 + 50, Y0), "no way to start on near here"},
        {at(X0 + 50, Y0), at(X0 + 50, Y0 + 250), "no way to arrive on near the target"},
        {at(X0 + 10, Y0), at(X0 + 10, Y0 + 500), "no route between them on the ways baked so far"},
    };
    for (const Case& c : cases) {
        const auto r = go(store, CAR, c.from, c.to);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    const auto limited = go(store, FOOT, at(X0, Y0), at(X0 + 100, Y0), {.state_limit = 50});
    ASSERT_FALSE(limited.has_value());
    // The limit is checked at each step, after the states the last one added.
    std::size_t states = 0;
    ASSERT_EQ(std::sscanf(limited.error().c_str(), "gave up after %zu states;", &states), 1);
    EXPECT_GT(states, 50u);
    // On a plain street each expansion adds at most 17 states (the 9 texels around a triangle,
    // times 2 triangles, minus itself), so a limit of 50 stops below 67.
    EXPECT_LT(states, 50u + 17u);
    EXPECT_TRUE(limited.error().ends_with(" states; too far for one search yet"));
}

TEST(Route, SnapStopsOnceNoNearerWayCanFollow) {
    // From the origin: the nearest way 89 texels (149.7 m) north, so the shells stop at 95
    // (159.8 m > 149.7 m + 10 m); a way on shell 95 is a candidate, one on shell 96 is not.
    RouteGrid g;
    // (The lattice's metric is skewed: a texel at (-k, +k) lies only k texels away.)
    g.paint(street(1, "near"), DIAMOND, X0, Y0 + 89, X0, Y0 + 89);
    // Opposite side, but on the last shell searched (95), so it is still a candidate.
    g.paint(street(2, "same shell"), DIAMOND, X0, Y0 - 95, X0, Y0 - 95);
    g.paint(street(3, "past it"), DIAMOND, X0, Y0 + 96, X0, Y0 + 96);
    const auto store = stored(g);
    Cells cells(store);
    const T origin{X0, Y0, DIAMOND, 0};
    const auto found = snap(cells, origin, CAR);
    ASSERT_FALSE(found.empty());
    std::set<std::uint64_t> ways;
    for (const Candidate& c : found)
        ways.insert(c.way);
    EXPECT_EQ(ways, (std::set<std::uint64_t>{1, 2}));
    // 89 × 1.68 m ≈ 149.7 m, the distance the shell bound of 10 m more is measured from.
    EXPECT_NEAR(std::ranges::min(found, {}, &Candidate::distance).distance, 89 * TEXEL_METRES,
                1e-9);

    // Nothing past 200 texels.
    for (const std::uint32_t off : {200u, 201u}) {
        RouteGrid far;
        far.paint(street(1, "far"), DIAMOND, X0 + off, Y0, X0 + off, Y0);
        const auto s = stored(far);
        Cells c(s);
        // 200 texels out is the outermost shell, so its way is found; at 201 nothing is.
        EXPECT_EQ(snap(c, origin, CAR).size(), off == 200 ? 2u : 0u) << off;
    }
}

TEST(Route, OneWayBlocksCarAndBikeNotFoot) {
    RouteGrid g;
    // The trailing 0 gives the way a direction, from X0 towards X0 + 60. dijkstra_time ignores
    // direction only on foot.
    g.paint(street(1, "Queen Street"), DIAMOND, X0, Y0, X0 + 60, Y0, std::uint8_t{0});
    const auto store = stored(g);
    const auto west = at(X0, Y0), east = at(X0 + 60, Y0);
    for (const std::uint8_t mode : {CAR, BIKE, FOOT}) {
        EXPECT_TRUE(go(store, mode, west, east).has_value()) << int{mode};
        EXPECT_EQ(go(store, mode, east, west).has_value(), mode == FOOT) << int{mode};
    }
}

TEST(Route, TransfersCostByModeAndNeedAJunction) {
    // One street, or two that meet end to end at texel X0 + 30: the same path, plus the change.
    RouteGrid one;
    one.paint(street(1, "Wellington Street"), DIAMOND, X0, Y0, X0 + 60, Y0);
    RouteGrid two, unjoined;
    for (RouteGrid* g : {&two, &unjoined}) {
        g->paint(street(1, "Wellington Street"), DIAMOND, X0, Y0, X0 + 30, Y0);
        g->paint(street(2, "Rideau Street"), DIAMOND, X0 + 30, Y0, X0 + 60, Y0);
    }
    two.join(DIAMOND, X0 + 30, Y0);
    const auto a = at(X0, Y0), b = at(X0 + 60, Y0);
    const auto s1 = stored(one), s2 = stored(two), s3 = stored(unjoined);
    // The expected extra time at the junction is each mode's transfer seconds: 4 by car, 2 by
    // bicycle, none on foot.
    for (const auto& [mode, cost] : {std::pair{CAR, 4.0}, {BIKE, 2.0}, {FOOT, 0.0}}) {
        const auto straight = go(s1, mode, a, b);
        const auto changed = go(s2, mode, a, b);
        ASSERT_TRUE(straight && changed) << int{mode};
        EXPECT_NEAR(changed->time - straight->time, cost, 1e-9) << int{mode};
        EXPECT_NEAR(changed->distance, straight->distance, 1e-9);
        // The streets touch at X0 + 30, but without a join no state may change way there, so the
        // two ends cannot connect.
        EXPECT_FALSE(go(s3, mode, a, b).has_value()) << int{mode};
    }
}

TEST(Route, StepsAndTurnWords) {
    // East along King Street, then north (lattice -y) on Bay Street: a left turn.
    RouteGrid g;
    g.paint(street(1, "King Street"), DIAMOND, X0, Y0, X0 + 200, Y0);
    // Painted along -y from its north end, so the destination at Y0 - 200 is 200 texels north of
    // the corner.
    g.paint(street(2, "Bay Street"), DIAMOND, X0 + 200, Y0 - 200, X0 + 200, Y0);
    g.join(DIAMOND, X0 + 200, Y0);
    const auto store = stored(g);
    const auto r = go(store, CAR, at(X0, Y0), at(X0 + 200, Y0 - 200));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->steps.size(), 2u);
    EXPECT_EQ(r->steps[0].word, "Start");
    EXPECT_EQ(r->steps[0].name, "King Street");
    EXPECT_EQ(r->steps[0].at, 0);
    EXPECT_EQ(r->steps[1].name, "Bay Street");
    // About 336 m: the turn comes after 200 texels of King Street.
    EXPECT_NEAR(r->steps[1].at, 200 * TEXEL_METRES, 5);
    // Which hand the turn is depends on how the lattice lies on the globe here: it is the one
    // the compass gives.
    const auto p = at(X0, Y0), q = at(X0 + 200, Y0), s = at(X0 + 200, Y0 - 200);
    // Longitudes are scaled by cos(latitude) so that east and north are comparable metres.
    const double k = std::cos(q.lat * tarnic_coord::DEG_TO_RAD);
    // z of (corner - start) × (end - corner) in east/north terms: positive means a
    // counter-clockwise, that is left, turn.
    const double cross =
        (q.lon - p.lon) * k * (s.lat - q.lat) - (q.lat - p.lat) * (s.lon - q.lon) * k;
    EXPECT_EQ(r->steps[1].word, cross > 0 ? "Turn left onto" : "Turn right onto");
    EXPECT_EQ(r->points.front().lat, p.lat);
    EXPECT_EQ(r->points.back().lat, s.lat);
    // 200 texels east plus 200 north.
    EXPECT_NEAR(r->distance, 400 * TEXEL_METRES, 10);
    EXPECT_EQ(r->climb, 0);
    // 30 degrees is still straight on; anything past it is a turn, positive to the left.
    EXPECT_EQ(turn_word(30), "Continue onto");
    EXPECT_EQ(turn_word(30.1), "Turn left onto");
    EXPECT_EQ(turn_word(-30.1), "Turn right onto");
}

// Points beside a way: the route is drawn and timed from each point onto the way and off it, and
// the length it reads is the length of the line drawn.
TEST(Route, TheLegsOntoAndOffTheWaysCount) {
    RouteGrid g;
    g.paint(street(1, "King Street"), DIAMOND, X0, Y0, X0 + 20, Y0);
    const auto store = stored(g);
    for (const std::uint8_t mode : {FOOT, BIKE, CAR}) {
        // Both ends lie south of the street (30 and 40 texels of +y), so the route has an approach
        // leg and a leaving leg.
        const auto r = go(store, mode, at(X0, Y0 + 30), at(X0 + 20, Y0 + 40));
        ASSERT_TRUE(r.has_value()) << r.error();
        double drawn = 0;
        for (std::size_t i = 1; i < r->points.size(); ++i) {
            constexpr double RAD = tarnic_coord::DEG_TO_RAD;
            const auto& a = r->points[i - 1];
            const auto& b = r->points[i];
            const double k = std::cos((a.lat + b.lat) / 2 * RAD);
            // Equirectangular length on a sphere of the mean Earth radius, 6371008.8 m, with
            // longitude scaled at the segment's mid-latitude.
            drawn += 6371008.8 * RAD * std::hypot(b.lat - a.lat, (b.lon - a.lon) * k);
        }
        // Lattice metres differ from the globe's by a few per cent here.
        EXPECT_NEAR(r->distance, drawn, 0.1 * drawn) << int{mode};
        // The summary's distance includes the two legs, so it cannot read 0.0 km for ends this far
        // apart.
        EXPECT_EQ(route_lines(*r).front().find("0.0 km"), std::string::npos) << int{mode};
    }
}

TEST(Route, ShortUnnamedLegsAreFilteredOut) {
    // A 50-texel (84 m) stretch without a name between two named streets is dropped (under
    // 120 m); the named streets are kept, and the last step always stays.
    RouteGrid g;
    g.paint(street(1, "Sparks Street"), DIAMOND, X0, Y0, X0 + 100, Y0);
    // 50 texels × 1.68 m ≈ 84 m, under the 120 m below which an unnamed stretch is dropped.
    g.paint(street(2, ""), DIAMOND, X0 + 100, Y0, X0 + 150, Y0);
    g.paint(street(3, "Metcalfe Street"), DIAMOND, X0 + 150, Y0, X0 + 300, Y0);
    g.join(DIAMOND, X0 + 100, Y0);
    g.join(DIAMOND, X0 + 150, Y0);
    const auto r = go(stored(g), FOOT, at(X0, Y0), at(X0 + 300, Y0));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->steps.size(), 2u);
    EXPECT_EQ(r->steps[0].name, "Sparks Street");
    EXPECT_EQ(r->steps[1].name, "Metcalfe Street");
    // Once the unnamed step is dropped, Metcalfe follows Sparks in a straight line, so its word is
    // Continue onto.
    EXPECT_EQ(r->steps[1].word, "Continue onto");
}

TEST(Route, BikeAndFootClimbFromElevations) {
    // A street rising 0.1 m per texel column for 120 columns of one cell.
    const std::uint32_t x0 = (X0 & ~255u) + 60, x1 = x0 + 120;
    RouteGrid g;
    g.paint(street(1, "Hill Road"), DIAMOND, x0, Y0, x1, Y0);
    const auto store = std::make_shared<CountingStore>();
    for (const auto& [id, rc] : g.finished()) {
        tarnic_tiles::Cell cell;
        cell.route = rc;
        cell.dem = tarnic_tiles::DemPlanes{testing::filled(0.0f),
                                           testing::filled(0.0f, tarnic_tiles::APRON_SAMPLES)};
        for (std::size_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; ++i)
            cell.dem->elev[i] = static_cast<float>((i >> 1) & 255) * 0.1f;
        testing::put_cell(*store->cells, {id, 14}, cell);
    }
    const auto west = at(x0, Y0), east = at(x1, Y0);
    const auto up = go(store, BIKE, west, east), down = go(store, BIKE, east, west);
    ASSERT_TRUE(up && down);
    EXPECT_NEAR(up->climb, 12, 0.5);
    EXPECT_EQ(down->climb, 0);
    // Six seconds a metre of ascent by bicycle.
    EXPECT_NEAR(up->time - down->time, 6 * up->climb, 1);
    const auto walk = go(store, FOOT, west, east), back = go(store, FOOT, east, west);
    ASSERT_TRUE(walk && back);
    EXPECT_NEAR(walk->climb, up->climb, 0.5);
    // Walking is quickest slightly downhill (Tobler): down a 6% grade beats up it.
    EXPECT_GT(walk->time, back->time);
}

TEST(Route, UndecodableCellsHaveNoWaysAndAreReadOnce) {
    auto store = std::make_shared<CountingStore>();
    // 300 bytes that do not decode as a route cell, stored under the origin's cell id.
    const std::vector<std::uint8_t> junk(300, 0x5A);
    ASSERT_TRUE(store->cells->put({ORIGIN.cell_id(), 14}, junk).has_value());
    // Cells keeps a failed decode as a cell without ways, so snapping around the start never
    // fetches a cell twice.
    const auto r = go(store, CAR, at(X0, Y0), at(X0 + 10, Y0));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no way to start on near here");
    // The 401 x 401 texels around the start lie in at most nine cells; each read once.
    EXPECT_LE(store->reads, 9);
}

// The quickest time over the router's own graph of (triangle, way) states, by a plain
// Dijkstra search without heuristic, early end or any of the router's tables.
std::optional<double> dijkstra_time(Cells& cells, std::uint8_t mode, const T& from, const T& to) {
    const Mode& m = mode_of(mode);
    // Both ends snap with the router's own snap, so any difference in time comes from the search
    // alone.
    const auto starts = snap(cells, from, mode), ends = snap(cells, to, mode);
    using State = std::pair<std::uint64_t, std::uint64_t>;  // triangle, way
    // Packs x into bits 0–21, y into 22–43 and t into bit 44. The diamond is left out, since every
    // state of one search shares it.
    const auto key = [](const T& p) {
        return std::uint64_t{p.x} | std::uint64_t{p.y} << 22 | std::uint64_t{p.t} << 44;
    };
    std::map<State, double> g;
    std::map<State, T> where;
    using Item = std::pair<double, State>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
    // Keeps only strictly cheaper costs. A superseded heap entry stays in the queue and is skipped
    // when popped (the cost > g[s] check).
    const auto relax = [&](const T& p, std::uint64_t way, double cost) {
        const State s{key(p), way};
        if (const auto it = g.find(s); it != g.end() && it->second <= cost) return;
        g[s] = cost;
        where[s] = p;
        open.push({cost, s});
    };
    for (const Candidate& c : starts)
        relax(c.at, c.way, c.distance / m.approach);
    // Maps each end triangle to its distance from the target. Candidates at the same triangle
    // share that distance, so emplace keeping the first loses nothing.
    std::map<std::uint64_t, double> targets;
    for (const Candidate& c : ends)
        targets.emplace(key(c.at), c.distance);
    // The way with this id at a triangle, and its number there.
    const auto way_at = [&](const T& p, std::uint64_t id) -> std::pair<const Way*, std::uint16_t> {
        const auto at = cells.ways(p);
        for (const std::uint16_t n : at.ways) {
            if (at.cell->ways[n - 1u].osm == id) return {&at.cell->ways[n - 1u], n};
        }
        return {nullptr, 0};
    };
    std::optional<double> best;
    while (!open.empty()) {
        const auto [cost, s] = open.top();
        open.pop();
        if (cost > g[s]) continue;
        const T p = where[s];
        // Any state on an end triangle completes a route, whatever its way. There is no early
        // stop, so best ends as the minimum over every settled state.
        if (const auto t = targets.find(s.first); t != targets.end()) {
            const double total = cost + t->second / m.approach;
            if (!best || total < *best) best = total;
        }
        const auto [way, num] = way_at(p, s.second);
        if (way == nullptr || !allowed(*way, mode)) continue;
        const RouteCell* cell = cells.get(p.cell_id());
        // The way's direction at this triangle is read once for all neighbours. On foot it stays
        // empty, so direction never blocks a step.
        const auto here = mode != FOOT ? cell->direction(p.triangle(), num) : std::nullopt;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                for (std::uint8_t t = 0; t < 2; ++t) {
                    const T n{static_cast<std::uint32_t>(std::int64_t{p.x} + dx),
                              static_cast<std::uint32_t>(std::int64_t{p.y} + dy), p.diamond, t};
                    if (n == p) continue;
                    // A step keeps the way, so the neighbour triangle must carry the same way id.
                    const auto [nway, nnum] = way_at(n, s.second);
                    if (nway == nullptr) continue;
                    const double ddx = n.cx() - p.cx(), ddy = n.cy() - p.cy();
                    // Falls back to the neighbour's direction, which may come from another cell,
                    // when the current triangle gives none.
                    const auto theta =
                        mode == FOOT
                            ? std::nullopt
                            : (here ? here : cells.get(n.cell_id())->direction(n.triangle(), nnum));
                    // Skips a step whose component along the way's direction (cos·dx + sin·dy) is
                    // -0.05 or below: against a one-way. Near-sideways steps still pass.
                    if (theta &&
                        std::sin(double{*theta}) * ddy + std::cos(double{*theta}) * ddx <= -0.05)
                        continue;
                    // Time is lattice metres over the speed of the way being left, for example 1
                    // texel at 105 km/h ≈ 0.058 s.
                    relax(n, s.second, cost + lattice_distance(ddx, ddy) / way_speed(*way, mode));
                }
            }
        }
        // Changing way happens only at join triangles, stays on the same triangle and costs the
        // mode's transfer seconds.
        if (!cell->is_join(p.triangle())) continue;
        for (const std::uint16_t other : cell->ways_at(p.triangle())) {
            const Way& o = cell->ways[other - 1u];
            if (o.osm != s.second && allowed(o, mode)) relax(p, o.osm, cost + m.transfer);
        }
    }
    return best;
}

TEST(Route, QuickestAsAPlainDijkstraSearchFindsIt) {
    // Streets every 10 texels across the corner of four cells, of every car class, with a
    // one-way row, a slow restricted unpaved column, a foot-only row and a few crossings
    // without a junction.
    const std::uint32_t cx = (X0 & ~255u) + 256, cy = (Y0 & ~255u) + 256;
    const std::uint32_t x0 = cx - 35, y0 = cy - 35, side = 70;
    RouteGrid g;
    std::uint64_t id = 1;
    for (std::uint32_t i = 0; i <= side; i += 10, ++id) {
        // Row classes cycle through 1 to 7.
        Way row = street(id, "Row " + std::to_string(i), static_cast<std::uint8_t>(1 + i / 10 % 7));
        // Row 40 allows foot only, and row 20 is one-way.
        if (i == 40) row.uses = 0b1;
        g.paint(row, DIAMOND, x0, y0 + i, x0 + side, y0 + i,
                i == 20 ? std::optional<std::uint8_t>(0) : std::nullopt);
    }
    for (std::uint32_t i = 0; i <= side; i += 10, ++id) {
        Way column =
            street(id, "Column " + std::to_string(i), static_cast<std::uint8_t>(6 - i / 10 % 6));
        // Column 30 adds to EVERYONE's bits the high bits of the Speeds case described as unpaved
        // and restricted, so cars crawl on it.
        if (i == 30) column.uses = 0b1011'0011;
        g.paint(column, DIAMOND, x0 + i, y0, x0 + i, y0 + side);
    }
    for (std::uint32_t y = 0; y <= side; y += 10) {
        for (std::uint32_t x = 0; x <= side; x += 10) {
            // Leaves out a few crossings, for example (20, 0) and (0, 30), both of which give 20
            // mod 70.
            if ((x + 3 * y) % 70 != 20) g.join(DIAMOND, x0 + x, y0 + y);
        }
    }
    const auto store = stored(g);
    const std::pair<std::uint32_t, std::uint32_t> ends[][2] = {
        {{0, 0}, {70, 70}},  {{70, 70}, {0, 0}},  {{3, 20}, {66, 20}}, {{66, 20}, {3, 20}},
        {{0, 40}, {70, 40}}, {{35, 0}, {35, 70}}, {{12, 50}, {50, 1}}, {{70, 0}, {0, 70}},
    };
    int routes = 0;
    for (const std::uint8_t mode : {CAR, BIKE, FOOT}) {
        for (const auto& [a, b] : ends) {
            const T from{x0 + a.first, y0 + a.second, DIAMOND, 0};
            // The target is triangle 1 while the start is triangle 0, so both triangle kinds act
            // as ends.
            const T to{x0 + b.first, y0 + b.second, DIAMOND, 1};
            Cells cells(store);
            const auto sure = dijkstra_time(cells, mode, from, to);
            const auto r = go(store, mode, from.lat_lon(), to.lat_lon());
            // Both searches must agree on whether any route exists, not only on its time.
            ASSERT_EQ(r.has_value(), sure.has_value())
                << int{mode} << " " << a.first << "," << a.second;
            if (!r) continue;
            ++routes;
            // Without elevations the bicycle and foot times are the search's own too.
            EXPECT_NEAR(r->time, *sure, 1e-6) << int{mode} << " " << a.first << "," << a.second;
        }
    }
    // At least 20 of the 24 mode-and-end pairs must succeed, so the time comparison is not
    // vacuous.
    EXPECT_GE(routes, 20);
}

TEST(Route, WaysFasterThanTheHeuristicAndChangedCells) {
    // A 250 km/h road: past the heuristic's 130 km/h, so keys fall along it; the one path
    // there is still found, at its time.
    RouteGrid g;
    // A speed byte of 250 makes the way 250 km/h, above the mode's top speed that the heuristic
    // assumes.
    g.paint({1, 1, EVERYONE, 250, 0, 0, "Autobahn"}, DIAMOND, X0, Y0, X0 + 300, Y0);
    g.paint(street(2, "Side Street"), DIAMOND, X0 + 300, Y0 - 40, X0 + 300, Y0);
    g.join(DIAMOND, X0 + 300, Y0);
    const auto store = stored(g);
    const T from{X0, Y0, DIAMOND, 0}, to{X0 + 300, Y0 - 40, DIAMOND, 0};
    Cells cells(store);
    const auto sure = dijkstra_time(cells, CAR, from, to);
    const auto fast = go(store, CAR, from.lat_lon(), to.lat_lon());
    ASSERT_TRUE(fast && sure);
    EXPECT_NEAR(fast->time, *sure, 1e-6);

    // Decoded cells outlive a search, but a cell whose file changed is read anew: the same
    // roads with the usual 105 km/h.
    RouteGrid slower;
    slower.paint({1, 1, EVERYONE, 0, 0, 0, "Autobahn"}, DIAMOND, X0, Y0, X0 + 300, Y0);
    slower.paint(street(2, "Side Street"), DIAMOND, X0 + 300, Y0 - 40, X0 + 300, Y0);
    slower.join(DIAMOND, X0 + 300, Y0);
    // Writes the new cells over the old ids in the same cache.
    slower.put(*store->cells);
    const auto again = go(store, CAR, from.lat_lon(), to.lat_lon());
    ASSERT_TRUE(again.has_value());
    // 300 texels ≈ 504.5 m; 504.5 × (3.6/105 - 3.6/250) ≈ 10.0 s longer at the class's 105 km/h.
    EXPECT_NEAR(again->time - fast->time, 300 * TEXEL_METRES * (3.6 / 105 - 3.6 / 250), 0.5);
}

TEST(RouteLines, SummaryAndSteps) {
    struct Case {
        double time, climb;
        std::string summary;
    };
    const Case cases[] = {
        {3599, 0, "Car · 1.2 km · 1 h 00 min"},
        {90, 0, "Car · 1.2 km · 2 min"},
        {29, 0.9, "Car · 1.2 km · 0 min"},
        {NAN, 1.0, "Car · 1.2 km · 0 min · 1 m up"},
        {-5, 12.5, "Car · 1.2 km · 0 min · 13 m up"},
    };
    for (const Case& c : cases) {
        Route r;
        r.distance = 1234;
        r.time = c.time;
        r.climb = c.climb;
        EXPECT_EQ(route_lines(r), std::vector<std::string>{c.summary});
    }
    Route r;
    r.mode = FOOT;
    r.time = 600;
    r.distance = 5000;
    for (int i = 0; i < 7; ++i)
        r.steps.push_back({i == 2 ? "" : "Street " + std::to_string(i),
                           i == 0 ? "Start" : "Turn left onto", 700.0 * i});
    // Only steps 1 to 4 appear after the summary: the Start step and those past the fourth are
    // left out. An empty name reads "the way", and 700 m reads 0.7 km.
    EXPECT_EQ(route_lines(r), (std::vector<std::string>{
                                  "Foot · 5.0 km · 10 min",
                                  "0.7 km  Turn left onto Street 1",
                                  "1.4 km  Turn left onto the way",
                                  "2.1 km  Turn left onto Street 3",
                                  "2.8 km  Turn left onto Street 4",
                              }));
}

// ---- The map's side ----

MapCore::RouteResult wait_for(MapCore& map) {
    // Polls about 3000 × 2 ms ≈ 6 s, and only while a search result is still awaited.
    for (int i = 0; i < 3000 && map.route_rx; ++i) {
        if (map.poll_route()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // On failure the error is the first message line, or empty when there is none.
    return map.route ? MapCore::RouteResult(*map.route)
                     : std::unexpected(map.messages.empty() ? "" : map.messages.front());
}

TEST(Travel, TapSearchesAndTheLinesArrive) {
    RouteGrid g;
    g.paint(street(1, "Laurier Avenue"), DIAMOND, X0 - 100, Y0, X0 + 100, Y0);
    auto store = stored(g);
    const auto centre = at(X0 - 100, Y0);
    MapCore map(store, Camera::looking_at(centre.lat, centre.lon, 200000));
    map.set_travel(FOOT);
    EXPECT_TRUE(map.dirty);
    // The tapped pixel: the street's far end, projected.
    map.gps = GpsFix{centre.lat, centre.lon, 5, std::nullopt, std::nullopt};
    const auto end = at(X0 + 100, Y0);
    map.measure_from_gps = true;
    map.measure = MeasureTarget{end.lat, end.lon, true};
    const auto v = map.measure_view(800, 800, 2);
    ASSERT_TRUE(v.has_value());
    // Tapping the projected end of the measure line starts a search from the GPS fix to that
    // point.
    map.tap(v->end.first, v->end.second, 800, 800);
    ASSERT_FALSE(map.messages.empty());
    EXPECT_EQ(map.messages.front(), "Finding a route by foot…");
    const std::uint64_t gen = map.route_gen;
    const auto r = wait_for(map);
    ASSERT_TRUE(r.has_value()) << r.error();
    // route_gen rises by one when the result arrives.
    EXPECT_EQ(map.route_gen, gen + 1);
    // 200 texels ≈ 336 m, which reads 0.3 km.
    EXPECT_TRUE(map.messages.front().starts_with("Foot · 0.3 km · ")) << map.messages.front();
    EXPECT_TRUE(std::ranges::none_of(
        map.messages, [](const std::string& m) { return m.starts_with("Finding a route"); }));

    // Bike to foot keeps the route and its lines; no travel mode drops it.
    const auto lines = map.messages;
    map.set_travel(BIKE);
    map.set_travel(FOOT);
    EXPECT_NE(map.route, nullptr);
    EXPECT_EQ(map.messages, lines);
    // Dropping the travel mode clears the route and bumps route_gen a second time.
    map.set_travel(NO_TRAVEL);
    EXPECT_EQ(map.route, nullptr);
    EXPECT_EQ(map.route_gen, gen + 2);
}

TEST(Travel, ASearchDroppedBeforeItEndsLeavesNoPendingLine) {
    const auto pending = [](const MapCore& map) {
        return std::ranges::count_if(
            map.messages, [](const std::string& m) { return m.starts_with("Finding a route"); });
    };
    auto store = std::make_shared<CountingStore>();
    MapCore map(store, Camera::looking_at(45.42, -75.69, 1000));
    map.set_travel(CAR);
    map.start_route({45.42, -75.69}, {45.43, -75.68});
    // The second start replaces the first, so one pending line remains.
    map.start_route({45.42, -75.69}, {45.44, -75.67});  // replaces the first search
    EXPECT_EQ(pending(map), 1);
    const auto search = map.route_cancel;
    map.set_travel(NO_TRAVEL);
    // Leaving travel mode sets the live search's cancel flag, removes its pending line and leaves
    // nothing to poll.
    EXPECT_TRUE(search->load());
    EXPECT_EQ(pending(map), 0);
    EXPECT_FALSE(map.poll_route());
}

TEST(Travel, NewerSearchesCancelOlderOnesAndFailuresAreShown) {
    auto store = std::make_shared<CountingStore>();
    MapCore map(store, Camera::looking_at(45.42, -75.69, 1000));
    map.set_travel(CAR);
    map.start_route({45.42, -75.69}, {45.43, -75.68});
    const auto first = map.route_cancel;
    ASSERT_NE(first, nullptr);
    // A tap with a travel mode starts a new search and cancels the one under way.
    map.tap(500, 400, 1000, 800);
    EXPECT_TRUE(first->load());
    EXPECT_EQ(std::ranges::count_if(map.messages,
                                    [](const std::string& m) { return m.starts_with("Finding"); }),
              1);
    const auto second = map.route_cancel;
    map.clear_measure();
    // Clearing the measure cancels the search and drops its receiver.
    EXPECT_TRUE(second->load());
    EXPECT_FALSE(map.route_rx.has_value());

    map.tap(500, 400, 1000, 800);
    const auto r = wait_for(map);
    ASSERT_FALSE(r.has_value());
    // The store here is empty, so snapping fails; the map core prefixes the router's text with "No
    // route: ".
    EXPECT_EQ(r.error(), "No route: no way to start on near here");

    // A cancelled search ends at its next step.
    RouteGrid g;
    g.paint(street(1, "Long Road"), DIAMOND, X0, Y0, X0 + 2000, Y0);
    const auto s = stored(g);
    // The flag is set before the search starts, so even a 2000-texel walk ends at the first step.
    std::atomic<bool> cancel{true};
    const auto stopped = go(s, FOOT, at(X0, Y0), at(X0 + 2000, Y0), {.cancel = &cancel});
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), "cancelled");
}

}  // namespace
}  // namespace tarnic_engine::route
