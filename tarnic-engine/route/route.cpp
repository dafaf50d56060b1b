#include "tarnic-engine/route/route.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <queue>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::route {
namespace {

using platform::numeric::saturating_cast;
using tarnic_coord::LatLon;

constexpr std::array<Mode, 3> MODES{{
    {"Car", 130 / 3.6, 15 / 3.6, 4, 4},
    {"Bike", 30 / 3.6, 4 / 3.6, 1, 2},
    {"Foot", 6 / 3.6, 4 / 3.6, 0, 0},
}};

constexpr std::uint8_t USE_UNPAVED = 1 << 5;
constexpr std::uint8_t USE_RESTRICTED = 1 << 7;

// A triangle packed into one word for the search's tables.
std::uint64_t pack(const T& p) {
    return std::uint64_t{p.x} | std::uint64_t{p.y} << 22 | std::uint64_t{p.t} << 44 |
           std::uint64_t{p.diamond} << 45;
}
T unpack(std::uint64_t v) {
    return {static_cast<std::uint32_t>(v & LATTICE_MAX),
            static_cast<std::uint32_t>(v >> 22 & LATTICE_MAX), static_cast<std::uint8_t>(v >> 45),
            static_cast<std::uint8_t>(v >> 44 & 1)};
}

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

struct Node {
    std::uint64_t way = 0;
    double g = 0;
    std::uint64_t pos = 0;
    std::uint32_t parent = NONE;
};

// Node indices by state (triangle, way): open addressing over the node list, so a state costs
// two 32-bit slots beyond its node.
class StateTable {
  public:
    StateTable() : slots_(1 << 16, NONE) {}
    // The slot of the state: it holds the node's index, or NONE when the state is new.
    std::uint32_t& slot(const std::vector<Node>& nodes, std::uint64_t pos, std::uint64_t way) {
        if (2 * (used_ + 1) > slots_.size()) grow(nodes);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(pos, way) & mask;; i = (i + 1) & mask) {
            std::uint32_t& s = slots_[i];
            if (s == NONE || (nodes[s].pos == pos && nodes[s].way == way)) return s;
        }
    }
    void added() { ++used_; }

  private:
    static std::size_t hash(std::uint64_t pos, std::uint64_t way) {
        std::uint64_t x = pos * 0x9E3779B97F4A7C15ull ^ (way + 0x632BE59BD9B4E019ull);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::size_t>(x ^ (x >> 31));
    }
    void grow(const std::vector<Node>& nodes) {
        std::vector<std::uint32_t> old = std::move(slots_);
        slots_.assign(old.size() * 2, NONE);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint32_t s : old) {
            if (s == NONE) continue;
            std::size_t i = hash(nodes[s].pos, nodes[s].way) & mask;
            while (slots_[i] != NONE)
                i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<std::uint32_t> slots_;
    std::size_t used_ = 0;
};

// The number of the way with id `osm` among a triangle's ways, or 0.
std::uint16_t way_number(const RouteCell& cell, std::uint32_t tri, std::uint64_t osm) {
    for (const std::uint16_t n : cell.ways_at(tri)) {
        if (cell.ways[n - 1u].osm == osm) return n;
    }
    return 0;
}

// The A* search proper: the node list, the open list and the state table of one find.
class Search {
  public:
    Search(Cells& cells, std::uint8_t mode, const T& dest)
        : cells_(cells), mode_(mode), spec_(mode_of(mode)), dest_(dest) {}

    std::vector<Node> nodes;

    void relax(const T& at, std::uint64_t way, double g, std::uint32_t parent) {
        const std::uint64_t pos = pack(at);
        std::uint32_t& s = table_.slot(nodes, pos, way);
        if (s != NONE) {
            Node& n = nodes[s];
            if (n.g <= g) return;
            n.g = g;
            n.parent = parent;
            push(s, at);
            return;
        }
        s = static_cast<std::uint32_t>(nodes.size());
        table_.added();
        nodes.push_back({way, g, pos, parent});
        push(s, at);
    }

    bool pop(std::uint32_t& index) {
        if (open_.empty()) return false;
        index = open_.top().second;
        open_.pop();
        return true;
    }

    void expand(std::uint32_t index);

  private:
    void push(std::uint32_t index, const T& at) {
        const double h = lattice_distance(dest_.cx() - at.cx(), dest_.cy() - at.cy()) / spec_.top;
        const double key = (nodes[index].g + h) * 1000;
        open_.emplace(saturating_cast<std::uint64_t>(key), index);
    }

