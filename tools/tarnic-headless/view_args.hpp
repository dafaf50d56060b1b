#pragma once
// The options shared by the subcommands that look at one view of a directory of cells
// (--cells DIR --size WxH --lat L --lon M --zoom Z [--settle N]), and the loading of that view's
// cells until nothing is in flight.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnic-engine/map_core.hpp"
#include "tools/tarnic-headless/args.hpp"

namespace tarnic_headless {

struct ViewArgs {
    std::string cells;
    std::uint32_t w = 0, h = 0;
    double lat = 0, lon = 0, zoom = 0;
    int settle = 400;
};

// What a subcommand adds to the view options: its own options go to `extra` (a flag, named in
// `flags`, with an empty value), and the ones in `required` must be given besides the view's.
struct MoreOptions {
    OptionFn extra;
    std::span<const std::string_view> flags = {};
    std::span<const std::string_view> required = {};
};

// Reads the view options and the subcommand's own; returns the first error.
std::optional<std::string> read_view_args(std::span<const std::string_view> args, ViewArgs& out,
                                          const MoreOptions& more);

// The map over the view's directory of cells, looking at the view's place at its zoom.
tarnic_engine::MapCore open_view(const ViewArgs& view);

// Renders frames until no cell is loading (at most `settle` rounds of 10 ms), then one more.
void settle_view(tarnic_engine::MapCore& map, const ViewArgs& view);

}  // namespace tarnic_headless
