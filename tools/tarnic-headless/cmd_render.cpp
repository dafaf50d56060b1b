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
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-engine/lib.hpp"
#include "tools/tarnic-headless/command.hpp"
#include "tools/tarnic-headless/view_args.hpp"

namespace cmd_render {
namespace {

using namespace tarnic_engine;

constexpr std::string_view USAGE =
    "render --cells DIR --size WxH --lat L --lon M --zoom Z [--theme NAME] [--layers MASK] "
    "[--settle N] [--gps LAT,LON,ACC] [--measure LAT,LON] --out FILE.png";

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
    tarnic_headless::ViewArgs view;
    std::string out, theme;
    std::optional<std::uint32_t> layers;
    std::optional<std::array<double, 3>> gps;
    std::optional<std::array<double, 2>> measure;
};

std::optional<std::string> read_options(std::span<const std::string_view> args, Options& o) {
    const auto extra = [&](std::string_view opt,
                           std::string_view val) -> std::optional<std::string> {
        if (opt == "--out") {
            o.out = val;
        } else if (opt == "--theme") {
            o.theme = val;
        } else if (opt == "--layers") {
            o.layers = parse_layers(val);
            if (!o.layers) return tarnic_headless::bad_value(opt, val);
        } else if (opt == "--gps" || opt == "--measure") {
            if (opt == "--gps" ? !(o.gps = tarnic_headless::parse_numbers<3>(val))
                               : !(o.measure = tarnic_headless::parse_numbers<2>(val)))
                return tarnic_headless::bad_value(opt, val);
        } else {
            return tarnic_headless::unknown_option(opt);
        }
        return std::nullopt;
    };
    constexpr std::array<std::string_view, 1> REQUIRED = {"--out"};
    return tarnic_headless::read_view_args(args, o.view, {extra, {}, REQUIRED});
}

int run(std::span<const std::string_view> args) {
    Options o;
    if (auto why = read_options(args, o)) return tarnic_headless::usage_error(*why, USAGE);
    const tarnic_headless::ViewArgs& v = o.view;
    MapCore map = tarnic_headless::open_view(v);
    if (!o.theme.empty()) {
        const auto it = std::ranges::find(map.themes, o.theme, &theme::Theme::name);
        if (it == map.themes.end())
            return tarnic_headless::usage_error(platform::format("no theme named {}", o.theme),
                                                USAGE);
        map.set_theme(static_cast<std::size_t>(it - map.themes.begin()));
    }
    if (o.layers) map.set_layers(raster::LayerMask::from_bits(*o.layers));
    if (o.gps) map.gps = GpsFix{(*o.gps)[0], (*o.gps)[1], static_cast<float>((*o.gps)[2])};
    if (o.measure) map.measure = MeasureTarget{(*o.measure)[0], (*o.measure)[1], false};
    tarnic_headless::settle_view(map, v);
    if (auto r =
            platform::image::write_png(o.out, v.w, v.h, map.frame, platform::image::Layout::Xrgb);
        !r) {
        std::fputs(platform::format("cannot write {}: {}\n", o.out, r.error()).c_str(), stderr);
        return 1;
    }
    std::fputs(platform::format("{} ({}x{}, {} cells resident, {:.1f} ms)\n", o.out, v.w, v.h,
                                map.residency.cells().size(), map.frame_ms)
                   .c_str(),
               stdout);
    std::fflush(stdout);
    return 0;
}

const tarnic_headless::Registration reg({"render", USAGE, run});

}  // namespace
}  // namespace cmd_render
