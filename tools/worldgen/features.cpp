/*
 * Reads the Natural Earth shapefiles into one Features value, adding the regional road and
 * populated-place sets in the CANADA_LCC projection when they are present. Each loader appends to
 * the shared Features in a fixed order: places, water bodies, borders and rivers, then roads and
 * regional places. Lines are stored as unit vectors and get a bounding cap from bound. Lakes get
 * ids that index f.lakes with an offset of two. A reader error stops loading and is returned as it
 * is, while unreadable numeric fields fall back to defaults.
 */
#include "tools/worldgen/features.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "tools/worldgen/classes.hpp"

namespace worldgen {
namespace {

using tarnic_coord::DEG_TO_RAD;

// from_chars reads the leading number and stops there, so "12 km" reads as 12. An empty field, a
// leading space or a non-finite value gives the fallback.
double number(const std::string& text, double fallback = 0) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || !std::isfinite(v)) return fallback;
    return v;
}

std::uint32_t to_u32(double v) {
    // NaN and non-positive values map to 0, and values at or above the 32-bit maximum saturate
    // there.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// Importance of a Natural Earth feature as a name rank: the lower the scale rank, the higher.
std::uint32_t rank_of_scalerank(double scalerank) {
    double r = std::clamp(scalerank, 0.0, 12.0);
    // Example: scale rank 0 gives 10^7, 4 gives 10^5 and 10 gives 100. Ranks outside 0..12 are
    // clamped first.
    return to_u32(std::pow(10.0, 7.0 - r / 2.0));
}

std::vector<std::vector<Vec3>> to_vectors(const std::vector<std::vector<LatLon>>& parts) {
    std::vector<std::vector<Vec3>> out;
    out.reserve(parts.size());
    for (const auto& part : parts) {
        std::vector<Vec3> v;
        v.reserve(part.size());
        for (auto p : part)
            v.push_back(unit_vector(p));
        out.push_back(std::move(v));
    }
    return out;
}

[[nodiscard]] std::expected<void, std::string> load_places(const std::string& dir, Features& f) {
    constexpr std::array<std::string_view, 5> fields{"name", "pop_max", "scalerank", "adm0cap",
                                                     "megacity"};
    auto recs = read_shapes(dir + "/ne_10m_populated_places_simple", fields);
    if (!recs) return std::unexpected(recs.error());
    for (auto& r : *recs) {
        // Unnamed places are dropped; a place takes the first point of its first part.
        if (r.attrs[0].empty()) continue;
        Place p;
        p.at = r.parts[0][0];
        p.name = std::move(r.attrs[0]);
        p.population = to_u32(number(r.attrs[1]));
        bool capital = number(r.attrs[3]) > 0;
        // The capital or megacity flag makes a place a city whatever its population.
        if (p.population >= 1000000 || capital || number(r.attrs[4]) > 0) {
            p.kind = u8(NameKind::city);
        } else if (p.population >= 100000) {
            p.kind = u8(NameKind::town);
        } else {
            p.kind = u8(NameKind::village);
        }
        // A missing scale rank defaults to 10, which level_of_scalerank turns into level 3.
        p.min_level = level_of_scalerank(number(r.attrs[2], 10));
        f.places.push_back(std::move(p));
    }
    return {};
}

// The sea file meets the antimeridian only up to rounding (at -179.99999999999989 and
// 180.0000000000002), which leaves the raster's samples on 180 W outside it; and its sea around
// the North Pole stops at a cut along 89.5 N from 180 W to 180 E, which left the pole and a disc
// around it dry. Seam longitudes are put on the seam, and such a cut close to a pole, at the
// ring's farthest latitude towards it, is moved to the pole: what lies beyond it is the same sea.
void mend_cuts(std::vector<LatLon>& ring) {
    constexpr double seam_slack = 1e-9;
    constexpr double near_pole = 89.0;
    for (auto& p : ring)
        if (std::fabs(std::fabs(p.lon) - 180.0) < seam_slack) p.lon = std::copysign(180.0, p.lon);
    auto [south, north] = std::minmax_element(ring.begin(), ring.end(),
                                              [](LatLon a, LatLon b) { return a.lat < b.lat; });
    // An empty ring has no extremes and is left as it is.
    if (south == ring.end()) return;
    const double lowest = south->lat;
    const double highest = north->lat;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        LatLon& a = ring[i];
        LatLon& b = ring[(i + 1) % ring.size()];
        // Only an edge along a whole parallel qualifies: equal latitudes, one end at 180 and the
        // other at the opposite sign. The modulo pairs the last point with the first.
        if (a.lat != b.lat || std::fabs(a.lon) != 180.0 || b.lon != -a.lon) continue;
        // highest and lowest are read before any change, so every such edge at the ring's extreme
        // latitude moves. A cut at 89.5 becomes 90, while one at 88 stays.
        if (a.lat == highest && a.lat >= near_pole) a.lat = b.lat = 90.0;
        if (a.lat == lowest && a.lat <= -near_pole) a.lat = b.lat = -90.0;
    }
}

