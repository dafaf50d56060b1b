#include "sabo/read_cache.hpp"

#include <gtest/gtest.h>

namespace sabo {
namespace {

Address addr(std::uint8_t n) {
    Address a{};
    a[0] = n;
    return a;
}

wqz::Bytes value(std::size_t n) {
    return wqz::Bytes(n, 0xAB);
}

TEST(ReadCache, KeepsARunningSizeThroughReplacementsAndRemovals) {
    ReadCache cache;
    cache.put(addr(1), value(100));
    const auto t2 = cache.put(addr(2), value(50));
    cache.put(addr(3), std::nullopt);
    EXPECT_EQ(cache.bytes(), 150u);
    cache.put(addr(1), value(10));  // replaces 100 bytes
    EXPECT_EQ(cache.bytes(), 60u);
    cache.forget(addr(2), t2);
    EXPECT_EQ(cache.bytes(), 10u);
    EXPECT_EQ(cache.entries(), 2u);
    auto absent = cache.lookup(addr(3));
    ASSERT_TRUE(absent.hit);
    EXPECT_FALSE(absent.hit->stored);  // known not to be stored
    EXPECT_FALSE(cache.lookup(addr(2)).hit);
}

TEST(ReadCache, ClearsWholeWhenItWouldPassItsLimit) {
    ReadCache cache;  // the real 64 MiB limit
    cache.put(addr(1), value(READ_CACHE_LIMIT - 10));
    cache.put(addr(2), value(10));
    EXPECT_EQ(cache.bytes(), READ_CACHE_LIMIT);
    cache.put(addr(3), value(1));  // one byte more: everything earlier goes first
    EXPECT_EQ(cache.entries(), 1u);
    EXPECT_EQ(cache.bytes(), 1u);
    EXPECT_FALSE(cache.lookup(addr(1)).hit);
    // A value larger than the limit is still cached, alone.
    cache.put(addr(4), value(READ_CACHE_LIMIT + 1));
    EXPECT_EQ(cache.entries(), 1u);
    EXPECT_EQ(cache.bytes(), READ_CACHE_LIMIT + 1);
}

TEST(ReadCache, AFailedChangeComesOutOnlyWhileItIsStillTheNewest) {
    ReadCache cache;
    const auto first = cache.put(addr(1), value(3));
    const auto second = cache.put(addr(1), value(4));  // a later writer of the same address
    cache.forget(addr(1), first);                      // the first write failed
    ASSERT_TRUE(cache.lookup(addr(1)).hit);
    EXPECT_EQ(cache.lookup(addr(1)).hit->stored, value(4));
    cache.forget(addr(1), second);
    EXPECT_FALSE(cache.lookup(addr(1)).hit);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(ReadCache, AReadNeverOverwritesNewerKnowledge) {
    ReadCache cache;
    // A write lands while the read is on its way to the vault: the read's older answer is dropped.
    auto miss = cache.lookup(addr(1));
    ASSERT_FALSE(miss.hit);
    cache.put(addr(1), value(5));
    cache.fill(addr(1), value(1), miss.epoch);
    EXPECT_EQ(cache.lookup(addr(1)).hit->stored, value(5));

    // A write that came and failed meanwhile: the vault's answer may predate a later writer too,
    // so it is not kept at all.
    miss = cache.lookup(addr(2));
    const auto t = cache.put(addr(2), value(6));
    cache.forget(addr(2), t);
    cache.fill(addr(2), value(1), miss.epoch);
    EXPECT_FALSE(cache.lookup(addr(2)).hit);

    // Nothing in between: the answer is kept.
    miss = cache.lookup(addr(3));
    cache.fill(addr(3), std::nullopt, miss.epoch);
    ASSERT_TRUE(cache.lookup(addr(3)).hit);
    EXPECT_FALSE(cache.lookup(addr(3)).hit->stored);
}

}  // namespace
}  // namespace sabo
