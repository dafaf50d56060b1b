#include "sabo/read_cache.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "platform/core/huge_pages.hpp"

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

constexpr std::size_t REGION = ValueArena::REGION;

// A write's value made where the cache keeps it, every byte `fill`.
corvanta::SharedBytes made(ReadCache& cache, std::size_t n, std::uint8_t fill) {
    auto room = cache.room(n);
    EXPECT_EQ(room.bytes.size(), n);
    if (n != 0) std::memset(room.bytes.data(), fill, n);
    EXPECT_EQ(room.stored->data(), room.bytes.data()) << "the bytes filled are the value's";
    return std::move(room.stored);
}

bool all_of(const corvanta::SharedBytes& stored, std::size_t n, std::uint8_t fill) {
    if (!stored || stored->size() != n) return false;
    for (std::uint8_t b : *stored)
        if (b != fill) return false;
    return true;
}

// What the cache counts for a value of `n` bytes alone in it: its region, or its own size.
std::size_t counted(std::size_t n) {
    return n != 0 && n <= ValueArena::LARGEST ? REGION : n;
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

// A read that lost to a write is dropped before its bytes are copied: it takes no room where the
// cache keeps values, and the next write's value goes where it would have gone without it.
TEST(ReadCache, AReadThatLostTakesNoRoom) {
    ReadCache cache(8 * REGION);
    const auto region = [](const corvanta::SharedBytes& stored) {
        return reinterpret_cast<std::uintptr_t>(stored->data()) & ~std::uintptr_t{REGION - 1};
    };
    const auto miss = cache.lookup(addr(1));
    cache.put(addr(1), made(cache, 100, 1));
    cache.fill(addr(1), value(ValueArena::LARGEST), miss.epoch);
    const corvanta::SharedBytes written = cache.lookup(addr(1)).hit->stored;
    EXPECT_TRUE(all_of(written, 100, 1));
    cache.put(addr(2), made(cache, ValueArena::LARGEST, 2));
    EXPECT_EQ(region(cache.lookup(addr(2)).hit->stored), region(written));
}

// Each size of value is kept and read back whole, counted as the memory it takes; a cache of two
// regions clears whole once it would pass its limit, and what it held before is gone from it.
TEST(ReadCache, KeepsValuesOfEverySizeWithinItsLimit) {
    const auto at = [](std::uint32_t i) {
        Address a{};
        std::memcpy(a.data(), &i, sizeof i);
        return a;
    };
    const std::size_t page = 4096;
    const std::size_t sizes[] = {
        0, 1, page - 1, page, page + 1, ValueArena::LARGEST, ValueArena::LARGEST + 1, REGION + 1};
    for (const std::size_t n : sizes) {
        const std::size_t limit = 2 * REGION;
        ReadCache cache(limit);
        cache.put(at(0), made(cache, n, 1));
        ASSERT_TRUE(cache.lookup(at(0)).hit) << n;
        EXPECT_TRUE(all_of(cache.lookup(at(0)).hit->stored, n, 1)) << n;
        EXPECT_EQ(cache.bytes(), counted(n)) << n;
        if (n == 0) continue;  // takes no memory: never clears

        // Fill until the cache clears: up to then every value is there, after it only the newest.
        std::uint32_t i = 1;
        for (; cache.entries() == i; ++i) {
            ASSERT_LE(cache.bytes(), limit) << n << " at " << i;
            ASSERT_LT(i, 100'000u) << n << ": never cleared";
            cache.put(at(i), made(cache, n, static_cast<std::uint8_t>(i)));
        }
        const std::uint32_t last = i - 1;
        EXPECT_EQ(cache.entries(), 1u) << n;
        EXPECT_FALSE(cache.lookup(at(0)).hit) << n;
        ASSERT_TRUE(cache.lookup(at(last)).hit) << n;
        EXPECT_TRUE(all_of(cache.lookup(at(last)).hit->stored, n, static_cast<std::uint8_t>(last)))
            << n;
        EXPECT_LE(cache.bytes(), std::max(limit, counted(n))) << n;
    }
}

// A value the cache let go of while a reader still held it stays as it was, however much is
// written after it; read again from the vault, it is kept again.
TEST(ReadCache, AValueHeldPastItsEvictionIsNeverOverwritten) {
    const std::size_t n = 64000;
    ReadCache cache(2 * REGION);
    cache.put(addr(0), made(cache, n, 0x11));
    const corvanta::SharedBytes reading = cache.lookup(addr(0)).hit->stored;
    for (std::uint8_t i = 1; i < 200; ++i)
        cache.put(addr(i), made(cache, n, i));
    EXPECT_TRUE(all_of(reading, n, 0x11));

    auto miss = cache.lookup(addr(0));
    ASSERT_FALSE(miss.hit);
    const wqz::Bytes from_vault = reading.copy();
    cache.fill(addr(0), from_vault, miss.epoch);
    ASSERT_TRUE(cache.lookup(addr(0)).hit);
    EXPECT_TRUE(all_of(cache.lookup(addr(0)).hit->stored, n, 0x11));
}

// Readers that hold values the cache has let go of (a read on its way to be decrypted, a batch
// being committed) keep those values' regions from being cut again; the regions are theirs, not
// the cache's, for clearing the cache would not free them. However many readers hold, the cache
// clears only when what it holds itself would pass its limit, it maps no more than its own bound
// besides the readers' regions, and no value a reader holds changes or goes away.
TEST(ReadCache, ReadersHoldingValuesPastTheLimitLeaveTheCacheItsOwnBound) {
    namespace hp = platform::huge_pages;
    const auto at = [](std::uint32_t i) {
        Address a{};
        std::memcpy(a.data(), &i, sizeof i);
        return a;
    };
    const std::size_t before = hp::regions();
    const std::size_t limit = 4 * REGION;
    const std::size_t n = 64000;
    const std::size_t per_region = REGION / n;
    constexpr std::uint32_t WRITES = 1200;
    {
        ReadCache cache(limit);
        struct Reader {
            corvanta::SharedBytes held;
            std::uint8_t fill = 0;
        };
        std::vector<Reader> readers;
        std::set<std::uintptr_t> reader_regions;
        std::size_t clears = 0;
        std::size_t most_regions = 0;
        for (std::uint32_t i = 0; i < WRITES; ++i) {
            const auto fill = static_cast<std::uint8_t>(i);
            const std::size_t entries = cache.entries();
            cache.put(at(i), made(cache, n, fill));
            if (cache.entries() != entries + 1) ++clears;
            // Over the first third, a reader stays with one value of every region: three times
            // the cache's limit held by others.
            if (i < WRITES / 3 && i % per_region == 0) {
                readers.push_back({cache.lookup(at(i)).hit->stored, fill});
                reader_regions.insert(
                    reinterpret_cast<std::uintptr_t>(readers.back().held->data()) &
                    ~std::uintptr_t{REGION - 1});
            }
            ASSERT_LE(cache.bytes(), limit) << "write " << i;
            most_regions = std::max(most_regions, hp::regions() - before);
        }
        ASSERT_GE(reader_regions.size() * REGION, 3 * limit);
        // A clear every time the values fill all but the region being cut from, and no more.
        EXPECT_LE(clears, WRITES / ((limit / REGION - 1) * per_region) + 1);
        EXPECT_LE(most_regions, reader_regions.size() + limit / REGION + 2);
        for (const Reader& r : readers)
            EXPECT_TRUE(all_of(r.held, n, r.fill)) << int(r.fill);
    }
    EXPECT_EQ(hp::regions(), before);
}

// Writes, reads, replacements and failed writes of many sizes: the cache never counts more than
// its limit (bar a lone value larger than it), maps little more, and gives everything back when
// it goes.
TEST(ReadCache, HoldsItsBoundUnderValuesOfManySizes) {
    namespace hp = platform::huge_pages;
    const std::size_t before = hp::regions();
    const std::size_t limit = 8 * REGION;
    {
        ReadCache cache(limit);
        std::mt19937 rng(73);
        std::size_t most_regions = 0;
        for (int i = 0; i < 600; ++i) {
            const Address at = addr(static_cast<std::uint8_t>(rng() % 64));
            const std::size_t n = rng() % 8 == 0 ? rng() % (REGION + REGION / 2)
                                                 : rng() % (ValueArena::LARGEST / 4 + 1);
            const auto fill = static_cast<std::uint8_t>(i);
            bool kept = true;  // the value is the newest at its address
            switch (rng() % 4) {
                case 0: {  // a read that missed, answered by the vault
                    auto miss = cache.lookup(at);
                    kept = !miss.hit;
                    if (kept) cache.fill(at, wqz::Bytes(n, fill), miss.epoch);
                    break;
                }
                case 1: {  // a write that failed
                    const auto ticket = cache.put(at, made(cache, n, fill));
                    cache.forget(at, ticket);
                    kept = false;
                    break;
                }
                default:
                    cache.put(at, made(cache, n, fill));
            }
            if (kept) {
                ASSERT_TRUE(cache.lookup(at).hit) << "op " << i;
                EXPECT_TRUE(all_of(cache.lookup(at).hit->stored, n, fill)) << "op " << i;
            }
            EXPECT_TRUE(cache.bytes() <= limit || cache.entries() <= 1)
                << "op " << i << ": " << cache.bytes() << " bytes in " << cache.entries();
            most_regions = std::max(most_regions, hp::regions() - before);
        }
        EXPECT_LE(most_regions, limit / REGION + 2);
    }
    EXPECT_EQ(hp::regions(), before);
}

}  // namespace
}  // namespace sabo