[[nodiscard]] std::expected<void, std::string> load_water(const std::string& dir, Features& f) {
    constexpr std::array<std::string_view, 4> fields{"featurecla", "featurec_2", "name",
                                                     "scaleran_2"};
    auto recs = read_shapes(dir + "/ne_10m_ocean", fields);
    if (!recs) return std::unexpected(recs.error());
    for (auto& r : *recs) {
        WaterBody w;
        w.rings = std::move(r.parts);
        for (auto& ring : w.rings)
            mend_cuts(ring);
        // Oceans, and any polygon whose second class field is empty, share id 1; every other
        // polygon becomes a lake named from its record.
        if (r.attrs[0] == "Ocean" || r.attrs[1].empty()) {
            w.id = 1;
        } else {
            // w.id is 16-bit, so once the ids run out, further lakes are left out of the water
            // entirely.
            if (f.lakes.size() + 2 > 65535) continue;
            // The id is the lake's index plus 2: the first lake gets id 2 and is lakes[0].
            w.id = static_cast<std::uint16_t>(f.lakes.size() + 2);
            f.lakes.push_back({std::move(r.attrs[2]), rank_of_scalerank(number(r.attrs[3], 10))});
        }
        f.water.push_back(std::move(w));
    }
    return {};
}

[[nodiscard]] std::expected<void, std::string> load_rivers(const std::string& dir, Features& f) {
    constexpr std::array<std::string_view, 3> fields{"name", "scalerank", "featurecla"};
    auto recs = read_shapes(dir + "/ne_10m_rivers_lake_centerlines", fields);
    if (!recs) return std::unexpected(recs.error());
    std::vector<LineFeature> rivers;
    for (auto& r : *recs) {
        double sr = number(r.attrs[1], 10);
        LineFeature l;
        l.parts = to_vectors(r.parts);
        l.line_class = u8(LineClass::waterway);
        // Rank 0 to 1 is drawn at every zoom, rank 10 and finer only close up.
        l.mag = static_cast<std::uint8_t>(std::clamp(250.0 - 22.0 * sr, 20.0, 250.0));
        l.min_level = level_of_scalerank(sr);
        l.name = std::move(r.attrs[0]);
        l.name_kind = u8(NameKind::waterway);
        l.rank = rank_of_scalerank(sr);
        bound(l);
        rivers.push_back(std::move(l));
    }
    // Big rivers are drawn last so they keep the triangles they share with their tributaries.
    std::stable_sort(rivers.begin(), rivers.end(),
                     [](const LineFeature& a, const LineFeature& b) { return a.mag < b.mag; });
    // Rivers are appended after the borders. The stable sort keeps file order among rivers of
    // equal mag.
    for (auto& l : rivers)
        f.lines.push_back(std::move(l));
    return {};
}

[[nodiscard]] std::expected<void, std::string> load_borders(const std::string& dir, Features& f) {
    constexpr std::array<std::string_view, 1> fields{"scalerank"};
    auto recs = read_shapes(dir + "/ne_10m_admin_0_boundary_lines_land", fields);
    if (!recs) return std::unexpected(recs.error());
    for (auto& r : *recs) {
        LineFeature l;
        l.parts = to_vectors(r.parts);
        l.line_class = u8(BORDER);
        // Borders set no name or use, only a class, magnitude and level.
        l.mag = 255;
        l.min_level = level_of_scalerank(number(r.attrs[0], 10));
        bound(l);
        f.lines.push_back(std::move(l));
    }
    return {};
}

// The regional road network: class 1 is the national highway, 2 to 4 ever smaller roads.
[[nodiscard]] std::expected<void, std::string> load_roads(const std::string& dir,
                                                          const Projection& lcc, Features& f) {
    constexpr std::array<std::string_view, 3> fields{"CLASS", "NAME", "ROAD_"};
    auto recs = read_shapes(dir + "/roads", fields, &lcc);
    if (!recs) return std::unexpected(recs.error());
    std::vector<LineFeature> roads;
    std::uint64_t id = 0;
    for (auto& r : *recs) {
        // id counts every record, skipped ones included, so way_id is the record's 1-based
        // position in the file.
        ++id;
        auto cls = static_cast<int>(number(r.attrs[0], 0));
        if (cls < 1 || cls > 4) continue;  // ferries and other non-road lines
        static constexpr std::array<LineClass, 5> line_of{LineClass::none, LineClass::motorway,
                                                          LineClass::primary, LineClass::secondary,
                                                          LineClass::tertiary};
        LineFeature l;
        l.parts = to_vectors(r.parts);
        // cls is 1..4 here and indexes line_of directly; entry 0 is never reached.
        l.line_class = u8(line_of[static_cast<std::size_t>(cls)]);
        l.mag = 255;
        // Class 1 allows motor traffic only. The other classes allow foot, bikes and motor, a use
        // byte of 19.
        l.use = cls == 1 ? USE_MOTOR : static_cast<std::uint8_t>(USE_FOOT | USE_BIKES | USE_MOTOR);
        l.min_level = 4;
        l.name = std::move(r.attrs[1]);
        l.ref = std::move(r.attrs[2]);
        l.name_kind = l.line_class;
        // Rank 100000 for class 1, and 50000, 33333 and 25000 for classes 2 to 4.
        l.rank = static_cast<std::uint32_t>(100000 / cls);
        l.way_id = id;
        bound(l);
        roads.push_back(std::move(l));
    }
    // Ordered by line class number, largest first and stable within a class. All roads go after
    // the rivers.
    std::stable_sort(roads.begin(), roads.end(), [](const LineFeature& a, const LineFeature& b) {
        return a.line_class > b.line_class;
    });
    for (auto& l : roads)
        f.lines.push_back(std::move(l));
    return {};
}

