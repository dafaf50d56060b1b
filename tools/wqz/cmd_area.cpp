// `wqz area FILE|-`: what a user area file holds: its name, creation time, download depth and
// record, its cells, and how many cells and bytes a download to each level would fetch.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-tiles/area.hpp"
#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_file.hpp"
#include "tools/wqz/dump_values.hpp"
#include "wqz/types/debug_text.hpp"

namespace cmd_area {
namespace {

using tarnic_tiles::area::Area;

using wqz::types::debug_text::quoted;

// Builds the whole report as one string, in a fixed order: the header fields, the download record
// when there is one, one line per cell with its covered texel count, the centre when there is one,
// and then the per-level table.
std::string describe(const Area& a) {
    std::string out = platform::format("name     {}\ncreated  {}\ndepth    {}\ncells    {}\n",
                                       quoted(a.name), a.created, a.depth, a.cells.size());
    // The download record is optional, so areas without one print no fetched or bytes lines.
    if (a.download) {
        out +=
            platform::format("fetched  {}\nbytes    {}\n", a.download->fetched, a.download->bytes);
    }
    for (const auto& c : a.cells) {
        const auto covered = tarnic_tiles::area::covered_texels(c.cov);
        out += platform::format("cell     {} level {} texels {}\n", c.key.name(), c.key.level,
                                covered);
    }
    // centre() can come back empty, and then the report has no centre line.
    if (auto centre = a.centre()) {
        out += platform::format("centre   {:.6f} {:.6f}\n", centre->lat, centre->lon);
    }
    out += "\nlevel  cells        bytes        (to this level)\n";
    // These hold the running totals from the previous row; estimate_to gives totals up to and
    // including a level, so the difference is what that level alone adds.
    std::uint64_t cells = 0;
    std::uint64_t bytes = 0;
    // The bound is inclusive, so an area of depth d gets d + 1 rows, starting at level 0.
    for (unsigned level = 0; level <= a.depth; ++level) {
        const auto total = a.estimate_to(static_cast<std::uint8_t>(level));
        // Example: if estimate_to(0) gives 4 cells and estimate_to(1) gives 20, row 1 shows 16 in
        // the first column and "20 cells" at the end.
        out += platform::format("{:<6} {:<12} {:<12} {} cells, {} bytes\n", level,
                                total.cells - cells, total.bytes - bytes, total.cells, total.bytes);
        cells = total.cells;
        bytes = total.bytes;
    }
    return out;
}

// Exit codes: 2 for a wrong argument count, 1 when the input cannot be read or decoded, and 0 once
// the report is on stdout.
int run(std::span<const std::string_view> args) {
    if (args.size() != 1) {
        std::fputs("usage: wqz area FILE|-\n", stderr);
        return 2;
    }
    // The argument is passed through unchanged, so "-" goes to read_input like any other path.
    auto data = wqz_tool::read_input(std::string(args[0]));
    if (!data) {
        // Error text goes through printable before it reaches stderr.
        std::fputs((wqz_tool::printable(data.error()) + "\n").c_str(), stderr);
        return 1;
    }
    auto area = Area::decode(*data);
    if (!area) {
        std::fputs((wqz_tool::printable(area.error().text) + "\n").c_str(), stderr);
        return 1;
    }
    std::fputs(describe(*area).c_str(), stdout);
    return 0;
}

// Registers the command under "area" with its usage text, from a namespace-scope object at static
// initialisation.
const wqz_tool::Registration reg({"area", "area FILE|-", run});

}  // namespace
}  // namespace cmd_area
