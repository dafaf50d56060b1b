#pragma once
// Opening the application's record store, and its saved view.
#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/files.hpp"
#include "sabo/flat_storage.hpp"
#include "sabo/paths.hpp"

namespace tarnic_store {

// The application's name: the vault's context and folder.
inline constexpr std::string_view APP_NAME = "tarnic";

// The device key file, "device.key" in the application's configuration folder; nothing without
// a configuration directory (a relative XDG_CONFIG_HOME counts as none, as for the vault files).
std::optional<std::filesystem::path> device_key_path(const sabo::XdgEnv& env);

// The 32-byte device key from its file. A missing file, or one of another length (moved aside
// to "device.key.old" first), gets a new random key, written 0600 through a temporary name; a
// new key means a new, empty vault. Any other read failure is an error, so that a file that
// could not be read this once never orphans the vault it belongs to. A key is made under a lock
// ("device.key.lock" beside it), so two programs started together end up with the same key.
[[nodiscard]] std::expected<lumo::DeviceKey, std::string> device_key(
    const std::filesystem::path& key_file, platform::files::FileSystem& fs);

// How long an open waits for a vault another process holds: a program just closed may still be
// writing its last saves.
inline constexpr std::chrono::milliseconds HELD_VAULT_WAIT{3000};

// The shared store of this device, or an error text (the program then runs without a vault).
// A vault held by another process is asked for again until `held_wait` has passed.
[[nodiscard]] std::expected<std::shared_ptr<sabo::FlatStorage>, std::string> open();
[[nodiscard]] std::expected<std::shared_ptr<sabo::FlatStorage>, std::string> open_in(
    const sabo::XdgEnv& env, platform::files::FileSystem& fs,
    std::chrono::milliseconds held_wait = HELD_VAULT_WAIT);

// Saved view: latitude and longitude in degrees, zoom (pixels per degree), bearing in radians,
// sun azimuth and altitude in degrees.
using Session = std::array<double, 6>;

// The saved view; nothing when it is missing or unreadable in any way.
std::optional<Session> load_session(sabo::FlatStorage& store);
// Whether the program can open on this view: every number finite and the zoom above 0.
bool opens_a_view(const Session& view);
// Returns once the view is committed.
[[nodiscard]] sabo::StorageResult<void> save_session(sabo::FlatStorage& store, const Session& view);

}  // namespace tarnic_store
