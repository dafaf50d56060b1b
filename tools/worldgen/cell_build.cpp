/*
 * Builds one WorldCell from the World's grids and features. build_cell fills the surface planes
 * and the apron around the cell, then writes lake, line and place names through one NameList, in
 * that order. Each plane holds PLANE_SAMPLES entries indexed by triangle. The name, line, use,
 * magnitude and way planes stay empty until something is written to them, and are then
 * zero-filled. Sampled carries each triangle's lake id from sample_surface to add_lakes;
 * RouteBuilder keeps a triangle's first way in way_plane and every further way in stack and joins.
 */
#include "tools/worldgen/cell_build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "tools/worldgen/cell_frame.hpp"
#include "tools/worldgen/classes.hpp"
#include "tools/worldgen/land_class.hpp"

namespace worldgen {
namespace {

using tarnic_tiles::PLANE_SAMPLES;

// Clamps to [lo, 255] and rounds; NaN fails the first test and gets lo. With lo 1: 0.4 gives 1,
// 254.6 gives 255, and 300 gives 255.
std::uint8_t to_byte(double v, double lo) {
    if (!(v >= lo)) return static_cast<std::uint8_t>(lo);
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(std::lround(v));
}

// Name entries of one cell, each (kind, text, ref) once.
class NameList {
  public:
    // Holds a reference to the cell's names vector, so that vector must outlive this list;
    // build_cell keeps both in the same scope.
    explicit NameList(std::vector<NameEntry>& names) : names_(names) {}

    // The entry's number (from 1), or 0 when the cell holds as many names as a plane can number.
    std::uint16_t add(std::uint8_t kind, const std::string& text, const std::string& ref,
                      std::uint32_t rank) {
        // The kind is part of the key, so the same text as a lake and as a road makes two entries;
        // a repeated entry only has its rank raised to the larger one.
        auto key = std::tuple(kind, text, ref);
        if (auto it = index_.find(key); it != index_.end()) {
            auto& e = names_[it->second - 1u];
            e.rank = std::max(e.rank, rank);
            return it->second;
        }
        // Numbers are 16-bit and 0 means none, so at most 65535 entries fit; returning 0 makes
        // every caller skip the triangle.
        if (names_.size() >= 65535) return 0;
        names_.push_back({text, ref, rank, kind});
        // The number is the size after the push, so the first entry is 1 and entry n sits at index
        // n - 1.
        auto n = static_cast<std::uint16_t>(names_.size());
        index_.emplace(std::move(key), n);
        return n;
    }