    Cells& cells_;
    std::uint8_t mode_;
    const Mode& spec_;
    T dest_;
    StateTable table_;
    using Entry = std::pair<std::uint64_t, std::uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open_;
};

void Search::expand(std::uint32_t index) {
    const Node node = nodes[index];
    const T at = unpack(node.pos);
    const std::uint64_t id = at.cell_id();
    const RouteCell* cell = cells_.get(id);
    if (cell == nullptr) return;
    const std::uint32_t tri = at.triangle();
    const std::uint16_t num = way_number(*cell, tri, node.way);
    if (num == 0) return;
    const Way& way = cell->ways[num - 1u];
    if (!allowed(way, mode_)) return;
    const double speed = way_speed(way, mode_);
    const bool directed = mode_ != FOOT;
    const std::optional<float> here = directed ? cell->direction(tri, num) : std::nullopt;

    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const std::int64_t nx = std::int64_t{at.x} + dx, ny = std::int64_t{at.y} + dy;
            if (nx < 0 || ny < 0 || nx > LATTICE_MAX || ny > LATTICE_MAX) continue;
            for (std::uint8_t t = 0; t < 2; ++t) {
                if (dx == 0 && dy == 0 && t == at.t) continue;
                const T n{static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny),
                          at.diamond, t};
                const std::uint64_t nid = n.cell_id();
                const RouteCell* ncell = nid == id ? cell : cells_.get(nid);
                if (ncell == nullptr) continue;
                const std::uint32_t ntri = n.triangle();
                const std::uint16_t nnum = way_number(*ncell, ntri, node.way);
                if (nnum == 0) continue;
                const double ddx = n.cx() - at.cx(), ddy = n.cy() - at.cy();
                if (directed) {
                    const std::optional<float> theta = here ? here : ncell->direction(ntri, nnum);
                    if (theta && std::sin(static_cast<double>(*theta)) * ddy +
                                         std::cos(static_cast<double>(*theta)) * ddx <=
                                     -0.05)
                        continue;
                }
                relax(n, node.way, node.g + lattice_distance(ddx, ddy) / speed, index);
            }
        }
    }
    if (!cell->is_join(tri)) return;
    for (const std::uint16_t other : cell->ways_at(tri)) {
        const Way& w = cell->ways[other - 1u];
        if (w.osm == node.way || !allowed(w, mode_)) continue;
        relax(at, w.osm, node.g + spec_.transfer, index);
    }
}

// Elevations of level-14 cells for the climb of one route, each cell decoded once.
class Heights {
  public:
    explicit Heights(residency::CellStore& store) : store_(store) {}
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
    std::shared_ptr<const std::vector<float>> read(std::uint64_t id) {
        auto bytes = store_.get({id, 14});
        if (!bytes || !*bytes) return nullptr;
        auto cell = tarnic_tiles::decode_cell(**bytes);
        if (!cell || !cell->dem) return nullptr;
        return std::make_shared<const std::vector<float>>(std::move(cell->dem->elev));
    }

    residency::CellStore& store_;
    std::unordered_map<std::uint64_t, std::shared_ptr<const std::vector<float>>> planes_;
};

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
    for (const std::size_t i : climb_samples(path.size())) {
        const auto e = heights.at(path[i]);
        if (!e) return out;
        if (prev) {
            const double d = lattice_distance(path[*prev], path[i]);
            if (d < 0.01) continue;
            const double dh = *e - prev_e;
            out.climb += std::max(dh, 0.0);
            sum += mode == FOOT ? d / (6 * std::exp(-3.5 * std::abs(dh / d + 0.05)) / 3.6)
                                : d / 4.444444444444445 + 6 * std::max(dh, 0.0);
        }
        prev = i;
        prev_e = *e;
    }
    const double ends = lattice_distance(from, path.front()) + lattice_distance(path.back(), to);
    out.time = ends / mode_of(mode).approach + sum;
    return out;
}

}  // namespace

// ---- Modes and the lattice ----

const Mode& mode_of(std::uint8_t mode) {
    if (mode >= MODES.size()) platform::fatal(platform::format("no travel mode {}", mode));
    return MODES[mode];
}

bool allowed(const Way& way, std::uint8_t mode) {
    return (way.uses >> mode_of(mode).use_bit & 1u) != 0;
}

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

T T::from_lat_lon(double lat, double lon) {
    const auto c = tarnic_coord::Coord::from_lat_lon(lat, lon);
    const double fx = c.u() / 256.0, fy = c.v() / 256.0;
    const auto x = saturating_cast<std::uint32_t>(std::floor(fx));
    const auto y = saturating_cast<std::uint32_t>(std::floor(fy));
    const std::uint8_t t = (fx - x) + (fy - y) >= 1 ? 1 : 0;
    return {x, y, c.diamond(), t};
}

