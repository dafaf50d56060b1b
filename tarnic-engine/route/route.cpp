/*
 * Finds and presents a route between two coordinates on the triangle lattice. find turns both ends
 * into lattice triangles, snaps each to nearby ways the mode may use, and runs the search over
 * cells read through Cells. It then walks the path to build points, distance and named steps, and
 * outside car mode a time and climb recomputed from elevations. Cells reads and decodes each
 * level-14 route cell once per search. Decodings are reused across searches through a process-wide
 * memo keyed by cell id and the hash of the bytes.
 */
#include "tarnic-engine/route/route.hpp"
#include "tarnic-engine/route/detail/search.hpp"
#include "tarnic-engine/route/detail/ways_index.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "platform/crypto/blake3.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::route {
namespace {

using platform::numeric::saturating_cast;
using tarnic_coord::LatLon;

// Indexed by mode number; mode_of stops the program for any number past the end.
constexpr std::array<Mode, 3> MODES{{
    {"Car", 130 / 3.6, 15 / 3.6, 4, 4},
    {"Bike", 30 / 3.6, 4 / 3.6, 1, 2},
    {"Foot", 6 / 3.6, 4 / 3.6, 0, 0},
}};

constexpr std::uint8_t USE_UNPAVED = 1 << 5;
constexpr std::uint8_t USE_RESTRICTED = 1 << 7;

// Elevations of level-14 cells for the climb of one route, each cell decoded once.
class Heights {
  public:
    explicit Heights(residency::CellStore& store) : store_(store) {}
    // Decodes each cell at most once per Heights, remembering a failed read as a null plane too.
    // Gives nothing for a missing plane, an out-of-range triangle or a non-finite elevation.
    std::optional<double> at(const T& p) {
        const std::uint64_t id = p.cell_id();
        auto it = planes_.find(id);
        if (it == planes_.end()) it = planes_.emplace(id, read(id)).first;
        const auto& plane = it->second;
        const std::uint32_t tri = p.triangle();
        if (!plane || tri >= plane->size() || !std::isfinite((*plane)[tri])) return std::nullopt;
        return static_cast<double>((*plane)[tri]);
    }

  private:
    // Decodes only the dem section; a read error, a missing cell or a cell without elevations all
    // give null.
    std::shared_ptr<const std::vector<float>> read(std::uint64_t id) {
        auto bytes = store_.get({id, 14});
        if (!bytes || !*bytes) return nullptr;
        constexpr std::array<std::string_view, 1> DEM{"dem"};
        auto cell = tarnic_tiles::decode_cell_sections(**bytes, DEM);
        if (!cell || !cell->dem) return nullptr;
        return std::make_shared<const std::vector<float>>(std::move(cell->dem->elev));
    }

    residency::CellStore& store_;
    std::unordered_map<std::uint64_t, std::shared_ptr<const std::vector<float>>> planes_;
};

// Drops a middle step when the next one follows within 25 m, or 120 m if the step's way is
// unnamed, and drops a step named like the last one kept. For steps at 0, 300 and 310 m named A, B
// and C, B lies 10 m before C and goes, leaving A and C.
std::vector<Step> filter_steps(std::vector<Step> steps) {
    std::vector<Step> kept;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0 && i + 1 < steps.size()) {
            const double room = steps[i].name.empty() ? 120 : 25;
            if (steps[i + 1].at - steps[i].at < room) continue;
        }
        if (i > 0 && !kept.empty() && kept.back().name == steps[i].name) continue;
        kept.push_back(std::move(steps[i]));
    }
    return kept;
}

struct Timing {
    double time = 0, climb = 0;
};

