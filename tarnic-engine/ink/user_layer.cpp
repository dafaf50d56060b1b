/*
 * Paints pen strokes into the ink grids of one level and answers ink and selection queries for the
 * renderer. A stroke is cut into round dabs half a pixel apart. Projector turns each half-pixel
 * sample of a dab into a grid position on the globe, and Painter writes it into the cell holding
 * that position, keeping the larger coverage. Touched cells then pass new ink down into finer
 * cells that already exist, and after_change marks them. While an undo record exists, remember
 * saves each cell before its first change, chain rebuilding waits, and rollback_undo can restore
 * everything.
 */
#include "tarnic-engine/ink/user_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/numeric.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/colour.hpp"
#include "tarnic-engine/detail/depth.hpp"
#include "tarnic-engine/raster/grid.hpp"

namespace tarnic_engine::ink {
namespace {

using platform::numeric::DEG;

using colour::linear;

// Byte 3 of a triangle's four is its opacity; 0 means no ink there.
std::uint8_t opacity_at(const InkGrid& g, std::uint32_t i) {
    return g[4 * std::size_t{i} + 3];
}

// The screen-to-globe projection of one view, set up once per stroke.
struct Projector {
    // Held by reference, so the camera must outlive the projector; stroke and grid_at use it only
    // within one call.
    const Camera& camera;
    // radius is the globe's on-screen radius in pixels; cx and cy are the view's centre.
    double radius, cx, cy;

    Projector(const Camera& c, std::uint64_t w, std::uint64_t h)
        : camera(c),
          radius(c.scale()),
          cx(static_cast<double>(w) / 2),
          cy(static_cast<double>(h) / 2) {}

    // Points exactly on the rim count as on the globe.
    bool on_globe(double x, double y) const {
        const double dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= radius * radius;
    }

    // Inverts an orthographic view. The pixel is normalised to the unit disc, with q growing
    // upwards, and lifted onto the sphere with z = sqrt(1 - p² - q²). It is then rotated into
    // world space by the camera's axes; the centre pixel, p = q = 0, maps to camera.forward.
    std::optional<GridPos> at(double x, double y) const {
        if (!on_globe(x, y)) return std::nullopt;
        double p = (x - cx) / radius, q = -(y - cy) / radius;
        const double r2 = p * p + q * q;
        // A rim point passes on_globe with r2 = 1, or a hair more from rounding. Pulling it just
        // inside keeps z real.
        if (r2 >= 1) {
            const double k = 0.999999999 / std::sqrt(r2);
            p *= k;
            q *= k;
        }
        const double z = std::sqrt(std::max(1 - p * p - q * q, 0.0));
        Vec3 world;
        for (std::size_t i = 0; i < 3; ++i)
            world[i] = camera.right[i] * p + camera.up[i] * q + camera.forward[i] * z;
        // world[2] is the sine of the latitude; the clamp stops rounding past ±1 from making asin
        // return NaN.
        const double lat = std::asin(std::clamp(world[2], -1.0, 1.0)) / DEG;
        const double lon = std::atan2(world[1], world[0]) / DEG;
        const auto c = tarnic_coord::Coord::from_lat_lon(lat, lon);
        // Coord indices are shifted by 16 into grid units, as GridPos expects.
        return GridPos{std::uint64_t{c.u()} << 16, c.diamond(), std::uint64_t{c.v()} << 16};
    }
};

// Dabs paint the cells of one level; consecutive samples mostly fall in the same cell, so the
// last cell's grid is kept at hand (map nodes never move).
struct Painter {
    UserLayer& layer;
    std::uint8_t level;
    float opacity;
    float cr, cg, cb;
    KeySet& touched;
    std::optional<CellKey> last;
    InkGrid* grid = nullptr;

