#pragma once
// The updater: the state of both channels, the checks of their manifests on a schedule or on
// request, the download of an offered build on a background thread, and what the application
// installs. Touched only on the main thread; its threads report over one channel of events.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/core/channel.hpp"
#include "tarnic-update/build_file.hpp"
#include "tarnic-update/manifest.hpp"

namespace tarnic_update {

// What is known of one channel.
struct Known {
    enum class State { NotChecked, Checking, Failed, NoBuild, Found };
    State state = State::NotChecked;
    std::string error;       // Failed
    std::optional<Row> row;  // Found
    bool operator==(const Known&) const = default;
};

// What the updater's threads send to the main thread.
struct Event {
    enum class Kind { Progress, Downloaded, Failed, CheckDone };
    Kind kind = Kind::Progress;
    std::uint64_t done = 0, expected = 0;                  // Progress
    std::filesystem::path path;                            // Downloaded
    std::string text;                                      // Failed
    std::expected<std::optional<Row>, std::string> check;  // CheckDone
    bool dev = false;                                      // CheckDone
};

using Clock = std::chrono::steady_clock;

// The work the updater hands to its threads, and its clock: the real ones, or doubles in tests.
// The threads are not waited for (a download may take hours, and quitting must not wait on it),
// so `check` and `download` may still run after the updater is gone: they own, or share the
// ownership of, everything they touch.
struct UpdaterServices {
    std::function<std::expected<std::optional<Row>, std::string>(bool dev)> check;
    std::function<std::expected<void, std::string>(const Row&, const std::filesystem::path&,
                                                   const ProgressFn&)>
        download;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    static UpdaterServices real(Source source);
};

// The first automatic check comes this long after start, then one every CHECK_EVERY.
inline constexpr std::chrono::seconds FIRST_CHECK{60};
inline constexpr std::chrono::seconds CHECK_EVERY{4 * 3600};

class Updater {
  public:
    // `dir` receives the downloads; it also keeps the hash of the last build installed, which is
    // never downloaded again by itself.
    explicit Updater(std::filesystem::path dir,
                     UpdaterServices services = UpdaterServices::real(Source::built_in()));

    // The automatic schedule, then every event; true when a check started or an event arrived.
    bool poll();
    // Starts a check of each channel that is not being checked, release first.
    void check();
    // Starts the download of the channel's offered row (by hand: a lower build too).
    void get(bool dev);
    // The channel's row when it was found and is not this build.
    std::optional<Row> offer(bool dev) const;
    // Notes that the build of `hash` was installed, so that no automatic download takes it again.
    void installed(const Hash& hash);

    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::string status;
    std::filesystem::path dir;
    // A downloaded build waiting to be installed, with its row; the application takes it.
    std::optional<std::filesystem::path> ready;
    std::optional<Row> ready_row;
    Known release;
    Known dev;
    Clock::time_point started;
    std::optional<Clock::time_point> last_check;
    bool automatic = true;
    bool busy = false;
    // This program's build number: a found row of another number is offered.
    std::uint64_t build = THIS_BUILD;
    std::optional<bool> getting;

  private:
    void start(bool dev, bool by_hand);
    void take(Event e);
    Known& known(bool dev_channel) { return dev_channel ? dev : release; }

    UpdaterServices services_;
    platform::Sender<Event> events_in_;
    platform::Receiver<Event> events_;
    std::optional<Row> downloading_;
    // Builds downloaded or installed before: automatic downloads never take them again, so a
    // replayed manifest cannot make the program fetch and restart in a loop. A failed download
    // is tried again at the next check.
    std::set<Hash> taken_;
};

}  // namespace tarnic_update
