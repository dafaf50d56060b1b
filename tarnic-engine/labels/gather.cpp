#include "tarnic-engine/labels/gather.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::labels {
namespace {

using tarnic_tiles::CellKey;

// Sample spacing of the grid that finds the cells in view, in pixels.
constexpr std::uint64_t SAMPLE_STEP = 32;
// How far outside the window a triangle may lie and still count.
constexpr double MARGIN = 64;
// Levels a wanted cell climbs at most to find a resident ancestor.
constexpr std::uint8_t CLIMB = 3;
constexpr std::size_t SIDE = 256;

struct View {
    const Camera& camera;
    double w, h, cx, cy, r;

    View(const Camera& cam, std::uint64_t width, std::uint64_t height)
        : camera(cam),
          w(static_cast<double>(width)),
          h(static_cast<double>(height)),
          cx(w / 2.0),
          cy(h / 2.0),
          r(cam.scale()) {}

    bool counts(double x, double y) const {
        return x >= -MARGIN && x <= w + MARGIN && y >= -MARGIN && y <= h + MARGIN;
    }

    // Whether no point between the two ends of a row of triangles counts: both ends lie beyond
    // one side, by more than a pixel so that rounding a point to 32 bits cannot bring it back.
    template <class Row>
    bool misses(const Row& row) const {
        const double x1 = row.x0 + row.dx, y1 = row.y0 + row.dy;
        constexpr double SLACK = 1;
        return (row.x0 < -MARGIN - SLACK && x1 < -MARGIN - SLACK) ||
               (row.x0 > w + MARGIN + SLACK && x1 > w + MARGIN + SLACK) ||
               (row.y0 < -MARGIN - SLACK && y1 < -MARGIN - SLACK) ||
               (row.y0 > h + MARGIN + SLACK && y1 > h + MARGIN + SLACK);
    }

    bool in_front(const tarnic_coord::LatLon& ll) const {
        const Vec3 p = world_point(ll.lat, ll.lon);
        return p[0] * camera.forward[0] + p[1] * camera.forward[1] + p[2] * camera.forward[2] >= 0;
    }

    std::array<double, 2> project(const tarnic_coord::LatLon& ll) const {
        return project(world_point(ll.lat, ll.lon));
    }

    std::array<double, 2> project(const Vec3& p) const {
        const auto dot = [&p](const Vec3& a) { return p[0] * a[0] + p[1] * a[1] + p[2] * a[2]; };
        const double dx = dot(camera.right) * r, dy = -dot(camera.up) * r;
        if (dot(camera.forward) >= 0) return {cx + dx, cy + dy};
        const double len = std::hypot(dx, dy);
        if (len < 1e-6) return {cx, cy + 4 * r};
        return {cx + dx / len * 4 * r, cy + dy / len * 4 * r};
    }
};

// The cells at `depth` under a 32-pixel grid of samples on the disc, top row first.
std::vector<CellKey> wanted_keys(const NameJob& job, const View& view) {
    std::vector<CellKey> keys;
    std::unordered_set<CellKey> seen;
    const double r2 = view.r * view.r;
    for (std::uint64_t ys = 0; ys <= job.h + SAMPLE_STEP; ys += SAMPLE_STEP) {
        const double y = static_cast<double>(std::min(ys, job.h));
        for (std::uint64_t xs = 0; xs <= job.w + SAMPLE_STEP; xs += SAMPLE_STEP) {
            const double x = static_cast<double>(std::min(xs, job.w));
            if ((x - view.cx) * (x - view.cx) + (y - view.cy) * (y - view.cy) > r2) continue;
            const Vec3 p = job.camera.screen_point(job.w, job.h, x, y);
            const double lat = std::asin(std::clamp(p[2], -1.0, 1.0)) * tarnic_coord::RAD_TO_DEG;
            const double lon = std::atan2(p[1], p[0]) * tarnic_coord::RAD_TO_DEG;
            const CellKey key =
                CellKey::containing(tarnic_coord::Coord::from_lat_lon(lat, lon), job.depth);
            if (seen.insert(key).second) keys.push_back(key);
        }
    }
    return keys;
}

// The name cell of a resident key, through the cache. A cell the store has no local copy of
// (or cannot read now) is not remembered: its copy may arrive later.
std::shared_ptr<const NameCell> name_cell(const NameJob& job, NameCache& cache,
                                          const CellKey& key) {
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    if (cache.size() > NAME_CACHE_LIMIT) cache.clear();
    const auto read = job.store->get_local(key);
    if (!read || !*read) return nullptr;
    auto cell = tarnic_tiles::decode_names(**read);
    std::shared_ptr<const NameCell> shared;
    if (cell) shared = std::make_shared<const NameCell>(std::move(*cell));
    cache.emplace(key, shared);
    return shared;
}

struct NameKey {
    std::uint8_t kind;
    std::string text, ref;
    bool operator==(const NameKey&) const = default;
};

struct NameKeyHash {
    std::size_t operator()(const NameKey& k) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(k.text);
        const std::size_t b = std::hash<std::string_view>{}(k.ref);
        return (a * 31 + b) * 31 + k.kind;
    }
};

