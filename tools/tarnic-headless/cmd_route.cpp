// `tarnic-headless route --cells DIR --mode car|bike|foot --from LAT,LON --to LAT,LON
// [--points]`: searches a route over the cells of a directory and prints the lines the map would
// show (the summary, then steps 2 to 5), or "No route: ..." with exit status 1; `--points` adds a
// "LAT,LON" line per route point.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-engine/lib.hpp"
#include "tarnic-engine/route/route.hpp"
#include "tools/tarnic-headless/args.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace cmd_route {
namespace {

using namespace tarnic_engine;
using tarnic_headless::parse_numbers;

constexpr std::string_view USAGE =
    "route --cells DIR --mode car|bike|foot --from LAT,LON --to LAT,LON [--points]";

int fail(std::string_view why) {
    return tarnic_headless::usage_error(why, USAGE);
}

int run(std::span<const std::string_view> args) {
    std::string cells;
    std::optional<std::uint8_t> mode;
    std::optional<std::array<double, 2>> from, to;
    bool points = false;
    const auto take = [&](std::string_view opt,
                          std::string_view val) -> std::optional<std::string> {
        if (opt == "--points") {
            points = true;
        } else if (opt == "--cells") {
            cells = val;
        } else if (opt == "--mode") {
            // Any word other than car, bike or foot leaves mode empty, which is reported as a bad
            // value.
            mode = val == "car"    ? std::optional(route::CAR)
                   : val == "bike" ? std::optional(route::BIKE)
                   : val == "foot" ? std::optional(route::FOOT)
                                   : std::nullopt;
            if (!mode) return tarnic_headless::bad_value(opt, val);
        } else if (opt == "--from" || opt == "--to") {
            // A reference to from or to, so one branch parses and checks both points.
            auto& slot = opt == "--from" ? from : to;
            slot = parse_numbers<2>(val);
            // The negated range test also rejects a NaN latitude; only the latitude is
            // range-checked here.
            if (!slot || !((*slot)[0] >= -90 && (*slot)[0] <= 90))
                return tarnic_headless::bad_value(opt, val);
        } else {
            return tarnic_headless::unknown_option(opt);
        }
        return std::nullopt;
    };
    // Names --points as an option that stands alone, so read_options hands it to take without
    // consuming a value; every other option takes the argument after it.
    constexpr std::array<std::string_view, 1> FLAGS = {"--points"};
    if (auto why = tarnic_headless::read_options(args, FLAGS, take)) return fail(*why);
    if (cells.empty() || !mode || !from || !to)
        return fail("--cells, --mode, --from and --to are required");
    // Reports a path that is not a folder as a usage error before any search starts.
    if (auto why = tarnic_headless::not_a_folder(cells)) return fail(*why);

    const auto r = route::find(std::make_shared<residency::DirStore>(cells), *mode, (*from)[0],
                               (*from)[1], (*to)[0], (*to)[1]);
    // A failed search prints to stdout, not stderr, and exits with status 1, distinct from a usage
    // error's status.
    if (!r) {
        std::fputs(platform::format("No route: {}\n", r.error()).c_str(), stdout);
        return 1;
    }
    // The whole output is built in one string and written with a single fputs.
    std::string out;
    for (const std::string& line : route::route_lines(*r))
        out += line + "\n";
    if (points) {
        for (const auto& p : r->points)
            out += platform::format("{:.7f},{:.7f}\n", p.lat, p.lon);
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

const tarnic_headless::Registration reg({"route", USAGE, run});

}  // namespace
}  // namespace cmd_route
