// `tarnic-headless labels --cells DIR --size WxH --lat L --lon M --zoom Z [--unit U]
// [--settle N] [--atlas FILE.png] [--out FILE.png]`: loads the view's cells as `render` does, lays
// out one label job as the label worker would (the current theme's look and colours, U the base
// size in pixels, 16 by default) and prints one tab-separated line per label, markers left out:
//   KIND X Y SIZE ANGLE TEXT
// with the label's anchor in pixels, TEXT as the label shows it, its size in pixels and ANGLE the
// direction in degrees from its first glyph to its last. --atlas writes the atlas the labels are
// drawn from: coverage on the left, halo on the right; --out the rendered map with the labels
// drawn over it as the window shows them.
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-engine/lib.hpp"
#include "tarnic-panel/labels/labeller.hpp"
#include "tools/tarnic-headless/command.hpp"
#include "tools/tarnic-headless/view_args.hpp"

namespace cmd_labels {
namespace {

using namespace tarnic_engine;
using namespace tarnic_panel::labels;
using tarnic_headless::ViewArgs;

constexpr std::string_view USAGE =
    "labels --cells DIR --size WxH --lat L --lon M --zoom Z [--unit U] [--settle N] "
    "[--atlas FILE.png] [--out FILE.png]";

std::string kind_of(std::uint8_t kind) {
    const std::string_view word = tarnic_osm::names::kind_word(kind);
    return word.empty() ? platform::format("{}", kind) : std::string(word);
}

bool is_marker(const Laid& l) {
    return l.glyphs.size() == 1 && !l.halo && !l.turns &&
           (l.glyphs[0].key.ch == 0x25B2 || l.glyphs[0].key.ch == 0x2022);
}

LabelJob job_of(MapCore& map, const ViewArgs& view, float unit) {
    LabelJob job;
    job.names = map.name_job(view.w, view.h);
    job.camera = map.camera;
    job.width = view.w;
    job.height = view.h;
    job.unit = unit;
    job.key.labels = 1;
    const theme::Theme& t = map.current_theme();
    job.look = {t.look.size, t.look.glow, t.look.smoothing, t.look.spacing};
    for (std::size_t i = 0; i < job.colours.size() && i < t.labels.size(); ++i)
        job.colours[i] = {t.labels[i].r, t.labels[i].g, t.labels[i].b, t.labels[i].a};
    return job;
}

std::string label_line(const Laid& l, const Camera& camera, const ViewArgs& view) {
    const Vec3 p = world_point(l.at[0], l.at[1]);
    const auto dot = [&p](const Vec3& a) { return p[0] * a[0] + p[1] * a[1] + p[2] * a[2]; };
    const double x = view.w / 2.0 + dot(camera.right) * camera.scale();
    const double y = view.h / 2.0 - dot(camera.up) * camera.scale();
    const auto& first = l.glyphs.front();
    const auto& last = l.glyphs.back();
    const double angle = l.glyphs.size() > 1 ? std::atan2(last.offset[1] - first.offset[1],
                                                          last.offset[0] - first.offset[0])
                                             : first.angle;
    return platform::format("{}\t{:.1f}\t{:.1f}\t{:.1f}\t{:.1f}\t{}\n", kind_of(l.kind), x, y,
                            first.key.size / 16.0, angle * 180 / std::numbers::pi,
                            tarnic_osm::names::Named{l.text, l.ref, l.rank, l.kind}.label());
}

int write_picture(const std::string& path, std::uint32_t w, std::uint32_t h,
                  std::span<const std::uint32_t> px) {
    if (auto r = platform::image::write_png(path, w, h, px, platform::image::Layout::Xrgb); !r) {
        std::fputs(platform::format("cannot write {}: {}\n", path, r.error()).c_str(), stderr);
        return 1;
    }
    return 0;
}

int write_atlas(const Atlas& atlas, const std::string& path) {
    const std::size_t side = atlas.side;
    std::vector<std::uint32_t> px(2 * side * side);
    for (std::size_t y = 0; y < side; ++y) {
        for (std::size_t x = 0; x < side; ++x) {
            const std::uint32_t cov = atlas.texels[(y * side + x) * 2];
            const std::uint32_t halo = atlas.texels[(y * side + x) * 2 + 1];
            px[y * 2 * side + x] = cov * 0x010101;
            px[y * 2 * side + side + x] = halo * 0x010101;
        }
    }
    return write_picture(path, static_cast<std::uint32_t>(2 * side),
                         static_cast<std::uint32_t>(side), px);
}

// The map as last rendered with the labels over it.
int write_map(const MapCore& map, const Lettering& lettering, const ViewArgs& view,
              const std::string& path) {
    std::vector<std::uint32_t> px(map.frame.begin(), map.frame.end());
    px.resize(std::size_t{view.w} * view.h);
    draw_cpu(lettering, px, map.camera, view.w, view.h);
    return write_picture(path, view.w, view.h, px);
}

int run(std::span<const std::string_view> args) {
    ViewArgs view;
    float unit = 16;
    std::string atlas_path, out_path;
    const auto extra = [&](std::string_view opt,
                           std::string_view val) -> std::optional<std::string> {
        if (opt == "--atlas" || opt == "--out") {
            (opt == "--atlas" ? atlas_path : out_path) = val;
            return std::nullopt;
        }
        if (opt == "--unit") {
            const auto v = tarnic_headless::parse_number<float>(val);
            if (!v || !(*v >= 1 && *v <= 200))
                return platform::format("bad value for --unit (1 to 200): {}", val);
            unit = *v;
            return std::nullopt;
        }
        return tarnic_headless::unknown_option(opt);
    };
    if (auto why = tarnic_headless::read_view_args(args, view, {extra}))
        return tarnic_headless::usage_error(*why, USAGE);
    MapCore map(std::make_shared<residency::DirStore>(view.cells),
                Camera::looking_at(view.lat, view.lon, view.zoom));
    tarnic_headless::settle_view(map, view);
    Letterer letterer;
    const Lettering out = letterer.lay_out(job_of(map, view, unit));
    std::string text;
    for (const Laid& l : out.laid) {
        if (!is_marker(l) && !l.glyphs.empty()) text += label_line(l, map.camera, view);
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (!atlas_path.empty() && write_atlas(*out.atlas, atlas_path) != 0) return 1;
    return out_path.empty() ? 0 : write_map(map, out, view, out_path);
}

const tarnic_headless::Registration reg({"labels", USAGE, run});

}  // namespace
}  // namespace cmd_labels
