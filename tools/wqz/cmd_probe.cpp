// `wqz probe DIR LAT LON`: what the finest cell of a cell directory holds at a place: elevation,
// geoid, water, land class, image colour and the names nearby. `wqz probe DIR` summarises the
// directory (cells per level and bytes).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/format.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-osm/classes.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_values.hpp"

namespace cmd_probe {
namespace {

namespace fs = std::filesystem;
using tarnic_tiles::CellKey;

// The caller passes 90 for latitude and 180 for longitude. The negated comparison also rejects
// NaN, because every comparison with NaN is false, and infinity exceeds any limit. For example,
// "91" as a latitude fails.
std::optional<double> parse_degrees(std::string_view text, double limit) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !(std::fabs(value) <= limit))
        return std::nullopt;
    return value;
}

// The words a person reads for the class and kind numbers that the sample world uses.
std::string land_word(std::uint8_t cls) {
    return std::string(tarnic_osm::classes::land_word(cls));
}

std::string kind_word(std::uint8_t kind) {
    return std::string(tarnic_osm::classes::kind_word(kind));
}

// Haversine distance on a sphere of radius 6371 km. Clamping sqrt(h) to 1 keeps asin in its domain
// when rounding pushes h just above 1. Worked number: two points one degree apart on the equator
// give sqrt(h) ≈ 0.008727, so about 111.2 km.
double distance_km(tarnic_coord::LatLon a, tarnic_coord::LatLon b) {
    constexpr double rad = tarnic_coord::DEG_TO_RAD;
    double dlat = (b.lat - a.lat) * rad;
    double dlon = (b.lon - a.lon) * rad;
    double h =
        std::sin(dlat / 2) * std::sin(dlat / 2) +
        std::cos(a.lat * rad) * std::cos(b.lat * rad) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2 * 6371.0 * std::asin(std::min(1.0, std::sqrt(h)));
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    // A cell that cannot be read (missing, a directory, too large) is probed as absent.
    auto data = wqz_tool::read_input(path.string(), tarnic_tiles::MAX_CELL_BYTES);
    if (!data) return std::nullopt;
    return std::move(*data);
}

// A feature's smallest distance from the probed place and its display text.
struct Near {
    double km;
    std::string text;
};

// The nearest features of the name cell's line plane: points (kind 64 and up) or lines.
std::vector<Near> nearest(const tarnic_tiles::names::NameCell& names, CellKey key,
                          tarnic_coord::LatLon at, bool points, std::size_t count) {
    // Maps each name number to its smallest distance over all texels labelled with it, so a line
    // crossing many texels appears once.
    std::map<std::uint16_t, double> best;
    for (std::uint32_t i = 0; i < names.line.size(); ++i) {
        std::uint16_t n = names.line[i];
        // Name numbers are 1-based indexes into names. Zero means an unnamed texel, and numbers
        // past the end are skipped.
        if (n == 0 || n > names.names.size()) continue;
        if ((names.names[n - 1u].kind >= 64) != points) continue;
        // The distance is measured to the position of texel i, not to the feature's own geometry.
        double km = distance_km(at, key.texel_lat_lon(i));
        auto [it, fresh] = best.emplace(n, km);
        if (!fresh) it->second = std::min(it->second, km);
    }
    std::vector<Near> out;
    for (auto [n, km] : best) {
        const auto& f = names.names[n - 1u];
        out.push_back({km, platform::format("{} · {}", f.label(), kind_word(f.kind))});
    }
    // Sorts by distance, then keeps at most count entries.
    std::sort(out.begin(), out.end(), [](const Near& a, const Near& b) { return a.km < b.km; });
    if (out.size() > count) out.resize(count);
    return out;
}

std::string list(const std::vector<Near>& items) {
    // An empty list prints "none"; otherwise entries are joined with "; " and distances get one
    // decimal.
    if (items.empty()) return "none";
    std::string s;
    for (const auto& n : items) {
        if (!s.empty()) s += "; ";
        s += platform::format("{} ({:.1f} km)", n.text, n.km);
    }
    return s;
}

