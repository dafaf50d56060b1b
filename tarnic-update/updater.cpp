/*
 * Runs the updater's main-thread state machine. Checks and downloads run on detached threads that
 * capture copies of the service functions and of the event sender, never `this`, and report as
 * Events. poll drains them and take applies each one to the channel states, status and progress. A
 * finished release check may call start for a newer build whose hash is not in taken_. taken_ is
 * seeded in the constructor from the hash file in dir and grows with each finished download and
 * each call to installed.
 */
#include "tarnic-update/updater.hpp"

#include <thread>

#include "platform/core/files.hpp"
#include "platform/core/format.hpp"
#include "platform/crypto/blake3.hpp"

namespace tarnic_update {
namespace {

constexpr std::string_view INSTALLED_NAME = "tarnic-update.installed";

// The name up to its first "+".
std::string_view short_name(std::string_view name) {
    // Without a '+', find gives npos and substr keeps the whole name: "2.7+a1b2c3d" gives "2.7",
    // while "1.0" stays "1.0".
    return name.substr(0, name.find('+'));
}

}  // namespace

UpdaterServices UpdaterServices::real(Source source) {
    UpdaterServices s;
    // Source is captured by value, so a detached check thread needs nothing of the updater.
    s.check = [source](bool dev) { return tarnic_update::check(source, dev); };
    s.download = [](const Row& row, const std::filesystem::path& target,
                    const ProgressFn& progress) {
        return tarnic_update::download(row, target, progress);
    };
    return s;
}

Updater::Updater(std::filesystem::path folder, UpdaterServices services)
    : dir(std::move(folder)), services_(std::move(services)) {
    started = services_.now();
    auto [tx, rx] = platform::channel<Event>();
    events_in_ = std::move(tx);
    events_ = std::move(rx);
    auto mark = platform::files::real_file_system().read_file(dir / INSTALLED_NAME, 64);
    // A read failure, or a file of any size but 32 bytes, leaves taken_ empty.
    if (mark && mark->size() == 32) {
        Hash h;
        std::copy(mark->begin(), mark->end(), h.begin());
        taken_.insert(h);
    }
}

bool Updater::poll() {
    bool changed = false;
    const auto now = services_.now();
    // With FIRST_CHECK at 60 s and CHECK_EVERY at 4 h: at started+59 s nothing happens; at +60 s
    // the first check runs and sets last_check; the next is due at +4 h 1 min. While busy, the
    // schedule waits without moving last_check.
    if (automatic && !busy && now - started >= FIRST_CHECK &&
        (!last_check || now - *last_check >= CHECK_EVERY)) {
        last_check = now;
        check();
        changed = true;
    }
    while (auto e = events_.try_recv()) {
        take(std::move(*e));
        changed = true;
    }
    return changed;
}

void Updater::take(Event e) {
    switch (e.kind) {
        case Event::Kind::Progress:
            progress = std::pair(e.done, e.expected);
            return;
        case Event::Kind::Downloaded:
            busy = false;
            progress.reset();
            status = "Downloaded \u2713  installing\u2026";
            ready = std::move(e.path);
            ready_row = downloading_;
            // Only a finished download enters taken_; a Failed event leaves it out, so the next
            // check may try that build again.
            if (downloading_) taken_.insert(downloading_->hash);
            return;
        case Event::Kind::Failed:
            busy = false;
            progress.reset();
            status = "Update failed, nothing changed: " + e.text;
            return;
        case Event::Kind::CheckDone:
            break;
    }
    Known& k = known(e.dev);
    if (!e.check) {
        k = Known{Known::State::Failed, std::move(e.check.error()), std::nullopt};
        return;
    }
    k = *e.check ? Known{Known::State::Found, {}, std::move(*e.check)}
                 : Known{Known::State::NoBuild, {}, std::nullopt};
    // Automatic downloads take only a newer build, and never one taken before.
    if (!e.dev && k.row && k.row->build > build && automatic && last_check &&
        !taken_.contains(k.row->hash))
        start(false, false);
}

void Updater::check() {
    for (const bool channel : {false, true}) {
        Known& k = known(channel);
        // A channel still being checked is skipped, so no second thread reports for it.
        if (k.state == Known::State::Checking) continue;
        k = Known{Known::State::Checking, {}, std::nullopt};
        // The thread holds its own copies of the check function and the sender; it may finish
        // after the updater is gone.
        std::thread([run = services_.check, tx = events_in_, channel] {
            Event e;
            e.kind = Event::Kind::CheckDone;
            e.dev = channel;
            e.check = run(channel);
            (void)tx.send(std::move(e));
        }).detach();
    }
}

void Updater::get(bool dev_channel) {
    start(dev_channel, true);
}

void Updater::start(bool dev_channel, bool /*by_hand*/) {
    if (busy) return;
    const Known& k = known(dev_channel);
    // Refuses a channel not Found or a row of this very build; a lower build passes, which is how
    // get fetches one by hand.
    if (k.state != Known::State::Found || !k.row || k.row->build == build) return;
    // Copied before the thread starts, because a later check replaces k.row while the download
    // runs.
    const Row row = k.row->clone();
    busy = true;
    getting = dev_channel;
    downloading_ = row;
    status = platform::format("Downloading {} {}", channel_word(dev_channel), short_name(row.name));
    progress = std::pair(std::uint64_t{0}, row.size);
    const std::filesystem::path path = dir / download_name(row);
    std::thread([run = services_.download, tx = events_in_, row, path] {
        // tx is the thread lambda's own copy and outlives every call of report made inside run.
        auto report = [&tx](std::uint64_t done, std::uint64_t expected) {
            Event e;
            e.kind = Event::Kind::Progress;
            e.done = done;
            e.expected = expected;
            (void)tx.send(std::move(e));
        };
        auto result = run(row, path, report);
        Event e;
        if (result) {
            e.kind = Event::Kind::Downloaded;
            e.path = path;
        } else {
            e.kind = Event::Kind::Failed;
            e.text = std::move(result.error());
        }
        (void)tx.send(std::move(e));
    }).detach();
}

std::optional<Row> Updater::offer(bool dev_channel) const {
    const Known& k = dev_channel ? dev : release;
    if (k.state != Known::State::Found || !k.row || k.row->build == build) return std::nullopt;
    return k.row;
}

void Updater::installed(const Hash& hash) {
    taken_.insert(hash);
    (void)platform::files::real_file_system().write_file(dir / INSTALLED_NAME, hash);
}

}  // namespace tarnic_update
