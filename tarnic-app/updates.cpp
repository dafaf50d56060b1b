// The self-updater in the application: the panel's update requests, the Updates page, and the
// frame cycle's part (the updater's news, then a downloaded build installed and started).
#include "tarnic-app/updates.hpp"

#include <cstdio>
#include <utility>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/unicode.hpp"
#include "tarnic-app/startup.hpp"
#include "tarnic-app/tarnic_app.hpp"
#include "tarnic-update/restart.hpp"

namespace tarnic_app {

using tarnic_panel::UpdateAct;
using tarnic_panel::UpdateChannel;
using tarnic_update::Known;
using tarnic_update::Updater;

namespace {

// A build's name split at its first '+': the version before it, the rest after it.
std::pair<std::string_view, std::string_view> head_and_tail(std::string_view name) {
    const auto plus = name.find('+');
    // With no '+', the whole name is the head and the tail is empty, so the row's second line
    // starts with the separator, as in " · tap to install".
    if (plus == std::string_view::npos) return {name, {}};
    return {name.substr(0, plus), name.substr(plus + 1)};
}

// Builds one channel's row for the Updates page: a title, a line under it, and whether tapping it
// acts. A row is tappable only when the updater offers a build and is not busy.
UpdateChannel channel_row(const Updater& u, bool dev) {
    const std::string_view word = dev ? "dev" : "release";
    const Known& known = dev ? u.dev : u.release;
    // Before an answer exists, or when the check failed, the row says so and stops. NoBuild and
    // Found fall through so the row itself decides.
    switch (known.state) {
        case Known::State::NotChecked:
        case Known::State::Checking:
            return {capital(word), "checking\u2026", false};
        case Known::State::Failed:
            return {capital(word), "unavailable", false};
        case Known::State::NoBuild:
        case Known::State::Found:
            break;
    }
    // NoBuild, or Found without a row, both read as nothing published for this computer.
    if (!known.row) return {capital(word), "none for this computer yet", false};
    // An offer wins over showing the known row. Release "2.7+a1b2c3d" offered gives "Get release
    // 2.7" over "a1b2c3d · tap to install". While busy (a download or an installation) the text
    // stays but tapping is off.
    if (const auto offered = u.offer(dev)) {
        const auto [head, tail] = head_and_tail(offered->name);
        return {platform::format("Get {} {}", word, head),
                platform::format("{} \u00b7 tap to install", tail), !u.busy};
    }
    // A known row that is not offered is shown as this build, e.g. "Release 2.7" over "a1b2c3d ·
    // this build", and is never tappable.
    const auto [head, tail] = head_and_tail(known.row->name);
    return {platform::format("{} {}", capital(word), head),
            platform::format("{} \u00b7 this build", tail), false};
}

}  // namespace

// Build 192 with commit "abcdef0" gives "0.192+abcdef0". The leading part is always 0.
std::string version_label(std::uint64_t number, std::string_view commit) {
    return platform::format("0.{}+{}", number, commit);
}

// Upper-cases the first Unicode scalar, not the first byte, so the two-byte "é" of "élan" becomes
// "É". The remaining bytes are copied unchanged.
std::string capital(std::string_view text) {
    if (text.empty()) return {};
    const auto first = platform::unicode::decode_utf8_step(text);
    // A first scalar that does not decode (length 0) leaves the text as it is instead of dropping
    // bytes.
    if (first.len == 0) return std::string(text);
    std::string out;
    platform::unicode::append_utf8(out, platform::unicode::to_upper(first.scalar));
    out += text.substr(first.len);
    return out;
}

// Rebuilt whole from the updater each time it is called, so the page holds no update state of its
// own.
tarnic_panel::UpdatesView updates_view(const Updater& updater, std::string_view version) {
    tarnic_panel::UpdatesView v;
    v.version = std::string(version);
    v.release_channel = channel_row(updater, false);
    v.dev_channel = channel_row(updater, true);
    v.status = updater.status;
    if (updater.progress) {
        const auto [done, expected] = *updater.progress;
        // The fraction downloaded, e.g. 1024 of 4096 gives 0.25. An unknown size (expected 0)
        // shows 0 rather than dividing by zero.
        v.progress = expected == 0 ? 0.0f : static_cast<float>(done) / static_cast<float>(expected);
    }
    v.automatic = updater.automatic;
    return v;
}

SelfUpdate::SelfUpdate(std::filesystem::path dir, tarnic_update::UpdaterServices services,
                       std::uint64_t build, std::string_view commit,
                       const tarnic_update::Key& author)
    : updater(std::move(dir), std::move(services)),
      version(version_label(build, commit)),
      install([author](const std::filesystem::path& downloaded) {
          // The key is captured by value, so the function stays usable after the constructor's
          // argument is gone.
          return tarnic_update::install_desktop(downloaded, author);
      }),
      restart([](const std::filesystem::path& program, std::span<const std::string> line) {
          return tarnic_update::restart(program, line);
      }) {
    // The running build's number is set after construction, because the updater's constructor
    // takes only the folder and the services.
    updater.build = build;
}

// A malformed author key in the build info stops the program at start-up. An empty one keeps the
// key the built-in source carries.
void attach_updater(TarnicApp& app, const BuildInfo& build, std::span<char* const> args) {
    auto source = tarnic_update::Source::built_in();
    if (!build.author_key.empty()) {
        const auto key = tarnic_update::key_from_hex(build.author_key);
        if (!key) platform::fatal("the build's author key is not 64 hexadecimal digits");
        source.author = *key;
    }
    // The same key goes to the updater's services through `source` and to SelfUpdate's installer.
    const tarnic_update::Key author = source.author;
    auto self = std::make_shared<SelfUpdate>(std::filesystem::path(USER_DIR),
                                             tarnic_update::UpdaterServices::real(source),
                                             build.number, build.commit, author);
    // The command line is copied so that a restart can hand the same arguments to the installed
    // program.
    self->args.assign(args.begin(), args.end());
    // The page shows the version and the "checking…" rows before the first poll.
    app.panel.set_updates(updates_view(self->updater, self->version));
    app.self_update = std::move(self);
}

// Each change to the updater's state must pass through here for the panel to show it and for the
// frame to redraw.
void TarnicApp::refresh_updates() {
    panel.set_updates(updates_view(self_update->updater, self_update->version));
    mark_content();
}

void TarnicApp::apply_update_acts() {
    // The acts are taken and cleared first, so acts queued while there is no updater are dropped
    // instead of piling up.
    const auto acts = std::exchange(panel.update_acts, {});
    if (!self_update) return;
    Updater& u = self_update->updater;
    for (const UpdateAct& a : acts) {
        switch (a.tag) {
            case UpdateAct::Tag::Check:
                u.check();
                break;
            case UpdateAct::Tag::Get:
                // Channel 0 means release and any other value means dev, matching channel_row's
                // flag.
                u.get(a.channel != 0);
                break;
            case UpdateAct::Tag::Automatic:
                u.automatic = a.on;
                break;
        }
    }
    // The page is refreshed even for an empty list of acts.
    refresh_updates();
}

// Runs once per frame and returns whether the frame must draw. That is the case on news from the
// updater, on a finished installation, and for as long as the updater is busy.
bool TarnicApp::poll_updates() {
    if (!self_update) return false;
    SelfUpdate& s = *self_update;
    Updater& u = s.updater;
    bool changed = u.poll();
    if (changed) refresh_updates();
    // Only one installation runs at a time. While one runs, `ready` is left where it is;
    // exchanging it out clears it so the same file is not installed twice.
    if (!s.installing)
        if (auto downloaded = std::exchange(u.ready, std::nullopt)) start_install(*downloaded);
    if (s.installing &&
        s.installing->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        finish_install();
        // A finished installation counts as a change even when it failed, so the failure gets
        // drawn.
        changed = true;
    }
    return changed || u.busy;
}

void TarnicApp::start_install(const std::filesystem::path& downloaded) {
    SelfUpdate& s = *self_update;
    // The row travels with its file, so its hash can be recorded once the installation succeeds.
    s.installing_row = std::exchange(s.updater.ready_row, std::nullopt);
    // std::async copies the install function and the path into the task, which runs on a thread of
    // its own.
    s.installing = std::async(std::launch::async, s.install, downloaded);
    // Counted as busy meanwhile: no download starts, the page offers nothing to tap, and every
    // turn draws.
    s.updater.busy = true;
    refresh_updates();
}

void TarnicApp::finish_install() {
    SelfUpdate& s = *self_update;
    // get() does not block here: poll_updates calls this only once the future is ready.
    auto program = s.installing->get();
    // Emptying `installing` lets the next downloaded build start its installation.
    s.installing.reset();
    const auto row = std::exchange(s.installing_row, std::nullopt);
    s.updater.busy = false;
    if (!program) {
        s.updater.status = "Update failed, nothing changed: " + program.error();
        // The page showed "installing"; it shows the failure at once.
        refresh_updates();
        return;
    }
    // Recorded before the restart: a build that reports the number it replaced must not fetch
    // and install itself again and again.
    if (row) s.updater.installed(row->hash);
    std::fprintf(stderr, "update: starting %s\n", program->c_str());
    // The view is saved before the restart, because a restart that works replaces this process and
    // nothing after it runs.
    if (save_view) save_view(map.camera, map.sun_manual);
    // The new command line is the installed program's path, then the old arguments without the old
    // program name. With "./tarnic cells --more" and "/opt/tarnic/tarnic" it is
    // "/opt/tarnic/tarnic cells --more".
    std::vector<std::string> args{program->string()};
    if (s.args.size() > 1) args.insert(args.end(), s.args.begin() + 1, s.args.end());
    // restart returns only when it failed. The old build then runs on, and the page is refreshed
    // because busy was cleared.
    if (auto ran = s.restart(*program, args); !ran) {
        std::fprintf(stderr, "update: restart failed: %s\n", ran.error().c_str());
        refresh_updates();
    }
}

}  // namespace tarnic_app
