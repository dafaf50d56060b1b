// What lies under a tapped point, from the resident cells and the local copies of their files.
#include "tarnic-engine/place.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/detail/globe_screen.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-osm/classes.hpp"

namespace tarnic_engine {

namespace classes = tarnic_osm::classes;

// ---- Screen and globe ----

namespace detail {

// Inverts the orthographic view: a pixel's offset from the screen centre, divided by the globe's
// radius in pixels, gives the right and up components, and the forward component completes a unit
// vector. Pixels off the disc are pulled back to just inside the rim in their direction, so a tap
// three radii to the right still lands on the right-hand rim.
std::optional<Vec3> screen_to_sphere(const Camera& cam, std::uint64_t w, std::uint64_t h, double x,
                                     double y) {
    // NaN or infinite input has no direction, so no point is returned.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    const double r = cam.scale();
    double u = (x - static_cast<double>(w) / 2) / r;
    double v = (static_cast<double>(h) / 2 - y) / r;
    const double len2 = u * u + v * v;
    // Very large but finite offsets can overflow when squared.
    if (!std::isfinite(len2)) return std::nullopt;
    if (len2 >= 1) {
        // The factor just under one keeps the scaled point strictly inside the unit disc, so z
        // below stays real.
        const double k = 0.999999999 / std::sqrt(len2);
        u *= k;
        v *= k;
    }
    // max guards against a slightly negative value from rounding.
    const double z = std::sqrt(std::max(0.0, 1 - u * u - v * v));
    Vec3 p;
    for (std::size_t i = 0; i < 3; ++i)
        p[i] = cam.right[i] * u + cam.up[i] * v + cam.forward[i] * z;
    return p;
}

// Expects a unit vector: z is the sine of latitude and the x-y direction gives longitude.
LatLon to_lat_lon(const Vec3& p) {
    // Clamping stops rounding just beyond ±1 from making asin return NaN.
    return {std::asin(std::clamp(p[2], -1.0, 1.0)) * tarnic_coord::RAD_TO_DEG,
            std::atan2(p[1], p[0]) * tarnic_coord::RAD_TO_DEG};
}

// At the screen centre u and v are zero, so screen_to_sphere gives forward itself.
LatLon view_centre(const Camera& cam) {
    return to_lat_lon(cam.forward);
}

// Projects a globe point back onto the screen, with screen y growing downward.
std::pair<double, double> sphere_to_screen(const Camera& cam, std::uint64_t w, std::uint64_t h,
                                           double lat, double lon) {
    const Vec3 p = world_point(lat, lon);
    const auto dot = [&](const Vec3& a) { return a[0] * p[0] + a[1] * p[1] + a[2] * p[2]; };
    const double r = cam.scale();
    double sx = dot(cam.right) * r, sy = dot(cam.up) * r;
    // A point behind the globe is pushed to four radii from the centre along its projected
    // direction, well outside the disc; longitude 170 seen from 0,0 lands 4r to the right.
    if (dot(cam.forward) < 0) {
        const double len = std::hypot(sx, sy);
        if (len >= 1e-6) {
            sx = sx * 4 * r / len;
            sy = sy * 4 * r / len;
        } else {
            sx = 0;
            sy = 4 * r;
        }
    }
    return {static_cast<double>(w) / 2 + sx, static_cast<double>(h) / 2 - sy};
}

}  // namespace detail

// ---- Point information ----

namespace {

using residency::Entry;
using tarnic_coord::Coord;
using tarnic_tiles::Cell;
using tarnic_tiles::CellKey;
using tarnic_tiles::names::Named;

// A cell counts for the description only when its resident entry holds at least one of these
// vector planes.
constexpr std::uint8_t VECTOR_FLAGS = residency::FLAG_LINE | residency::FLAG_LAND |
                                      residency::FLAG_WATER | residency::FLAG_OWN |
                                      residency::FLAG_MVUM;

CellKey key_at(Coord c, std::uint8_t level) {
    // Each level keeps two more leading bits of the raw coordinate, so a level-14 id shifted right
    // by 8 is its level-10 ancestor.
    return {c.raw >> (60 - 2 * level), level};
}

// The parts a description reads; the elevation comes from the resident texels, and the image
// and elevation pyramids would cost most of the time were they decoded too.
constexpr std::array<std::string_view, 6> SECTIONS{"line", "land", "own", "mvum", "water", "name"};

// The decoded cells one description reads, each read and decoded at most once.
class CellMemo {
  public:
    // The memo borrows the residency by reference and must not outlive it.
    explicit CellMemo(const residency::Residency& r) : residency_(r) {}
    // The second read finds the stored entry; pointers stay valid while the memo lives, since an
    // unordered_map does not move its elements on insertion.
    const Cell* get(const CellKey& key) { return read(key) ? &*read(key) : nullptr; }
    // Why a cell that should be there could not be read; nullopt when it was read or is simply
    // not there.
    std::optional<std::string> failure(const CellKey& key) {
        const auto& r = read(key);
        // Only a Failed miss carries a message; a cell that is simply absent is not an error.
        if (r || r.error().kind != residency::PlanesMiss::Kind::Failed) return std::nullopt;
        return r.error().error;
    }

