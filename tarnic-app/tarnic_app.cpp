// Start of the application object and its frame cycle: `tick` collects what background work
// finished, `render` composes the map, its overlays and the chrome into one frame.
#include "tarnic-app/tarnic_app.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "tarnic-store/cells.hpp"
#include "vellum/host/chrome.hpp"
#include "vellum/paint/finalize.hpp"
#include "vellum/par.hpp"

namespace tarnic_app {

using vellum::host::chrome_widget::DefaultChrome;
using vellum::host::chrome_widget::Slot;
using namespace std::chrono_literals;

namespace {

ViewKey view_key(const tarnic_engine::Camera& c) {
    return {std::bit_cast<std::uint64_t>(c.lat()), std::bit_cast<std::uint64_t>(c.lon()),
            std::bit_cast<std::uint64_t>(c.zoom), std::bit_cast<std::uint64_t>(c.bearing())};
}

constexpr std::uint32_t ORB_PICTURE = 256;

// The map's picture of the lit globe as the orb's icon, or nothing when it draws none.
std::optional<vellum::host::icon::Icon> globe_icon(const tarnic_engine::MapCore& map) {
    auto picture = map.orb(ORB_PICTURE);
    if (!picture || picture->size() != std::size_t{ORB_PICTURE} * ORB_PICTURE) return std::nullopt;
    vellum::host::icon::Icon icon;
    icon.width = icon.height = ORB_PICTURE;
    icon.pixels.resize(picture->size());
    // Each word holds the bytes red, green, blue, alpha in that order in memory.
    for (std::size_t i = 0; i < picture->size(); ++i) {
        std::array<std::uint8_t, 4> b{};
        std::memcpy(b.data(), &(*picture)[i], 4);
        icon.pixels[i] = orb_icon_word(b[0], b[1], b[2], b[3]);
    }
    return icon;
}

}  // namespace

double heading_degrees(double bearing) {
    double d = std::fmod(bearing * 57.29577951308232, 360.0);
    if (d < 0) d += 360;
    if (d > 180) d -= 360;
    return d;
}

std::uint32_t orb_icon_word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    if (b3 == 0) return 0xFFFFFFFFu;
    return 0xFF000000u | (255u - b0) << 16 | (255u - b1) << 8 | (255u - b2);
}

float compass_drop(float strip_height) {
    constexpr float NEEDLE_TIP = 52, GAP = 8;
    return std::max(strip_height + GAP - NEEDLE_TIP, 0.0f);
}

std::string frame_status(const tarnic_engine::MapCore& map) {
    return platform::format(
        "{:.1f} ms/frame \u00b7 sun {:.0f}\u00b0/{:.0f}\u00b0 \u00b7 Q/E rotate "
        "\u00b7 R home",
        map.frame_ms, map.sun_manual.azimuth, map.sun_manual.elevation);
}

std::string key_status(const tarnic_engine::MapCore& map) {
    return platform::format(
        "sun {:.0f}\u00b0 az / {:.0f}\u00b0 alt \u00b7 contour {:.0f} m "
        "\u00b7 R home",
        map.sun_manual.azimuth, map.sun_manual.elevation, map.shade.contour_interval);
}

TarnicApp::TarnicApp(AppParts parts)
    : map(parts.cells, parts.camera),
      areas(std::move(parts.cells)),
      now(std::move(parts.now)),
      chrome_(DefaultChrome::make(vellum::host::Viewport::make(START_W, START_H),
                                  std::string(TITLE), std::move(parts.icon), std::string(KEY_HINTS),
                                  hit_ids)) {
    if (parts.sun) map.sun_manual = *parts.sun;
    window_icon = chrome_.icon;
    panel.logo = window_icon;
    status_at = now();
    labels.now = now;
    labels.sent_at = now();
    view_changed_at = now();
}

void TarnicApp::before_exit() {
    // The index is written every 64 new cells; the cells since are stored but not yet listed.
    if (cell_cache) cell_cache->flush_if_changed();
    map.wait_user_saves();
}

void TarnicApp::mark_content() {
    chrome_.group.compositor.layers().at(chrome_.base_layer).dirty = true;
}

void TarnicApp::mark_controls() {
    chrome_.mark_controls_dirty();
}

void TarnicApp::refresh_status() {
    chrome_.set_status_text(frame_status(map));
}

bool TarnicApp::tick(app::AppContext& ctx) {
    const auto t = now();
    if (t - status_at >= 1s) {
        status_at = t;
        refresh_status();
        if (save_view) save_view(map.camera, map.sun_manual);
    }
    // The updater's news, and a downloaded build installed and started in this program's place.
    const bool changed = poll_updates();
    // While a download runs every turn draws, so the areas and updates pages show its progress.
    const bool area_news = areas.poll() || changed || areas.downloading();
    if (area_news) mark_content();
    bool lettering = labels.poll();
    if (!lettering) lettering = labels.pending(map, ctx.frame_width, ctx.frame_height);
    const bool cells = map.tick();
    return area_news || lettering || cells;
}

