#include "platform/core/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace hp = platform::huge_pages;

std::uintptr_t address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// Two blocks fill one aligned region; a third needs another; the region goes back to the system
// only when both of its blocks are free, and a freed half is handed out again.
TEST(HugePages, BlocksPairUpInAlignedRegions) {
    const std::size_t before = hp::regions();
    void* a = hp::allocate_block();
    void* b = hp::allocate_block();
    EXPECT_EQ(hp::regions(), before + 1);
    EXPECT_EQ(address(a) % hp::REGION, 0u);
    EXPECT_EQ(address(b), address(a) + hp::BLOCK);
    void* c = hp::allocate_block();
    EXPECT_EQ(hp::regions(), before + 2);

    hp::free_block(a);
    EXPECT_EQ(hp::regions(), before + 2);
    void* again = hp::allocate_block();
    EXPECT_EQ(again, a);
    hp::free_block(again);
    hp::free_block(b);
    EXPECT_EQ(hp::regions(), before + 1);
    hp::free_block(c);
    EXPECT_EQ(hp::regions(), before);
}

// Four quarters fill one aligned region. A block takes an aligned half, so with quarters 1 and 3
// free it needs another region, and with 2 and 3 free it takes them; the region goes back only
// when every quarter is free.
TEST(HugePages, QuartersShareRegionsWithBlocks) {
    const std::size_t before = hp::regions();
    std::vector<void*> q;
    for (int i = 0; i < 4; ++i)
        q.push_back(hp::allocate_quarter());
    EXPECT_EQ(hp::regions(), before + 1);
    EXPECT_EQ(address(q[0]) % hp::REGION, 0u);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(address(q[i]), address(q[0]) + i * hp::QUARTER) << i;

    hp::free_quarter(q[1]);
    hp::free_quarter(q[3]);
    void* apart = hp::allocate_block();
    EXPECT_EQ(hp::regions(), before + 2);
    EXPECT_EQ(hp::allocate_quarter(), q[1]);  // the first free quarter
    hp::free_quarter(q[2]);
    hp::free_quarter(q[1]);
    void* inside = hp::allocate_block();
    EXPECT_EQ(address(inside), address(q[0]) + hp::BLOCK);
    EXPECT_EQ(hp::regions(), before + 2);

    hp::free_block(apart);
    hp::free_block(inside);
    EXPECT_EQ(hp::regions(), before + 1);
    hp::free_quarter(q[0]);
    EXPECT_EQ(hp::regions(), before);
}

// Eight eighths fill one aligned region; a quarter takes two eighths of one quarter of it, so
// with eighths 1 and 2 free it needs another region, and with 2 and 3 free it takes them.
TEST(HugePages, EighthsShareRegionsWithQuarters) {
    const std::size_t before = hp::regions();
    std::vector<void*> e;
    for (int i = 0; i < 8; ++i)
        e.push_back(hp::allocate_eighth());
    EXPECT_EQ(hp::regions(), before + 1);
    EXPECT_EQ(address(e[0]) % hp::REGION, 0u);
    for (std::size_t i = 1; i < 8; ++i)
        EXPECT_EQ(address(e[i]), address(e[0]) + i * hp::EIGHTH) << i;

    hp::free_eighth(e[1]);
    hp::free_eighth(e[2]);
    void* apart = hp::allocate_quarter();
    EXPECT_EQ(hp::regions(), before + 2);
    hp::free_eighth(e[3]);
    void* inside = hp::allocate_quarter();
    EXPECT_EQ(address(inside), address(e[0]) + hp::QUARTER);
    EXPECT_EQ(hp::allocate_eighth(), e[1]);  // the first free eighth

    hp::free_quarter(apart);
    hp::free_quarter(inside);
    for (std::size_t i : {0u, 1u, 4u, 5u, 6u, 7u})
        hp::free_eighth(e[i]);
    EXPECT_EQ(hp::regions(), before);
}

