// `tarnic-headless view [--size WxH] [--lat L] [--lon M] [--zoom Z] [moves...]`: builds the map
// view on a north-up camera, applies the moves in the order given, and prints the camera as the
// map would then show it. Moves: --zoom-about FACTOR,X,Y  --pan DX,DY  --rotate-deg DEGREES
// --anchor LAT,LON,X,Y.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/format.hpp"
#include "tarnic-engine/lib.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace cmd_view {
namespace {

using namespace tarnic_engine;

constexpr std::string_view USAGE =
    "view [--size WxH] [--lat L] [--lon M] [--zoom Z] [--zoom-about F,X,Y] [--pan DX,DY] "
    "[--rotate-deg D] [--anchor LAT,LON,X,Y]...";

// The view needs no cells.
struct NoCells : residency::CellStore {
    // Every read finds nothing, so the map has no data to draw, but the camera moves still work.
    residency::CellRead get(const residency::CellKey&) override { return std::nullopt; }
};

std::optional<double> number(std::string_view text) {
    double v = 0;
    // The whole text must parse: "1.5x" stops before the 'x' and fails, and so does an empty
    // string.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Exactly `n` numbers separated by `sep`.
std::optional<std::vector<double>> numbers(std::string_view text, std::size_t n, char sep) {
    std::vector<double> out;
    // For "800x600" with n = 2: the cut at 3 gives 800 and drops "800x", then there is no
    // separator, so 600 is taken and the loop breaks. For "1" with n = 2, only one value is read,
    // so the check below fails.
    while (out.size() < n) {
        const auto cut = text.find(sep);
        const auto v = number(text.substr(0, cut));
        if (!v) return std::nullopt;
        out.push_back(*v);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    if (out.size() != n) return std::nullopt;
    return out;
}

// Prints the reason and the usage to stderr and exits with status 2, the same as any other bad
// command line.
int fail(std::string_view why) {
    std::fputs(platform::format("{}\nusage: tarnic-headless {}\n", why, USAGE).c_str(), stderr);
    return 2;
}

using Move = std::function<void(MapCore&, std::uint64_t, std::uint64_t)>;

// Options come in pairs. View options set the state directly, while each move is stored as a
// closure over its numbers and runs only after the camera is built, in command-line order. Each
// move is given the final w and h, so a --size that comes after a move still applies to it.
int run(std::span<const std::string_view> args) {
    std::uint64_t w = 800, h = 600;
    double lat = 0, lon = 0, zoom = 50;
    std::vector<Move> moves;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view opt = args[i];
        // An odd count leaves the last option without a value.
        if (i + 1 >= args.size()) return fail(platform::format("{} needs a value", opt));
        const std::string_view val = args[i + 1];
        const auto bad = [&] { return fail(platform::format("bad value for {}: {}", opt, val)); };
        if (opt == "--size") {
            const auto v = numbers(val, 2, 'x');
            // Each side must lie in 1..1e6. The cast below truncates, so "800.5x600" gives a width
            // of 800.
            if (!v || (*v)[0] < 1 || (*v)[1] < 1 || (*v)[0] > 1e6 || (*v)[1] > 1e6) return bad();
            w = static_cast<std::uint64_t>((*v)[0]);
            h = static_cast<std::uint64_t>((*v)[1]);
        } else if (opt == "--lat" || opt == "--lon" || opt == "--zoom") {
            const auto v = number(val);
            if (!v) return bad();
            (opt == "--lat" ? lat : opt == "--lon" ? lon : zoom) = *v;
        } else if (opt == "--zoom-about") {
            const auto v = numbers(val, 3, ',');
            if (!v) return bad();
            moves.push_back([v = *v](MapCore& m, std::uint64_t ww, std::uint64_t hh) {
                m.zoom_about(ww, hh, v[0], v[1], v[2]);
            });
        } else if (opt == "--pan") {
            const auto v = numbers(val, 2, ',');
            if (!v) return bad();
            moves.push_back([v = *v](MapCore& m, std::uint64_t ww, std::uint64_t hh) {
                m.pan(ww, hh, v[0], v[1]);
            });
        } else if (opt == "--rotate-deg") {
            const auto v = number(val);
            if (!v) return bad();
            moves.push_back([d = *v](MapCore& m, std::uint64_t, std::uint64_t) {
                // The move is given in degrees and the call takes radians: 90 becomes π/2.
                m.rotate_view(d * std::numbers::pi / 180.0);
            });
        } else if (opt == "--anchor") {
            const auto v = numbers(val, 4, ',');
            if (!v) return bad();
            moves.push_back([v = *v](MapCore& m, std::uint64_t ww, std::uint64_t hh) {
                m.place_anchor(ww, hh, v[0], v[1], v[2], v[3]);
            });
        } else {
            return fail(platform::format("unknown option {}", opt));
        }
    }
    // Written as negated ranges so that a NaN, which fails every comparison, is refused.
    if (!(lat >= -90 && lat <= 90) || !(zoom >= 1 && zoom <= Camera::MAX_ZOOM))
        return fail("latitude must lie in -90..90 and zoom in 1..4000000");
    // With no options, the map looks at lat 0, lon 0 at zoom 50 through an 800x600 view.
    MapCore map(std::make_shared<NoCells>(), Camera::looking_at(lat, lon, zoom));
    for (const Move& move : moves)
        move(map, w, h);
    const Camera& c = map.camera;
    // The bearing is converted back from radians so it prints in the same unit as --rotate-deg.
    std::fputs(platform::format("lat {:.6f} lon {:.6f} zoom {:.6f} bearing {:.6f}\n", c.lat(),
                                c.lon(), c.zoom, c.bearing() * 180.0 / std::numbers::pi)
                   .c_str(),
               stdout);
    // Flushed here: a sanitizer build may end the process at exit before stdio flushes.
    std::fflush(stdout);
    return 0;
}

// A static object, so the command is registered as "view" before main runs.
const tarnic_headless::Registration reg({"view", USAGE, run});

}  // namespace
}  // namespace cmd_view