  private:
    using Read = std::expected<Cell, residency::PlanesMiss>;
    // Misses and failures are stored too, so each key is read and decoded once per description,
    // whatever the outcome.
    const Read& read(const CellKey& key) {
        auto it = cells_.find(key);
        if (it == cells_.end())
            it = cells_.emplace(key, residency_.read_planes(key, SECTIONS)).first;
        return it->second;
    }

    const residency::Residency& residency_;
    std::unordered_map<CellKey, Read> cells_;
};

// The first line found near the tap: its class, its use byte (0 when the cell has no use plane)
// and its name, if any.
struct LineFound {
    std::uint8_t cls = 0, use = 0;
    const Named* name = nullptr;
};

// Maps pixels of the current view to grid positions, rejecting pixels outside the globe's disc.
struct Disc {
    const Camera& cam;
    std::uint64_t w, h;

    // The grid position under a pixel of the disc (the rim included).
    std::optional<Coord> coord(double x, double y) const {
        const double r = cam.scale();
        const double dx = x - static_cast<double>(w) / 2, dy = y - static_cast<double>(h) / 2;
        const double d2 = dx * dx + dy * dy;
        // The comparison is strict, so a pixel exactly on the rim is accepted; non-finite input
        // fails here.
        if (!std::isfinite(d2) || r * r < d2) return std::nullopt;
        const auto p = detail::screen_to_sphere(cam, w, h, x, y);
        if (!p) return std::nullopt;
        const LatLon ll = detail::to_lat_lon(*p);
        return Coord::from_lat_lon(ll.lat, ll.lon);
    }
};

// Searches from level 14 down to 0 and returns the finest level whose resident cell at the tap
// holds any vector plane; nullopt leaves the description without search or cell lines.
std::optional<std::uint8_t> search_level(const residency::Residency& r, Coord c) {
    for (int d = 14; d >= 0; --d) {
        const auto level = static_cast<std::uint8_t>(d);
        const Entry* e = r.find(key_at(c, level));
        if (e != nullptr && (e->flags & VECTOR_FLAGS) != 0) return level;
    }
    return std::nullopt;
}

// True only when the plane exists, its coverage reaches the threshold and its class is not 0.
bool covered(const std::optional<tarnic_tiles::ClassCell>& part, std::uint32_t tri,
             std::uint8_t min_cov) {
    return part && part->cov[tri] >= min_cov && part->class_[tri] != 0;
}

// Collects what the searches found: the distinct cell keys touched, in first-seen order, which
// best_point later scans; the nearest line; and the nearest motor vehicle use class.
struct Searches {
    std::vector<CellKey> keys;
    std::optional<LineFound> line;
    std::optional<std::uint8_t> mvum;

