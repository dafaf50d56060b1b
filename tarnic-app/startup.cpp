/*
 * Assembles and starts the program. run_program opens the vault and chooses a cell source with
 * choose_cells. It then fills AppParts with the home camera, the window icon and any view restored
 * from the vault, and builds TarnicApp from them. Next it attaches the cell cache, user files,
 * vault and updater, and runs the toolkit's event loop. The vault is shared by the cell cache, the
 * view restore and attach_vault, and each of these is skipped when no vault opened.
 */
#include "tarnic-app/startup.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/unicode.hpp"
#include "tarnic-app/dir_stores.hpp"
#include "tarnic-app/tarnic_app.hpp"
#include "tarnic-app/updates.hpp"
#include "tarnic-app/vault_parts.hpp"
#include "tarnic-app/window_icon.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-engine/residency/http_store.hpp"
#include "tarnic-engine/residency/tiered_store.hpp"

#ifndef TARNIC_TILE_URL
// A build can define TARNIC_TILE_URL itself; this endpoint applies only when it doesn't.
#define TARNIC_TILE_URL "https://tiles.tarnic.invalid/tarnic/cells"
#endif

namespace tarnic_app {

tarnic_engine::Camera home_camera() {
    tarnic_engine::Camera c;
    c.right = {0.8462861576940649, -0.532728579386742, 0};
    c.up = {0.38450230097269134, 0.6108156902137548, 0.6921431738704068};
    c.forward = {-0.3687244497482126, -0.5857511871889617, 0.7217602280983622};
    c.zoom = 12000.0;
    return c;
}

// Traced at lat 0, lon 0, bearing 0: east is (0,1,0) and north is (0,0,1), so right is east, up is
// north and forward is (1,0,0), pointing out through the surface point.
tarnic_engine::Camera saved_view_camera(double lat, double lon, double zoom, double bearing) {
    constexpr double RAD = 0.017453292519943295;
    const double p = lat * RAD, l = lon * RAD;
    const tarnic_engine::Vec3 east{-std::sin(l), std::cos(l), 0};
    const tarnic_engine::Vec3 north{-std::sin(p) * std::cos(l), -std::sin(p) * std::sin(l),
                                    std::cos(p)};
    // The bearing is already in radians, unlike the latitude and longitude.
    const double cb = std::cos(bearing), sb = std::sin(bearing);
    tarnic_engine::Camera c;
    for (std::size_t i = 0; i < 3; ++i) {
        c.right[i] = east[i] * cb - north[i] * sb;
        c.up[i] = north[i] * cb + east[i] * sb;
    }
    c.forward = {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
    c.zoom = zoom;
    return c;
}

std::string_view tile_url() {
    return TARNIC_TILE_URL;
}

CellSource choose_cells(const std::string& path, std::shared_ptr<sabo::FlatStorage> vault,
                        std::string_view url) {
    std::error_code ec;
    // With an error code, a missing or unreadable path yields false instead of throwing, so it
    // falls through to the tile endpoint.
    if (std::filesystem::is_directory(path, ec))
        return {std::make_shared<tarnic_engine::residency::DirStore>(path), nullptr,
                platform::format("cells: {}", path)};
    auto remote = std::make_shared<tarnic_engine::residency::HttpStore>(url);
    // The line is built before `vault` is moved into the cache, so it still reports whether a
    // vault was given.
    const std::string line = platform::format("cells: {} (vault-cached: {})", url, !!vault);
    if (!vault) return {std::move(remote), nullptr, line};
    // The vault cache is handed to the tiered store and also returned, so the app can show its
    // size and flush it on exit.
    auto cache = std::make_shared<tarnic_store::VaultCells>(std::move(vault));
    return {std::make_shared<tarnic_engine::residency::TieredStore>(cache, std::move(remote)),
            cache, line};
}

std::optional<std::string> import_area_file(tarnic_engine::areas::Areas& areas,
                                            const std::filesystem::path& path) {
    auto bytes = platform::files::real_file_system().read_file(path, MAX_STORED_FILE);
    if (!bytes) return std::nullopt;
    const auto [imported, index] = areas.import(*bytes);
    // A reported success whose index lies outside the entries counts as a failed import.
    if (!imported || index >= areas.entries.size())
        return std::string("TARNIC_AREA: not an area document");
    return platform::format("area imported: {}", areas.entries[index].area.name);
}

void attach_user_files(TarnicApp& app) {
    std::error_code ec;
    // Errors are ignored; a folder that already exists is fine.
    std::filesystem::create_directories(AREAS_DIR, ec);
    app.areas.set_store(std::make_shared<DirAreas>(std::filesystem::path(AREAS_DIR)));
    app.map.set_user_store(std::make_shared<DirUser>(std::filesystem::path(USER_DIR)));
    // The variable is used only when it is set and is valid UTF-8.
    if (const char* area = std::getenv("TARNIC_AREA"); area && platform::unicode::valid_utf8(area))
        if (const auto line = import_area_file(app.areas, area))
            std::fprintf(stderr, "%s\n", line->c_str());
}

int run_program(int argc, char** argv, const BuildInfo& build) {
    auto vault = open_vault();
    const std::string cells = argc > 1 ? std::string(argv[1]) : std::string(DEFAULT_CELLS);
    CellSource source = choose_cells(cells, vault);
    std::fprintf(stderr, "%s\n", source.line.c_str());

    AppParts parts;
    parts.cells = std::move(source.store);
    parts.camera = home_camera();
    if (auto icon = vellum::host::icon::Icon::from_wqz_bytes(window_icon_bytes()))
        parts.icon = std::move(*icon);
    // This runs before the app is built because it works on `parts`, which the constructor then
    // consumes.
    if (vault) restore_view(*vault, parts);
    TarnicApp app(std::move(parts));
    // AppParts carries no cache, so it is set on the app after construction.
    app.cell_cache = std::move(source.cache);
    attach_user_files(app);
    if (vault) attach_vault(app, vault);
    attach_updater(app, build, std::span<char* const>(argv, static_cast<std::size_t>(argc)));
    if (auto ran = vellum::host::app::run_app_recoverable(app); !ran)
        platform::fatal("vellum event loop failed: " + ran.error().text);
    // Saves the view once more after the loop returns, beyond the once-a-second saves in tick.
    if (app.save_view) app.save_view(app.map.camera, app.map.sun_manual);
    return 0;
}

}  // namespace tarnic_app
