// `tarnic-headless ink --cells DIR --size WxH --lat L --lon M --zoom Z [--stroke X,Y:X,Y[:...]]
// [--lasso X,Y:X,Y:...] [--pen R,G,B,A,W] [--view-zoom Z2] [--user DIR] [--print-selection]
// [--out FILE.png]`: draws each pen stroke and lasso at zoom Z through the map's stroke
// operations, renders the view centre at Z2 (default Z) and prints, coarsest first, the user
// cells of every level that holds any. With --user the user cells are loaded from DIR first and
// the changed ones saved there.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-engine/ink/user_store.hpp"
#include "tarnic-engine/lib.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace {

using namespace tarnic_engine;

constexpr std::string_view USAGE =
    "ink --cells DIR --size WxH --lat L --lon M --zoom Z [--stroke X,Y:X,Y[:...]] "
    "[--lasso X,Y:X,Y:...] [--pen R,G,B,A,W] [--view-zoom Z2] [--user DIR] [--print-selection] "
    "[--out FILE.png]";

int fail(std::string_view why) {
    std::fputs(platform::format("{}\nusage: tarnic-headless {}\n", why, USAGE).c_str(), stderr);
    return 2;
}

template <class T>
std::optional<T> parse(std::string_view text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::vector<std::array<double, 2>>> parse_points(std::string_view text) {
    std::vector<std::array<double, 2>> pts;
    for (const auto p : split(text, ':')) {
        const auto xy = split(p, ',');
        if (xy.size() != 2) return std::nullopt;
        const auto x = parse<double>(xy[0]), y = parse<double>(xy[1]);
        if (!x || !y) return std::nullopt;
        pts.push_back({*x, *y});
    }
    return pts;
}

struct Drawn {
    std::uint8_t tool;
    std::vector<std::array<double, 2>> points;
};

struct Options {
    std::string cells, out, user;
    std::uint32_t w = 0, h = 0;
    double lat = 0, lon = 0, zoom = 0;
    std::optional<double> view_zoom;
    std::vector<Drawn> strokes;
    ink::Pen pen;
    bool print_selection = false;
};

std::optional<std::string> read_pen(std::string_view val, ink::Pen& pen) {
    const auto parts = split(val, ',');
    if (parts.size() != 5) return std::string("--pen needs R,G,B,A,W");
    std::uint8_t bytes[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto b = parse<unsigned>(parts[i]);
        if (!b || *b > 255) return platform::format("bad pen byte: {}", parts[i]);
        bytes[i] = static_cast<std::uint8_t>(*b);
    }
    const auto width = parse<float>(parts[4]);
    if (!width || !(*width > 0 && *width <= 1000)) return std::string("bad pen width");
    pen = {bytes[0], bytes[1], bytes[2], bytes[3], *width};
    return std::nullopt;
}

std::optional<std::string> read_options(std::span<const std::string_view> args, Options& o) {
    bool have_size = false, have_lat = false, have_lon = false, have_zoom = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view opt = args[i];
        if (opt == "--print-selection") {
            o.print_selection = true;
            continue;
        }
        if (i + 1 >= args.size()) return platform::format("{} needs a value", opt);
        const std::string_view val = args[++i];
        const auto bad = [&] { return platform::format("bad value for {}: {}", opt, val); };
        if (opt == "--cells") {
            o.cells = val;
        } else if (opt == "--out") {
            o.out = val;
        } else if (opt == "--user") {
            o.user = val;
        } else if (opt == "--size") {
            const auto wh = split(val, 'x');
            const auto w = wh.size() == 2 ? parse<std::uint32_t>(wh[0]) : std::nullopt;
            const auto h = wh.size() == 2 ? parse<std::uint32_t>(wh[1]) : std::nullopt;
            if (!w || !h || *w < 1 || *h < 1 || *w > 16384 || *h > 16384) return bad();
            o.w = *w;
            o.h = *h;
            have_size = true;
        } else if (opt == "--lat" || opt == "--lon" || opt == "--zoom" || opt == "--view-zoom") {
            const auto v = parse<double>(val);
            if (!v) return bad();
            if (opt == "--lat") o.lat = *v, have_lat = true;
            if (opt == "--lon") o.lon = *v, have_lon = true;
            if (opt == "--zoom") o.zoom = *v, have_zoom = true;
            if (opt == "--view-zoom") o.view_zoom = *v;
        } else if (opt == "--stroke" || opt == "--lasso") {
            auto pts = parse_points(val);
            if (!pts) return bad();
            o.strokes.push_back({static_cast<std::uint8_t>(opt == "--stroke" ? 1 : 2), *pts});
        } else if (opt == "--pen") {
            if (auto why = read_pen(val, o.pen)) return why;
        } else {
            return platform::format("unknown option {}", opt);
        }
    }
    if (o.cells.empty() || !have_size || !have_lat || !have_lon || !have_zoom)
        return std::string("--cells, --size, --lat, --lon and --zoom are required");
    const auto zoom_ok = [](double z) { return z >= 1 && z <= Camera::MAX_ZOOM; };
    if (!(o.lat >= -90 && o.lat <= 90) || !zoom_ok(o.zoom) ||
        (o.view_zoom && !zoom_ok(*o.view_zoom)))
        return std::string("latitude must lie in -90..90 and zooms in 1..4000000");
    return std::nullopt;
}

void render_settled(MapCore& map, std::uint32_t w, std::uint32_t h) {
    map.render(w, h);
    for (int round = 0; round < 400 && map.residency.loading(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (map.tick()) map.render(w, h);
    }
    map.render(w, h);
}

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
    if (auto why = read_options(args, o)) return fail(*why);
    MapCore map(std::make_shared<residency::DirStore>(o.cells),
                Camera::looking_at(o.lat, o.lon, o.zoom));
    map.pen = o.pen;
    if (!o.user.empty()) map.set_user_store(std::make_shared<ink::DirUserStore>(o.user));
    // The first frame sets the map's depth for the zoom, as a window would before any stroke.
    map.render(o.w, o.h);
    for (const Drawn& d : o.strokes) {
        map.set_tool(d.tool);
        map.begin_stroke(o.w, o.h, d.points[0][0], d.points[0][1], 0.5f);
        for (std::size_t i = 1; i < d.points.size(); ++i)
            map.extend_stroke(o.w, o.h, d.points[i][0], d.points[i][1], 0.5f);
        map.end_stroke(o.w, o.h);
    }
    map.wait_user_saves();
    print_levels(map.user);
    if (o.print_selection) std::printf("has_selection=%d\n", map.user.has_selection() ? 1 : 0);
    std::fflush(stdout);
    if (o.out.empty()) return 0;

    if (o.view_zoom) map.camera.zoom = *o.view_zoom;
    render_settled(map, o.w, o.h);
    if (auto r =
            platform::image::write_png(o.out, o.w, o.h, map.frame, platform::image::Layout::Xrgb);
        !r) {
        std::fputs(platform::format("cannot write {}: {}\n", o.out, r.error()).c_str(), stderr);
        return 1;
    }
    return 0;
}

const tarnic_headless::Registration reg({"ink", USAGE, run});

}  // namespace
