#pragma once
// The options shared by the subcommands that look at one view of a directory of cells
// (--cells DIR --size WxH --lat L --lon M --zoom Z [--settle N]), and the loading of that view's
// cells until nothing is in flight.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnic-engine/map_core.hpp"

namespace tarnic_headless {

struct ViewArgs {
    std::string cells;
    std::uint32_t w = 0, h = 0;
    double lat = 0, lon = 0, zoom = 0;
    int settle = 400;
};

// Reads the view options; any other option (with its value) goes to `extra`, which returns an
// error text for an option it does not know or a bad value. Returns the first error.
std::optional<std::string> read_view_args(
    std::span<const std::string_view> args, ViewArgs& out,
    const std::function<std::optional<std::string>(std::string_view, std::string_view)>& extra);

// Renders frames until no cell is loading (at most `settle` rounds of 10 ms), then one more.
void settle_view(tarnic_engine::MapCore& map, const ViewArgs& view);

// Prints `why` and the usage line to standard error; returns the usage exit status 2.
int usage_error(std::string_view why, std::string_view usage);

}  // namespace tarnic_headless
