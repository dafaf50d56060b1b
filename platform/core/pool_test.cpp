#include "platform/core/pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

namespace {

struct LoopCase {
    std::size_t begin, end, grain;
};

const LoopCase LOOPS[] = {
    {0, 0, 0},    {5, 5, 1},      {7, 3, 1},    {0, 1, 0},
    {3, 1000, 0}, {0, 100000, 0}, {0, 1000, 7}, {10, 11, 100},
};

// Every index in the range is visited exactly once, none outside it.
TEST(Pool, LoopsVisitEachIndexOnce) {
    platform::Pool own(3, "testpool");
    for (platform::Pool* pool : {&platform::Pool::global(), &own}) {
        for (const auto& tc : LOOPS) {
            SCOPED_TRACE(testing::Message() << tc.begin << ".." << tc.end << " grain " << tc.grain);
            const std::size_t size = std::max(tc.begin, tc.end) + 1;
            std::vector<std::atomic<int>> hits(size);
            pool->parallel_for(tc.begin, tc.end, [&](std::size_t i) { hits[i]++; });
            std::vector<std::atomic<int>> piece_hits(size);
            std::atomic<bool> too_long{false};
            pool->parallel_for_ranges(tc.begin, tc.end, tc.grain,
                                      [&](std::size_t lo, std::size_t hi) {
                                          if (tc.grain && hi - lo > tc.grain) too_long = true;
                                          for (std::size_t i = lo; i < hi; ++i)
                                              piece_hits[i]++;
                                      });
            EXPECT_FALSE(too_long);
            for (std::size_t i = 0; i < size; ++i) {
                const int want = i >= tc.begin && i < tc.end ? 1 : 0;
                ASSERT_EQ(hits[i], want) << i;
                ASSERT_EQ(piece_hits[i], want) << i;
            }
        }
    }
}

TEST(Pool, NestedLoopsAndRunComplete) {
    platform::Pool pool(2, "nested");
    std::atomic<long> sum{0};
    pool.run([&] {
        pool.parallel_for(0, 50, [&](std::size_t i) {
            platform::Pool::global().parallel_for(
                0, 20, [&](std::size_t j) { sum += static_cast<long>(i * j); });
        });
    });
    EXPECT_EQ(sum, (49 * 50 / 2) * (19 * 20 / 2));
    EXPECT_EQ(&platform::Pool::global(), &platform::Pool::global());
    EXPECT_GE(platform::Pool::global().threads(), 1u);
}

TEST(Pool, BodyExceptionReachesCaller) {
    platform::Pool pool(2, "throws");
    EXPECT_THROW(pool.parallel_for(0, 100,
                                   [](std::size_t i) {
                                       if (i == 42) throw std::runtime_error("bad index");
                                   }),
                 std::runtime_error);
    std::atomic<int> after{0};
    pool.parallel_for(0, 10, [&](std::size_t) { after++; });  // the pool still works
    EXPECT_EQ(after, 10);
}

// The cap bounds the threads of the global pool and of pools of their own alike; with one
// thread the caller runs every index itself.
TEST(Pool, ThreadCapBoundsTheThreadsOfEveryPool) {
    platform::Pool own(4, "capped");
    for (const std::size_t cap : {std::size_t{1}, std::size_t{2}}) {
        const platform::ThreadCap limit(cap);
        for (platform::Pool* pool : {&platform::Pool::global(), &own}) {
            SCOPED_TRACE(testing::Message() << "cap " << cap);
            std::mutex lock;
            std::set<std::thread::id> seen;
            // Items long enough for idle workers to wake and steal some.
            pool->parallel_for(0, 2000, [&](std::size_t i) {
                std::atomic<std::size_t> spin{i};
                for (int k = 0; k < 2000; ++k)
                    spin.fetch_add(1, std::memory_order_relaxed);
                const std::scoped_lock hold(lock);
                seen.insert(std::this_thread::get_id());
            });
            EXPECT_LE(seen.size(), cap);
            if (cap == 1) {
                EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
            }
        }
    }
    std::atomic<int> after{0};
    platform::Pool::global().parallel_for(0, 1000, [&](std::size_t) { after++; });
    EXPECT_EQ(after, 1000);
}

// A program may end right after a pool of its own is gone, while the pool's workers are still
// on their way out of it (on a busy machine they may not get there before the end): nothing the
// pool made may be left for the leak checker to find then.
TEST(PoolDeathTest, AProgramEndingRightAfterAPoolIsGoneLeavesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int round = 0; round < 20; ++round) {
                platform::Pool pool(4, "brief");
                std::atomic<int> sum{0};
                pool.parallel_for(0, 64, [&](std::size_t i) { sum += static_cast<int>(i); });
                if (sum != 63 * 64 / 2) std::_Exit(1);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Pins the process to one CPU of its mask; false if it cannot.
bool pin_to_one_cpu() {
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return false;
    std::size_t cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mask))
        ++cpu;
    CPU_ZERO(&mask);
    CPU_SET(cpu, &mask);
    return sched_setaffinity(0, sizeof mask, &mask) == 0;
}

// Whether the pool ran n bodies that each wait for all the others, so on n threads at once.
bool bodies_meet(platform::Pool& pool, int n, std::chrono::milliseconds patience) {
    std::atomic<int> arrived{0};
    std::atomic<bool> met{true};
    pool.parallel_for(0, static_cast<std::size_t>(n), [&](std::size_t) {
        arrived++;
        const auto give_up = std::chrono::steady_clock::now() + patience;
        while (arrived < n) {
            if (std::chrono::steady_clock::now() > give_up) {
                met = false;
                return;
            }
            std::this_thread::yield();
        }
    });
    return met;
}

// Exit status of the one-CPU run: 0 when pools of two and then three, living together, run on
// as many threads as they asked for, and a cap of one then holds for them.
int pools_on_one_cpu() {
    if (!pin_to_one_cpu()) return 2;
    // The global pool first, as in the program: it is what left no room for a second thread.
    std::atomic<int> sum{0};
    platform::Pool::global().parallel_for(0, 10, [&](std::size_t) { sum++; });
    const std::chrono::seconds patience(10);
    platform::Pool two(2, "two");
    if (!bodies_meet(two, 2, patience)) return 3;
    {
        platform::Pool three(3, "three");
        if (!bodies_meet(three, 3, patience) || !bodies_meet(two, 2, patience)) return 4;
    }
    if (!bodies_meet(two, 2, patience)) return 5;  // the pool of three gone, two still have room
    const platform::ThreadCap cap(1);
    if (bodies_meet(two, 2, std::chrono::milliseconds(300))) return 6;
    return 0;
}

// On a machine (or an affinity mask) of one CPU, pools asked for two threads or more get them and
// say nothing on standard error: the program's own loader pool is two threads at least, and the
// terminal of whoever runs it there must stay clean.
TEST(PoolDeathTest, PoolsOnOneCpuGetTheirThreadsSilently) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(pools_on_one_cpu()), testing::ExitedWithCode(0), "^$");
}

}  // namespace