// Entries by (kind, text, ref), in the order first met.
struct Collected {
    std::vector<NamedSamples> entries;
    std::unordered_map<NameKey, std::size_t, NameKeyHash> index;

    std::size_t entry_of(const Named& n) {
        auto [it, fresh] = index.try_emplace(NameKey{n.kind, n.text, n.ref}, entries.size());
        if (fresh) entries.push_back({n, {}});
        return it->second;
    }
};

// Point features by (kind, text, ref), in the order first met. A place lies in the cells of
// several levels (a wanted cell climbs to its finest resident ancestor, so a view can hold a cell
// and its parent), and worldgen marks one triangle per place and cell: without this the same town
// would be labelled once per level, a few pixels apart. The finest cell's triangle is kept, as
// it lies nearest the place; between cells of one level the first met.
struct Points {
    std::vector<NamedPoint> entries;
    std::vector<std::uint8_t> levels;
    std::unordered_map<NameKey, std::size_t, NameKeyHash> index;

    void add(const Named& n, ScreenPoint p, std::uint8_t level) {
        auto [it, fresh] = index.try_emplace(NameKey{n.kind, n.text, n.ref}, entries.size());
        if (fresh) {
            entries.push_back({n, p});
            levels.push_back(level);
        } else if (level > levels[it->second]) {
            entries[it->second].at = p;
            levels[it->second] = level;
        }
    }
};

// Maps a cell's name numbers to entries, each looked up once per cell.
struct EntryOf {
    std::vector<std::size_t> slots;
    static constexpr std::size_t NONE = ~std::size_t{0};

    explicit EntryOf(std::size_t names) : slots(names + 1, NONE) {}
    std::size_t get(Collected& c, const NameCell& cell, std::uint16_t n) {
        std::size_t& s = slots[n];
        if (s == NONE) s = c.entry_of(cell.names[n - 1]);
        return s;
    }
};

// The screen positions of a cell's triangles: a bilinear blend of its projected corners where
// that lies within half a pixel of the projection. On a cell that spans a sizeable part of the
// globe (the coarse cells of a globe view, the ancestors that stand in while finer cells load)
// the blend is far off, hundreds of pixels near the rim, and it brought places from behind the
// globe onto it; there each triangle's centroid is projected on its own.
struct CellScreen {
    std::array<std::array<double, 2>, 4> c;
    const View* exact = nullptr;  // set when the triangles are projected one by one
    CellKey key;

    // The triangles of tri `tri` along texel row y lie on the line from the row's left end
    // to its right end, by their share fx of the row.
    struct Row {
        double x0, y0, dx, dy, o;
        ScreenPoint at(std::size_t x) const {
            const double fx = (static_cast<double>(x) + o) / SIDE;
            return {static_cast<float>(x0 + fx * dx), static_cast<float>(y0 + fx * dy)};
        }
    };

    Row row(std::size_t y, std::size_t tri) const {
        const double o = tri == 0 ? 1.0 / 3.0 : 2.0 / 3.0;
        const double fy = (static_cast<double>(y) + o) / SIDE;
        const double lx = (1 - fy) * c[0][0] + fy * c[2][0], ly = (1 - fy) * c[0][1] + fy * c[2][1];
        const double rx = (1 - fy) * c[1][0] + fy * c[3][0], ry = (1 - fy) * c[1][1] + fy * c[3][1];
        return {lx, ly, rx - lx, ry - ly, o};
    }

    // The triangle at a plane index, whose row `row` is (the blend's row of its y and side).
    ScreenPoint at(std::uint32_t index, const Row& row) const {
        if (exact == nullptr) return row.at((index >> 1) & (SIDE - 1));
        const auto p = exact->project(key.texel_xyz(index));
        return {static_cast<float>(p[0]), static_cast<float>(p[1])};
    }
};

// Whether the blend of a cell's corners stands for its triangles: every corner in front of the
// globe, and the blend within half a pixel of the projection at the middle of the cell and of
// each of its sides.
bool blend_holds(const CellKey& key, const CellScreen& screen, const View& view) {
    for (const auto& corner : key.corners())
        if (!view.in_front(corner)) return false;
    constexpr std::uint32_t MID = SIDE / 2, LAST = SIDE - 1;
    for (const auto& [x, y] :
         {std::pair{MID, MID}, {MID, 0u}, {0u, MID}, {LAST, MID}, {MID, LAST}}) {
        const std::uint32_t index = (y << 9) | (x << 1);
        const auto p = view.project(key.texel_xyz(index));
        const ScreenPoint b = screen.row(y, 0).at(x);
        if (!(std::hypot(p[0] - double{b.x}, p[1] - double{b.y}) <= 0.5)) return false;
    }
    return true;
}

struct Gathering {
    const View& view;
    Collected lines, areas;
    Points points;
    double texel_sum = 0;
    std::size_t texel_count = 0;
    double spacing = 1;