// Time and climb of a bicycle or foot path from the elevations along it; where one is missing
// the search's own time stands and the climb is what was summed so far.
Timing climb_timing(residency::CellStore& store, std::uint8_t mode, const std::vector<T>& path,
                    const T& from, const T& to, double search_time) {
    Heights heights(store);
    Timing out{search_time, 0};
    double sum = 0;
    std::optional<std::size_t> prev;
    double prev_e = 0;
    // Samples every sixth point and the last; a sample within 0.01 of the previous one is skipped
    // without becoming the new reference.
    for (const std::size_t i : climb_samples(path.size())) {
        const auto e = heights.at(path[i]);
        // out.time still holds the search time here, and out.climb holds what was summed so far.
        if (!e) return out;
        if (prev) {
            const double d = lattice_distance(path[*prev], path[i]);
            if (d < 0.01) continue;
            const double dh = *e - prev_e;
            out.climb += std::max(dh, 0.0);
            // Foot divides each distance by a speed in km/h, converted, that falls off
            // exponentially with the slope; bike takes distance at a fixed speed plus six times
            // the metres climbed.
            sum += mode == FOOT ? d / (6 * std::exp(-3.5 * std::abs(dh / d + 0.05)) / 3.6)
                                : d / 4.444444444444445 + 6 * std::max(dh, 0.0);
        }
        prev = i;
        prev_e = *e;
    }
    // The approaches from the start to the path and from the path to the target are timed at the
    // mode's approach speed.
    const double ends = lattice_distance(from, path.front()) + lattice_distance(path.back(), to);
    out.time = ends / mode_of(mode).approach + sum;
    return out;
}

// Route cells decoded by earlier searches, by cell id and the hash of the file they came from:
// a search that reads the same bytes again skips decoding them (most of a short search's time),
// while a file that changed has another hash and is decoded afresh. Beyond MEMO_BYTES of decoded
// cells the least recently used go. Searches run on threads of their own, hence the lock.
class DecodedCells {
  public:
    using Hash = platform::blake3::Hash;
    // 64 MiB of estimated decoded size.
    static constexpr std::size_t MEMO_BYTES = std::size_t{64} << 20;

    // Misses when the id is unknown or its stored hash differs; a hit bumps the entry's use stamp.
    std::optional<Cells::Decoded> find(std::uint64_t id, const Hash& hash) {
        const std::lock_guard lock(mutex_);
        const auto it = items_.find(id);
        if (it == items_.end() || it->second.hash != hash) return std::nullopt;
        it->second.used = ++clock_;
        return it->second.cell;
    }

    // Sizes the cell before locking, drops any older entry for the id, then evicts least recently
    // used entries until the new one fits. An entry larger than MEMO_BYTES on its own empties the
    // memo and is kept anyway.
    void keep(std::uint64_t id, const Hash& hash, Cells::Decoded cell) {
        const std::size_t bytes = size_of(cell.cell.get()) + (cell.index ? cell.index->bytes() : 0);
        const std::lock_guard lock(mutex_);
        if (const auto it = items_.find(id); it != items_.end()) {
            held_ -= it->second.bytes;
            items_.erase(it);
        }
        while (held_ + bytes > MEMO_BYTES && !items_.empty()) {
            // Scans every entry for each eviction.
            const auto oldest = std::ranges::min_element(
                items_, {}, [](const auto& item) { return item.second.used; });
            held_ -= oldest->second.bytes;
            items_.erase(oldest);
        }
        items_.emplace(id, Item{hash, std::move(cell), bytes, ++clock_});
        held_ += bytes;
    }

  private:
    // An estimate from fixed sizes, element counts and way name lengths; an entry with no route
    // cell counts as 64 bytes.
    static std::size_t size_of(const RouteCell* c) {
        if (c == nullptr) return 64;
        std::size_t n = sizeof(RouteCell) + c->way_plane.size() * sizeof(std::uint16_t) +
                        c->stack.size() * sizeof(tarnic_tiles::route::Stacked) +
                        c->headings.size() * sizeof(tarnic_tiles::route::Heading) +
                        c->joins.size() * sizeof(std::uint32_t);
        for (const Way& w : c->ways)
            n += sizeof(Way) + w.name.size();
        return n;
    }

    struct Item {
        Hash hash;
        Cells::Decoded cell;  // none: the file has no usable route part
        std::size_t bytes = 0;
        std::uint64_t used = 0;
    };
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, Item> items_;
    std::size_t held_ = 0;
    std::uint64_t clock_ = 0;
};

// Never destroyed: a detached search may still be reading when the program ends.
DecodedCells& decoded_cells() {
    static auto* cells = new DecodedCells;
    return *cells;
}

}  // namespace

// ---- Modes and the lattice ----

const Mode& mode_of(std::uint8_t mode) {
    if (mode >= MODES.size()) platform::fatal(platform::format("no travel mode {}", mode));
    return MODES[mode];
}

