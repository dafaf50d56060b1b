/*
 * Checks the Updates page and the frame cycle's update handling against a stub network. The first
 * test drives updates_view directly, setting the updater's known rows, busy flag, status and
 * progress by hand. The others build a whole TarnicApp whose SelfUpdate records installs and
 * restarts instead of doing them. They queue panel acts, then tick until the updater's threads
 * report. A gate can hold an installation open so the frames in between can be watched.
 */
#include "tarnic-app/updates.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/core/testing/temp_dir.hpp"
#include "tarnic-app/startup.hpp"
#include "tarnic-app/tarnic_app.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "vellum/text.hpp"

namespace {

using namespace tarnic_app;
using tarnic_panel::UpdateAct;
using tarnic_panel::UpdateChannel;
using tarnic_update::Known;
using tarnic_update::Row;
using namespace std::chrono_literals;

// A Linux x86_64 release row of 4096 bytes. Its URL is never fetched, since the stub's download
// ignores it.
Row offered_row(std::uint64_t build, std::string name = "2.7+a1b2c3d") {
    Row r{"Linux", "x86_64", std::move(name), "http://127.0.0.1:9/b.bin", build, {}, 4096};
    // Every hash byte is the low byte of `build`, so rows of different builds below 256 have
    // different hashes.
    r.hash.fill(static_cast<std::uint8_t>(build));
    return r;
}

// A completed check that found `row`, with an empty message.
Known found(Row row) {
    return Known{Known::State::Found, {}, std::move(row)};
}

// A network that answers each check with `release` and every download at once. The services share
// its ownership: the updater's threads are not waited for, and one still running when a test ends
// must not touch the test's dead locals.
struct StubNetwork : std::enable_shared_from_this<StubNetwork> {
    std::optional<Row> release;
    std::atomic<int> checks = 0, downloads = 0;

    // Dev checks always answer "no build". Release checks answer whatever `release` holds at that
    // moment, so a test can set it after building the services.
    tarnic_update::UpdaterServices services() {
        tarnic_update::UpdaterServices s;
        s.check = [self = shared_from_this()](
                      bool dev) -> std::expected<std::optional<Row>, std::string> {
            ++self->checks;
            if (dev) return std::optional<Row>{};
            return self->release;
        };
        s.download =
            [self = shared_from_this()](
                const Row& row, const std::filesystem::path&,
                const tarnic_update::ProgressFn& progress) -> std::expected<void, std::string> {
            ++self->downloads;
            // The download reports itself complete at once and writes nothing, then counts as
            // succeeded.
            progress(row.size, row.size);
            return {};
        };
        return s;
    }
};

TEST(UpdatesView, ChannelRowsFollowWhatIsKnown) {
    platform::testing::TempDir tmp;
    const auto net = std::make_shared<StubNetwork>();
    tarnic_update::Updater u(tmp.path(), net->services());
    const UpdateChannel checking{"Release", "checking\u2026", false};
    // A new updater has checked nothing yet, so both channels read "checking…".
    EXPECT_EQ(updates_view(u, "0.192+abcdef0").release_channel, checking);
    EXPECT_EQ(updates_view(u, "0.192+abcdef0").dev_channel,
              (UpdateChannel{"Dev", "checking\u2026", false}));

    struct Case {
        const char* what;
        Known known;
        bool busy;
        UpdateChannel shown;
    };
    // Every case sets only the release channel. The busy flag is the only other input that changes
    // the row.
    const Case cases[] = {
        {"checking", Known{Known::State::Checking, {}, {}}, false, checking},
        {"failed",
         Known{Known::State::Failed, "release manifest: 404", {}},
         false,
         {"Release", "unavailable", false}},
        {"no build",
         Known{Known::State::NoBuild, {}, {}},
         false,
         {"Release", "none for this computer yet", false}},
        {"offered",
         found(offered_row(193)),
         false,
         {"Get release 2.7", "a1b2c3d \u00b7 tap to install", true}},
        {"offered while a download runs",
         found(offered_row(193)),
         true,
         {"Get release 2.7", "a1b2c3d \u00b7 tap to install", false}},
        {"a lower build is offered too",
         found(offered_row(150)),
         false,
         {"Get release 2.7", "a1b2c3d \u00b7 tap to install", true}},
        {"this very build",
         found(offered_row(192)),
         false,
         {"Release 2.7", "a1b2c3d \u00b7 this build", false}},
        {"a name without '+'",
         found(offered_row(193, "3.0")),
         false,
         {"Get release 3.0", " \u00b7 tap to install", true}},
    };
    // Each case overwrites `release` and `busy` on the one updater, so no case depends on the ones
    // before it.
    for (const Case& c : cases) {
        u.release = c.known;
        u.busy = c.busy;
        EXPECT_EQ(updates_view(u, "v").release_channel, c.shown) << c.what;
    }

    u.busy = false;
    u.status = "Downloading release 2.7";
    // 1024 of 4096 is exactly 0.25 in float, so equality is safe to test.
    u.progress = std::pair<std::uint64_t, std::uint64_t>(1024, 4096);
    u.automatic = false;
    auto v = updates_view(u, version_label(192, "abcdef0"));
    EXPECT_EQ(v.version, "0.192+abcdef0");
    EXPECT_EQ(v.status, "Downloading release 2.7");
    EXPECT_EQ(v.progress, 0.25f);
    EXPECT_FALSE(v.automatic);
    u.progress = std::pair<std::uint64_t, std::uint64_t>(1024, 0);  // no size known
    EXPECT_EQ(updates_view(u, "v").progress, 0.0f);
    u.progress.reset();
    EXPECT_FALSE(updates_view(u, "v").progress);

    EXPECT_EQ(capital("release"), "Release");
    EXPECT_EQ(capital("dev"), "Dev");
    // "é" is two bytes in UTF-8, so this shows capital works on the scalar rather than the first
    // byte.
    EXPECT_EQ(capital("\u00e9lan"), "\u00c9lan");
    EXPECT_EQ(capital(""), "");
}

// The application over an empty cell folder with an updater over a stub network; installing and
// restarting are recorded instead of done.
struct UpdatingApp {
    platform::testing::TempDir tmp;
    std::shared_ptr<StubNetwork> net = std::make_shared<StubNetwork>();
    std::unique_ptr<TarnicApp> app;
    std::shared_ptr<SelfUpdate> self;
    vellum::text::TextRenderer text;
    // A byte buffer sized to the 640 by 400 frame set in `ctx` below.
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(640 * 400, 255);
    app::AppContext ctx;
    // The installation runs on a thread of its own: what it records is locked, and it waits
    // for `gate` when one is set.
    std::mutex mutex;
    std::vector<std::filesystem::path> installs;
    // Installing succeeds with this path unless a test puts an error here.
    std::expected<std::filesystem::path, std::string> install_result = "/opt/tarnic/tarnic";
    std::shared_future<void> gate;
    std::vector<std::vector<std::string>> restarts;
    // A default-constructed std::expected<void, ...> holds success, so restarts succeed unless a
    // test says otherwise.
    std::expected<void, std::string> restart_result;

