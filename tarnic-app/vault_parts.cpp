/*
 * Ties the application to the device vault: opening it, keeping themes in it, and saving and
 * restoring the view together with the sun. A view is kept as six numbers derived from the
 * camera's forward and up vectors. It is turned back into a camera through saved_view_camera.
 * attach_vault gives the application a save_view callback that remembers the last numbers stored
 * and writes only when they change; finish_install calls it before a restart.
 */
#include "tarnic-app/vault_parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tarnic-app/startup.hpp"

namespace tarnic_app {
namespace {

// Degrees per radian, turning the results of asin and atan2 into degrees.
constexpr double DEG = 57.29577951308232;

}  // namespace

// A failed open is not fatal. The caller gets null and the program runs on its defaults.
std::shared_ptr<sabo::FlatStorage> open_vault(const sabo::XdgEnv& env) {
    auto store = tarnic_store::open_in(env, platform::files::real_file_system());
    if (!store) {
        std::fprintf(stderr, "vault: %s (running without one)\n", store.error().c_str());
        return nullptr;
    }
    // Prints something only when opening made a repair.
    if (const auto& repair = (*store)->repair())
        std::fprintf(stderr, "vault: %s\n", repair->describe().c_str());
    return *store;
}

void VaultThemes::save(const tarnic_engine::theme::Theme& theme) {
    tarnic_store::themes::save(*store_, theme);
}

void VaultThemes::remove(const std::string& name) {
    tarnic_store::themes::delete_theme(*store_, name);
}

tarnic_store::Session session_of(const tarnic_engine::Camera& camera,
                                 const tarnic_engine::SunAngles& sun) {
    const auto& f = camera.forward;
    // Latitude comes from the forward vector's z. It is clamped so rounding just past ±1 cannot
    // make asin return NaN.
    const double lat = std::asin(std::clamp(f[2], -1.0, 1.0));
    const double lon = std::atan2(f[1], f[0]);
    // east and north are the local tangent directions at the point under the camera. The bearing
    // is the angle of camera.up from north toward east, so up pointing north gives 0.
    const tarnic_engine::Vec3 east{-std::sin(lon), std::cos(lon), 0};
    const tarnic_engine::Vec3 north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                                    std::cos(lat)};
    const double bearing =
        std::atan2(tarnic_engine::dot(camera.up, east), tarnic_engine::dot(camera.up, north));
    return {lat * DEG, lon * DEG, camera.zoom, bearing, sun.azimuth, sun.elevation};
}

void restore_view(sabo::FlatStorage& store, AppParts& parts) {
    const auto saved = tarnic_store::load_session(store);
    // Nothing saved, or a view rejected by opens_a_view, leaves the start-up parts as they were.
    if (!saved || !tarnic_store::opens_a_view(*saved)) return;
    const auto& s = *saved;
    parts.camera = saved_view_camera(s[0], s[1], s[2], s[3]);
    parts.sun = tarnic_engine::SunAngles{static_cast<float>(s[4]), static_cast<float>(s[5])};
}

tarnic_store::Session save_view_if_moved(sabo::FlatStorage& store,
                                         const tarnic_store::Session& saved,
                                         const tarnic_engine::Camera& camera,
                                         const tarnic_engine::SunAngles& sun) {
    const auto now = session_of(camera, sun);
    if (now == saved) return saved;
    if (!tarnic_store::save_session(store, now)) return saved;  // tried again next time
    return now;
}

void attach_themes(TarnicApp& app, std::shared_ptr<sabo::FlatStorage> store) {
    auto themes = tarnic_store::themes::load_all(*store);
    // An empty list keeps the map's own themes.
    if (!themes.empty()) app.map.set_themes(std::move(themes));
    app.theme_records = std::make_shared<VaultThemes>(std::move(store));
}

void attach_vault(TarnicApp& app, std::shared_ptr<sabo::FlatStorage> store) {
    attach_themes(app, store);
    // No saved view: anything differs, so the first view is saved.
    const tarnic_store::Session none{NAN, NAN, NAN, NAN, NAN, NAN};
    // `saved` is captured mutable, so each call compares against the numbers last stored. With no
    // session loaded it starts from the all-NaN row.
    app.save_view = [store, saved = tarnic_store::load_session(*store).value_or(none)](
                        const tarnic_engine::Camera& camera,
                        const tarnic_engine::SunAngles& sun) mutable {
        saved = save_view_if_moved(*store, saved, camera, sun);
    };
}

}  // namespace tarnic_app