// Tests the mode's use_bit in the way's uses bits.
bool allowed(const Way& way, std::uint8_t mode) {
    return (way.uses >> mode_of(mode).use_bit & 1u) != 0;
}

// For cars, the base speed goes by class 1 to 6, with 20 km/h for any other class. A set way speed
// replaces it, then it is scaled by 0.6 if unpaved and 0.2 if restricted. Class 3 unpaved gives 70
// × 0.6 = 42 km/h, returned as 11.67 m/s. Bikes get 18 km/h, or 12 when unpaved or above class 7;
// any other mode gets 4/3 m/s.
double way_speed(const Way& way, std::uint8_t mode) {
    const bool unpaved = (way.uses & USE_UNPAVED) != 0;
    if (mode == CAR) {
        constexpr std::array<double, 6> BASE{105, 90, 70, 60, 50, 40};
        double kmh = way.class_ >= 1 && way.class_ <= 6 ? BASE[way.class_ - 1u] : 20;
        if (way.speed != 0) kmh = way.speed;
        if (unpaved) kmh *= 0.6;
        if ((way.uses & USE_RESTRICTED) != 0) kmh *= 0.2;
        return kmh / 3.6;
    }
    if (mode == BIKE) return (unpaved || way.class_ > 7 ? 12 : 18) / 3.6;
    return 4.0 / 3.0;
}

// u and v over 256 give the texel; the fractional parts pick its half. t is 1 when they sum to 1
// or more, so fractions 0.7 and 0.4 give t = 1. Out-of-range values are clamped by
// saturating_cast.
T T::from_lat_lon(double lat, double lon) {
    const auto c = tarnic_coord::Coord::from_lat_lon(lat, lon);
    const double fx = c.u() / 256.0, fy = c.v() / 256.0;
    const auto x = saturating_cast<std::uint32_t>(std::floor(fx));
    const auto y = saturating_cast<std::uint32_t>(std::floor(fy));
    const std::uint8_t t = (fx - x) + (fy - y) >= 1 ? 1 : 0;
    return {x, y, c.diamond(), t};
}

// The diamond sits at bit 28, above spread_bits of the cell column (one bit higher) and of the
// cell row; each cell spans 256 by 256 texels.
std::uint64_t T::cell_id() const {
    return std::uint64_t{diamond} << 28 | tarnic_coord::spread_bits(x >> 8) << 1 |
           tarnic_coord::spread_bits(y >> 8);
}

// Row times 512 plus column times 2 plus t within the cell: x = 3, y = 1, t = 1 gives 512 + 6 + 1
// = 519, always below 131072.
std::uint32_t T::triangle() const {
    return (y & 255) << 9 | (x & 255) << 1 | t;
}

LatLon T::lat_lon() const {
    constexpr double SIDE = 4194304.0;
    return tarnic_coord::uv_to_lat_lon(diamond, cx() / SIDE, cy() / SIDE);
}

double lattice_distance(const T& a, const T& b) {
    return lattice_distance(b.cx() - a.cx(), b.cy() - a.cy());
}

// ---- Cells and snapping ----

const Cells::Decoded& Cells::entry(std::uint64_t cell_id) {
    // Each cell id is read at most once per Cells; a failed or missing read is kept as an empty
    // entry and not retried in this search.
    auto it = cells_.find(cell_id);
    if (it == cells_.end()) {
        Decoded cell;
        if (auto bytes = store_->get({cell_id, 14}); bytes && *bytes) {
            // Hashing the bytes makes a changed file miss the memo even under the same id.
            const auto hash = platform::blake3::hash(**bytes);
            if (auto known = decoded_cells().find(cell_id, hash)) {
                cell = std::move(*known);
            } else {
                if (auto decoded = tarnic_tiles::decode_route(**bytes)) {
                    cell.cell = std::make_shared<const RouteCell>(std::move(*decoded));
                    cell.index = std::make_shared<const detail::WaysIndex>(*cell.cell);
                }
                // A cell that fails to decode is memoized too, as an empty entry, so the same
                // bytes are not decoded again.
                decoded_cells().keep(cell_id, hash, cell);
            }
        }
        it = cells_.emplace(cell_id, std::move(cell)).first;
    }
    return it->second;
}