    UpdatingApp() {
        AppParts parts;
        parts.cells = std::make_shared<tarnic_engine::residency::DirStore>(tmp.path());
        parts.camera = home_camera();
        app = std::make_unique<TarnicApp>(std::move(parts));
        // The author key is never used, because `install` is replaced just below.
        self = std::make_shared<SelfUpdate>(tmp.path(), net->services(), 192, "abcdef0",
                                            tarnic_update::Key{});
        self->args = {"./tarnic", "cells", "--more"};
        // This runs on the installation's own thread. It records and reads `gate` under the lock,
        // but waits outside it so the test thread can still look at `installs` meanwhile.
        self->install = [this](const std::filesystem::path& p) {
            std::shared_future<void> wait_for;
            {
                std::lock_guard lock(mutex);
                installs.push_back(p);
                wait_for = gate;
            }
            if (wait_for.valid()) wait_for.wait();
            std::lock_guard lock(mutex);
            return install_result;
        };
        // Restarts happen inside tick on the test thread, so no lock is taken. The recorded line
        // is the path followed by the whole argument span, which itself begins with the path.
        self->restart = [this](const std::filesystem::path& p, std::span<const std::string> a) {
            std::vector<std::string> line{p.string()};
            line.insert(line.end(), a.begin(), a.end());
            restarts.push_back(line);
            return restart_result;
        };
        app->self_update = self;
        ctx.viewport = vellum::host::Viewport::make(640, 400);
        ctx.frame_width = 640;
        ctx.frame_height = 400;
        ctx.byte_buffer = mask;
        ctx.text = &text;
    }
    // Ticks until `done` holds (the updater's threads report soon after they start).
    template <class F>
    void tick_until(F done) {
        // The 30-second bound turns an updater that never reports into a test failure instead of a
        // hang.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            app->tick(ctx);
            std::this_thread::sleep_for(1ms);
        }
        // A failed ASSERT here returns from this helper only; the calling test carries on, already
        // marked failed.
        ASSERT_TRUE(done());
    }
};

