/*
 * Runs label layout on a worker thread and keeps the main thread's side of it. view_key sums up
 * what a layout depends on. ask sends a LabelJob for a settled view whose key is neither shown nor
 * in flight, the worker lays out only the newest waiting job, and poll moves results into shown.
 * busy is set by a successful send and cleared by any received result, so ask keeps at most one
 * job outstanding. stale and pending compare shown.key with the current view to tell whether
 * another ask is still to come.
 */
#include "tarnic-panel/labels/labeller.hpp"

#include <cmath>
#include <limits>

#include "platform/core/thread.hpp"

namespace tarnic_panel::labels {

// Scaling before truncation fixes the key's precision: latitude 46.2 times 10000000 gives
// 462000000. Products at or past the int64 limits saturate to them rather than being cast out of
// range.
std::int64_t key_number(double value, double scale) {
    const double v = value * scale;
    if (std::isnan(v)) return 0;
    if (v >= 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.223372036854775e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

LabelKey camera_key(const tarnic_engine::Camera& camera) {
    LabelKey k;
    // Each camera number has its own scale: a ten-millionth of a degree, a hundredth of zoom, a
    // hundred-thousandth of bearing. A move smaller than that unit leaves the key unchanged and
    // asks for no new layout.
    k.lat = key_number(camera.lat(), 10000000);
    k.lon = key_number(camera.lon(), 10000000);
    k.zoom = key_number(camera.zoom, 100);
    k.bearing = key_number(camera.bearing(), 100000);
    return k;
}

bool labels_shown(const tarnic_engine::MapCore& map) {
    return map.layers.on[tarnic_engine::raster::LABELS] || map.route != nullptr;
}

LabelKey view_key(const tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h) {
    LabelKey k = camera_key(map.camera);
    // Width, height and the residency version share one field through shifts and xor. A resize or
    // newly resident cells change the key unless the xor happens to cancel.
    k.size = (w << 20) ^ (h << 40) ^ map.residency.version();
    k.route = map.route_gen;
    // The layer flag is stored as 0 or 1. An empty Lettering's key holds 2 here, so it matches no
    // view.
    k.labels = map.layers.on[tarnic_engine::raster::LABELS] ? 1 : 0;
    k.depth = map.depth;
    k.theme = map.theme_gen;
    return k;
}

Labeller::Labeller() {
    auto [job_tx, job_rx] = platform::channel<LabelJob>();
    auto [result_tx, result_rx] = platform::channel<Lettering>();
    jobs = std::move(job_tx);
    results = std::move(result_rx);
    // The send clock starts at construction, so while cells load the first job waits a full second
    // after it.
    sent_at = now();
    platform::spawn_detached("labels",
                             [rx = std::move(job_rx), tx = std::move(result_tx)]() mutable {
                                 Letterer letterer;
                                 for (;;) {
                                     auto job = rx.recv();
                                     // The worker ends when recv yields no job or when sending a
                                     // result fails.
                                     if (!job) return;
                                     // Only the newest job is laid out; older ones waiting are
                                     // dropped unread.
                                     while (auto newer = rx.try_recv())
                                         job = std::move(newer);
                                     if (!tx.send(letterer.lay_out(std::move(*job)))) return;
                                 }
                             });
}

LabelJob Labeller::job(tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h,
                       float unit) const {
    LabelJob j;
    // Without a valid theme index the job keeps LabelJob's own look and colours.
    if (map.theme_index < map.themes.size()) {
        const auto& t = map.current_theme();
        j.look = {t.look.size, t.look.glow, t.look.smoothing, t.look.spacing};
        for (std::size_t i = 0; i < j.colours.size(); ++i)
            j.colours[i] = {t.labels[i].r, t.labels[i].g, t.labels[i].b, t.labels[i].a};
    }
    j.camera = map.camera;
    j.width = w;
    j.height = h;
    j.unit = unit;
    // Names are gathered only with the Labels layer on, so a route alone goes out as a job without
    // names.
    if (map.layers.on[tarnic_engine::raster::LABELS]) j.names = map.name_job(w, h);
    if (map.route) {
        j.route.reserve(map.route->points.size());
        for (const auto& p : map.route->points)
            j.route.emplace_back(p.lat, p.lon);
    }
    j.key = view_key(map, w, h);
    return j;
}

void Labeller::ask(tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h, bool settled,
                   float unit) {
    // Nothing is sent while the view moves or while a job is outstanding.
    if (!settled || busy) return;
    const LabelKey key = view_key(map, w, h);
    // sent is kept after its result arrives. A view whose answer came back under another key is
    // therefore not sent again.
    if (shown.key == key || sent == key) return;
    const auto t = now();
    // While cells are loading, a new job waits until a second has passed since the last send.
    if (map.residency.loading() && t - sent_at < std::chrono::seconds(1)) return;
    // busy, sent and sent_at change only when the send succeeds.
    if (!jobs.send(job(map, w, h, unit))) return;
    busy = true;
    sent = key;
    sent_at = t;
}

bool Labeller::poll() {
    bool any = false;
    // Results are drained in arrival order, so the last one is shown. busy clears on any result,
    // even one for an older view.
    while (auto r = results.try_recv()) {
        shown = std::move(*r);
        any = true;
    }
    if (any) busy = false;
    return any;
}

bool Labeller::stale(const tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h) const {
    return !(shown.key == view_key(map, w, h));
}

bool Labeller::pending(const tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h) const {
    // An outstanding job counts as pending whatever the view. Otherwise the view is pending only
    // when labels or a route are shown and shown is stale.
    if (busy) return true;
    return labels_shown(map) && stale(map, w, h);
}

}  // namespace tarnic_panel::labels
