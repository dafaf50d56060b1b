#include "platform/core/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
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

}  // namespace