// Each part allocator pools only its size class, at both of its edges.
template <class Alloc, std::size_t PART>
void pools_only_its_class() {
    using Words = std::vector<std::uint32_t, Alloc>;
    const std::size_t words = PART / 4, before = hp::regions();
    for (std::size_t n : {std::size_t{4}, words / 2, words + 1}) {
        Words v(n, 7);
        EXPECT_EQ(hp::regions(), before) << PART << ", " << n;
    }
    for (std::size_t n : {words / 2 + 1, words}) {
        Words v(n, 7);
        EXPECT_EQ(hp::regions(), before + 1) << PART << ", " << n;
        EXPECT_EQ(address(v.data()) % PART, 0u) << PART << ", " << n;
        v.back() = 9;
        const Words copy = v;
        EXPECT_EQ(copy.back(), 9u);
        EXPECT_EQ(copy.front(), 7u);
        EXPECT_EQ(address(copy.data()), address(v.data()) + PART) << PART << ", " << n;
    }
    EXPECT_EQ(hp::regions(), before);
}
TEST(HugePages, PartAllocatorsPoolOnlyTheirSizeClasses) {
    pools_only_its_class<hp::QuarterAllocator<std::uint32_t>, hp::QUARTER>();
    pools_only_its_class<hp::EighthAllocator<std::uint32_t>, hp::EIGHTH>();
}

// Only the two size classes take regions: a small array and one past a region do not; both edges
// of the block class take half a region (two of them share one) and both edges of the region
// class a whole one.
TEST(HugePages, AllocatorPoolsOnlyItsSizeClasses) {
    using Words = std::vector<std::uint64_t, hp::Allocator<std::uint64_t>>;
    const std::size_t words = hp::BLOCK / 8, before = hp::regions();
    for (std::size_t n : {std::size_t{4}, words / 2, 2 * words + 1}) {
        Words v(n, 7);
        EXPECT_EQ(hp::regions(), before) << n;
    }
    for (std::size_t n : {words / 2 + 1, words, words + 1, 2 * words}) {
        Words v(n, 7);
        EXPECT_EQ(hp::regions(), before + 1) << n;
        EXPECT_EQ(address(v.data()) % hp::BLOCK, 0u) << n;
        v.back() = 9;
        const Words copy = v;
        EXPECT_EQ(copy.back(), 9u);
        EXPECT_EQ(copy.front(), 7u);
        // A whole region is not shared with the copy: the copy maps its own.
        EXPECT_EQ(hp::regions(), before + (n > words ? 2 : 1)) << n;
    }
    EXPECT_EQ(hp::regions(), before);
    // A region handed out whole gives no block of itself.
    void* whole = hp::allocate_region();
    void* block = hp::allocate_block();
    EXPECT_EQ(hp::regions(), before + 2);
    hp::free_block(block);
    hp::free_region(whole);
    EXPECT_EQ(hp::regions(), before);
}

// Threads taking and giving back blocks, quarters and eighths never share one: each fills them
// with its own number and finds it unchanged before freeing them.
TEST(HugePages, ThreadsNeverShareABlock) {
    const std::size_t before = hp::regions();
    std::vector<std::thread> threads;
    std::vector<int> faults(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &faults] {
            for (int round = 0; round < 30; ++round) {
                std::vector<std::pair<std::uint64_t*, std::size_t>> held;  // with their words
                for (int i = 0; i < 6; ++i) {
                    const std::size_t bytes = i % 3 == 0   ? hp::BLOCK
                                              : i % 3 == 1 ? hp::QUARTER
                                                           : hp::EIGHTH;
                    auto* p =
                        static_cast<std::uint64_t*>(bytes == hp::BLOCK     ? hp::allocate_block()
                                                    : bytes == hp::QUARTER ? hp::allocate_quarter()
                                                                           : hp::allocate_eighth());
                    const std::size_t n = bytes / 8;
                    p[0] = p[n - 1] = static_cast<std::uint64_t>(t);
                    held.emplace_back(p, n);
                }
                for (const auto& [p, n] : held) {
                    if (p[0] != std::uint64_t(t) || p[n - 1] != std::uint64_t(t))
                        ++faults[static_cast<std::size_t>(t)];
                    if (n == hp::BLOCK / 8) {
                        hp::free_block(p);
                    } else if (n == hp::QUARTER / 8) {
                        hp::free_quarter(p);
                    } else {
                        hp::free_eighth(p);
                    }
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(faults, std::vector<int>(4, 0));
    EXPECT_EQ(hp::regions(), before);
}

}  // namespace