  private:
    std::vector<NameEntry>& names_;
    std::map<std::tuple<std::uint8_t, std::string, std::string>, std::uint16_t> index_;
};

struct Sampled {
    std::vector<std::uint16_t> lake;  // water body id at each triangle
};

void sample_surface(const World& w, WorldCell& c, Sampled& s) {
    c.elev.resize(PLANE_SAMPLES);
    c.geoid_cm.resize(PLANE_SAMPLES);
    for (auto& band : c.rgb)
        band.resize(PLANE_SAMPLES);
    c.water.resize(PLANE_SAMPLES);
    c.land.cls.resize(PLANE_SAMPLES);
    c.land.cov.resize(PLANE_SAMPLES);
    s.lake.assign(PLANE_SAMPLES, 0);
    // Without a water grid, water stays 0 at every triangle and no lake ids are recorded.
    bool has_water_grid = !w.water.data.empty();
    for (std::uint32_t i = 0; i < PLANE_SAMPLES; ++i) {
        auto at = c.key.texel_lat_lon(i);
        double e = bilinear(w.relief, at.lat, at.lon);
        c.elev[i] = std::isfinite(e) ? static_cast<float>(e) : NAN;
        // Whole decimetres: finer than the model's own accuracy, and the plane packs far smaller.
        double g = bilinear(w.geoid, at.lat, at.lon) * 10.0;
        c.geoid_cm[i] =
            std::isfinite(g)
                ? static_cast<std::int16_t>(std::clamp(std::lround(g), -3276l, 3276l) * 10)
                : 0;
        std::array<double, 3> rgb{};
        for (std::size_t ch = 0; ch < 3; ++ch) {
            rgb[ch] = bilinear(w.imagery.rgb[ch], at.lat, at.lon);
            c.rgb[ch][i] = to_byte(rgb[ch], 1);
        }
        double water = 0;
        if (has_water_grid) {
            // Ids are mapped to 255 or 0 before interpolation, so the result is the share of water
            // among the neighbours on a 0 to 255 scale; only where it is above 0 is the nearest id
            // recorded.
            water = bilinear(w.water, at.lat, at.lon,
                             [](std::uint16_t id) { return id != 0 ? 255.0 : 0.0; });
            if (water > 0) s.lake[i] = nearest(w.water, at.lat, at.lon);
        }
        c.water[i] = to_byte(water, 0);
        // A non-finite elevation is classified as 0.
        GroundSample gs{rgb[0], rgb[1], rgb[2], std::isfinite(e) ? e : 0.0, at.lat, water};
        LandClass lc = land_class(gs);
        c.land.cls[i] = u8(lc);
        // A water class takes the water coverage and any other class takes its complement: a water
        // byte of 64 with a land class gives 191.
        c.land.cov[i] =
            lc == LandClass::water ? c.water[i] : static_cast<std::uint8_t>(255 - c.water[i]);
    }
}

void sample_apron(const World& w, WorldCell& c) {
    c.apron.resize(2048);
    // s = 2^-level is the cell's extent in u and v, and (iu, iv) is its corner.
    double s = std::ldexp(1.0, -static_cast<int>(c.key.level));
    double iu = c.key.iu() * s;
    double iv = c.key.iv() * s;
    for (std::size_t side = 0; side < 4; ++side)
        for (std::size_t t = 0; t < 2; ++t)
            for (std::size_t k = 0; k < 256; ++k) {
                double along = static_cast<double>(k);
                // Texels run from 0 to 255 along each edge, so -1 and 256 lie one texel outside
                // the cell. Sides 0 and 1 run along y at x = -1 and x = 256; sides 2 and 3 run
                // along x at y = -1 and y = 256.
                double across = side == 0 || side == 2 ? -1.0 : 256.0;
                double x = side < 2 ? across : along;
                double y = side < 2 ? along : across;
                // Each texel has two samples, at 1/3 and 2/3 of the way across. For side 1, t 0, k
                // 10, u is (256 + 1/3) / 256 * s + iu, and the value is stored at 512 + 0 + 10 =
                // 522.
                double off = t == 0 ? 1.0 / 3.0 : 2.0 / 3.0;
                double u = ((x + off) / 256.0) * s + iu;
                double v = ((y + off) / 256.0) * s + iv;
                auto at = tarnic_coord::uv_to_lat_lon(c.key.diamond(), u, v);
                double e = bilinear(w.relief, at.lat, at.lon);
                c.apron[side * 512 + t * 256 + k] = std::isfinite(e) ? static_cast<float>(e) : NAN;
            }
}

// Water ids 0 and 1 are not lakes; id n is lakes[n - 2]. The tables are sized lakes + 2 so they
// can be indexed by id. Only triangles at least half water (128 or more) take a name, and each
// lake is looked up once per cell.
void add_lakes(const World& w, WorldCell& c, const Sampled& s, NameList& names) {
    const auto& lakes = w.features.lakes;
    std::vector<std::uint16_t> number(lakes.size() + 2, 0);
    std::vector<bool> seen(lakes.size() + 2, false);
    for (std::uint32_t i = 0; i < PLANE_SAMPLES; ++i) {
        std::uint16_t id = s.lake[i];
        if (id < 2 || id - 2u >= lakes.size() || c.water[i] < 128) continue;
        if (!seen[id]) {
            seen[id] = true;
            const auto& lake = lakes[id - 2u];
            if (!lake.name.empty())
                number[id] = names.add(u8(NameKind::water), lake.name, "", lake.rank);
        }
        // Unnamed lakes and those past the name limit keep 0 and are skipped.
        if (number[id] == 0) continue;
        if (c.name_area.empty()) c.name_area.assign(PLANE_SAMPLES, 0);
        c.name_area[i] = number[id];
    }
}

struct RouteBuilder {
    WorldCell& c;
    std::vector<std::vector<std::uint16_t>> extra;  // further ways per triangle, by index
    // For each triangle, the ways after its first, in the order they were met and without repeats.
    std::map<std::uint32_t, std::vector<std::uint16_t>> more;

    // The first way lands in way_plane; the same way again changes nothing, and any other way goes
    // to the triangle's list.
    void mark(std::uint32_t i, std::uint16_t way) {
        if (c.way_plane.empty()) c.way_plane.assign(PLANE_SAMPLES, 0);
        auto& first = c.way_plane[i];
        if (first == 0 || first == way) {
            first = way;
            return;
        }
        auto& list = more[i];
        if (std::find(list.begin(), list.end(), way) == list.end()) list.push_back(way);
    }