    void paint(const GridPos& pos, float a) {
        const Texel t = texel_at(pos, level);
        // A new cell is remembered for undo before ink_grid can create or resample it. It is also
        // added to touched for the push-down and bookkeeping after the stroke.
        if (!last || !(*last == t.key)) {
            layer.remember(t.key);
            grid = &layer.ink_grid(t.key, level);
            touched.insert(t.key);
            last = t.key;
        }
        std::uint8_t* px = &(*grid)[4 * std::size_t{t.index}];
        const float z = static_cast<float>(px[3]) / 255.0f;
        // Coverage only grows. A sample no stronger than what is there, or a NaN, changes nothing,
        // so overlapping dabs of one stroke do not build up, and repeating a dab is a no-op.
        if (!(a > z)) return;
        float out[4] = {a, a * cr, a * cg, a * cb};
        // Ink of another colour is composited under the new ink: with z = 0.5 and a = 0.8 the
        // opacity becomes 0.8 + 0.2 · 0.5 = 0.9. When the stored colour is within 0.02 in sum of z
        // times the pen colour, it counts as the same ink and is simply replaced, giving 0.8.
        if (z > 0) {
            const float o[3] = {linear(px[0]), linear(px[1]), linear(px[2])};
            const float diff =
                std::abs(o[0] - z * cr) + std::abs(o[1] - z * cg) + std::abs(o[2] - z * cb);
            if (diff >= 0.02f) {
                out[0] += (1 - a) * z;
                for (std::size_t c = 0; c < 3; ++c)
                    out[c + 1] += (1 - a) * o[c];
            }
        }
        // Colours go back to square-root bytes and the opacity to a rounded linear byte.
        px[0] = encode_linear(out[1]);
        px[1] = encode_linear(out[2]);
        px[2] = encode_linear(out[3]);
        px[3] = encode_opacity(out[0]);
    }
};

// Paints one round dab on half-pixel samples, with sample i at i/2 + 0.25, over the box bounding
// the circle. The radius is at least half a pixel, so even a zero width reaches a sample.
void dab(const Projector& proj, Painter& painter, const StrokePoint& pt) {
    const double r = std::max(pt.width / 2, 0.5);
    const double fx0 = std::floor(2 * (pt.x - r)), fx1 = std::ceil(2 * (pt.x + r));
    const double fy0 = std::floor(2 * (pt.y - r)), fy1 = std::ceil(2 * (pt.y + r));
    // NaN coordinates fail these comparisons, and boxes over a million samples across are dropped,
    // which keeps the casts and loops bounded.
    if (!(fx0 <= fx1 && fy0 <= fy1) || fx1 - fx0 > 1e6 || fy1 - fy0 > 1e6) return;
    const auto x0 = static_cast<std::int64_t>(fx0), x1 = static_cast<std::int64_t>(fx1);
    const auto y0 = static_cast<std::int64_t>(fy0), y1 = static_cast<std::int64_t>(fy1);
    const auto sample = [](std::int64_t i) { return 0.5 * static_cast<double>(i) + 0.25; };

    const auto k00 = proj.at(sample(x0), sample(y0)), k10 = proj.at(sample(x1), sample(y0));
    const auto k01 = proj.at(sample(x0), sample(y1)), k11 = proj.at(sample(x1), sample(y1));
    // When all four corner samples lie on the globe in one diamond, u and v are interpolated
    // bilinearly between them instead of projecting every sample. Otherwise each sample is
    // projected, and those off the globe are skipped.
    const bool fast = k00 && k10 && k01 && k11 && k00->diamond == k10->diamond &&
                      k00->diamond == k01->diamond && k00->diamond == k11->diamond;
    const auto d = [](std::uint64_t a) { return static_cast<double>(a); };
    // The span is kept at least 1 so the interpolation fractions never divide by zero.
    const double sx = static_cast<double>(std::max<std::int64_t>(x1 - x0, 1));
    const double sy = static_cast<double>(std::max<std::int64_t>(y1 - y0, 1));

    for (std::int64_t j = y0; j <= y1; ++j) {
        for (std::int64_t i = x0; i <= x1; ++i) {
            const double px = sample(i), py = sample(j);
            const double dist = std::hypot(px - pt.x, py - pt.y);
            if (dist > r) continue;
            // Coverage falls linearly over the last pixel of the radius. With r = 3, a sample 2.5
            // pixels out gets half the opacity, and one within 2 pixels gets all of it.
            const float a = static_cast<float>(std::clamp(r - dist, 0.0, 1.0)) * painter.opacity;
            if (!(a > 0)) continue;
            std::optional<GridPos> pos;
            if (fast) {
                const double f = static_cast<double>(i - x0) / sx;
                const double g = static_cast<double>(j - y0) / sy;
                const auto lerp = [&](double a00, double a10, double a01, double a11) {
                    const double top = a00 + f * (a10 - a00), bottom = a01 + f * (a11 - a01);
                    return static_cast<std::uint64_t>(std::round(top + g * (bottom - top)));
                };
                pos = GridPos{lerp(d(k00->u), d(k10->u), d(k01->u), d(k11->u)), k00->diamond,
                              lerp(d(k00->v), d(k10->v), d(k01->v), d(k11->v))};
            } else {
                pos = proj.at(px, py);
                if (!pos) continue;
            }
            painter.paint(*pos, a);
        }
    }
}

}  // namespace

// Ink counts only where some opacity byte, at offsets 3, 7, 11 and on, is non-zero; an
// all-transparent grid is no ink.
bool UserCell::has_ink() const {
    if (!ink) return false;
    for (std::size_t i = 3; i < ink->size(); i += 4)
        if ((*ink)[i] != 0) return true;
    return false;
}

bool UserCell::has_selection() const {
    return sel && !sel->is_empty();
}

bool UserCell::empty() const {
    return !has_ink() && !has_selection();
}

// Stores the square root scaled by 256 and capped: 0.25 gives 128, and 1 gives 256, clipped to
// 255.
std::uint8_t encode_linear(float c) {
    const float v = std::sqrt(std::clamp(c, 0.0f, 1.0f)) * 256.0f;
    return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

// Rounds to the nearest byte: 0.5 gives 128.
std::uint8_t encode_opacity(float a) {
    return static_cast<std::uint8_t>(std::clamp(a, 0.0f, 1.0f) * 255.0f + 0.5f);
}

std::optional<GridPos> grid_at(const Camera& camera, std::uint64_t w, std::uint64_t h, double x,
                               double y) {
    return Projector(camera, w, h).at(x, y);
}

std::uint32_t ink_word(const InkGrid& g, std::uint32_t i) {
    const std::uint8_t* p = &g[4 * std::size_t{i}];
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Each finer level keeps two more bits of the coordinate in the cell id, so a cell's id shifted
// right by 2 is its parent's id; ink_grid and push_down rely on this. Level 30 keeps the whole
// coordinate.
Texel texel_at(const GridPos& p, std::uint8_t level) {
    const std::uint64_t coord = raster::coord_of(p.diamond, p.u, p.v);
    return {{coord >> (60 - 2 * level), level}, raster::texel_index(p.u, p.v, level)};
}

// Decodes the Coord into grid units the same way Projector::at does, then reuses texel_at.
Texel texel_of(std::uint64_t coord, std::uint8_t level) {
    const tarnic_coord::Coord c{coord};
    return texel_at({std::uint64_t{c.u()} << 16, c.diamond(), std::uint64_t{c.v()} << 16}, level);
}

// One level coarser than the detail depth for this zoom, and 0 when that depth is 0. The tests
// show a zoom of 1000 texels giving level 9.
std::uint8_t stroke_level(double zoom, std::uint8_t depth) {
    const std::uint8_t d =
        tarnic_engine::detail::depth_for(zoom * tarnic_engine::detail::TEXELS_PER_ZOOM, depth);
    return d > 0 ? static_cast<std::uint8_t>(d - 1) : 0;
}

// Only bit 7 of each byte decides. An even triangle is compared with its partner i | 1, with the
// odd triangle at y - 1 and with the odd one at x - 1. An odd triangle is compared with its
// partner, with the even one at y + 1 and with the even one at x + 1. Neighbours outside the cell
// are skipped, so the cell border never counts as an edge.
bool sel_edge(const CovCell& grid, std::uint32_t i) {
    const auto& g = grid.bytes;
    const bool on = (g[i] & 0x80) != 0;
    const auto differs = [&](std::uint32_t j) { return ((g[j] & 0x80) != 0) != on; };
    const std::uint32_t x = i >> 1 & 255, y = i >> 9;
    if ((i & 1) == 0) {
        return differs(i | 1) || (y > 0 && differs(i - 512 + 1)) || (x > 0 && differs(i - 1));
    }
    return differs(i - 1) || (y < 255 && differs(i + 512 - 1)) || (x < 255 && differs(i + 1));
}

// ---- Strokes ----

InkGrid& UserLayer::ink_grid(const CellKey& key, std::uint8_t level) {
    // Indexing inserts the cell if it is missing, so its ink grid is filled in place below.
    UserCell& cell = cells[key];
    if (cell.ink) return *cell.ink;
    // Searches from the nearest coarser level up to 0. The first ancestor with ink is resampled,
    // so painting continues the ink already visible there.
    for (int l = level - 1; l >= 0; --l) {
        const CellKey a{key.id >> (2 * (level - l)), static_cast<std::uint8_t>(l)};
        const auto it = cells.find(a);
        if (it != cells.end() && it->second.ink) {
            cell.ink = resample_ink(a, map_to_ancestor(key, a));
            return *cell.ink;
        }
    }
    // With no inked ancestor the grid starts fully transparent.
    cell.ink = InkGrid(INK_BYTES);
    return *cell.ink;
}

void UserLayer::stroke(const Camera& camera, std::uint64_t w, std::uint64_t h, std::uint8_t level,
                       std::span<const StrokePoint> points, float opacity, std::uint32_t colour) {
    // An empty point list paints nothing and records no change.
    if (points.empty()) return;
    KeySet touched;
    Painter painter{*this,
                    level,
                    opacity,
                    linear(static_cast<std::uint8_t>(colour)),
                    linear(static_cast<std::uint8_t>(colour >> 8)),
                    linear(static_cast<std::uint8_t>(colour >> 16)),
                    touched,
                    {},
                    nullptr};
    const Projector proj(camera, w, h);
    if (points.size() == 1) {
        dab(proj, painter, points[0]);
    } else {
        for (std::size_t k = 1; k < points.size(); ++k) {
            const StrokePoint& a = points[k - 1];
            const StrokePoint& b = points[k];
            // Dabs are spaced at most half a pixel apart: a 40-pixel segment gets n = 80 steps and
            // 81 dabs. Each segment's last dab repeats the next one's first, which the coverage
            // rule makes harmless.
            const double len = std::ceil(2 * std::hypot(b.x - a.x, b.y - a.y));
            // A segment longer than the globe is many times around is no pointer movement.
            const auto n = static_cast<std::uint64_t>(std::clamp(len, 1.0, 1e6));
            for (std::uint64_t i = 0; i <= n; ++i) {
                const double f = static_cast<double>(i) / static_cast<double>(n);
                dab(proj, painter,
                    {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y),
                     a.width + f * (b.width - a.width)});
            }
        }
    }
    // Existing finer cells receive the new ink first. Then the touched cells of level become
    // sources and are marked stale and unsaved.
    push_down(touched);
    after_change(level, touched);
}

void UserLayer::push_down(const KeySet& touched) {
    // Each touched cell with ink scans all cells for descendants, so the cost grows with touched
    // cells times all cells.
    for (const CellKey& k : touched) {
        const auto kit = cells.find(k);
        if (kit == cells.end() || !kit->second.ink) continue;
        std::vector<CellKey> finer;
        for (const auto& [d, cell] : cells)
            if (d.level > k.level && d.id >> (2 * (d.level - k.level)) == k.id) finer.push_back(d);
        if (finer.empty()) continue;
        const InkGrid src = *kit->second.ink;
        for (const CellKey& d : finer) {
            const TriangleMap map = map_to_ancestor(d, k);
            // Remembered before the descendant gets a grid, so undo can restore it.
            remember(d);
            UserCell& cell = cells[d];
            if (!cell.ink) cell.ink = InkGrid(INK_BYTES);
            InkGrid& g = *cell.ink;
            bool copied = false;
            for (std::uint32_t i = 0; i < PLANE_SAMPLES; ++i) {
                // A finer triangle takes the coarse ink only where it has none of its own and the
                // coarse triangle has some, so finer ink already drawn is never overwritten.
                if (opacity_at(g, i) != 0 || opacity_at(src, map[i]) == 0) continue;
                std::memcpy(&g[4 * std::size_t{i}], &src[4 * std::size_t{map[i]}], 4);
                copied = true;
            }
            // Changed descendants are marked for saving and for rebuilding their ancestors, but
            // they do not become sources.
            if (copied) {
                unsaved.insert(d);
                stale.insert(d);
            }
        }
    }
}

void UserLayer::remember(const CellKey& key) {
    // Records only during a stroke, and only a cell's first state in that stroke, so the record
    // holds what existed before the stroke began.
    if (!undo || undo->contains(key)) return;
    const auto it = cells.find(key);
    Remembered r{it == cells.end() ? std::nullopt : std::optional<UserCell>(it->second),
                 sources.contains(key)};
    undo->emplace(key, std::move(r));
}

void UserLayer::rollback_undo() {
    if (!undo) return;
    auto record = std::move(*undo);
    undo.reset();
    for (auto& [key, was] : record) {
        if (was.cell) {
            cells[key] = std::move(*was.cell);
        } else {
            cells.erase(key);
        }
        if (was.source) {
            sources.insert(key);
        } else {
            sources.erase(key);
        }
    }
    // The stroke's deferred chain rebuild and stale marks are dropped along with its changes.
    chains_pending = false;
    stale.clear();
}

// Only cells of level become sources, so NO_LEVEL makes none; every changed cell becomes stale and
// unsaved.
void UserLayer::after_change(std::uint8_t level, const KeySet& changed) {
    for (const CellKey& k : changed) {
        if (k.level == level) sources.insert(k);
        stale.insert(k);
    }
    // During a stroke the ancestor chains are only flagged for later; otherwise they are rebuilt
    // right away.
    if (undo) {
        chains_pending = true;
    } else {
        rebuild_chains();
    }
    unsaved.insert(changed.begin(), changed.end());
}

void UserLayer::clear_ink() {
    KeySet changed;
    // Drops every ink grid but keeps the selection grids; cells left with neither stay in the map.
    for (auto& [key, cell] : cells) {
        if (!cell.ink) continue;
        cell.ink.reset();
        changed.insert(key);
    }
    after_change(NO_LEVEL, changed);
}

// ---- Queries ----

std::optional<std::uint32_t> UserLayer::ink_at(std::uint64_t coord, std::uint8_t level) const {
    // Walks from level towards 0 and lets the first cell with an ink grid decide. A transparent
    // triangle there ends the search with no ink rather than looking coarser.
    if (cells.empty()) return std::nullopt;
    for (int l = level; l >= 0; --l) {
        const Texel t = texel_of(coord, static_cast<std::uint8_t>(l));
        const auto it = cells.find(t.key);
        if (it == cells.end() || !it->second.ink) continue;
        const std::uint32_t w = ink_word(*it->second.ink, t.index);
        if (w >> 24 == 0) return std::nullopt;
        return w;
    }
    return std::nullopt;
}

raster::SelEdge UserLayer::sel_edge_at(std::uint64_t coord, std::uint8_t level) const {
    // Uses the first selection grid found from level down to 0, giving the raw byte as coverage
    // and whether the triangle borders the other state. A default SelEdge means no grid was found.
    if (cells.empty()) return {};
    for (int l = level; l >= 0; --l) {
        const Texel t = texel_of(coord, static_cast<std::uint8_t>(l));
        const auto it = cells.find(t.key);
        if (it == cells.end() || !it->second.sel) continue;
        return {it->second.sel->bytes[t.index], sel_edge(*it->second.sel, t.index)};
    }
    return {};
}

}  // namespace tarnic_engine::ink