const RouteCell* Cells::get(std::uint64_t cell_id) {
    return entry(cell_id).cell.get();
}

const detail::WaysIndex* Cells::index(std::uint64_t cell_id) {
    return entry(cell_id).index.get();
}

Cells::At Cells::ways(const T& p) {
    const RouteCell* cell = get(p.cell_id());
    if (cell == nullptr) return {};
    return {cell, cell->ways_at(p.triangle())};
}

// Scans square rings of texels outward from p, both triangles of each texel, collecting every
// allowed way with its distance. It stops after ring 200, or after a ring where something was
// found and the nearest find plus 10 is below the ring's radius in metres. Every candidate found
// by then is returned, not only the nearest.
std::vector<Candidate> snap(Cells& cells, const T& p, std::uint8_t mode) {
    std::vector<Candidate> found;
    double nearest = std::numeric_limits<double>::infinity();
    const auto visit = [&](std::int64_t x, std::int64_t y) {
        if (x < 0 || y < 0 || x > LATTICE_MAX || y > LATTICE_MAX) return;
        for (std::uint8_t t = 0; t < 2; ++t) {
            const T q{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), p.diamond, t};
            const auto at = cells.ways(q);
            for (const std::uint16_t n : at.ways) {
                const Way& w = at.cell->ways[n - 1u];
                if (!allowed(w, mode)) continue;
                const double d = lattice_distance(p, q);
                found.push_back({q, w.osm, d});
                nearest = std::min(nearest, d);
            }
        }
    };
    for (std::int64_t r = 0; r <= 200; ++r) {
        for (std::int64_t dy = -r; dy <= r; ++dy) {
            const bool edge_row = dy == -r || dy == r;
            // The ring's top and bottom rows visit every column; other rows visit only the two end
            // columns. Ring 0 visits p's own texel once.
            for (std::int64_t dx = -r; dx <= r; dx += edge_row || r == 0 ? 1 : 2 * r)
                visit(std::int64_t{p.x} + dx, std::int64_t{p.y} + dy);
        }
        if (!found.empty() && (r > 199 || nearest + 10 < static_cast<double>(r) * TEXEL_METRES))
            return found;
    }
    return found;
}

// ---- The search ----