std::uint64_t T::cell_id() const {
    return std::uint64_t{diamond} << 28 | tarnic_coord::spread_bits(x >> 8) << 1 |
           tarnic_coord::spread_bits(y >> 8);
}

std::uint32_t T::triangle() const {
    return (y & 255) << 9 | (x & 255) << 1 | t;
}

LatLon T::lat_lon() const {
    constexpr double SIDE = 4194304.0;
    return tarnic_coord::uv_to_lat_lon(diamond, cx() / SIDE, cy() / SIDE);
}

double lattice_distance(double dx, double dy) {
    return std::sqrt(std::max(0.0, dx * dx + dy * dy + dx * dy)) * TEXEL_METRES;
}

double lattice_distance(const T& a, const T& b) {
    return lattice_distance(b.cx() - a.cx(), b.cy() - a.cy());
}

// ---- Cells and snapping ----

const RouteCell* Cells::get(std::uint64_t cell_id) {
    auto it = cells_.find(cell_id);
    if (it == cells_.end()) {
        std::shared_ptr<const RouteCell> cell;
        if (auto bytes = store_->get({cell_id, 14}); bytes && *bytes) {
            if (auto decoded = tarnic_tiles::decode_route(**bytes))
                cell = std::make_shared<const RouteCell>(std::move(*decoded));
        }
        it = cells_.emplace(cell_id, std::move(cell)).first;
    }
    return it->second.get();
}

Cells::At Cells::ways(const T& p) {
    const RouteCell* cell = get(p.cell_id());
    if (cell == nullptr) return {};
    return {cell, cell->ways_at(p.triangle())};
}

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
    const Mode& spec = mode_of(mode);
    const T from = T::from_lat_lon(from_lat, from_lon), to = T::from_lat_lon(to_lat, to_lon);
    if (from.diamond != to.diamond)
        return std::unexpected(
            "the ends are in different diamonds of the map; routes cross no diamond yet");
    Cells cells(store);
    const std::vector<Candidate> starts = snap(cells, from, mode);
    if (starts.empty()) return std::unexpected("no way to start on near here");
    const std::vector<Candidate> ends = snap(cells, to, mode);
    if (ends.empty()) return std::unexpected("no way to arrive on near the target");
    std::unordered_map<std::uint64_t, double> targets;
    for (const Candidate& c : ends)
        targets.emplace(pack(c.at), c.distance);

    Search search(cells, mode, to);
    for (const Candidate& c : starts)
        search.relax(c.at, c.way, c.distance / spec.approach, NONE);
    std::uint32_t best = NONE;
    double best_total = 0;
    for (std::uint32_t index = 0; search.pop(index);) {
        if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed))
            return std::unexpected("cancelled");
        const Node& node = search.nodes[index];
        if (best != NONE && best_total <= node.g) break;
        if (const auto it = targets.find(node.pos); it != targets.end()) {
            const double total = node.g + it->second / spec.approach;
            if (best == NONE || total < best_total) {
                best = index;
                best_total = total;
            }
        }
        if (search.nodes.size() > options.state_limit)
            return std::unexpected(platform::format(
                "gave up after {} states; too far for one search yet", search.nodes.size()));
        search.expand(index);
    }
    if (std::getenv("TARNIC_ROUTE_LOG") != nullptr)
        std::fputs(
            platform::format("route: {} states, {} cells read\n", search.nodes.size(), cells.size())
                .c_str(),
            stderr);
    if (best == NONE) return std::unexpected("no route between them on the ways baked so far");

    std::vector<std::uint32_t> chain;
    for (std::uint32_t i = best; i != NONE; i = search.nodes[i].parent)
        chain.push_back(i);
    std::ranges::reverse(chain);
    std::vector<T> path;
    std::vector<LatLon> where;
    path.reserve(chain.size());
    for (const std::uint32_t i : chain) {
        path.push_back(unpack(search.nodes[i].pos));
        where.push_back(path.back().lat_lon());
    }

    std::unordered_map<std::uint64_t, std::string> names;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::uint64_t way = search.nodes[chain[i]].way;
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
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) r.distance += lattice_distance(path[i - 1], path[i]);
        const std::uint64_t way = search.nodes[chain[i]].way;
        if (i == 0 || way != search.nodes[chain[i - 1]].way) {
            const auto it = names.find(way);
            std::string name = it == names.end() ? std::string() : it->second;
            std::string word = "Start";
            if (i > 0) {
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
    r.points.push_back({to_lat, to_lon});
    r.steps = filter_steps(std::move(steps));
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
    out.push_back(path_length - 1);
    return out;
}

std::string_view turn_word(double angle) {
    if (angle > 30) return "Turn left onto";
    if (angle < -30) return "Turn right onto";
    return "Continue onto";
}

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