[[nodiscard]] std::expected<void, std::string> load_regional_places(const std::string& dir,
                                                                    const Projection& lcc,
                                                                    Features& f) {
    constexpr std::array<std::string_view, 2> fields{"GEONAME", "POP_CAT"};
    auto recs = read_shapes(dir + "/popplaces", fields, &lcc);
    if (!recs) return std::unexpected(recs.error());
    for (auto& r : *recs) {
        if (r.attrs[0].empty()) continue;
        // Population categories 0 to 4, each roughly ten times the one before.
        double cat = std::clamp(number(r.attrs[1]), 0.0, 4.0);
        Place p;
        p.at = r.parts[0][0];
        p.name = std::move(r.attrs[0]);
        // Example: category 0 gives 316, 2 gives 31622 and 4 gives 3162277.
        p.population = to_u32(std::pow(10.0, 2.5 + cat));
        p.kind = cat >= 4   ? u8(NameKind::city)
                 : cat >= 2 ? u8(NameKind::town)
                            : u8(NameKind::village);
        p.min_level = 5;
        f.places.push_back(std::move(p));
    }
    return {};
}

}  // namespace

Vec3 unit_vector(LatLon at) {
    double a = at.lat * DEG_TO_RAD;
    double b = at.lon * DEG_TO_RAD;
    return {std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)};
}

std::uint8_t level_of_scalerank(double scalerank) {
    // NaN and ranks up to 2 give 0. Ranks 3 or 4 give 1, 5 or 6 give 2, and 7 and above give 3.
    if (!(scalerank > 2)) return 0;
    return static_cast<std::uint8_t>(std::min(3.0, std::floor((scalerank - 1) / 2)));
}

void bound(LineFeature& line) {
    // The centre is the normalised sum of all points, so it leans towards where the points are
    // densest.
    Vec3 sum{};
    for (const auto& part : line.parts)
        for (const auto& p : part)
            for (int k = 0; k < 3; ++k)
                sum[static_cast<std::size_t>(k)] += p[static_cast<std::size_t>(k)];
    double n = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    // Also reached by a line with no points at all.
    if (n < 1e-9) {
        // A line that goes all round the globe: a cap over the whole sphere.
        line.centre = {0, 0, 1};
        line.radius = M_PI;
        return;
    }
    line.centre = {sum[0] / n, sum[1] / n, sum[2] / n};
    double min_dot = 1;
    for (const auto& part : line.parts)
        for (const auto& p : part)
            min_dot = std::min(
                min_dot, p[0] * line.centre[0] + p[1] * line.centre[1] + p[2] * line.centre[2]);
    // The radius is the angle to the farthest point, so every point of the line lies within the
    // cap.
    line.radius = std::acos(std::clamp(min_dot, -1.0, 1.0));
}

std::expected<Features, std::string> load_features(const std::string& dir) {
    Features f;
    // Loaders run in this order and append to f. The first failure is returned and the partly
    // filled f is dropped.
    if (auto r = load_places(dir, f); !r) return std::unexpected(r.error());
    if (auto r = load_water(dir, f); !r) return std::unexpected(r.error());
    if (auto r = load_borders(dir, f); !r) return std::unexpected(r.error());
    if (auto r = load_rivers(dir, f); !r) return std::unexpected(r.error());
    namespace fs = std::filesystem;
    // The regional sources are optional: each loads only when its .shp file exists, and one
    // projection serves both.
    bool roads = fs::exists(dir + "/roads.shp");
    bool towns = fs::exists(dir + "/popplaces.shp");
    if (roads || towns) {
        auto lcc = Projection::create(CANADA_LCC);
        if (!lcc) return std::unexpected(lcc.error());
        if (roads)
            if (auto r = load_roads(dir, *lcc, f); !r) return std::unexpected(r.error());
        if (towns)
            if (auto r = load_regional_places(dir, *lcc, f); !r) return std::unexpected(r.error());
    }
    return f;
}

}  // namespace worldgen
