/*
 * Parses the options every view subcommand shares, checks them, opens the map over the cell folder
 * and renders it until loading stops. read_view_args handles the view's own options and passes the
 * rest to the subcommand's extra handler. open_view needs the values it has checked. settle_view
 * must run on a map from open_view before a subcommand reads what the view shows.
 */
#include "tools/tarnic-headless/view_args.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tarnic-engine/residency/dir_store.hpp"

namespace tarnic_headless {
namespace {

// "--cells, --size, --lat, --lon and --zoom are required", with the subcommand's own before "and".
std::string required_text(std::span<const std::string_view> more) {
    // With more = {"--at"}: "--cells, --size, --lat, --lon, --zoom and --at are required".
    std::vector<std::string_view> names = {"--cells", "--size", "--lat", "--lon", "--zoom"};
    names.insert(names.end(), more.begin(), more.end());
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text + " are required";
}

}  // namespace

std::optional<std::string> read_view_args(std::span<const std::string_view> args, ViewArgs& o,
                                          const MoreOptions& more) {
    bool have_size = false, have_lat = false, have_lon = false, have_zoom = false;
    std::vector<std::string_view> given;
    const auto take = [&](std::string_view opt,
                          std::string_view val) -> std::optional<std::string> {
        if (opt == "--cells") {
            o.cells = val;
        } else if (opt == "--size") {
            const auto size = parse_size(val, 1, 16384);
            if (!size) return bad_value(opt, val);
            // Size is limited to 1..16384 on each side; a repeated option overwrites the earlier
            // value.
            std::tie(o.w, o.h) = *size;
            have_size = true;
        } else if (opt == "--lat" || opt == "--lon" || opt == "--zoom") {
            const auto v = parse_number<double>(val);
            if (!v) return bad_value(opt, val);
            if (opt == "--lat") o.lat = *v, have_lat = true;
            if (opt == "--lon") o.lon = *v, have_lon = true;
            if (opt == "--zoom") o.zoom = *v, have_zoom = true;
        } else if (opt == "--settle") {
            const auto v = parse_number<int>(val);
            if (!v || *v < 0) return bad_value(opt, val);
            o.settle = *v;
        } else {
            // The name is recorded before extra sees it, so a required option counts as given even
            // if extra then rejects it, though that rejection is returned first.
            given.push_back(opt);
            return more.extra(opt, val);
        }
        return std::nullopt;
    };
    if (auto why = read_options(args, more.flags, take)) return why;
    // Each required name must appear among the options passed on to extra; an empty list passes.
    const bool have_more = std::ranges::all_of(more.required, [&](std::string_view name) {
        return std::ranges::find(given, name) != given.end();
    });
    if (o.cells.empty() || !have_size || !have_lat || !have_lon || !have_zoom || !have_more)
        return required_text(more.required);
    if (auto why = not_a_folder(o.cells)) return why;
    // Not a number or infinite fails here too: such a view draws an empty map.
    if (!(o.lat >= -90 && o.lat <= 90) || !(o.lon >= -360 && o.lon <= 360) ||
        !(o.zoom >= 1 && o.zoom <= tarnic_engine::Camera::MAX_ZOOM))
        return std::string(
            "latitude must lie in -90..90, longitude in -360..360 and zoom in "
            "1..4000000");
    return std::nullopt;
}

tarnic_engine::MapCore open_view(const ViewArgs& view) {
    return tarnic_engine::MapCore(std::make_shared<tarnic_engine::residency::DirStore>(view.cells),
                                  tarnic_engine::Camera::looking_at(view.lat, view.lon, view.zoom));
}

void settle_view(tarnic_engine::MapCore& map, const ViewArgs& view) {
    // A frame asks only for the cells it can see need of; cells that arrive may make the next
    // frame ask for finer ones. Settled means a few frames in a row found nothing to load.
    constexpr int QUIET_FRAMES = 3;
    // Rendering first queues the requests for the cells visible at the start, so the first tick
    // has something to deliver.
    map.render(view.w, view.h);
    int quiet = 0;
    // Stops after three quiet rounds in a row or after settle rounds, whichever comes first.
    // settle 0 gives only the first render, and the default 400 sleeps at most about 4 s.
    for (int round = 0; round < view.settle && quiet < QUIET_FRAMES; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool arrived = map.tick();
        map.render(view.w, view.h);
        // A round is quiet only if no cells arrived and none are still loading; any activity
        // resets the count.
        quiet = arrived || map.residency.loading() ? 0 : quiet + 1;
    }
}

}  // namespace tarnic_headless
