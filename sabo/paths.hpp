#pragma once
// Where a device's vault lives: the primary file in the XDG configuration directory, its mirror
// in the XDG data directory, both named after the vault name; and how the pair is made.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvanta/host.hpp"
#include "platform/core/files.hpp"
#include "sabo/error.hpp"

namespace sabo {

// A new vault file is this many 4096-byte blocks long (17,825,792 bytes).
inline constexpr std::uint64_t VAULT_FILE_BLOCKS = 4352;

struct VaultPaths {
    std::filesystem::path primary;
    std::filesystem::path mirror;
    bool operator==(const VaultPaths&) const = default;
};

// What the lookup reads from the environment; absent values are unset variables.
struct XdgEnv {
    std::optional<std::string> config_home;  // XDG_CONFIG_HOME
    std::optional<std::string> data_home;    // XDG_DATA_HOME
    std::optional<std::string> home;         // the home directory, however it was found
    // The process's environment; the home directory from HOME, else the password database.
    static XdgEnv current();
};

// The two paths under the override pair when one is set, else under the XDG directories of the
// process's environment. `Io` NotFound "config directory not found" without any configuration
// directory.
[[nodiscard]] StorageResult<VaultPaths> vault_paths(std::string_view folder_name,
                                                    std::string_view vault_name);
// The same over a given environment, ignoring the override.
[[nodiscard]] StorageResult<VaultPaths> vault_paths_in(const XdgEnv& env,
                                                       std::string_view folder_name,
                                                       std::string_view vault_name);

// Replaces the XDG lookups for every later open in this process (configuration base, data base;
// an empty data base puts the mirror beside the primary).
void set_vault_dirs_override(std::filesystem::path config_base, std::filesystem::path data_base);

// Creates the folders of both paths and opens both files as devices of at least
// VAULT_FILE_BLOCKS blocks (created 0600, allocated and synced when new or shorter).
[[nodiscard]] StorageResult<std::pair<corvanta::FileDev, corvanta::FileDev>> open_vault_files(
    const VaultPaths& paths,
    platform::files::FileSystem& files = platform::files::real_file_system());

}  // namespace sabo
