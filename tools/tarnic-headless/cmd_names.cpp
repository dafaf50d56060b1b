// `tarnic-headless names --cells DIR --size WxH --lat L --lon M --zoom Z [--settle N]`: loads the
// view's cells as `render` does, gathers the place names in view on a thread of its own (as the
// label worker does) and prints
//   lines=N areas=N points=N texel=T spacing=S
// then one tab-separated line per point in the order found, `point KIND X Y TEXT`, and one per
// named line or area, `line KIND COUNT REF TEXT` or `area KIND COUNT REF TEXT` (COUNT samples),
// sorted. KIND is the kind's word, or its number when it has none.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/format.hpp"
#include "platform/core/thread.hpp"
#include "tarnic-engine/labels/gather.hpp"
#include "tarnic-engine/lib.hpp"
#include "tools/tarnic-headless/command.hpp"
#include "tools/tarnic-headless/view_args.hpp"

namespace cmd_names {
namespace {

using namespace tarnic_engine;
using tarnic_headless::ViewArgs;

constexpr std::string_view USAGE =
    "names --cells DIR --size WxH --lat L --lon M --zoom Z [--settle N]";

std::string kind_of(std::uint8_t kind) {
    const std::string_view word = tarnic_osm::names::kind_word(kind);
    return word.empty() ? platform::format("{}", kind) : std::string(word);
}

std::vector<std::string> entry_lines(std::string_view what,
                                     const std::vector<labels::NamedSamples>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(platform::format("{}\t{}\t{}\t{}\t{}", what, kind_of(e.named.kind),
                                       e.points.size(), e.named.ref, e.named.text));
    }
    std::ranges::sort(out);
    return out;
}

int run(std::span<const std::string_view> args) {
    ViewArgs view;
    const auto no_extra = [](std::string_view opt, std::string_view) -> std::optional<std::string> {
        return tarnic_headless::unknown_option(opt);
    };
    if (auto why = tarnic_headless::read_view_args(args, view, {no_extra}))
        return tarnic_headless::usage_error(*why, USAGE);
    MapCore map(std::make_shared<residency::DirStore>(view.cells),
                Camera::looking_at(view.lat, view.lon, view.zoom));
    tarnic_headless::settle_view(map, view);
    const labels::NameJob job = map.name_job(view.w, view.h);
    labels::NamedTexels texels;
    platform::spawn_joinable("labels", [&] {
        labels::NameCache cache;
        texels = labels::gather(job, cache);
    }).join();

    std::string out = platform::format("lines={} areas={} points={} texel={:.3f} spacing={:.3f}\n",
                                       texels.lines.size(), texels.areas.size(),
                                       texels.points.size(), texels.texel, texels.spacing);
    for (const auto& p : texels.points) {
        out += platform::format("point\t{}\t{:.1f}\t{:.1f}\t{}\n", kind_of(p.named.kind), p.at.x,
                                p.at.y, p.named.text);
    }
    for (const auto& line : entry_lines("line", texels.lines))
        out += line + "\n";
    for (const auto& line : entry_lines("area", texels.areas))
        out += line + "\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

const tarnic_headless::Registration reg({"names", USAGE, run});

}  // namespace
}  // namespace cmd_names
