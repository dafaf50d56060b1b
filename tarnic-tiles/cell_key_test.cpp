/*
 * Exercises CellKey's arithmetic from hand-worked ids and randomly generated Coords. It checks how
 * an id splits into diamond and u/v positions, that containing cells nest level by level, key
 * ordering and hashing, corner geometry down the quadtree, the round trip from a texel index to a
 * point and back, and the fatal stop for levels above 30. The random tests use fixed seeds so
 * failures repeat.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "tarnic-tiles/lib.hpp"

namespace tarnic_tiles {
namespace {

using tarnic_coord::Coord;
constexpr double RING_LAT = 26.565051177077994;

TEST(CellKey, PositionFromId) {
    struct Case {
        CellKey key;
        std::uint64_t raw;
        std::uint8_t diamond;
        std::uint32_t iu, iv;
    };
    // Worked case {23, 1}: 23 = 0b101'11, giving diamond 5 and digit 3 (u bit 1, v bit 1). The raw
    // Coord is 23 << 58 = 0x5C00000000000000. Case {0b0110'10'01'10, 3} collects u bits 1, 0, 1
    // and v bits 0, 1, 0.
    const Case cases[] = {
        {{0, 0}, 0, 0, 0, 0},
        {{9, 0}, 0x9000000000000000, 9, 0, 0},
        {{23, 1}, 0x5C00000000000000, 5, 1, 1},  // diamond 5, quadrant 3
        {{0b0110'10'01'10, 3}, 0x6980000000000000, 6, 0b101, 0b010},
        {{0x9FFFFFFFFFFFFFFF, 30},
         0x9FFFFFFFFFFFFFFF,
         9,
         tarnic_coord::INDEX_MAX,
         tarnic_coord::INDEX_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key.id << "/" << int(c.key.level));
        EXPECT_EQ(c.key.raw(), c.raw);
        EXPECT_EQ(c.key.diamond(), c.diamond);
        EXPECT_EQ(c.key.iu(), c.iu);
        EXPECT_EQ(c.key.iv(), c.iv);
    }
}

TEST(CellKey, ContainingCellsNest) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200; ++i) {
        // Coords below 0xA000000000000000 keep the diamond number under 10, inside the grid.
        Coord c{rng() % 0xA000000000000000u};
        CellKey finest = CellKey::containing(c, 30);
        // At level 30 nothing is shifted off, so the id is the Coord itself.
        ASSERT_EQ(finest.id, c.raw);
        ASSERT_EQ(finest.raw(), c.raw);
        for (std::uint8_t level = 30; level > 0; --level) {
            CellKey child = CellKey::containing(c, level);
            CellKey parent = CellKey::containing(c, level - 1);
            // Dropping the finest two-bit digit from a child's id must give exactly the parent's
            // key.
            ASSERT_EQ(parent, (CellKey{child.id >> 2, static_cast<std::uint8_t>(level - 1)}))
                << "coord " << c.raw << ", level " << int{level};
            ASSERT_EQ(child.diamond(), c.diamond())
                << "coord " << c.raw << ", level " << int{level};
        }
    }
}

TEST(CellKey, OrdersByLevelThenId) {
    std::set<CellKey> keys = {{5, 2}, {9, 0}, {0, 1}, {1, 0}, {3, 1}};
    std::vector<CellKey> want = {{1, 0}, {9, 0}, {0, 1}, {3, 1}, {5, 2}};
    EXPECT_EQ(std::vector<CellKey>(keys.begin(), keys.end()), want);
    std::unordered_set<CellKey> hashed(want.begin(), want.end());
    // A duplicate insert must not grow the set, which checks that equal keys hash alike.
    hashed.insert({1, 0});
    EXPECT_EQ(hashed.size(), want.size());
    EXPECT_EQ(hashed.count({1, 1}), 0u);
}

TEST(CellKey, DiamondCornersAreItsVertices) {
    auto c = CellKey{0, 0}.corners();
    const LatLon want[4] = {{90, 0}, {RING_LAT, 0}, {RING_LAT, 72}, {-RING_LAT, 36}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(c[i].lat, want[i].lat, 1e-9) << i;
        EXPECT_NEAR(c[i].lon, want[i].lon, 1e-9) << i;
    }
}

TEST(CellKey, ChildDigitsPickTheirQuadrant) {
    // Digit (u bit << 1) | v bit: child 0 shares the parent's first corner, child 2 (high u) its
    // (u + s, v) corner, child 1 (high v) its (u, v + s) corner, child 3 the last one.
    const CellKey parents[] = {{0, 0}, {4, 0}, {9 * 16 + 6, 2}, {0x2D, 3}};
    // Digit 1 (high v) shares corner 2, the (u, v + s) corner, and digit 2 (high u) shares corner
    // 1, following the order corners() returns.
    const std::size_t shared_corner[4] = {0, 2, 1, 3};
    for (const CellKey& parent : parents) {
        auto pc = parent.corners();
        for (std::uint64_t digit = 0; digit < 4; ++digit) {
            CellKey child{(parent.id << 2) | digit, static_cast<std::uint8_t>(parent.level + 1)};
            std::size_t corner = shared_corner[digit];
            // Corners are compared exactly, not within a tolerance, because a child's corner
            // coordinates are the very same power-of-two multiples as the parent's.
            EXPECT_EQ(child.corners()[corner], pc[corner]) << parent.id << " digit " << digit;
        }
    }
}

TEST(CellKey, TexelCentroidsFallInTheirOwnTriangle) {
    std::mt19937_64 rng(9);
    // Levels stop at 20, where triangle_of still has sub-texel Coord steps and so can tell the two
    // triangles of a texel apart.
    for (int level = 0; level <= 20; ++level) {
        for (int i = 0; i < 40; ++i) {
            CellKey key = CellKey::containing(Coord{rng() % 0xA000000000000000u},
                                              static_cast<std::uint8_t>(level));
            for (std::uint32_t index :
                 {0u, 131071u, 1u, 510u, static_cast<std::uint32_t>(rng() % 131072)}) {
                LatLon ll = key.texel_lat_lon(index);
                Coord c = Coord::from_lat_lon(ll.lat, ll.lon);
                ASSERT_EQ(CellKey::containing(c, key.level), key) << level << " " << index;
                ASSERT_EQ(key.triangle_of(c), index) << level << " " << index;
                // The same point as a unit vector: the very one, so its grid position is too.
                const tarnic_coord::Vec3 p = key.texel_xyz(index);
                ASSERT_EQ(Coord::from_xyz(p), c) << level << " " << index;
                ASSERT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0, 1e-12);
            }
        }
    }
}

TEST(CellKey, LevelAbove30StopsWithAMessage) {
    CellKey bad{0, 31};
    // Every accessor that shifts by the level must stop through checked_level rather than shift by
    // a negative amount.
    EXPECT_DEATH(bad.raw(), "cell level above 30");
    EXPECT_DEATH(bad.corners(), "cell level above 30");
    EXPECT_DEATH(bad.texel_lat_lon(0), "cell level above 30");
    EXPECT_DEATH(bad.texel_xyz(0), "cell level above 30");
    EXPECT_DEATH(CellKey::containing(Coord{0}, 31), "cell level above 30");
}

}  // namespace
}  // namespace tarnic_tiles
