#pragma once
// The application's side of the self-updater: this build's label, the Updates page built from
// the updater, and how a downloaded build is installed over the program and started in its place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnic-panel/panel.hpp"
#include "tarnic-update/updater.hpp"

namespace tarnic_app {

// "0.{number}+{commit}": the version the Updates page shows for this build.
std::string version_label(std::uint64_t number, std::string_view commit);

// The text with its first character upper-cased ("release" gives "Release").
std::string capital(std::string_view text);

// The Updates page as the updater's state has it: each channel's row, the status line, the
// download's progress and the automatic switch.
tarnic_panel::UpdatesView updates_view(const tarnic_update::Updater& updater,
                                       std::string_view version);

// Checks a downloaded build and puts it in place of the running program: the program's path, or
// why nothing changed.
using InstallFn = std::function<std::expected<std::filesystem::path, std::string>(
    const std::filesystem::path& downloaded)>;
// Runs the program file in place of this process with the arguments (the program name first);
// returns only when that failed.
using RestartFn = std::function<std::expected<void, std::string>(
    const std::filesystem::path& program, std::span<const std::string> args)>;

// The updater with what the application needs around it.
struct SelfUpdate {
    // The updater over `services`, reporting `build`; downloads are installed when signed by
    // `author`.
    SelfUpdate(std::filesystem::path dir, tarnic_update::UpdaterServices services,
               std::uint64_t build, std::string_view commit, const tarnic_update::Key& author);

    tarnic_update::Updater updater;
    std::string version;
    // The command line the program was started with, the program name first.
    std::vector<std::string> args;
    // The real ones take the built-in author key and replace the process image; tests step in.
    InstallFn install;
    RestartFn restart;
    // An installation under way on its thread (reading, checking, writing and syncing a build
    // takes seconds, which no frame waits for), and the row of the build it installs.
    std::optional<std::future<std::expected<std::filesystem::path, std::string>>> installing;
    std::optional<tarnic_update::Row> installing_row;
};

class TarnicApp;
struct BuildInfo;

// Gives the application the program's updater: downloads into the user folder, the endpoint and
// author key built in, an installed build started with the command line `args`.
void attach_updater(TarnicApp& app, const BuildInfo& build, std::span<char* const> args);

}  // namespace tarnic_app
