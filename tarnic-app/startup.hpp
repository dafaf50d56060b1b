#pragma once
// Putting the application together: where cells come from, which view the globe opens on, and
// the program's entry.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarnic-engine/areas/areas.hpp"
#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-update/manifest.hpp"

namespace sabo {
class FlatStorage;
}
namespace tarnic_store {
class VaultCells;
}

namespace tarnic_app {

// The folder of cell files used when the command line names none.
inline constexpr std::string_view DEFAULT_CELLS = "data/cells";
// Where user areas and ink live, relative to the working folder.
inline constexpr std::string_view USER_DIR = "data/user";
inline constexpr std::string_view AREAS_DIR = "data/user/areas";

// The view the program opens on without a saved one: 46.2° N, 122.19° W, north up, 12000
// pixels per degree, stored as its camera.
tarnic_engine::Camera home_camera();

// The camera of a saved view: latitude and longitude in degrees, zoom in pixels per degree,
// bearing in radians clockwise from north (east E and north N at the centre: right = E cos b - N
// sin b, up = N cos b + E sin b).
tarnic_engine::Camera saved_view_camera(double lat, double lon, double zoom, double bearing);

// The tile endpoint, fixed when the program is built.
std::string_view tile_url();

struct CellSource {
    std::shared_ptr<tarnic_engine::residency::CellStore> store;
    // The vault's cell cache inside `store`, when there is one.
    std::shared_ptr<tarnic_store::VaultCells> cache;
    // The start-up line for standard error.
    std::string line;
};

// A folder of cell files when `path` is one; the tile endpoint (`url`) otherwise, behind the
// vault's cell cache when a vault is open.
CellSource choose_cells(const std::string& path, std::shared_ptr<sabo::FlatStorage> vault,
                        std::string_view url = tile_url());

// Imports the area file at `path` into `areas`: the start-up line to print ("area imported: {}"
// with the name it now has, or "TARNIC_AREA: not an area document"), or nothing when the file
// cannot be read.
std::optional<std::string> import_area_file(tarnic_engine::areas::Areas& areas,
                                            const std::filesystem::path& path);

class TarnicApp;

// The user's files under the working folder: "data/user/areas" made, the saved areas and the ink
// loaded from their folders, the area file named by TARNIC_AREA imported (its line on standard
// error).
void attach_user_files(TarnicApp& app);

// This build as it was made: its number, which the updater compares with the builds that
// manifests offer, seven hexadecimal digits of the commit it was made from, and the public half of
// the key that signs its updates, in hexadecimal (empty: the update component's own).
struct BuildInfo {
    std::uint64_t number = tarnic_update::THIS_BUILD;
    std::string_view commit = "0000000";
    std::string_view author_key;
};

// The program: builds the application and runs it in a window until the process ends.
int run_program(int argc, char** argv, const BuildInfo& build = {});

}  // namespace tarnic_app
