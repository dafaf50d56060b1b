// `tarnic-headless tap --cells DIR --size WxH --lat L --lon M --zoom Z --at X,Y [--settle N]
// [--samples N]`: loads the cells of a view as `render` does, taps the pixel (X, Y) and prints
// the description lines, then the measure line from the view centre to the tapped point
// ("measure distance=D bearing=B"), its elevation profile of N samples ("profile=" followed by
// the elevations, "nan" where none is resident) and the geoid undulation at the tapped point
// ("geoid=G" or "geoid=none").
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-engine/lib.hpp"
#include "tools/tarnic-headless/command.hpp"
#include "tools/tarnic-headless/view_args.hpp"

namespace cmd_tap {
namespace {

using namespace tarnic_engine;
using tarnic_headless::parse_number;
using tarnic_headless::parse_numbers;

constexpr std::string_view USAGE =
    "tap --cells DIR --size WxH --lat L --lon M --zoom Z --at X,Y [--settle N] [--samples N]";

struct Options {
    tarnic_headless::ViewArgs view;
    std::optional<std::array<double, 2>> at;
    std::size_t samples = 2;
};

std::optional<std::string> read_options(std::span<const std::string_view> args, Options& o) {
    const auto extra = [&](std::string_view opt,
                           std::string_view val) -> std::optional<std::string> {
        if (opt == "--at") {
            o.at = parse_numbers<2>(val);
            if (!o.at) return tarnic_headless::bad_value(opt, val);
        } else if (opt == "--samples") {
            const auto v = parse_number<std::size_t>(val);
            if (!v || *v > 1'000'000) return tarnic_headless::bad_value(opt, val);
            o.samples = *v;
        } else {
            return tarnic_headless::unknown_option(opt);
        }
        return std::nullopt;
    };
    constexpr std::array<std::string_view, 1> REQUIRED = {"--at"};
    return tarnic_headless::read_view_args(args, o.view, {extra, {}, REQUIRED});
}

int run(std::span<const std::string_view> args) {
    Options o;
    if (auto why = read_options(args, o)) return tarnic_headless::usage_error(*why, USAGE);
    const tarnic_headless::ViewArgs& v = o.view;
    MapCore map = tarnic_headless::open_view(v);
    tarnic_headless::settle_view(map, v);
    const auto [x, y] = *o.at;
    map.tap(x, y, v.w, v.h);
    std::string out;
    for (const std::string& line : map.messages)
        out += line + "\n";
    if (const auto m = map.measure_view(v.w, v.h, o.samples)) {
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
}  // namespace cmd_tap
