/*
 * Tests the disk-order table. It checks fixed disk-to-memory pairs, that the table is a
 * permutation and that its first half is root 0's triangle. It also checks that every thread gets
 * one shared table and that the table stays readable while the process exits.
 */
#include "tarnic-tiles/tri_order.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tarnic_tiles::tri_order {
namespace {

TEST(TriOrder, KnownDiskPositionsHoldTheirMemoryPositions) {
    struct Case {
        std::size_t disk;
        std::uint32_t mem;
    };
    // A memory index is (y << 9) | (x << 1) | t, so 512 is texel (0, 1) triangle 0. Disk 65536,
    // the first leaf of root 1, is 131071, texel (255, 255) triangle 1, because root 1's corner
    // children step toward +x and +y.
    const Case cases[] = {
        {0, 0},          {1, 512},        {2, 2},          {3, 1},          {4, 1024},
        {5, 1536},       {6, 1026},       {7, 1025},       {8, 4},          {9, 516},
        {10, 6},         {11, 5},         {12, 515},       {13, 513},       {14, 3},
        {15, 514},       {65536, 131071}, {131068, 87380}, {131069, 87892}, {131070, 87382},
        {131071, 87381},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ORDER[c.disk], c.mem) << "disk position " << c.disk;
}

TEST(TriOrder, IsAPermutation) {
    std::vector<bool> seen(SIZE);
    for (std::uint32_t mem : ORDER) {
        // SIZE values, all below SIZE and none repeated, means each memory index appears exactly
        // once.
        ASSERT_LT(mem, SIZE);
        ASSERT_FALSE(seen[mem]) << mem;
        seen[mem] = true;
    }
}

TEST(TriOrder, FirstHalfIsTheLowerTriangleOfTheCell) {
    // Disk positions below 65536 descend from root 0, the half of the cell toward texel (0, 0):
    // every triangle there lies on or below the cell's diagonal x + y = 255.
    for (std::size_t i = 0; i < SIZE; ++i) {
        std::uint32_t m = ORDER[i];
        std::uint32_t x = (m >> 1) & 255, y = m >> 9, t = m & 1;
        bool lower = x + y < 255 || (x + y == 255 && t == 0);
        ASSERT_EQ(lower, i < SIZE / 2) << i;
    }
}

TEST(TriOrder, ThreadsShareOneTable) {
    std::vector<const Table*> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&s] { s = &table(); });
    for (auto& t : threads)
        t.join();
    for (const Table* s : seen)
        EXPECT_EQ(s, &*ORDER);
}

// A decoder on a thread nobody joins may still read the table while the process ends.
TEST(TriOrder, OutlivesTheEndOfTheProcess) {
    // EXPECT_EXIT runs the block in a child process, where a detached thread keeps reading while
    // main calls std::exit.
    EXPECT_EXIT(
        {
            std::atomic<bool> reading{false};
            std::thread([&reading] {
                std::atomic<std::uint32_t> sink{0};
                for (std::uint32_t i = 0;; i = (i + 1) % SIZE) {
                    sink.store(ORDER[i], std::memory_order_relaxed);
                    reading.store(true);
                }
            }).detach();
            while (!reading.load()) {
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnic_tiles::tri_order
