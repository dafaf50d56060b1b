// `tarnic-headless ink --cells DIR --size WxH --lat L --lon M --zoom Z [--stroke X,Y:X,Y[:...]]
// [--lasso X,Y:X,Y:...] [--pen R,G,B,A,W] [--view-zoom Z2] [--user DIR] [--print-selection]
// [--settle N] [--out FILE.png]`: draws each pen stroke and lasso at zoom Z through the map's
// stroke operations, renders the view centre at Z2 (default Z) and prints, coarsest first, the user
// cells of every level that holds any. With --user the user cells are loaded from DIR first and
// the changed ones saved there.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-engine/ink/user_store.hpp"
#include "tarnic-engine/lib.hpp"
#include "tools/tarnic-headless/command.hpp"
#include "tools/tarnic-headless/view_args.hpp"

namespace cmd_ink {
namespace {

using namespace tarnic_engine;
using tarnic_headless::parse_number;

// Shared by the usage error and the registration.
constexpr std::string_view USAGE =
    "ink --cells DIR --size WxH --lat L --lon M --zoom Z [--stroke X,Y:X,Y[:...]] "
    "[--lasso X,Y:X,Y:...] [--pen R,G,B,A,W] [--view-zoom Z2] [--user DIR] [--print-selection] "
    "[--settle N] [--out FILE.png]";

// Always returns at least one piece, keeping empty ones: "a::b" gives "a", "", "b", and "" gives
// one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

// Returns nullopt when any piece fails; "1,2,3" fails because it has three fields. Since split
// never returns an empty list, a successful result holds at least one point, which run relies on
// when it reads points[0].
std::optional<std::vector<std::array<double, 2>>> parse_points(std::string_view text) {
    std::vector<std::array<double, 2>> pts;
    for (const auto p : split(text, ':')) {
        const auto xy = split(p, ',');
        if (xy.size() != 2) return std::nullopt;
        const auto x = parse_number<double>(xy[0]), y = parse_number<double>(xy[1]);
        if (!x || !y) return std::nullopt;
        pts.push_back({*x, *y});
    }
    return pts;
}

// tool is 1 for --stroke and 2 for --lasso, and is passed unchanged to set_tool.
struct Drawn {
    std::uint8_t tool;
    std::vector<std::array<double, 2>> points;
};

struct Options {
    tarnic_headless::ViewArgs view;
    std::string out, user;
    std::optional<double> view_zoom;
    // Kept in command-line order, and drawn in that order.
    std::vector<Drawn> strokes;
    ink::Pen pen;
    bool print_selection = false;
};

// "255,0,0,128,3.5" sets the four bytes 255, 0, 0, 128 and width 3.5. The pen is assigned only
// once every part has passed, so an error leaves it unchanged. The negated width test also rejects
// NaN.
std::optional<std::string> read_pen(std::string_view val, ink::Pen& pen) {
    const auto parts = split(val, ',');
    if (parts.size() != 5) return std::string("--pen needs R,G,B,A,W");
    std::uint8_t bytes[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto b = parse_number<unsigned>(parts[i]);
        if (!b || *b > 255) return platform::format("bad pen byte: {}", parts[i]);
        bytes[i] = static_cast<std::uint8_t>(*b);
    }
    const auto width = parse_number<float>(parts[4]);
    if (!width || !(*width > 0 && *width <= 1000)) return std::string("bad pen width");
    pen = {bytes[0], bytes[1], bytes[2], bytes[3], *width};
    return std::nullopt;
}

// extra handles only the options that read_view_args does not know. FLAGS names the one option
// here that takes no value, so its val is never read.
std::optional<std::string> read_options(std::span<const std::string_view> args, Options& o) {
    const auto extra = [&](std::string_view opt,
                           std::string_view val) -> std::optional<std::string> {
        if (opt == "--print-selection") {
            o.print_selection = true;
        } else if (opt == "--out") {
            o.out = val;
        } else if (opt == "--user") {
            o.user = val;
        } else if (opt == "--view-zoom") {
            o.view_zoom = parse_number<double>(val);
            // Outside 1..Camera::MAX_ZOOM, or when the text does not parse, the option is
            // rejected.
            if (!o.view_zoom || !(*o.view_zoom >= 1 && *o.view_zoom <= Camera::MAX_ZOOM))
                return tarnic_headless::bad_value(opt, val);
        } else if (opt == "--stroke" || opt == "--lasso") {
            auto pts = parse_points(val);
            if (!pts) return tarnic_headless::bad_value(opt, val);
            o.strokes.push_back({static_cast<std::uint8_t>(opt == "--stroke" ? 1 : 2), *pts});
        } else if (opt == "--pen") {
            if (auto why = read_pen(val, o.pen)) return why;
        } else {
            return tarnic_headless::unknown_option(opt);
        }
        return std::nullopt;
    };
    constexpr std::array<std::string_view, 1> FLAGS = {"--print-selection"};
    return tarnic_headless::read_view_args(args, o.view, {extra, FLAGS});
}

// std::map keeps the levels ascending, so level 0 prints first. A source counts only when its key
// is also among the user cells.
void print_levels(const ink::UserLayer& user) {
    std::map<std::uint8_t, std::pair<std::size_t, std::size_t>> levels;
    for (const auto& [key, cell] : user.cells) {
        auto& [cells, sources] = levels[key.level];
        ++cells;
        if (user.sources.contains(key)) ++sources;
    }
    for (const auto& [level, n] : levels)
        std::printf("level %u: %zu cells, %zu sources\n", unsigned{level}, n.first, n.second);
}

int run(std::span<const std::string_view> args) {
    Options o;
    if (auto why = read_options(args, o)) return tarnic_headless::usage_error(*why, USAGE);
    const tarnic_headless::ViewArgs& v = o.view;
    MapCore map = tarnic_headless::open_view(v);
    map.pen = o.pen;
    // Set before the first render and before any stroke, so that the strokes go to this store.
    if (!o.user.empty()) map.set_user_store(std::make_shared<ink::DirUserStore>(o.user));
    // The first frame sets the map's depth for the zoom, as a window would before any stroke.
    map.render(v.w, v.h);
    for (const Drawn& d : o.strokes) {
        // Each drawing begins at its first point, extends through the rest in order and ends,
        // always with the same fixed 0.5 value.
        map.set_tool(d.tool);
        map.begin_stroke(v.w, v.h, d.points[0][0], d.points[0][1], 0.5f);
        for (std::size_t i = 1; i < d.points.size(); ++i)
            map.extend_stroke(v.w, v.h, d.points[i][0], d.points[i][1], 0.5f);
        map.end_stroke(v.w, v.h);
    }
    // Called before anything is printed, so it runs even when the command returns without --out.
    map.wait_user_saves();
    print_levels(map.user);
    if (o.print_selection) std::printf("has_selection=%d\n", map.user.has_selection() ? 1 : 0);
    // Flushed so the counts are out before the slower render and PNG write.
    std::fflush(stdout);
    if (o.out.empty()) return 0;

    // Changed only after every stroke was drawn, so strokes use zoom Z and only the picture uses
    // Z2.
    if (o.view_zoom) map.camera.zoom = *o.view_zoom;
    tarnic_headless::settle_view(map, v);
    if (auto r =
            platform::image::write_png(o.out, v.w, v.h, map.frame, platform::image::Layout::Xrgb);
        !r) {
        std::fputs(platform::format("cannot write {}: {}\n", o.out, r.error()).c_str(), stderr);
        return 1;
    }
    return 0;
}

// Registered during static initialisation, like the other commands.
const tarnic_headless::Registration reg({"ink", USAGE, run});

}  // namespace
}  // namespace cmd_ink
