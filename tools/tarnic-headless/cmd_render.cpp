// `tarnic-headless render --cells DIR --size WxH --lat L --lon M --zoom Z [--theme NAME]
// [--layers MASK] [--settle N] [--gps LAT,LON,ACC] [--measure LAT,LON] --out FILE.png`: renders
// one frame of the map from a directory of
// cells, loading cells through the residency until no load is in flight (at most N rounds), and
// writes it as PNG. MASK is the stored layer word (bit k switches layer k of the panel's order:
// terrain, land cover, water, lines, detail, imagery, contours, slope bands, infrared, elevation
// tint, boundaries, land ownership, motor vehicle use, raw elevation; bit 14 hides labels), in
// decimal or as 0x followed by hex digits; without it the theme's layers apply. `--gps` draws a
// position fix with its accuracy in metres, `--measure` a measure line from the view centre.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-engine/lib.hpp"
#include "tools/tarnic-headless/args.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace {

using namespace tarnic_engine;

constexpr std::string_view USAGE =
    "render --cells DIR --size WxH --lat L --lon M --zoom Z [--theme NAME] [--layers MASK] "
    "[--settle N] [--gps LAT,LON,ACC] [--measure LAT,LON] --out FILE.png";

int fail(std::string_view why) {
    std::fputs(platform::format("{}\nusage: tarnic-headless {}\n", why, USAGE).c_str(), stderr);
    return 2;
}

template <class T>
std::optional<T> parse(std::string_view text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A layer word in decimal or hex (0x...); only the 15 bits of the stored form.
std::optional<std::uint32_t> parse_layers(std::string_view text) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    if (hex) text.remove_prefix(2);
    std::uint32_t v = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), v, hex ? 16 : 10);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
        v >= 1u << tarnic_engine::raster::LAYER_COUNT)
        return std::nullopt;
    return v;
}

struct Options {
    std::string cells, out, theme;
    std::uint32_t w = 0, h = 0;
    double lat = 0, lon = 0, zoom = 0;
    int settle = 400;
    std::optional<std::uint32_t> layers;
    std::optional<std::array<double, 3>> gps;
    std::optional<std::array<double, 2>> measure;
};

std::optional<std::string> read_options(std::span<const std::string_view> args, Options& o) {
    bool have_size = false, have_lat = false, have_lon = false, have_zoom = false;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view opt = args[i];
        if (i + 1 >= args.size()) return platform::format("{} needs a value", opt);
        const std::string_view val = args[i + 1];
        const auto bad = [&] { return platform::format("bad value for {}: {}", opt, val); };
        if (opt == "--cells") {
            o.cells = val;
        } else if (opt == "--out") {
            o.out = val;
        } else if (opt == "--theme") {
            o.theme = val;
        } else if (opt == "--size") {
            const auto x = val.find('x');
            const auto w = parse<std::uint32_t>(val.substr(0, x));
            const auto h = x == std::string_view::npos ? std::nullopt
                                                       : parse<std::uint32_t>(val.substr(x + 1));
            if (!w || !h || *w < 1 || *h < 1 || *w > 16384 || *h > 16384) return bad();
            o.w = *w;
            o.h = *h;
            have_size = true;
        } else if (opt == "--lat" || opt == "--lon" || opt == "--zoom") {
            const auto v = parse<double>(val);
            if (!v) return bad();
            if (opt == "--lat") o.lat = *v, have_lat = true;
            if (opt == "--lon") o.lon = *v, have_lon = true;
            if (opt == "--zoom") o.zoom = *v, have_zoom = true;
        } else if (opt == "--layers") {
            o.layers = parse_layers(val);
            if (!o.layers) return bad();
        } else if (opt == "--gps" || opt == "--measure") {
            if (opt == "--gps" ? !(o.gps = tarnic_headless::parse_numbers<3>(val))
                               : !(o.measure = tarnic_headless::parse_numbers<2>(val)))
                return bad();
        } else if (opt == "--settle") {
            const auto v = parse<int>(val);
            if (!v || *v < 0) return bad();
            o.settle = *v;
        } else {
            return platform::format("unknown option {}", opt);
        }
    }
    if (o.cells.empty() || o.out.empty() || !have_size || !have_lat || !have_lon || !have_zoom)
        return std::string("--cells, --size, --lat, --lon, --zoom and --out are required");
    if (!(o.lat >= -90 && o.lat <= 90) || !(o.zoom >= 1 && o.zoom <= Camera::MAX_ZOOM))
        return std::string("latitude must lie in -90..90 and zoom in 1..4000000");
    return std::nullopt;
}

int run(std::span<const std::string_view> args) {
    Options o;
    if (auto why = read_options(args, o)) return fail(*why);
    MapCore map(std::make_shared<residency::DirStore>(o.cells),
                Camera::looking_at(o.lat, o.lon, o.zoom));
    if (!o.theme.empty()) {
        const auto it = std::ranges::find(map.themes, o.theme, &theme::Theme::name);
        if (it == map.themes.end()) return fail(platform::format("no theme named {}", o.theme));
        map.set_theme(static_cast<std::size_t>(it - map.themes.begin()));
    }
    if (o.layers) map.set_layers(raster::LayerMask::from_bits(*o.layers));
    if (o.gps) map.gps = GpsFix{(*o.gps)[0], (*o.gps)[1], static_cast<float>((*o.gps)[2])};
    if (o.measure) map.measure = MeasureTarget{(*o.measure)[0], (*o.measure)[1], false};
    // Each frame asks for the cells it lacks; render again until nothing is loading.
    map.render(o.w, o.h);
    for (int round = 0; round < o.settle && map.residency.loading(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (map.tick()) map.render(o.w, o.h);
    }
    map.render(o.w, o.h);
    if (auto r =
            platform::image::write_png(o.out, o.w, o.h, map.frame, platform::image::Layout::Xrgb);
        !r) {
        std::fputs(platform::format("cannot write {}: {}\n", o.out, r.error()).c_str(), stderr);
        return 1;
    }
    std::fputs(platform::format("{} ({}x{}, {} cells resident, {:.1f} ms)\n", o.out, o.w, o.h,
                                map.residency.cells().size(), map.frame_ms)
                   .c_str(),
               stdout);
    std::fflush(stdout);
    return 0;
}

const tarnic_headless::Registration reg({"render", USAGE, run});

}  // namespace
