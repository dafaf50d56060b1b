// `tarnic-headless tap --cells DIR --size WxH --lat L --lon M --zoom Z --at X,Y [--settle N]
// [--samples N]`: loads the cells of a view as `render` does, taps the pixel (X, Y) and prints
// the description lines, then the measure line from the view centre to the tapped point
// ("measure distance=D bearing=B"), its elevation profile of N samples ("profile=" followed by
// the elevations, "nan" where none is resident) and the geoid undulation at the tapped point
// ("geoid=G" or "geoid=none").
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-engine/lib.hpp"
#include "tools/tarnic-headless/args.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace {

using namespace tarnic_engine;
using tarnic_headless::parse_number;
using tarnic_headless::parse_numbers;

constexpr std::string_view USAGE =
    "tap --cells DIR --size WxH --lat L --lon M --zoom Z --at X,Y [--settle N] [--samples N]";

int fail(std::string_view why) {
    std::fputs(platform::format("{}\nusage: tarnic-headless {}\n", why, USAGE).c_str(), stderr);
    return 2;
}

struct Options {
    std::string cells;
    std::uint32_t w = 0, h = 0;
    std::optional<double> lat, lon, zoom;
    std::optional<std::array<double, 2>> at;
    int settle = 400;
    std::size_t samples = 2;
};

std::optional<std::string> read_options(std::span<const std::string_view> args, Options& o) {
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view opt = args[i];
        if (i + 1 >= args.size()) return platform::format("{} needs a value", opt);
        const std::string_view val = args[i + 1];
        const auto bad = [&] { return platform::format("bad value for {}: {}", opt, val); };
        if (opt == "--cells") {
            o.cells = val;
        } else if (opt == "--size") {
            const auto x = val.find('x');
            const auto w = parse_number<std::uint32_t>(val.substr(0, x));
            const auto h = x == std::string_view::npos
                               ? std::nullopt
                               : parse_number<std::uint32_t>(val.substr(x + 1));
            if (!w || !h || *w < 1 || *h < 1 || *w > 16384 || *h > 16384) return bad();
            o.w = *w;
            o.h = *h;
        } else if (opt == "--lat" || opt == "--lon" || opt == "--zoom") {
            const auto v = parse_number<double>(val);
            if (!v || !std::isfinite(*v)) return bad();
            (opt == "--lat" ? o.lat : opt == "--lon" ? o.lon : o.zoom) = *v;
        } else if (opt == "--at") {
            o.at = parse_numbers<2>(val);
            if (!o.at) return bad();
        } else if (opt == "--settle") {
            const auto v = parse_number<int>(val);
            if (!v || *v < 0) return bad();
            o.settle = *v;
        } else if (opt == "--samples") {
            const auto v = parse_number<std::size_t>(val);
            if (!v || *v > 1'000'000) return bad();
            o.samples = *v;
        } else {
            return platform::format("unknown option {}", opt);
        }
    }
    if (o.cells.empty() || o.w == 0 || !o.lat || !o.lon || !o.zoom || !o.at)
        return std::string("--cells, --size, --lat, --lon, --zoom and --at are required");
    if (!(*o.lat >= -90 && *o.lat <= 90) || !(*o.zoom >= 1 && *o.zoom <= Camera::MAX_ZOOM))
        return std::string("latitude must lie in -90..90 and zoom in 1..4000000");
    return std::nullopt;
}

int run(std::span<const std::string_view> args) {
    Options o;
    if (auto why = read_options(args, o)) return fail(*why);
    MapCore map(std::make_shared<residency::DirStore>(o.cells),
                Camera::looking_at(*o.lat, *o.lon, *o.zoom));
    tarnic_headless::settle(map, o.w, o.h, o.settle);
    const auto [x, y] = *o.at;
    map.tap(x, y, o.w, o.h);
    std::string out;
    for (const std::string& line : map.messages)
        out += line + "\n";
    if (const auto m = map.measure_view(o.w, o.h, o.samples)) {
        out +=
            platform::format("measure distance={:.1f} bearing={:.1f}\n", m->distance, m->bearing);
        std::string profile;
        for (const float e : m->profile) {
            if (!profile.empty()) profile += ',';
            profile += std::isnan(e) ? std::string("nan") : platform::format("{}", e);
        }
        out += "profile=" + profile + "\n";
        const auto g = map.geoid_at(map.measure->lat, map.measure->lon);
        out += g ? platform::format("geoid={:.2f}\n", *g) : std::string("geoid=none\n");
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

const tarnic_headless::Registration reg({"tap", USAGE, run});

}  // namespace
