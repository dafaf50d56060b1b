#pragma once
// Saved areas and user ink as plain files under "data/user": one file per area in
// "data/user/areas" and one file per ink cell in "data/user". The engine hands these stores names
// and bytes that may come from a shared file, so a name never decides which folder a write lands
// in, and reads stop at a size cap.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/files.hpp"
#include "tarnic-engine/areas/areas.hpp"
#include "tarnic-engine/ink/user_store.hpp"
#include "tarnic-tiles/cell_key.hpp"

namespace tarnic_app {

using Bytes = std::vector<std::uint8_t>;

// The largest area or ink file read back: far above any real one (an area holds at most 2048
// cells of compressed coverage), small enough that a stray large file cannot fill memory.
inline constexpr std::size_t MAX_STORED_FILE = std::size_t{64} << 20;

// The longest file name written, below every Linux file system's 255-byte limit.
inline constexpr std::size_t MAX_FILE_NAME = 200;

// The file name of an area: its name with every blank as '-', then ".wqz.zst". A name that could
// leave the folder or hide itself ('/', '\', control characters, a leading '.') is written as '.'
// followed by the name with those bytes and '%' as %XX, so it never meets a plain name; a name
// too long for the file system keeps its start and ends in '~' and a hash of the whole name.
std::string area_file_name(std::string_view name);

// Writes `bytes` to `path` through a temporary file in the same folder renamed over it, so a
// reader sees the old file or the new one, never a torn one.
[[nodiscard]] platform::files::Result<void> write_replacing(platform::files::FileSystem& fs,
                                                            const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes);

// The regular files of a folder (symbolic links, folders and devices skipped) whose names pass
// `wanted` (all when empty), in name order, each with its content; files past MAX_STORED_FILE
// and unreadable ones are left out, and so are the temporary files of writes that never
// finished.
std::vector<std::pair<std::string, Bytes>> read_folder(
    platform::files::FileSystem& fs, const std::filesystem::path& dir,
    const std::function<bool(std::string_view)>& wanted = {});

// One file per saved area. Every failure is dropped: a store on a missing or read-only folder
// behaves as an empty store that forgets what it is given.
struct DirAreas final : tarnic_engine::areas::AreaStore {
    std::filesystem::path dir;
    platform::files::FileSystem* fs = &platform::files::real_file_system();

    explicit DirAreas(std::filesystem::path folder,
                      platform::files::FileSystem& files = platform::files::real_file_system())
        : dir(std::move(folder)), fs(&files) {}

    void put(const std::string& name, std::span<const std::uint8_t> bytes) override;
    void remove(const std::string& name) override;
    // Every readable file, whatever its name; the engine drops what does not decode.
    std::vector<Bytes> load_all() override;
};

// One file per user ink cell, named by the cell. Called from the ink writer's thread too: it
// keeps nothing but its path.
struct DirUser final : tarnic_engine::ink::UserStore {
    std::filesystem::path dir;
    platform::files::FileSystem* fs = &platform::files::real_file_system();

    explicit DirUser(std::filesystem::path folder,
                     platform::files::FileSystem& files = platform::files::real_file_system())
        : dir(std::move(folder)), fs(&files) {}

    void put(const tarnic_tiles::CellKey& key, std::span<const std::uint8_t> bytes) override;
    void remove(const tarnic_tiles::CellKey& key) override;
    // The files whose names are cell file names; folders ("areas", "share") and other files are
    // skipped.
    std::vector<std::pair<tarnic_tiles::CellKey, Bytes>> load_all() override;
};

}  // namespace tarnic_app
