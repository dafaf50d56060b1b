// `tarnic-headless orb --size N --lat L --lon M --time UNIX --out FILE.png`: paints the lighting
// orb of the real sun as it stands over (L, M) at the UNIX time and writes it as PNG.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-engine/lib.hpp"
#include "tools/tarnic-headless/args.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace cmd_orb {
namespace {

using namespace tarnic_engine;
using tarnic_headless::parse_number;

constexpr std::string_view USAGE = "orb --size N --lat L --lon M --time UNIX --out FILE.png";

int fail(std::string_view why) {
    return tarnic_headless::usage_error(why, USAGE);
}

// The clock the map reads, set once from the command line.
double g_time = 0;
double fixed_clock() {
    return g_time;
}

// A source without cells: the orb needs none.
struct NoCells : residency::CellStore {
    residency::CellRead get(const residency::CellKey&) override { return std::nullopt; }
};

int run(std::span<const std::string_view> args) {
    std::optional<std::uint32_t> size;
    std::optional<double> lat, lon, time;
    std::string out;
    const auto take = [&](std::string_view opt,
                          std::string_view val) -> std::optional<std::string> {
        if (opt == "--out") {
            out = val;
            return std::nullopt;
        }
        if (opt == "--size") {
            size = parse_number<std::uint32_t>(val);
            if (!size || *size < 1 || *size > 4096) return tarnic_headless::bad_value(opt, val);
            return std::nullopt;
        }
        std::optional<double>* slot = opt == "--lat"    ? &lat
                                      : opt == "--lon"  ? &lon
                                      : opt == "--time" ? &time
                                                        : nullptr;
        if (slot == nullptr) return tarnic_headless::unknown_option(opt);
        *slot = parse_number<double>(val);
        if (!*slot || !std::isfinite(**slot)) return tarnic_headless::bad_value(opt, val);
        return std::nullopt;
    };
    if (auto why = tarnic_headless::read_options(args, {}, take)) return fail(*why);
    if (!size || !lat || !lon || !time || out.empty())
        return fail("--size, --lat, --lon, --time and --out are required");
    if (!(*lat >= -90 && *lat <= 90)) return fail("latitude must lie in -90..90");

    g_time = *time;
    MapCore map(std::make_shared<NoCells>(), Camera::looking_at(*lat, *lon, 1));
    map.wall_clock = fixed_clock;
    map.real_sun = true;
    map.prepare(*size, *size);
    const auto pixels = map.orb(*size);
    if (!pixels) return fail("the orb is off");
    // Bytes red, green, blue, alpha in memory -> 0xAARRGGBB.
    std::vector<std::uint32_t> argb(pixels->size());
    for (std::size_t i = 0; i < argb.size(); ++i) {
        const std::uint32_t p = (*pixels)[i];
        argb[i] = (p & 0xFF00FF00u) | (p & 0xFFu) << 16 | (p >> 16 & 0xFFu);
    }
    if (auto r = platform::image::write_png(out, *size, *size, argb, platform::image::Layout::Argb);
        !r) {
        std::fputs(platform::format("cannot write {}: {}\n", out, r.error()).c_str(), stderr);
        return 1;
    }
    std::fputs(platform::format("{} ({}x{}, sun azimuth {:.1f} elevation {:.1f})\n", out, *size,
                                *size, map.sun_real.azimuth, map.sun_real.elevation)
                   .c_str(),
               stdout);
    return 0;
}

const tarnic_headless::Registration reg({"orb", USAGE, run});

}  // namespace
}  // namespace cmd_orb