    void line_plane(const NameCell& cell, const CellScreen& screen, std::uint8_t level) {
        if (cell.line.size() != SIDE * SIDE * 2) return;
        EntryOf entry(cell.names.size());
        for (std::size_t y = 0; y < SIDE; ++y) {
            const std::uint16_t* row = cell.line.data() + (y << 9);
            const std::array<CellScreen::Row, 2> ends{screen.row(y, 0), screen.row(y, 1)};
            if (!screen.exact && view.misses(ends[0]) && view.misses(ends[1])) continue;
            // Most triangles carry no name: skip them sixteen at a time.
            for (std::size_t j = 0; j < 2 * SIDE; j += 16) {
                std::array<std::uint64_t, 4> sixteen{};
                std::memcpy(sixteen.data(), row + j, sizeof sixteen);
                if ((sixteen[0] | sixteen[1] | sixteen[2] | sixteen[3]) == 0) continue;
                for (std::size_t i = j; i < j + 16; ++i) {
                    const std::uint16_t n = row[i];
                    if (n == 0) continue;
                    const ScreenPoint p =
                        screen.at(static_cast<std::uint32_t>((y << 9) | i), ends[i & 1]);
                    if (!view.counts(p.x, p.y)) continue;
                    const Named& named = cell.names[n - 1];
                    if (named.kind < tarnic_osm::names::FIRST_POINT_KIND) {
                        lines.entries[entry.get(lines, cell, n)].points.push_back(p);
                    } else {
                        points.add(named, p, level);
                    }
                }
            }
        }
    }

    void area_plane(const NameCell& cell, const CellScreen& screen, double t) {
        if (cell.area.size() != SIDE * SIDE * 2) return;
        const std::uint32_t s = area_step(static_cast<float>(t));
        EntryOf entry(cell.names.size());
        for (std::size_t y = 0; y < SIDE; y += s) {
            const CellScreen::Row ends = screen.row(y, 0);
            for (std::size_t x = 0; x < SIDE; x += s) {
                const std::uint16_t n = cell.area[(y << 9) | (x << 1)];
                if (n == 0) continue;
                const ScreenPoint p =
                    screen.at(static_cast<std::uint32_t>((y << 9) | (x << 1)), ends);
                if (view.counts(p.x, p.y))
                    areas.entries[entry.get(areas, cell, n)].points.push_back(p);
            }
        }
        spacing = std::max(spacing, s * t);
    }

    void cell(const CellKey& key, const NameCell& cell, std::uint8_t depth) {
        const auto corners = key.corners();
        CellScreen screen{};
        for (std::size_t k = 0; k < 4; ++k)
            screen.c[k] = view.project(corners[k]);
        screen.key = key;
        if (!blend_holds(key, screen, view)) screen.exact = &view;
        double t = std::hypot(screen.c[1][0] - screen.c[0][0], screen.c[1][1] - screen.c[0][1]) /
                   static_cast<double>(SIDE);
        if (!(t >= 0.001)) t = 0.001;
        if (key.level == depth) {
            texel_sum += t;
            ++texel_count;
        }
        line_plane(cell, screen, key.level);
        area_plane(cell, screen, t);
    }
};

}  // namespace

std::array<double, 2> corner_on_screen(const Camera& camera, std::uint64_t w, std::uint64_t h,
                                       const tarnic_coord::LatLon& corner) {
    return View(camera, w, h).project(corner);
}

std::uint32_t area_step(float t) {
    const double s = std::round(4.0 / static_cast<double>(t));
    if (!(s >= 1)) return 1;
    return s > 256 ? 256 : static_cast<std::uint32_t>(s);
}

NamedTexels gather(const NameJob& job, NameCache& cache) {
    for (const CellKey& key : job.changed)
        cache.erase(key);
    const View view(job.camera, job.w, job.h);
    std::vector<std::pair<CellKey, std::shared_ptr<const NameCell>>> cells;
    const std::vector<CellKey> wanted = wanted_keys(job, view);
    if (!wanted.empty() && !job.resident.empty() && job.store) {
        std::unordered_set<CellKey> taken;
        for (const CellKey& key : wanted) {
            for (std::uint8_t i = 0; i <= CLIMB && i <= key.level; ++i) {
                const CellKey a{key.id >> (2 * i), static_cast<std::uint8_t>(key.level - i)};
                if (!job.resident.contains(a)) continue;
                auto cell = name_cell(job, cache, a);
                if (cell && taken.insert(a).second) cells.emplace_back(a, std::move(cell));
                break;
            }
        }
    }
    Gathering g{view, {}, {}, {}, 0, 0, 1};
    for (const auto& [key, cell] : cells)
        g.cell(key, *cell, job.depth);
    NamedTexels out;
    out.lines = std::move(g.lines.entries);
    out.areas = std::move(g.areas.entries);
    out.points = std::move(g.points.entries);
    out.texel = g.texel_count == 0
                    ? 1.0F
                    : static_cast<float>(g.texel_sum / static_cast<double>(g.texel_count));
    out.spacing = static_cast<float>(std::max(g.spacing, 1.0));
    return out;
}

}  // namespace tarnic_engine::labels
