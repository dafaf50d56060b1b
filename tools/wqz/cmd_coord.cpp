// `wqz coord LAT LON`: the grid position of a place and the cells that contain it, to find which
// cell file covers a spot on the map.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tools/wqz/command.hpp"

namespace cmd_coord {
namespace {

// from_chars must consume the whole text, so "12x" or an empty string is rejected. NaN and
// infinity are refused by the isfinite test.
std::optional<double> parse_degrees(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

int run(std::span<const std::string_view> args) {
    if (args.size() != 2) {
        std::fputs("usage: wqz coord LAT LON\n", stderr);
        return 2;
    }
    auto lat = parse_degrees(args[0]);
    auto lon = parse_degrees(args[1]);
    if (!lat || !lon) {
        // Names the first argument that failed, latitude before longitude.
        std::string bad(!lat ? args[0] : args[1]);
        std::fputs(platform::format("not a number of degrees: {}\n", bad).c_str(), stderr);
        return 1;
    }
    auto c = tarnic_coord::Coord::from_lat_lon(*lat, *lon);
    // The centre is the position the coordinate converts back to, which shows where the grid puts
    // the place.
    auto centre = c.to_lat_lon();
    std::string out = platform::format("coord   0x{:016x}\ndiamond {}\nu       {}\nv       {}\n",
                                       c.raw, c.diamond(), c.u(), c.v());
    out += platform::format("centre  {:.9f} {:.9f}\n", centre.lat, centre.lon);
    out += "level id                   name\n";
    // One row per level from 0 to MAX_LEVEL inclusive. The counter is 8-bit, so the loop ends only
    // while MAX_LEVEL is below 255.
    for (std::uint8_t level = 0; level <= tarnic_tiles::MAX_LEVEL; ++level) {
        auto key = tarnic_tiles::CellKey::containing(c, level);
        out += platform::format("{:<5} 0x{:<18x} {}\n", level, key.id, key.name());
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

const wqz_tool::Registration reg({"coord", "coord LAT LON", run});

}  // namespace
}  // namespace cmd_coord
