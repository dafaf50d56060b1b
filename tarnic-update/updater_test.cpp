#include "tarnic-update/updater.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/core/testing/temp_dir.hpp"

namespace tarnic_update {
namespace {

using namespace std::chrono_literals;

Row row_of(std::uint64_t build, std::uint8_t hash_byte, std::string name = "2.7+a1b2c3d") {
    Row r{"Linux", "x86_64", std::move(name), "https://example.invalid/b.bin", build, {}, 4096};
    r.hash.fill(hash_byte);
    return r;
}

// Doubles of the network: the manifest each channel answers with, a download that succeeds or
// fails as told, and a clock moved by hand. The services share their ownership: a check still
// running when a test ends must not touch a test's dead locals.
struct Doubles : std::enable_shared_from_this<Doubles> {
    std::mutex mutex;
    std::expected<std::optional<Row>, std::string> release = std::optional<Row>{};
    std::expected<std::optional<Row>, std::string> dev = std::optional<Row>{};
    std::string download_error;
    std::atomic<int> checks = 0;
    std::atomic<int> downloads = 0;
    Clock::time_point now = Clock::time_point{} + 1000h;

    UpdaterServices services() {
        UpdaterServices s;
        s.check = [self = shared_from_this()](bool dev_channel) {
            Doubles& d = *self;
            ++d.checks;
            std::lock_guard lock(d.mutex);
            return dev_channel ? d.dev : d.release;
        };
        s.download = [self = shared_from_this()](
                         const Row& row, const std::filesystem::path&,
                         const ProgressFn& progress) -> std::expected<void, std::string> {
            Doubles& d = *self;
            ++d.downloads;
            progress(row.size, row.size);
            std::lock_guard lock(d.mutex);
            if (!d.download_error.empty()) return std::unexpected(d.download_error);
            return {};
        };
        s.now = [self = shared_from_this()] { return self->now; };
        return s;
    }
};

// Polls until `done` holds (the updater's threads report soon after they start).
template <class F>
void poll_until(Updater& u, F done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        u.poll();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(done());
}

// Whether both channels' checks have reported: a channel still being checked is skipped by the
// next check, so a test that counts checks waits for both, not only for the one it looks at.
bool settled(const Updater& u) {
    return u.release.state != Known::State::Checking && u.dev.state != Known::State::Checking;
}

TEST(Updater, ChecksAtOneMinuteThenEveryFourHours) {
    const auto d = std::make_shared<Doubles>();
    platform::testing::TempDir dir;
    Updater u(dir.path(), d->services());
    d->now += 59s;
    EXPECT_FALSE(u.poll());
    EXPECT_EQ(u.release.state, Known::State::NotChecked);
    d->now += 1s;
    EXPECT_TRUE(u.poll());
    poll_until(u, [&] {
        return u.release.state == Known::State::NoBuild && u.dev.state == Known::State::NoBuild;
    });
    d->now += 3h;
    u.poll();
    EXPECT_EQ(d->checks.load(), 2);
    d->now += 1h;
    EXPECT_TRUE(u.poll());
    poll_until(u, [&] { return d->checks.load() == 4; });

    // Off, or busy: no automatic check.
    u.automatic = false;
    d->now += 5h;
    u.poll();
    EXPECT_EQ(d->checks.load(), 4);
}

TEST(Updater, DownloadsOnlyANewerBuildByItselfAndNeverTwice) {
    const auto d = std::make_shared<Doubles>();
    d->release = std::optional(row_of(193, 1));
    platform::testing::TempDir dir;
    Updater u(dir.path(), d->services());
    d->now += 60s;
    u.poll();
    poll_until(u, [&] { return u.ready.has_value() && settled(u); });
    EXPECT_EQ(u.status, "Downloaded \u2713  installing\u2026");
    EXPECT_EQ(*u.ready, dir.path() / "tarnic-update.bin");
    EXPECT_FALSE(u.busy);
    EXPECT_EQ(d->downloads.load(), 1);
    u.ready.reset();

    // The same build offered again at the next check (a replayed manifest): not taken again.
    d->now += 4h;
    u.poll();
    poll_until(u, [&] { return settled(u); });
    EXPECT_EQ(d->checks.load(), 4);
    EXPECT_EQ(u.release.state, Known::State::Found);
    u.poll();
    EXPECT_FALSE(u.busy);
    EXPECT_EQ(d->downloads.load(), 1);
    EXPECT_FALSE(u.ready);

    // A lower build is offered, but only fetched by hand.
    {
        std::lock_guard lock(d->mutex);
        d->release = std::optional(row_of(150, 2, "1.0"));
    }
    d->now += 4h;
    u.poll();
    poll_until(u, [&] { return settled(u); });
    EXPECT_EQ(d->checks.load(), 6);
    ASSERT_TRUE(u.release.row);
    EXPECT_EQ(u.release.row->build, 150u);
    u.poll();
    EXPECT_EQ(d->downloads.load(), 1);
    ASSERT_TRUE(u.offer(false));
    EXPECT_EQ(u.offer(false)->build, 150u);
    u.get(false);
    EXPECT_EQ(u.status, "Downloading release 1.0");
    poll_until(u, [&] { return u.ready.has_value(); });
    EXPECT_EQ(d->downloads.load(), 2);
}

TEST(Updater, FailuresAreStatesAndStatusLines) {
    const auto d = std::make_shared<Doubles>();
    d->release = std::unexpected(std::string("release manifest: no route"));
    d->dev = std::optional(row_of(THIS_BUILD, 3));
    platform::testing::TempDir dir;
    Updater u(dir.path(), d->services());
    u.check();
    poll_until(u, [&] {
        return u.release.state == Known::State::Failed && u.dev.state == Known::State::Found;
    });
    EXPECT_EQ(u.release.error, "release manifest: no route");
    EXPECT_FALSE(u.offer(true)) << "this very build is no offer";
    u.get(true);
    EXPECT_FALSE(u.busy);

    {
        std::lock_guard lock(d->mutex);
        d->dev = std::optional(row_of(194, 4, "3.0+beta"));
        d->download_error = "the download does not match the signed manifest";
    }
    u.check();
    poll_until(u, [&] { return u.dev.row && u.dev.row->build == 194; });
    u.get(true);
    EXPECT_EQ(u.status, "Downloading dev 3.0");
    poll_until(u, [&] { return !u.busy; });
    EXPECT_EQ(u.status,
              "Update failed, nothing changed: the download does not match the signed manifest");
    EXPECT_FALSE(u.ready);
}

TEST(Updater, AnInstalledBuildIsNotFetchedAgainAfterARestart) {
    const auto d = std::make_shared<Doubles>();
    d->release = std::optional(row_of(193, 5));
    platform::testing::TempDir dir;
    {
        Updater before(dir.path(), d->services());
        before.installed(row_of(193, 5).hash);
    }
    Updater u(dir.path(), d->services());
    d->now += 60s;
    u.poll();
    poll_until(u, [&] { return u.release.state == Known::State::Found; });
    u.poll();
    // A download starts at once when the check is taken; its thread counts it later.
    EXPECT_FALSE(u.busy);
    EXPECT_EQ(d->downloads.load(), 0);
    ASSERT_TRUE(u.offer(false)) << "still offered, to take by hand";
}

// A build that reports another number offers the rows of every number but its own, and fetches
// by itself only higher ones.
TEST(Updater, OffersAreMeasuredAgainstTheNumberThisBuildReports) {
    const auto d = std::make_shared<Doubles>();
    d->release = std::optional(row_of(193, 6));
    platform::testing::TempDir dir;
    Updater u(dir.path(), d->services());
    u.build = 193;
    d->now += 60s;
    u.poll();
    poll_until(u, [&] { return u.release.state == Known::State::Found; });
    u.poll();
    EXPECT_FALSE(u.offer(false));
    EXPECT_EQ(d->downloads.load(), 0);

    {
        std::lock_guard lock(d->mutex);
        d->release = std::optional(row_of(THIS_BUILD, 7));
    }
    d->now += 4h;
    u.poll();
    poll_until(u, [&] { return u.release.row && u.release.row->build == THIS_BUILD; });
    u.poll();
    ASSERT_TRUE(u.offer(false));
    EXPECT_EQ(d->downloads.load(), 0);
}

}  // namespace
}  // namespace tarnic_update
