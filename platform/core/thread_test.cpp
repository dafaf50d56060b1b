#include "platform/core/thread.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/core/channel.hpp"
#include "platform/core/pool.hpp"

namespace {

std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(f, line)) names.insert(line);
    }
    closedir(dir);
    return names;
}

TEST(Thread, NamesShowInProcAndAreCutTo15Bytes) {
    struct Case {
        std::string given, shown;
    } cases[] = {
        {"loader", "loader"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"cell-loader-worker-7", "cell-loader-wor"},
        // A cut inside a two-byte character drops the whole character.
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},
    };
    // Detached threads may still be leaving release.wait() when the test returns: they share
    // the latches' ownership instead of reading the test's stack.
    struct Latches {
        explicit Latches(std::ptrdiff_t n) : started(n) {}
        std::latch started, release{1};
    };
    auto latches = std::make_shared<Latches>(static_cast<std::ptrdiff_t>(std::size(cases)));
    auto& started = latches->started;
    auto& release = latches->release;
    std::vector<std::thread> joinable;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto body = [latches] {
            latches->started.count_down();
            latches->release.wait();
        };
        if (i % 2 == 0)
            platform::spawn_detached(cases[i].given, body);
        else
            joinable.push_back(platform::spawn_joinable(cases[i].given, body));
    }
    started.wait();
    const auto names = thread_names();
    release.count_down();
    for (auto& t : joinable)
        t.join();
    for (const auto& tc : cases)
        EXPECT_EQ(names.count(tc.shown), 1u) << tc.given;
}

TEST(Thread, DetachedThreadRunsItsMoveOnlyJob) {
    auto [tx, rx] = platform::channel<int>();
    auto payload = std::make_unique<int>(5);
    platform::spawn_detached("job",
                             [tx = std::move(tx), p = std::move(payload)] { (void)tx.send(*p); });
    EXPECT_EQ(rx.recv().value(), 5);
    EXPECT_EQ(rx.recv().error(), platform::RecvError::Closed);  // the job's sender went with it
}

// Leaves room for almost nothing new, so the next thread stack cannot be mapped.
void starve_address_space() {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    rlimit r{};
    getrlimit(RLIMIT_AS, &r);
    r.rlim_cur = pages * 4096 + (1 << 20);
    setrlimit(RLIMIT_AS, &r);
}

// An exception escaping a thread's job ends that thread, with its name on standard error; the
// program and its other threads go on.
TEST(Thread, EscapingExceptionEndsOnlyThatThread) {
    ::testing::internal::CaptureStderr();
    auto t = platform::spawn_joinable("thrower", [] { throw std::runtime_error("no tile"); });
    t.join();
    auto after = std::make_shared<std::promise<int>>();
    platform::spawn_detached("after", [after] { after->set_value(7); });
    EXPECT_EQ(after->get_future().get(), 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "thread \"thrower\": ended by an exception: no tile\n");
}

TEST(ThreadDeathTest, FailedStartEndsProgramWithMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            starve_address_space();
            platform::spawn_detached("starved", [] {});
        },
        "thread \"starved\": cannot start");
}

TEST(Pool, WorkersCarryThePoolName) {
    // The scheduler's own count follows the CPU affinity mask; the hardware count does not, and
    // a pool asked for more threads than the scheduler grants would never fill up.
    const std::size_t n = std::min<std::size_t>(4, platform::Pool::global().threads());
    if (n < 2) GTEST_SKIP() << "needs two hardware threads";
    platform::Pool pool(n, "tilepool");
    EXPECT_EQ(pool.threads(), n);
    // Keep every thread busy at once so all workers have entered the pool; the deadline turns a
    // worker that never comes into a failed count instead of a hang.
    std::atomic<std::size_t> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pool.parallel_for_ranges(0, n, 1, [&](std::size_t, std::size_t) {
        arrived.fetch_add(1);
        while (arrived.load() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    ASSERT_EQ(arrived.load(), n);
    int named = 0;
    for (const auto& name : thread_names())
        named += name.starts_with("tilepool");
    EXPECT_EQ(named, static_cast<int>(n) - 1);  // the calling thread keeps its own name
}

}  // namespace
