// The area selection: lasso fill, the selection grids of cells and the queries on them.
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/core/pool.hpp"
#include "tarnic-engine/ink/detail/lasso.hpp"
#include "tarnic-engine/ink/user_layer.hpp"

namespace tarnic_engine::ink {

namespace detail {

// For the scan line at height sy, each edge whose ends lie on opposite sides of it (one at or
// below sy, the other above) adds the x where it crosses; the last point joins the first. Sorted
// ascending, consecutive pairs bound the inside spans: a square from 0 to 10 gives [0, 10] at sy =
// 5.
void crossings(std::span<const Point> points, double sy, std::vector<double>& out) {
    out.clear();
    const std::size_t n = points.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Point& a = points[k];
        const Point& b = points[(k + 1) % n];
        if ((a[1] <= sy) == (b[1] <= sy)) continue;
        out.push_back(a[0] + (sy - a[1]) / (b[1] - a[1]) * (b[0] - a[0]));
    }
    if (out.size() <= 20) {
        // Insertion sort: a NaN crossing cannot upset it.
        for (std::size_t i = 1; i < out.size(); ++i)
            for (std::size_t j = i; j > 0 && out[j] < out[j - 1]; --j)
                std::swap(out[j], out[j - 1]);
    } else {
        std::stable_sort(out.begin(), out.end());
    }
}

// The screen rows the lasso's heights reach, clipped to 0 .. h - 1; points with a NaN height are
// skipped. Heights 2.3 to 7.6 with h = 5 give rows 2 to 4.
std::optional<Rows> rows_of(std::span<const Point> points, std::uint64_t h) {
    if (h == 0) return std::nullopt;
    double lo = INFINITY, hi = -INFINITY;
    for (const Point& p : points) {
        if (std::isnan(p[1])) continue;
        lo = std::min(lo, p[1]);
        hi = std::max(hi, p[1]);
    }
    const double first = std::max(std::floor(lo), 0.0);
    const double last = std::min(std::ceil(hi), static_cast<double>(h - 1));
    // The negated test also rejects NaN bounds, and the case where no point had a height, leaving
    // lo at infinity.
    if (!(first <= last)) return std::nullopt;
    return Rows{static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

std::uint64_t clamp_round(double v, std::uint64_t lo, std::uint64_t hi) {
    const double r = std::round(v);
    if (!(r > static_cast<double>(lo))) return lo;
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<std::uint64_t>(r);
}

}  // namespace detail

namespace {

using Hits = std::unordered_map<CellKey, std::vector<std::uint8_t>>;

// Half-rows projected at once: enough samples to spread over the pool, few enough to keep the
// positions of one band small.
constexpr std::uint64_t BAND_HALF_ROWS = 64;

// One sample's screen position, at 0.25 or 0.75 of a pixel on each axis, four to a pixel.
struct Sample {
    double x, y;
};

}  // namespace

// Fills the lasso by even-odd spans at four samples a pixel, projects the samples to texels of
// `level` and writes 255 to add or 0 to remove, then carries the new values into finer drawn cells
// under each touched cell.
void UserLayer::select(const Camera& camera, std::uint64_t w, std::uint64_t h, std::uint8_t level,
                       std::span<const ScreenPoint> points, bool add) {
    if (points.size() < 3) return;
    const auto rows = detail::rows_of(points, h);
    if (!rows || w == 0) return;
    const std::uint8_t value = add ? 255 : 0;
    const double radius = camera.scale();
    const double cx = static_cast<double>(w) / 2, cy = static_cast<double>(h) / 2;
    KeySet touched;
    Hits hits;
    std::vector<double> xs;
    std::vector<Sample> samples;
    std::vector<std::optional<Texel>> projected;
    std::optional<CellKey> last;
    CovCell* grid = nullptr;
    std::vector<std::uint8_t>* hit = nullptr;

    // j counts half-rows, two per row: rows 2 to 4 give j = 4 .. 9, at sy = 2.25, 2.75, ... 4.75.
    const std::uint64_t j_end = 2 * rows->last + 1;
    // Bands of 64 half-rows keep the sample list small while still giving the pool work to spread.
    for (std::uint64_t band = 2 * rows->first; band <= j_end; band += BAND_HALF_ROWS) {
        samples.clear();
        for (std::uint64_t j = band; j <= std::min(j_end, band + BAND_HALF_ROWS - 1); ++j) {
            const double sy = 0.5 * static_cast<double>(j) + 0.25;
            detail::crossings(points, sy, xs);
            for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
                // Crossings are doubled into half-column indices clamped to 0 .. 2w. Crossings 3.1
                // and 5.4 give c0 = 6 and c1 = 11, so samples at x = 3.25 .. 5.25.
                const std::uint64_t c0 = detail::clamp_round(2 * xs[k], 0, 2 * w);
                const std::uint64_t c1 = detail::clamp_round(2 * xs[k + 1], 0, 2 * w);
                for (std::uint64_t c = c0; c < c1; ++c) {
                    const double sx = 0.5 * static_cast<double>(c) + 0.25;
                    const double dx = sx - cx, dy = sy - cy;
                    // Samples farther than camera.scale() from the screen centre are skipped.
                    if (dx * dx + dy * dy > radius * radius) continue;
                    samples.push_back({sx, sy});
                }
            }
        }
        // Reset so a sample that grid_at rejects stays empty; each index is written by one range
        // only.
        projected.assign(samples.size(), std::nullopt);
        platform::Pool::global().parallel_for_ranges(
            0, samples.size(), 1024, [&](std::size_t lo, std::size_t hi) {
                for (std::size_t i = lo; i < hi; ++i)
                    if (const auto pos = grid_at(camera, w, h, samples[i].x, samples[i].y))
                        projected[i] = texel_at(*pos, level);
            });
        // Serial, in sample order: neighbouring samples mostly share a cell, so the cell lookups
        // run only when the key changes.
        for (const auto& texel : projected) {
            if (!texel) continue;
            const Texel& t = *texel;
            if (!last || !(*last == t.key)) {
                grid = &sel_cell(t.key, level);
                touched.insert(t.key);
                // Per touched cell, one flag per sample marks what this lasso wrote, so the finer
                // cells below take only those samples.
                auto [it, fresh] = hits.try_emplace(t.key);
                if (fresh) it->second.assign(PLANE_SAMPLES, 0);
                hit = &it->second;
                last = t.key;
            }
            grid->bytes[t.index] = value;
            (*hit)[t.index] = 1;
        }
    }

    // A finer drawn cell lies under k when its id shifted right by two bits per level equals k's
    // id: two levels down, d.id >> 4 == k.id. Its other samples keep their own values.
    for (const auto& [k, flags] : hits) {
        std::vector<CellKey> finer;
        for (const CellKey& d : sources)
            if (d.level > k.level && d.id >> (2 * (d.level - k.level)) == k.id) finer.push_back(d);
        if (finer.empty()) continue;
        const CovCell src = *cells.at(k).sel;
        for (const CellKey& d : finer) {
            const TriangleMap map = map_to_ancestor(d, k);
            auto& g = sel_cell(d, d.level).bytes;
            for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
                if (flags[map[i]] != 0) g[i] = src.bytes[map[i]];
            touched.insert(d);
        }
    }
    after_change(level, touched);
}

// Returns the cell's grid, or makes one by resampling the nearest ancestor with a selection, from
// level - 1 down to 0, or else an empty grid. Ancestor ids drop two bits per level. remember runs
// on every call.
CovCell& UserLayer::sel_cell(const CellKey& key, std::uint8_t level) {
    remember(key);
    UserCell& cell = cells[key];
    if (cell.sel) return *cell.sel;
    for (int l = level - 1; l >= 0; --l) {
        const CellKey a{key.id >> (2 * (level - l)), static_cast<std::uint8_t>(l)};
        const auto it = cells.find(a);
        if (it != cells.end() && it->second.sel) {
            cell.sel = resample_sel(a, map_to_ancestor(key, a));
            return *cell.sel;
        }
    }
    cell.sel = CovCell{};
    return *cell.sel;
}

// The finest cell at or above `level` holding a selection decides, by bit 0x80 of the sample. Off
// the grid, or with no cells, the answer is false.
bool UserLayer::selected_at(const Camera& camera, std::uint64_t w, std::uint64_t h,
                            std::uint8_t level, double x, double y) const {
    const auto pos = grid_at(camera, w, h, x, y);
    if (!pos || cells.empty()) return false;
    for (int l = level; l >= 0; --l) {
        const Texel t = texel_at(*pos, static_cast<std::uint8_t>(l));
        const auto it = cells.find(t.key);
        if (it != cells.end() && it->second.sel)
            return (it->second.sel->bytes[t.index] & 0x80) != 0;
    }
    return false;
}

bool UserLayer::has_selection() const {
    return std::ranges::any_of(cells, [](const auto& kv) { return kv.second.has_selection(); });
}

// Lists only drawn cells that hold a selection, in the order of sources.
std::vector<ShapeCell> UserLayer::drawn_selection() const {
    std::vector<ShapeCell> out;
    for (const CellKey& k : sources) {
        const auto it = cells.find(k);
        if (it != cells.end() && it->second.has_selection()) out.push_back({k, *it->second.sel});
    }
    return out;
}

// Drops every selection grid and reports them all under NO_LEVEL.
void UserLayer::clear_selection() {
    KeySet changed;
    for (auto& [key, cell] : cells) {
        if (!cell.sel) continue;
        cell.sel.reset();
        changed.insert(key);
    }
    after_change(NO_LEVEL, changed);
}

// Replaces the selection. Each shape cell also overwrites every sample of the finer drawn cells
// under it; cells of levels above MAX_LEVEL are skipped.
void UserLayer::load_selection(std::span<const ShapeCell> shape) {
    clear_selection();
    std::map<std::uint8_t, KeySet> changed;
    for (const ShapeCell& s : shape) {
        if (s.key.level > tarnic_tiles::MAX_LEVEL) continue;
        const CellKey& k = s.key;
        std::vector<CellKey> finer;
        for (const CellKey& d : sources)
            if (d.level > k.level && d.id >> (2 * (d.level - k.level)) == k.id) finer.push_back(d);
        for (const CellKey& d : finer) {
            const TriangleMap map = map_to_ancestor(d, k);
            CovCell g;
            for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
                g.bytes[i] = s.cov.at(map[i]);
            cells[d].sel = std::move(g);
            changed[d.level].insert(d);
        }
        cells[k].sel = s.cov.plane();
        changed[k.level].insert(k);
    }
    // std::map visits the levels in ascending order, one after_change per level.
    for (const auto& [level, keys] : changed)
        after_change(level, keys);
}

}  // namespace tarnic_engine::ink
