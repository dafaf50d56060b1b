#include "sabo/value_arena.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace sabo {
namespace {

namespace hp = platform::huge_pages;

// A value is cut from a region, filled with its own byte, and checked later.
struct Held {
    ValueArena::Cut cut;
    std::uint8_t fill = 0;
    bool intact() const {
        for (std::uint8_t b : cut.bytes)
            if (b != fill) return false;
        return true;
    }
};

Held make(ValueArena& arena, std::size_t size, std::uint8_t fill) {
    auto cut = arena.cut(size);
    EXPECT_TRUE(cut) << size;
    std::memset(cut->bytes.data(), fill, size);
    return {std::move(*cut), fill};
}

const std::uint8_t* region_of(const Held& h) {
    const auto at = reinterpret_cast<std::uintptr_t>(h.cut.bytes.data());
    return reinterpret_cast<const std::uint8_t*>(at & ~std::uintptr_t{ValueArena::REGION - 1});
}

// The pages a store's values take are the same ones again once the values before them are gone,
// but never while any value cut from them is still held, by the cache or by anyone else.
TEST(ValueArena, ARegionIsCutAgainOnlyOnceNoValueOfItIsHeld) {
    const std::size_t before = hp::regions();
    {
        ValueArena arena(4 * ValueArena::REGION);
        // Three to a region and never four, whether or not the sanitizer's gaps lie between them.
        const std::size_t size = ValueArena::REGION / 4 + 64;
        std::vector<Held> first;
        for (std::uint8_t i = 0; i < 3; ++i)
            first.push_back(make(arena, size, i));
        const std::uint8_t* region = region_of(first[0]);
        EXPECT_EQ(region_of(first[2]), region);
        EXPECT_EQ(arena.region_of(first[1].cut.bytes.data()), region);

        // One value of the first region is still held: the others going does not free it.
        Held kept = std::move(first[1]);
        first.clear();
        for (int round = 0; round < 6; ++round) {
            std::vector<Held> more;
            for (std::uint8_t i = 0; i < 6; ++i)
                more.push_back(make(arena, size, static_cast<std::uint8_t>(10 + i)));
            for (const Held& h : more)
                EXPECT_NE(region_of(h), region) << "round " << round;
        }
        EXPECT_TRUE(kept.intact());
        EXPECT_LE(arena.mapped(), 4 * ValueArena::REGION);

        // Let go, it is cut from again, and nothing new is mapped for it.
        kept = {};
        const std::size_t mapped = arena.mapped();
        bool reused = false;
        for (std::uint8_t i = 0; i < 12; ++i)
            reused = reused || region_of(make(arena, size, i)) == region;
        EXPECT_TRUE(reused);
        EXPECT_EQ(arena.mapped(), mapped);
    }
    EXPECT_EQ(hp::regions(), before);
}

// Closing the arena returns its free regions at once, and each region still holding a value when
// that value goes; sizes past the largest are left to the caller.
TEST(ValueArena, EverythingGoesBackOnceTheArenaAndItsValuesAreGone) {
    const std::size_t before = hp::regions();
    Held survivor;
    {
        ValueArena arena(8 * ValueArena::REGION);
        EXPECT_FALSE(arena.cut(ValueArena::LARGEST + 1));
        EXPECT_EQ(arena.mapped(), 0u);
        survivor = make(arena, ValueArena::LARGEST, 7);
        for (std::uint8_t i = 0; i < 4; ++i)
            (void)make(arena, ValueArena::LARGEST, i);  // let go of at once
        EXPECT_GE(arena.mapped(), 2 * ValueArena::REGION);
        EXPECT_EQ(arena.held(),
                  ValueArena::REGION + ValueArena::REGION);  // the survivor's, the last
    }
    EXPECT_EQ(hp::regions(), before + 1);
    EXPECT_TRUE(survivor.intact());
    survivor = {};
    EXPECT_EQ(hp::regions(), before);
}

// Waits up to a few seconds for the arena's readier to map `regions` regions in all.
bool mapped_reaches(const ValueArena& arena, std::size_t regions) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arena.mapped() < regions * ValueArena::REGION) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Regions readied ahead: once a store has filled a region, the next ones are mapped before any cut
// asks for them; no two values share bytes however the cuts and the readier interleave; while
// values come and go within the bound the arena maps at most one region past it (a cut that finds
// none free waits for the one being readied rather than mapping another); and everything goes
// back when the arena goes, a region being readied at that moment included.
TEST(ValueArena, RegionsReadiedAheadAreCutWithoutOverlapWithinTheBound) {
    const std::size_t before = hp::regions();
    const std::size_t size = ValueArena::REGION / 4 + 64;  // three to a region
    {
        ValueArena arena(4 * ValueArena::REGION, ValueArena::Regions::READIED_AHEAD);
        std::vector<Held> first;
        for (std::uint8_t i = 0; i < 3; ++i)
            first.push_back(make(arena, size, i));
        EXPECT_EQ(arena.mapped(), ValueArena::REGION) << "a store that filled no region yet";
        first.push_back(make(arena, size, 3));  // the second region: two more readied after it
        EXPECT_TRUE(mapped_reaches(arena, 4));
        EXPECT_EQ(arena.held(), 2 * ValueArena::REGION);

        // Rounds of values held a while and let go, as the cache holds them until it clears: at
        // most four regions held at once.
        std::uint8_t fill = 10;
        for (int round = 0; round < 8; ++round) {
            std::vector<Held> round_values;
            for (int i = 0; i < 6; ++i)
                round_values.push_back(make(arena, size, fill++));
            for (const Held& h : round_values)
                EXPECT_TRUE(h.intact()) << "round " << round;
            EXPECT_LE(arena.mapped(), 5 * ValueArena::REGION) << "round " << round;
            if (round % 2 == 1) first.clear();
        }
    }
    EXPECT_EQ(hp::regions(), before);
    // Gone while its readier maps: nothing stays mapped.
    for (int i = 0; i < 20; ++i) {
        ValueArena arena(8 * ValueArena::REGION, ValueArena::Regions::READIED_AHEAD);
        for (std::uint8_t k = 0; k < 4; ++k)
            (void)make(arena, size, k);
    }
    EXPECT_EQ(hp::regions(), before);
}

}  // namespace
}  // namespace sabo