int probe(const fs::path& dir, double lat, double lon) {
    // A mistyped folder is no world without a cell at the place.
    std::error_code ec;
    // Checking the folder first gives a clearer message than the "no cell holds" report at the
    // end.
    if (!fs::is_directory(dir, ec)) {
        std::fputs(platform::format("not a folder: {}\n", dir.string()).c_str(), stderr);
        return 1;
    }
    auto c = tarnic_coord::Coord::from_lat_lon(lat, lon);
    // Goes from the finest level down to 0 and uses the first cell that can be read. The counter
    // is an int so the loop can reach -1 and stop.
    for (int level = tarnic_tiles::MAX_LEVEL; level >= 0; --level) {
        auto key = CellKey::containing(c, static_cast<std::uint8_t>(level));
        auto bytes = read_file(dir / key.path());
        if (!bytes) continue;
        auto cell = tarnic_tiles::decode_cell(*bytes);
        // A cell that reads but fails to decode stops the probe with status 1 instead of falling
        // back to a coarser level.
        if (!cell) {
            std::fputs(platform::format("{}: {}\n", key.path(), cell.error()).c_str(), stderr);
            return 1;
        }
        // The triangle index picks this place's entry in every plane below.
        auto tri = key.triangle_of(c);
        std::string out =
            platform::format("cell       {} (level {}, triangle {})\n", key.name(), level, tri);
        // A non-finite elevation is shown as none, as is a missing elevation plane.
        if (cell->dem && std::isfinite(cell->dem->elev[tri])) {
            out += platform::format("elevation  {:.0f} m\n", cell->dem->elev[tri]);
        } else {
            out += "elevation  none\n";
        }
        if (cell->geoid)
            out += platform::format("geoid      {:.2f} m\n", (*cell->geoid)[tri] / 100.0);
        if (cell->water) out += platform::format("water      {}/255\n", cell->water->bytes[tri]);
        if (cell->land) {
            auto cls = cell->land->class_[tri];
            out += platform::format("land       {} (class {}, cover {})\n", land_word(cls), cls,
                                    cell->land->cov[tri]);
        }
        // The image line is skipped when the image has no red plane.
        if (cell->img && !cell->img->red.empty())
            out += platform::format("image      #{:02x}{:02x}{:02x}\n", cell->img->red[tri],
                                    cell->img->green[tri], cell->img->blue[tri]);
        // Line class 0 means no line at this triangle.
        if (cell->line && cell->line->class_[tri] != 0)
            out += platform::format("line       {} (class {})\n",
                                    kind_word(cell->line->class_[tri]), cell->line->class_[tri]);
        if (cell->names) {
            tarnic_coord::LatLon at{lat, lon};
            // area_at gives null where no area covers the triangle.
            if (const auto* area = cell->names->area_at(tri))
                out +=
                    platform::format("area       {} · {}\n", area->label(), kind_word(area->kind));
            out +=
                platform::format("places     {}\n", list(nearest(*cell->names, key, at, true, 3)));
            out +=
                platform::format("lines      {}\n", list(nearest(*cell->names, key, at, false, 3)));
        }
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    // No level had a readable cell at the place.
    std::fputs(platform::format("no cell of {} holds {} {}\n", dir.string(), lat, lon).c_str(),
               stderr);
    return 1;
}

int summary(const fs::path& dir) {
    std::error_code ec;
    std::map<int, std::pair<std::size_t, std::uintmax_t>> levels;
    // Because of the error code, a directory that cannot be opened ends the loop without throwing
    // and is reported after it.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        auto key = CellKey::from_name(entry.path().filename().string());
        // Only regular files whose names parse as cell keys are counted; anything else in the
        // folder is ignored.
        if (!key || !entry.is_regular_file()) continue;
        auto& [count, bytes] = levels[key->level];
        ++count;
        bytes += entry.file_size();
    }
    if (ec) {
        std::fputs(platform::format("cannot list {}: {}\n", dir.string(), ec.message()).c_str(),
                   stderr);
        return 1;
    }
    std::size_t cells = 0;
    std::uintmax_t total = 0;
    std::string out;
    // The map keeps levels in ascending order. Sizes are shown in megabytes of 1e6 bytes.
    for (auto [level, v] : levels) {
        out += platform::format("  level {:2}: {:5} cells, {:8.2f} MB\n", level, v.first,
                                static_cast<double>(v.second) / 1e6);
        cells += v.first;
        total += v.second;
    }
    // The totals line comes first and the per-level lines follow it.
    std::fputs(platform::format("world: {} cells, {:.1f} MB in {}\n{}", cells,
                                static_cast<double>(total) / 1e6, dir.string(), out)
                   .c_str(),
               stdout);
    return 0;
}

int run(std::span<const std::string_view> args) {
    // One argument asks for the directory summary. Three arguments ask for a probe.
    if (args.size() == 1) return summary(fs::path(args[0]));
    if (args.size() != 3) {
        std::fputs("usage: wqz probe DIR [LAT LON]\n", stderr);
        return 2;
    }
    auto lat = parse_degrees(args[1], 90);
    auto lon = parse_degrees(args[2], 180);
    // An unreadable or out-of-range coordinate is treated as a usage error, status 2.
    if (!lat || !lon) {
        std::fputs(
            platform::format("not a latitude and longitude: {} {}\n", args[1], args[2]).c_str(),
            stderr);
        return 2;
    }
    return probe(fs::path(args[0]), *lat, *lon);
}

const wqz_tool::Registration reg({"probe", "probe DIR [LAT LON]", run});

}  // namespace
}  // namespace cmd_probe