    void add(const CellKey& k) {
        // A linear scan keeps the list free of duplicates and in insertion order.
        if (std::ranges::find(keys, k) == keys.end()) keys.push_back(k);
    }
};

// Screen circles of radius 0 to 14 pixels around the tap, until a line and a motor vehicle use
// class are both found.
void circle_search(const Disc& disc, CellMemo& memo, std::uint8_t level, double x, double y,
                   Searches& s) {
    for (int r = 0; r <= 14; ++r) {
        // Samples about one pixel apart along each circle: radius 14 takes ceil(2π·14) = 88
        // samples, radius 0 only the tap itself.
        const int n = r == 0 ? 1 : static_cast<int>(std::ceil(2 * std::numbers::pi * r));
        for (int i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * i / n;
            const auto c = disc.coord(x + r * std::cos(a), y + r * std::sin(a));
            if (!c) continue;
            const CellKey key = key_at(*c, level);
            const Cell* cell = memo.get(key);
            if (cell == nullptr) continue;
            const std::uint32_t tri = key.triangle_of(*c);
            const Named* named = cell->names ? cell->names->line_at(tri) : nullptr;
            // Kinds 64 and up are named points, not line names, and are left for best_point.
            if (named != nullptr && named->kind >= 64) named = nullptr;
            // Every readable cell sampled is kept for the point search, whether or not it has a
            // line.
            s.add(key);
            // The first sample, by ring then angle, with coverage of at least 96 wins; later hits
            // do not replace it.
            if (!s.line && covered(cell->line, tri, 96)) {
                const auto& use = cell->line->use;
                // A use plane shorter than the triangle index, such as an empty one, reads as 0.
                s.line = LineFound{cell->line->class_[tri],
                                   tri < use.size() ? use[tri] : uint8_t{0}, named};
            }
            if (!s.mvum && covered(cell->mvum, tri, 96)) s.mvum = cell->mvum->class_[tri];
            // Once both are found, larger rings could add nothing but keys.
            if (s.line && s.mvum) return;
        }
    }
}

// A name cell whose names are all lines or areas cannot hold a point and is skipped.
bool has_points(const tarnic_tiles::names::NameCell& n) {
    return std::ranges::any_of(n.names, [](const Named& p) { return p.kind >= 64; });
}

// The named point nearest the tap relative to its reach (wider for higher ranks).
const Named* best_point(const Disc& disc, CellMemo& memo, const Searches& s, std::uint8_t level,
                        double x, double y) {
    const Camera& cam = disc.cam;
    const Named* best = nullptr;
    double best_q = 0;
    // Keys are scanned in the order circle_search and the offsets added them, and each cell's
    // texels in index order; with the strict comparison below, the first of equally close points
    // wins.
    for (const CellKey& key : s.keys) {
        const Cell* cell = memo.get(key);
        if (cell == nullptr || !cell->names || !has_points(*cell->names)) continue;
        const auto& n = *cell->names;
        for (std::size_t i = 0; i < n.line.size(); ++i) {
            const std::uint16_t e = n.line[i];
            // Entries are 1-based indices into names; 0 means none and indices past the end are
            // skipped.
            if (e == 0 || e > n.names.size() || n.names[e - 1u].kind < 64) continue;
            const Named& p = n.names[e - 1u];
            // The point sits at its texel's position, projected to the screen to measure its pixel
            // distance from the tap.
            const LatLon ll = CellKey{key.id, level}.texel_lat_lon(static_cast<std::uint32_t>(i));
            const auto [px, py] = detail::sphere_to_screen(cam, disc.w, disc.h, ll.lat, ll.lon);
            const double dist = std::hypot(px - x, py - y);
            // Reach grows with the logarithm of rank, from 14 pixels at rank 0 to 40 pixels from
            // about rank 316,000 up; rank 100 gives 14 + 26 · 2.004 / 5.5, about 23.5.
            const double reach =
                14 + 26 * std::clamp(std::log10(static_cast<double>(p.rank) + 1) / 5.5, 0.0, 1.0);
            // Dividing by reach lets a high-ranked point win over a nearer low-ranked one; q above
            // 1 is out of reach.
            const double q = dist / reach;
            if (q <= 1 && (best == nullptr || q < best_q)) {
                best = &p;
                best_q = q;
            }
        }
    }
    return best;
}

// Writes, in order, the named point, the line with its name and access words, and the motor
// vehicle use class, each only when found.
void search_lines(const Named* point, const Searches& s, std::vector<std::string>& out) {
    if (point != nullptr)
        out.push_back(platform::format("{} · {}", point->label(), classes::kind_word(point->kind)));
    if (s.line) {
        const std::string_view word = classes::line_word(s.line->cls);
        std::string text = s.line->name != nullptr
                               ? platform::format("{} · {}", s.line->name->label(), word)
                               : std::string(word);
        const std::string access = place::access_words(s.line->use);
        // The colon appears only when some set bit has a word.
        out.push_back(access.empty() ? text : platform::format("{}: {}", text, access));
    }
    if (s.mvum) out.push_back("Motor vehicle use: " + std::string(classes::mvum_word(*s.mvum)));
}

// Writes the ownership line, then at most one line from water, land or the area name, all for the
// triangle under the tap.
void cell_lines(const Cell& cell, std::uint32_t tri, std::vector<std::string>& out) {
    if (cell.own) {
        const std::uint8_t cls = cell.own->class_[tri];
        // No class, or coverage below 128, is described as private or unlisted land.
        if (cls == 0 || cell.own->cov[tri] < 128) {
            out.emplace_back("Private or unlisted land");
        } else {
            // Classes 16 and up carry the wilderness mark on top of the ownership index: 19 gives
            // index 3 followed by · Wilderness, and 16 gives index 0, whose word is empty.
            const std::string_view word = classes::own_word(cls >= 16 ? cls - 16u : cls);
            out.push_back(cls < 16 ? std::string(word) : platform::format("{} · Wilderness", word));
        }
    }
    const Named* area = cell.names ? cell.names->area_at(tri) : nullptr;
    const std::optional<std::string> name = area ? std::optional(area->label()) : std::nullopt;

    // Water at 128 or more takes precedence, so land cover under it is never described.
    if (cell.water && cell.water->bytes[tri] >= 128) {
        if (!name) {
            out.emplace_back("Water");
            return;
        }
        std::string lower = *name;
        // ASCII-only lower-casing, so a name such as Ottawa River matches without locale rules;
        // other bytes pass unchanged.
        std::ranges::transform(lower, lower.begin(), [](char ch) {
            return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
        });
        // A name that already says lake or river stands alone; Blue Bay becomes Blue Bay · Water.
        const bool says_water =
            lower.find("lake") != std::string::npos || lower.find("river") != std::string::npos;
        out.push_back(says_water ? *name : platform::format("{} · Water", *name));
        return;
    }
    // Land needs coverage of 128 and a non-zero class; otherwise a bare area name is all that is
    // written.
    if (covered(cell.land, tri, 128)) {
        const std::string_view word = classes::land_word(cell.land->class_[tri]);
        out.push_back(name ? platform::format("{} · {}", *name, word) : std::string(word));
        return;
    }
    if (name) out.push_back(*name);
}

}  // namespace

// Builds the lines for a tap at pixel x, y of a w by h view: named point, line, motor vehicle use,
// ownership, water or land, then elevation. A tap off the disc or without a finite position gives
// no lines at all, not even elevation.
std::vector<std::string> MapCore::point_info(double x, double y, std::uint64_t w, std::uint64_t h) {
    const Disc disc{camera, w, h};
    const auto tapped = disc.coord(x, y);
    if (!tapped) return {};
    std::vector<std::string> out;
    if (const auto level = search_level(residency, *tapped)) {
        CellMemo memo(residency);
        Searches s;
        // The circle search fills s.keys with the cells sampled near the tap.
        circle_search(disc, memo, *level, x, y, s);
        // Points can reach up to 40 pixels, so cells 40 pixels away in eight directions are added
        // to those the point search scans.
        constexpr std::array<std::array<double, 2>, 8> OFFSETS{
            {{-40, -40}, {0, -40}, {40, -40}, {-40, 0}, {40, 0}, {-40, 40}, {0, 40}, {40, 40}}};
        for (const auto& [ox, oy] : OFFSETS) {
            if (const auto c = disc.coord(x + ox, y + oy)) s.add(key_at(*c, *level));
        }
        search_lines(best_point(disc, memo, s, *level, x, y), s, out);
        // Ownership and cover come from the exact tapped triangle, not from the search.
        const CellKey key = key_at(*tapped, *level);
        if (const Cell* cell = memo.get(key)) {
            cell_lines(*cell, key.triangle_of(*tapped), out);
        } else if (const auto why = memo.failure(key)) {
            // An unreadable copy is not an empty place: say so rather than describe nothing.
            out.push_back(platform::format("Map data here cannot be read: {}", *why));
        }
    }

    // The tap was on the disc, so this same conversion already succeeded inside disc.coord and p
    // holds a value.
    const auto p = detail::screen_to_sphere(camera, w, h, x, y);
    const LatLon ll = detail::to_lat_lon(*p);
    const auto e = elevation_at(ll.lat, ll.lon);
    if (!e) return out;
    // Only the low six bits of shade_depth are used, 0 to 63.
    const double s = static_cast<double>(shade_depth & 63);
    // The neighbour distance in metres halves with each depth step and never goes below 2: depth
    // 10 gives 7054000 / 1024 / 256 · 1.5, about 40.4 m.
    const double step = std::max(7054000.0 / std::exp2(s) / 256.0 * 1.5, 2.0);
    // Dividing by the cosine of latitude makes the east-west offset cover the same ground distance
    // as the north-south one; the floor avoids dividing by zero at the poles.
    const double dlon =
        step / (std::max(std::cos(ll.lat * tarnic_coord::DEG_TO_RAD), 1e-6) * 111320.0);
    const double dlat = step / 111320.0;
    // Each neighbour sits step metres from the tap, so each pair is 2 x step apart, as
    // elevation_line expects.
    out.push_back(place::elevation_line(
        *e, elevation_at(ll.lat, ll.lon + dlon), elevation_at(ll.lat, ll.lon - dlon),
        elevation_at(ll.lat + dlat, ll.lon), elevation_at(ll.lat - dlat, ll.lon), step));
    return out;
}

// Reads the finest resident level with an elevation plane that has data at the point, falling back
// through coarser levels when a level has none or marks the texel missing.
std::optional<float> MapCore::elevation_at(double lat, double lon) const {
    if (!std::isfinite(lat) || !std::isfinite(lon) || residency.cells().empty())
        return std::nullopt;
    const Coord c = Coord::from_lat_lon(lat, lon);
    for (int d = 14; d >= 0; --d) {
        const CellKey key = key_at(c, static_cast<std::uint8_t>(d));
        const Entry* e = residency.find(key);
        if (e == nullptr || (e->flags & residency::FLAG_ELEVATION) == 0) continue;
        const std::uint32_t tri = key.triangle_of(c);
        std::uint16_t q = tarnic_tiles::ELEV_NO_DATA;
        // Packed words hold the quantized height in their low 16 bits.
        if (!e->packed.empty()) {
            q = static_cast<std::uint16_t>(e->elevation_words()[tri] & 0xFFFF);
        } else if (e->demq) {
            // A triangle index packs the triangle within its texel in bit 0, the column in bits 1
            // to 8 and the row above them: texel (128, 128) triangle 0 is 128 << 9 | 128 << 1.
            const std::uint32_t tx = tri >> 1 & 255, ty = tri >> 9, t = tri & 1;
            // The grid has a one-sample border, hence the +1 on row and column, and two values per
            // column, one per triangle.
            const std::uint16_t qd =
                e->demq->grid[(ty + 1) * residency::DemQ::COLS + (tx + 1) * 2 + t];
            if (qd == residency::DemQ::MISSING) continue;
            // The dequantized height is quantized again to the packed words' code, so both sources
            // share the conversion below.
            q = tarnic_tiles::quantize_elev(static_cast<float>(qd) * e->demq->scale + e->demq->min);
        }
        if (q == tarnic_tiles::ELEV_NO_DATA) continue;
        // Code 0 is -11000 m and each step is half a metre: 24469 gives 1234.5 m.
        return static_cast<float>(q) * 0.5f - 11000.0f;
    }
    return std::nullopt;
}

// Geoid height in metres from the level-2 cell's geoid plane in the local store. One decoded plane
// is cached with its key; a missing or undecodable copy returns nullopt and leaves the cache as it
// was.
std::optional<float> MapCore::geoid_at(double lat, double lon) {
    if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
    const Coord c = Coord::from_lat_lon(lat, lon);
    const CellKey key = key_at(c, 2);
    if (!geoid_cache || geoid_cache->first != key) {
        auto bytes = residency.store()->get_local(key);
        // Both a failed lookup and an absent copy end here.
        if (!bytes || !*bytes) return std::nullopt;
        auto plane = tarnic_tiles::decode_geoid_only(**bytes);
        if (!plane) return std::nullopt;
        geoid_cache.emplace(key,
                            std::make_shared<const tarnic_tiles::GeoidPlane>(std::move(*plane)));
    }
    const std::uint32_t tri = key.triangle_of(c);
    const auto& plane = *geoid_cache->second;
    if (tri >= plane.size()) return std::nullopt;
    // Stored in hundredths of a metre: -3412 gives -34.12.
    return static_cast<float>(plane[tri]) / 100.0f;
}

std::optional<std::pair<float, std::optional<float>>> MapCore::gps_sea_level() {
    if (!gps || !gps->height) return std::nullopt;
    const auto g = geoid_at(gps->lat, gps->lon);
    if (!g) return std::nullopt;
    return std::pair{*gps->height - *g, gps->height_accuracy};
}

// Sets the measure target, replaces the messages with the point information, and starts a route
// when a travel mode is set.
void MapCore::tap(double x, double y, std::uint64_t w, std::uint64_t h) {
    // A point without a direction (not finite) has no place on the globe: nothing to measure or
    // route to.
    const auto p = detail::screen_to_sphere(camera, w, h, x, y);
    // Off-disc taps still measure, to the rim point in their direction.
    if (p) {
        const LatLon ll = detail::to_lat_lon(*p);
        // The measure starts from the GPS position only when a fix exists and measuring from it is
        // on.
        measure = MeasureTarget{ll.lat, ll.lon, gps.has_value() && measure_from_gps};
    }
    // Messages are replaced, so an off-disc tap clears them.
    messages = point_info(x, y, w, h);
    // The route starts at the GPS position or, without a fix, at the view centre.
    if (p && travel != route::NO_TRAVEL)
        start_route(gps ? LatLon{gps->lat, gps->lon} : detail::view_centre(camera),
                    detail::to_lat_lon(*p));
    dirty = true;
}

// A tap on a drawn label: the ordinary tap first, then the label's own line moved to the top.
void MapCore::tap_label(double x, double y, std::uint64_t w, std::uint64_t h,
                        const tarnic_osm::names::Named* label) {
    tap(x, y, w, h);
    if (label == nullptr) return;
    const std::string text = label->label();
    const std::string prefix = text + " ·";
    // Drops lines equal to the label or starting with it plus " ·"; Mount Idaho · Peak survives a
    // Mount Ida label because the space and dot must follow the text directly.
    std::erase_if(messages,
                  [&](const std::string& m) { return m == text || m.starts_with(prefix); });
    messages.insert(messages.begin(),
                    platform::format("{} · {}", text, classes::kind_word(label->kind)));
}

}  // namespace tarnic_engine