    // Each extra (triangle, way) pair goes to stack and each such triangle goes to joins once, in
    // ascending triangle order as the map keeps it.
    void finish() {
        for (auto& [tri, ways] : more) {
            for (auto w : ways)
                c.stack.emplace_back(tri, w);
            c.joins.push_back(tri);
        }
    }
};

void draw_lines(const World& w, WorldCell& c, NameList& names, const BuildOptions& opt) {
    CellFrame frame(c.key);
    std::uint8_t level = c.key.level;
    // Ways are recorded only at the route level; other levels draw lines and names alone.
    bool routes = level == opt.route_level;
    RouteBuilder router{c, {}, {}};
    for (const auto& line : w.features.lines) {
        // Skips lines meant for finer levels and lines whose centre and radius do not reach the
        // frame.
        if (line.min_level > level || !frame.touches(line.centre, line.radius)) continue;
        std::uint16_t name = 0;
        bool named_once = false;
        std::uint16_t way = 0;
        bool way_added = false;
        for (const auto& part : line.parts) {
            // Reset for each part, so separate parts of one line are never joined by a segment.
            std::optional<TexelPoint> prev;
            for (std::size_t k = 0; k < part.size(); ++k) {
                auto cur = frame.texel(part[k]);
                // A segment is drawn only when both ends map to texels of this frame.
                if (prev && cur) {
                    // A later line overwrites an earlier one's class, use and name in a triangle.
                    // The magnitude plane is created for waterways only; other lines set it back
                    // to 0 if it exists.
                    auto mark = [&](std::uint32_t i) {
                        if (c.line.cls.empty()) {
                            c.line.cls.assign(PLANE_SAMPLES, 0);
                            c.line.cov.assign(PLANE_SAMPLES, 0);
                        }
                        c.line.cls[i] = line.line_class;
                        c.line.cov[i] = 255;
                        if (line.line_class == u8(LineClass::waterway)) {
                            if (c.line.mag.empty()) c.line.mag.assign(PLANE_SAMPLES, 0);
                            c.line.mag[i] = line.mag;
                        } else if (!c.line.mag.empty()) {
                            c.line.mag[i] = 0;
                        }
                        if (line.use != 0 && c.line.use.empty())
                            c.line.use.assign(PLANE_SAMPLES, 0);
                        if (!c.line.use.empty()) c.line.use[i] = line.use;
                        if (!line.name.empty() || !line.ref.empty()) {
                            // The name is added once per line per cell, at the first triangle the
                            // line marks, so a line that marks none adds no name.
                            if (!named_once) {
                                named_once = true;
                                name = names.add(line.name_kind, line.name, line.ref, line.rank);
                            }
                            if (name != 0) {
                                if (c.name_line.empty()) c.name_line.assign(PLANE_SAMPLES, 0);
                                c.name_line[i] = name;
                            }
                        }
                    };
                    draw_segment(*prev, *cur, false, mark);
                    if (routes && line.way_id != 0) {
                        auto mark_way = [&](std::uint32_t i) {
                            if (!way_added) {
                                way_added = true;
                                // Way numbers are 16-bit from 1, so past 65535 ways the number
                                // stays 0 and this line marks no triangles.
                                if (c.ways.size() < 65535) {
                                    c.ways.push_back({line.way_id, line.line_class, line.use, 0,
                                                      line.name.empty() ? line.ref : line.name});
                                    way = static_cast<std::uint16_t>(c.ways.size());
                                }
                            }
                            if (way != 0) router.mark(i, way);
                        };
                        draw_segment(*prev, *cur, true, mark_way);
                    }
                }
                prev = cur;
            }
        }
    }
    // Runs after every line, so a triangle's extra ways are complete before they are copied out.
    router.finish();
}

void add_places(const World& w, WorldCell& c, NameList& names) {
    for (const auto& p : w.features.places) {
        if (p.min_level > c.key.level) continue;
        auto coord = tarnic_coord::Coord::from_lat_lon(p.at.lat, p.at.lon);
        // A place is written only if its coordinate falls in this very cell at this level.
        if (tarnic_tiles::CellKey::containing(coord, c.key.level) != c.key) continue;
        auto n = names.add(p.kind, p.name, "", p.population);
        if (n == 0) continue;
        if (c.name_line.empty()) c.name_line.assign(PLANE_SAMPLES, 0);
        // Overwrites any line's name at that triangle, which is why build_cell calls this after
        // draw_lines.
        c.name_line[c.key.triangle_of(coord)] = n;
    }
}

}  // namespace

WorldCell build_cell(const World& world, tarnic_tiles::CellKey key, const BuildOptions& options) {
    WorldCell c;
    c.key = key;
    Sampled s;
    sample_surface(world, c, s);
    sample_apron(world, c);
    NameList names(c.names);
    add_lakes(world, c, s, names);
    draw_lines(world, c, names, options);
    // Places last: a place keeps its triangle of the shared plane over a line through it.
    add_places(world, c, names);
    // Whenever the cell has names, both name planes exist, even if one of them holds only zeros.
    if (!c.names.empty()) {
        if (c.name_line.empty()) c.name_line.assign(PLANE_SAMPLES, 0);
        if (c.name_area.empty()) c.name_area.assign(PLANE_SAMPLES, 0);
    }
    return c;
}

}  // namespace worldgen