std::optional<Clock::time_point> TarnicApp::wake_deadline() {
    // Nothing wakes the loop from outside: while cells load or areas download, look again soon.
    if (map.residency.loading()) return now() + 16ms;
    if (areas.downloading()) return now() + 200ms;
    return std::nullopt;
}

void TarnicApp::update_orb() {
    if (map.real_sun || map.real_light) {
        const std::uint64_t k = map.light_gen;
        if (orb_shown && k == orb_key) return;
        orb_shown = true;
        orb_key = k;
        if (auto icon = globe_icon(map))
            chrome_.icon = std::move(icon);
        else
            chrome_.icon = window_icon;
        mark_controls();
    } else if (orb_shown) {
        orb_shown = false;
        chrome_.icon = window_icon;
        mark_controls();
    }
}

tarnic_panel::Readout panel_readout(const tarnic_engine::MapCore& map, std::uint64_t cache_bytes) {
    tarnic_panel::Readout r;
    r.latitude = map.camera.lat();
    r.longitude = map.camera.lon();
    r.elevation = map.elevation_at(r.latitude, r.longitude);
    r.heading = heading_degrees(map.camera.bearing());
    r.metres_per_pixel = 111320.0 / map.camera.zoom;
    r.cells = map.residency.cells().size();
    r.cache_bytes = cache_bytes;
    r.cache_max = r.cache_bytes + 8589934592ull;
    r.frame_ms = map.frame_ms;
    return r;
}

void TarnicApp::render(std::span<std::uint32_t> frame, app::AppContext& ctx) {
    platform::check(ctx.text != nullptr, "render needs the shell's text renderer");
    const auto w = static_cast<std::uint32_t>(ctx.frame_width);
    const auto h = static_cast<std::uint32_t>(ctx.frame_height);
    map.compass_drop = compass_drop(vellum::host::chrome::strip_height(ctx.viewport));
    map.render(w, h);
    mark_content();
    update_orb();
    panel.set_ru(ctx.viewport.scale);
    if (const auto orb = chrome_.orb_geometry())
        panel.set_host_orb(tarnic_panel::Circle{static_cast<float>(orb->cx),
                                                static_cast<float>(orb->cy),
                                                static_cast<float>(orb->radius)});
    else
        panel.set_host_orb(std::nullopt);
    panel.set_status_height(static_cast<float>(chrome_.status_height()));

    // Labels and the panel compose over a copy: the map keeps its own frame for the next render.
    frame_copy.resize(map.frame.size());
    vellum::par::par_chunks(frame_copy, [&](std::size_t chunk, std::span<std::uint32_t> out) {
        std::copy_n(
            map.frame.begin() + static_cast<std::ptrdiff_t>(chunk * vellum::par::CHUNK_PIXELS),
            out.size(), out.begin());
    });
    if (const ViewKey key = view_key(map.camera); key != last_view) {
        last_view = key;
        view_changed_at = now();
    }
    if (tarnic_panel::labels::labels_shown(map)) {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(now() - view_changed_at);
        // The unit of this frame's size: the panel lays itself out for it only below, and a
        // resize leaves the view settled, so the job for the new size goes out in this frame.
        labels.ask(map, w, h, rest.count() > 249, panel.unit_at(w, h));
        labels.draw_cpu(frame_copy, map.camera, w, h);
    }
    // The measure strip: the tapped point's lines and the elevation profile along the line.
    const auto measured =
        map.measure_view(w, h, static_cast<std::size_t>(tarnic_panel::strip_samples(w)));
    panel.paint(w, h, map.layers, panel_controls(map, cache_budget),
                panel_readout(map, cell_cache ? cell_cache->cached_bytes() : 0),
                measured ? &*measured : nullptr, map.themes, areas.view(map.user.has_selection()));
    panel.composite_rgb(frame_copy, w, h);

    if (chrome_.group.compositor.layers().at(chrome_.base_layer).dirty)
        vellum::paint::RASTERIZE_OPS.fetch_add(1);
    vellum::paint::Rect damage;
    vellum::paint::Rect& d = ctx.damage ? *ctx.damage : damage;
    chrome_.rasterize_perimeter(frame, w, h, ctx.byte_buffer);
    chrome_.rasterize_chrome(d, *ctx.text, ctx.byte_buffer);
    // The content layer is the copy opaque with its channels inverted (the toolkit's working
    // colours), made row by row as the chrome composes it.
    chrome_.flatten_with_base(frame, w, h, [&](std::uint32_t y, std::span<std::uint32_t> out) {
        const std::uint32_t* from = frame_copy.data() + std::size_t{y} * w;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = ~from[i] | 0xFF000000u;
    });
}

}  // namespace tarnic_app