TEST(UpdateRequests, CheckGetAndAutomaticReachTheUpdaterAndRefreshThePage) {
    UpdatingApp a;
    a.net->release = offered_row(193);
    auto& u = a.self->updater;
    a.app->drain_requests();  // an empty list still refreshes the page
    EXPECT_EQ(a.app->panel.updates.version, "0.192+abcdef0");
    EXPECT_TRUE(a.app->panel.updates.automatic);

    // A Check moves the release channel to Checking at once, before any tick.
    a.app->panel.update_acts = {UpdateAct{UpdateAct::Tag::Check}};
    a.app->drain_requests();
    EXPECT_TRUE(a.app->panel.update_acts.empty());
    EXPECT_EQ(u.release.state, Known::State::Checking);
    // Set before the download lands, so the installation that follows fails.
    a.install_result = std::unexpected(std::string("not signed"));
    a.tick_until([&] { return u.release.state == Known::State::Found; });
    // Asked for by hand within the first minute: offered, not fetched.
    EXPECT_EQ(a.net->downloads.load(), 0);
    EXPECT_EQ(a.app->panel.updates.release_channel,
              (UpdateChannel{"Get release 2.7", "a1b2c3d \u00b7 tap to install", true}));

    // The acts are applied in order: automatic goes off first, then the release build is fetched.
    a.app->panel.update_acts = {UpdateAct{UpdateAct::Tag::Automatic, false, 0},
                                UpdateAct{UpdateAct::Tag::Get, false, 0}};
    a.app->drain_requests();
    EXPECT_FALSE(u.automatic);
    EXPECT_EQ(a.app->panel.updates.status, "Downloading release 2.7");
    EXPECT_FALSE(a.app->panel.updates.release_channel.actionable);
    // The download arrives, its installation fails: nothing restarts, the page says why.
    a.tick_until([&] { return !u.busy && !u.status.starts_with("Downloa"); });
    EXPECT_EQ(a.installs, std::vector<std::filesystem::path>{a.tmp / "tarnic-update.bin"});
    EXPECT_TRUE(a.restarts.empty());
    EXPECT_EQ(u.status, "Update failed, nothing changed: not signed");
    EXPECT_EQ(a.app->panel.updates.status, "Update failed, nothing changed: not signed");
    // start_install took `ready`, so the failed file is not tried again.
    EXPECT_FALSE(u.ready);
}

TEST(UpdateRequests, AnInstalledBuildStartsWithTheSameArgumentsInPlace) {
    UpdatingApp a;
    a.net->release = offered_row(193);
    auto& u = a.self->updater;
    a.app->panel.update_acts = {UpdateAct{UpdateAct::Tag::Check}};
    a.app->drain_requests();
    a.tick_until([&] { return u.release.state == Known::State::Found; });
    a.app->panel.update_acts = {UpdateAct{UpdateAct::Tag::Get, false, 0}};
    a.app->drain_requests();

    // The installation takes its time on its own thread: every turn draws meanwhile, the page
    // says so and offers nothing to tap.
    std::promise<void> open_gate;
    // The gate is set before any tick, so the installation blocks inside `install` once it starts.
    a.gate = open_gate.get_future().share();
    a.tick_until([&] {
        std::lock_guard lock(a.mutex);
        return !a.installs.empty();
    });
    for (int turn = 0; turn < 3; ++turn)
        EXPECT_TRUE(a.app->tick(a.ctx));
    EXPECT_EQ(a.app->panel.updates.status, "Downloaded \u2713  installing\u2026");
    EXPECT_FALSE(a.app->panel.updates.release_channel.actionable);
    EXPECT_TRUE(a.restarts.empty());

    // A failing restart keeps this process running, so the two lines finish_install prints can be
    // checked.
    a.restart_result = std::unexpected(std::string("Permission denied"));
    ::testing::internal::CaptureStderr();
    open_gate.set_value();
    a.tick_until([&] { return !a.restarts.empty(); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.restarts, (std::vector<std::vector<std::string>>{
                              {"/opt/tarnic/tarnic", "/opt/tarnic/tarnic", "cells", "--more"}}));
    EXPECT_EQ(said,
              "update: starting /opt/tarnic/tarnic\nupdate: restart failed: Permission denied\n");
    // The program runs on; the build now in place is never fetched by itself again, not even
    // by the build that starts next and reports the old number.
    a.app->tick(a.ctx);
    EXPECT_EQ(a.restarts.size(), 1u);
    const auto again = std::make_shared<StubNetwork>();
    again->release = offered_row(193);
    tarnic_update::UpdaterServices s = again->services();
    Clock::time_point t = Clock::now();
    s.now = [&t] { return t; };
    // A new updater over the same folder stands for the next start. Its build number is never set
    // and its clock is under the test's hand.
    tarnic_update::Updater next(a.tmp.path(), s);
    // The test's own clock is moved 61 seconds on, past the first minute, before the updater
    // polls.
    t += 61s;
    next.poll();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (next.release.state != Known::State::Found &&
           std::chrono::steady_clock::now() < give_up) {
        next.poll();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(next.release.state, Known::State::Found);
    // One poll after Found gives the updater its chance to start a download. Neither busy nor a
    // download count shows one.
    next.poll();
    EXPECT_FALSE(next.busy);
    EXPECT_EQ(again->downloads.load(), 0);
}

}  // namespace
