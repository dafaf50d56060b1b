/*
 * Resolves where a vault's primary and mirror files live and opens them as devices. vault_paths
 * copies a process-wide override pair under a mutex and, without one, falls back to vault_paths_in
 * over the current environment. Both routes end in join, which names the files and gives the
 * mirror a shadow name when both folders coincide. open_vault_files creates both parent folders
 * before creating the two devices, primary first, and maps folder and device failures into
 * StorageError.
 */
#include "sabo/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace sabo {
namespace {

namespace fs = std::filesystem;

// The override pair; a std::mutex cannot be left broken by a failed holder, so the lock's own
// failure paths do not exist here.
std::mutex g_override_mutex;
// Holds the configuration base and data base; an empty data base makes the mirror share the
// configuration folder.
std::optional<std::pair<fs::path, fs::path>> g_override;

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> home_from_passwd() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf yields -1 when the limit is indeterminate, and a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A nonzero return, no matching entry or a null home field all count as no home directory.
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

// An XDG variable counts only when it holds an absolute path; otherwise HOME/`fallback`.
std::optional<fs::path> base_dir(const std::optional<std::string>& xdg,
                                 const std::optional<std::string>& home, const char* fallback) {
    if (xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    // An empty home counts as unset; with xdg "rel", home "/home/u" and fallback ".config" the
    // result is /home/u/.config.
    if (home && !home->empty()) return fs::path(*home) / fallback;
    return std::nullopt;
}

VaultPaths join(const fs::path& config_folder, const fs::path& data_folder,
                std::string_view vault_name) {
    const std::string plain = std::string(vault_name) + ".wqz";
    const std::string shadow = std::string(vault_name) + ".shadow.wqz";
    // Path equality compares component by component: "/x/tarnic" and "/x//tarnic" are one.
    const bool same = data_folder == config_folder;
    // When the folders match, both files would otherwise be one path: /x/tarnic gives
    // /x/tarnic/NAME.wqz and /x/tarnic/NAME.shadow.wqz.
    return {config_folder / plain, data_folder / (same ? shadow : plain)};
}

StorageError io_from(const platform::files::FileError& e) {
    using Kind = platform::files::FileError::Kind;
    // Only NotFound keeps its kind; the message comes from the OS error code when one is set, else
    // from the error's own text.
    return StorageError::io_error(
        e.kind == Kind::NotFound ? StorageError::IoKind::NotFound : StorageError::IoKind::Other,
        e.code != 0 ? std::system_category().message(e.code) : e.text);
}

}  // namespace

XdgEnv XdgEnv::current() {
    XdgEnv e{env("XDG_CONFIG_HOME"), env("XDG_DATA_HOME"), env("HOME")};
    // An empty HOME is as good as none, so the password database is consulted.
    if (!e.home || e.home->empty()) e.home = home_from_passwd();
    return e;
}

StorageResult<VaultPaths> vault_paths_in(const XdgEnv& e, std::string_view folder_name,
                                         std::string_view vault_name) {
    auto config = base_dir(e.config_home, e.home, ".config");
    if (!config)
        return std::unexpected(
            StorageError::io_error(StorageError::IoKind::NotFound, "config directory not found"));
    const fs::path config_folder = *config / folder_name;
    // Without a data directory the configuration folder serves as the data base.
    const fs::path data_base =
        base_dir(e.data_home, e.home, ".local/share").value_or(config_folder);
    // With config "/c" and no data base, folder "tarnic" yields data folder /c/tarnic/tarnic,
    // which differs from the config folder, so the mirror keeps the plain name.
    return join(config_folder, data_base / folder_name, vault_name);
}

StorageResult<VaultPaths> vault_paths(std::string_view folder_name, std::string_view vault_name) {
    std::optional<std::pair<fs::path, fs::path>> pair;
    {
        std::lock_guard lock(g_override_mutex);
        // Copying the pair out lets the lock go before any environment or password lookup.
        pair = g_override;
    }
    if (!pair) return vault_paths_in(XdgEnv::current(), folder_name, vault_name);
    const fs::path config_folder = pair->first / folder_name;
    // An empty data base puts both files in one folder, where join switches the mirror to its
    // shadow name.
    const fs::path data_folder = pair->second.empty() ? config_folder : pair->second / folder_name;
    return join(config_folder, data_folder, vault_name);
}

void set_vault_dirs_override(fs::path config_base, fs::path data_base) {
    std::lock_guard lock(g_override_mutex);
    // A later call replaces the earlier pair.
    g_override.emplace(std::move(config_base), std::move(data_base));
}

StorageResult<std::pair<corvanta::FileDev, corvanta::FileDev>> open_vault_files(
    const VaultPaths& paths, platform::files::FileSystem& files) {
    // Both folders are made before either file, so a folder failure leaves no new file behind.
    for (const auto* p : {&paths.primary, &paths.mirror}) {
        if (auto made = files.create_directories(p->parent_path()); !made)
            return std::unexpected(io_from(made.error()));
    }
    auto primary = corvanta::FileDev::create(paths.primary, VAULT_FILE_BLOCKS, files);
    // Device failures become vault errors with their display text, while folder failures stay Io
    // errors.
    if (!primary) return std::unexpected(StorageError::vault(primary.error().display()));
    // A failed mirror closes the primary again as `primary` goes out of scope.
    auto mirror = corvanta::FileDev::create(paths.mirror, VAULT_FILE_BLOCKS, files);
    if (!mirror) return std::unexpected(StorageError::vault(mirror.error().display()));
    return std::pair{std::move(*primary), std::move(*mirror)};
}

}  // namespace sabo