std::expected<Route, std::string> find(std::shared_ptr<residency::CellStore> store,
                                       std::uint8_t mode, double from_lat, double from_lon,
                                       double to_lat, double to_lon, const FindOptions& options) {
    const T from = T::from_lat_lon(from_lat, from_lon), to = T::from_lat_lon(to_lat, to_lon);
    if (from.diamond != to.diamond)
        return std::unexpected(
            "the ends are in different diamonds of the map; routes cross no diamond yet");
    Cells cells(store);
    const std::vector<Candidate> starts = snap(cells, from, mode);
    if (starts.empty()) return std::unexpected("no way to start on near here");
    const std::vector<Candidate> ends = snap(cells, to, mode);
    if (ends.empty()) return std::unexpected("no way to arrive on near the target");
    auto searched = detail::search(cells, mode, to, starts, ends, options);
    if (!searched) return std::unexpected(std::move(searched.error()));
    if (std::getenv("TARNIC_ROUTE_LOG") != nullptr)
        std::fputs(
            platform::format("route: {} states, {} cells read\n", searched->states, cells.size())
                .c_str(),
            stderr);
    if (!searched->path) return std::unexpected("no route between them on the ways baked so far");
    const std::vector<T>& path = searched->path->at;
    const std::vector<std::uint64_t>& ways = searched->path->ways;
    const double best_total = searched->path->total;
    std::vector<LatLon> where;
    where.reserve(path.size());
    for (const T& p : path)
        where.push_back(p.lat_lon());

    std::unordered_map<std::uint64_t, std::string> names;
    // Names each distinct way id once, from the first path triangle carrying it; an id that
    // triangle's cell does not list stays unnamed.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const std::uint64_t way = ways[i];
        if (names.contains(way)) continue;
        const auto at = cells.ways(path[i]);
        for (const std::uint16_t n : at.ways) {
            if (at.cell->ways[n - 1u].osm == way) names.emplace(way, at.cell->ways[n - 1u].name);
        }
    }

    Route r;
    r.mode = mode;
    r.points.push_back({from_lat, from_lon});
    std::vector<Step> steps;
    const std::size_t n = path.size();
    // The walk onto the first way and off the last one is part of the route as it is drawn and
    // timed: a route between points beside the ways would otherwise read 0.0 km and take minutes.
    if (n > 0) r.distance = lattice_distance(from, path.front());
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) r.distance += lattice_distance(path[i - 1], path[i]);
        const std::uint64_t way = ways[i];
        // A step begins only where the way id changes, and is added only when its name differs
        // from the previous step's.
        if (i == 0 || way != ways[i - 1]) {
            const auto it = names.find(way);
            std::string name = it == names.end() ? std::string() : it->second;
            std::string word = "Start";
            if (i > 0) {
                // Takes points up to eight positions before and after, with longitude scaled by
                // the cosine of latitude; atan2 of the cross and dot products gives the signed
                // angle, positive for a left turn.
                const LatLon a = where[i >= 8 ? i - 8 : 0], b = where[i],
                             c = where[std::min(i + 8, n - 1)];
                const double k = std::cos(b.lat * tarnic_coord::DEG_TO_RAD);
                const double p = b.lat - a.lat, q = (b.lon - a.lon) * k;
                const double rr = c.lat - b.lat, s = (c.lon - b.lon) * k;
                word = turn_word(std::atan2(q * rr - p * s, p * rr + q * s) *
                                 tarnic_coord::RAD_TO_DEG);
            }
            if (steps.empty() || steps.back().name != name)
                steps.push_back({std::move(name), std::move(word), r.distance});
        }
        r.points.push_back(where[i]);
    }
    if (n > 0) r.distance += lattice_distance(path.back(), to);
    r.points.push_back({to_lat, to_lon});
    r.steps = filter_steps(std::move(steps));
    // Car time is the search total; for other modes climb_timing replaces it, keeping that total
    // when an elevation is missing.
    r.time = best_total;
    if (mode != CAR) {
        const Timing t = climb_timing(*store, mode, path, from, to, best_total);
        r.time = t.time;
        r.climb = t.climb;
    }
    return r;
}

// ---- Presenting ----

std::vector<std::size_t> climb_samples(std::size_t path_length) {
    std::vector<std::size_t> out;
    if (path_length == 0) return out;
    for (std::size_t i = 0; i < path_length; i += 6)
        out.push_back(i);
    // The last index is always added and may repeat the last multiple of six: length 7 gives 0, 6,
    // 6, whose zero-distance repeat climb_timing skips.
    out.push_back(path_length - 1);
    return out;
}

// Above 30 degrees is left, below −30 is right, anything between continues.
std::string_view turn_word(double angle) {
    if (angle > 30) return "Turn left onto";
    if (angle < -30) return "Turn right onto";
    return "Continue onto";
}

// The first line gives the mode, the distance in km to one decimal, the rounded minutes and the
// climb when at least 1 m. From 60 minutes on the time reads as hours and two-digit minutes, so
// 3725 s rounds to 62 min and shows as "1 h 02 min". Up to four steps follow, the first step being
// skipped.
std::vector<std::string> route_lines(const Route& r) {
    const auto minutes = saturating_cast<std::uint64_t>(std::round(r.time / 60));
    const std::string time = minutes < 60
                                 ? platform::format("{} min", minutes)
                                 : platform::format("{} h {:02} min", minutes / 60, minutes % 60);
    const std::string climb =
        r.climb >= 1.0
            ? platform::format(" · {} m up", saturating_cast<std::int64_t>(std::round(r.climb)))
            : std::string();
    std::vector<std::string> lines{platform::format("{} · {:.1f} km · {}{}", mode_of(r.mode).name,
                                                    r.distance / 1000, time, climb)};
    for (std::size_t i = 1; i < r.steps.size() && i <= 4; ++i) {
        const Step& s = r.steps[i];
        lines.push_back(platform::format(
            "{:.1f} km  {} {}", s.at / 1000, s.word,
            s.name.empty() ? std::string_view("the way") : std::string_view(s.name)));
    }
    return lines;
}

}  // namespace tarnic_engine::route
