#include "tools/tarnic-headless/view_args.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/core/format.hpp"

namespace tarnic_headless {
namespace {

template <class T>
std::optional<T> parse(std::string_view text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> read_view_args(
    std::span<const std::string_view> args, ViewArgs& o,
    const std::function<std::optional<std::string>(std::string_view, std::string_view)>& extra) {
    bool have_size = false, have_lat = false, have_lon = false, have_zoom = false;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view opt = args[i];
        if (i + 1 >= args.size()) return platform::format("{} needs a value", opt);
        const std::string_view val = args[i + 1];
        const auto bad = [&] { return platform::format("bad value for {}: {}", opt, val); };
        if (opt == "--cells") {
            o.cells = val;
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
        } else if (opt == "--settle") {
            const auto v = parse<int>(val);
            if (!v || *v < 0) return bad();
            o.settle = *v;
        } else if (auto why = extra(opt, val)) {
            return why;
        }
    }
    if (o.cells.empty() || !have_size || !have_lat || !have_lon || !have_zoom)
        return std::string("--cells, --size, --lat, --lon and --zoom are required");
    if (!(o.lat >= -90 && o.lat <= 90) || !(o.lon >= -360 && o.lon <= 360) ||
        !(o.zoom >= 1 && o.zoom <= tarnic_engine::Camera::MAX_ZOOM))
        return std::string(
            "latitude must lie in -90..90, longitude in -360..360 and zoom in "
            "1..4000000");
    return std::nullopt;
}

void settle_view(tarnic_engine::MapCore& map, const ViewArgs& view) {
    // A frame asks only for the cells it can see need of; cells that arrive may make the next
    // frame ask for finer ones. Settled means a few frames in a row found nothing to load.
    constexpr int QUIET_FRAMES = 3;
    map.render(view.w, view.h);
    int quiet = 0;
    for (int round = 0; round < view.settle && quiet < QUIET_FRAMES; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool arrived = map.tick();
        map.render(view.w, view.h);
        quiet = arrived || map.residency.loading() ? 0 : quiet + 1;
    }
}

int usage_error(std::string_view why, std::string_view usage) {
    std::fputs(platform::format("{}\nusage: tarnic-headless {}\n", why, usage).c_str(), stderr);
    return 2;
}

}  // namespace tarnic_headless
