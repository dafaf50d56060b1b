// `tarnic-headless area-file NAME LAT LON LEVEL OUT`: writes an area file named NAME that covers
// the whole level-LEVEL cell holding the place, with the download depth at LEVEL (kept within
// 8..14), for trying out imports and shares.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-tiles/area.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tools/tarnic-headless/command.hpp"
#include "wqz/types/tavrel_time.hpp"

namespace cmd_area_file {
namespace {

// Shared by fail's message and the registration.
constexpr std::string_view USAGE = "area-file NAME LAT LON LEVEL OUT";

// Exit code 2 marks a bad command line, and 1 a failed write.
int fail(std::string_view why) {
    std::fputs(platform::format("{}\nusage: tarnic-headless {}\n", why, USAGE).c_str(), stderr);
    return 2;
}

// Accepts only text that parses whole: "45.5x", "" and, for unsigned, "-3" all give nullopt.
template <class T>
std::optional<T> number(std::string_view text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

int run(std::span<const std::string_view> args) {
    if (args.size() != 5) return fail("five arguments needed");
    const auto lat = number<double>(args[1]), lon = number<double>(args[2]);
    const auto level = number<unsigned>(args[3]);
    // The comparisons are negated so that a parsed "nan", which fails every comparison, is
    // rejected too.
    if (!lat || !lon || !(*lat >= -90 && *lat <= 90) || !(*lon >= -180 && *lon <= 180))
        return fail("LAT must lie in -90..90 and LON in -180..180");
    if (!level || *level > tarnic_tiles::MAX_LEVEL) return fail("LEVEL must lie in 0..30");
    tarnic_tiles::area::Area area;
    area.name = std::string(args[0]);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    area.created = wqz::types::tavrel_time::from_unix_ns(
        std::chrono::duration_cast<std::chrono::seconds>(now).count(), 0);
    // The depth follows the level but is clamped: with the 8..14 range, LEVEL 5 gives depth 8 and
    // LEVEL 20 gives 14.
    area.depth = static_cast<std::uint8_t>(
        std::clamp<unsigned>(*level, tarnic_tiles::area::MIN_DEPTH, tarnic_tiles::area::MAX_DEPTH));
    tarnic_tiles::area::ShapeCell cell;
    cell.key = tarnic_tiles::CellKey::containing(tarnic_coord::Coord::from_lat_lon(*lat, *lon),
                                                 static_cast<std::uint8_t>(*level));
    // Full coverage, so the area is the whole cell that holds the place.
    cell.cov = tarnic_tiles::area::Coverage::filled(255);
    area.cells.push_back(std::move(cell));
    auto bytes = area.encode(true);
    if (!bytes) return fail(platform::format("cannot encode the area: {}", bytes.error()));
    const std::string out(args[4]);
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    // Failing to open OUT also shows up here, since the write on a closed stream leaves it failed.
    if (!file.flush()) {
        std::fputs(platform::format("cannot write {}\n", out).c_str(), stderr);
        return 1;
    }
    std::fputs(platform::format("{}: {} ({} bytes)\n", out, area.name, bytes->size()).c_str(),
               stdout);
    return 0;
}

const tarnic_headless::Registration reg({"area-file", USAGE, run});

}  // namespace
}  // namespace cmd_area_file
