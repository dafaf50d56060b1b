/*
 * Checks the sphere grid against fixed raw values and against itself. It covers the face table,
 * known positions and corners, and whether the restricted and batch face choices agree with the
 * free one. It also covers non-finite input, round trips through a square's centre, raw
 * validation, fatal stops and the bit interleaving. Raw numbers are compared exactly, so a change
 * that moves any bit of a conversion fails here. Random cases use fixed seeds, so a failure
 * repeats on every run.
 */
#include "tarnic-coord/coord.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace tarnic_coord {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// The latitude of the vertices next to the north pole; the corner cases below put vertex 1 there,
// and its negative marks the southern ring.
constexpr double RING_LAT = 26.565051177077994;

TEST(CoordTables, FacesPairUpTheDiamonds) {
    struct Row {
        std::uint64_t q0, q1, q2;
    };
    // Row 2k holds diamond k's p0 half and row 2k + 1 its p3 half; both share p1 and p2, so
    // flipped is set only on odd rows.
    const Row rows[20] = {{0, 1, 2},  {6, 1, 2},   {0, 2, 3},  {7, 2, 3},   {0, 3, 4},
                          {8, 3, 4},  {0, 4, 5},   {9, 4, 5},  {0, 1, 5},   {10, 1, 5},
                          {11, 6, 7}, {2, 6, 7},   {11, 7, 8}, {3, 7, 8},   {11, 8, 9},
                          {4, 8, 9},  {11, 9, 10}, {5, 9, 10}, {11, 6, 10}, {1, 6, 10}};
    for (std::size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FACES[i], (Face{rows[i].q0, rows[i].q1, rows[i].q2,
                                  static_cast<std::uint8_t>(i / 2), i % 2 == 1}));
    }
}

TEST(Coord, FromLatLonKnownPositions) {
    struct Case {
        const char* what;
        double lat, lon;
        std::uint64_t raw;
    };
    // A raw value reads as the diamond in the top hex digit, then u bits at odd and v bits at even
    // positions. 0x9F00... sets bits 56 to 59, giving diamond 9 with u = v = 2^29 + 2^28.
    // 0x0AAA... sets every odd bit, giving u = INDEX_MAX and v = 0.
    const Case cases[] = {
        // All five northern faces tie at the pole; the first one in table order wins.
        {"north pole", 90, 0, 0},
        {"south pole", -90, 0, 0x5000000000000000},
        {"lat 0 lon 0", 0, 0, 0x9F00000000000000},
        // The corner u = 1 lands on the last index, never past it.
        {"vertex 1", RING_LAT, 0, 0x0AAAAAAAAAAAAAAA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Coord::from_lat_lon(c.lat, c.lon).raw, c.raw);
    }
    Coord origin = Coord::from_lat_lon(0, 0);
    EXPECT_EQ(origin.diamond(), 9);
    // 805306368 is 0.75 of 2^30, so latitude 0, longitude 0 lies three quarters of the way along
    // both axes of diamond 9.
    EXPECT_EQ(origin.u(), 805306368u);
    EXPECT_EQ(origin.v(), 805306368u);
}

TEST(Coord, CentreOfFirstSquareIsAtThePole) {
    // Coord 0 is half a step from p0 along both axes, equally toward p1 at longitude 0 and p2 at
    // 72, so its longitude is their middle, 36.
    LatLon ll = Coord{0}.to_lat_lon();
    EXPECT_NEAR(ll.lat, 90.0, 1e-6);
    EXPECT_NEAR(ll.lon, 36.0, 1e-6);
}

TEST(Coord, DiamondCornersLandOnVertices) {
    struct Case {
        std::uint8_t diamond;
        double u, v;
        double lat, lon;
    };
    // Diamond 4's (0, 1) corner lies at longitude -72 where diamond 0's lies at 72, which shows
    // its mirrored axes. uv_to_lat_lon does not clamp, so exact corners can be reached.
    const Case cases[] = {
        {0, 0, 0, 90, 0},         {0, 1, 0, RING_LAT, 0}, {0, 0, 1, RING_LAT, 72},
        {0, 1, 1, -RING_LAT, 36}, {4, 1, 0, RING_LAT, 0}, {4, 0, 1, RING_LAT, -72},
        {5, 0, 0, -90, 0},        {9, 1, 1, RING_LAT, 0}, {7, 0, 1, -RING_LAT, -108},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.diamond) << " " << c.u << " " << c.v);
        LatLon ll = uv_to_lat_lon(c.diamond, c.u, c.v);
        EXPECT_NEAR(ll.lat, c.lat, 1e-9);
        EXPECT_NEAR(ll.lon, c.lon, 1e-9);
    }
}

TEST(Coord, RestrictedToDiamonds) {
    // Latitude 80 lies in diamond 0's northern half; limited to diamond 7 it falls on face 15
    // far outside that face and both indices clamp to 0.
    const std::vector<std::uint8_t> seven = {7};
    EXPECT_EQ(Coord::from_lat_lon_in_diamonds(seven, 80, 10).raw, 0x7000000000000000u);

    // No usable diamond: face 0 is used whatever the point.
    const Coord on_face0 = Coord::encode_on_face(
        {std::cos(-30 * DEG_TO_RAD) * std::cos(115 * DEG_TO_RAD),
         std::cos(-30 * DEG_TO_RAD) * std::sin(115 * DEG_TO_RAD), std::sin(-30 * DEG_TO_RAD)},
        0);
    // An empty list, a number above 9, and several such numbers all allow no face. The choice
    // therefore stays at its starting face 0 and equals encoding directly on face 0.
    const std::vector<std::vector<std::uint8_t>> unusable = {{}, {10}, {10, 15, 255}};
    for (const auto& list : unusable) {
        EXPECT_EQ(Coord::from_lat_lon_in_diamonds(list, -30, 115), on_face0);
    }
}

TEST(Coord, RestrictedChoiceAgreesWhenTheBestDiamondIsListed) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
    // The list is given backwards: the allowed diamonds become a bit mask walked upward, so list
    // order cannot change which of several tied faces wins.
    const std::vector<std::uint8_t> all = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    for (int i = 0; i < 2000; ++i) {
        double a = lat(rng), b = lon(rng);
        Coord c = Coord::from_lat_lon(a, b);
        ASSERT_EQ(Coord::from_lat_lon_in_diamonds(all, a, b), c);
        // The seam blocks list the diamond found plus its neighbours, in any order.
        std::vector<std::uint8_t> some = {static_cast<std::uint8_t>((c.diamond() + 3) % 10),
                                          c.diamond(), c.diamond(), 200};
        ASSERT_EQ(Coord::from_lat_lon_in_diamonds(some, a, b), c);
        // A vector of any length, as the screen gives it, picks the same as without the list.
        const Vec3 p{std::cos(b) * 3.0, std::sin(b) * 3.0, std::sin(a * DEG_TO_RAD) * 2.0};
        const Coord x = Coord::from_xyz(p);
        ASSERT_EQ(Coord::from_xyz_in_diamonds(all, p), x);
        // The scaled vector's diamond may differ from c's, so the list is refilled with x's
        // diamond twice.
        some[1] = some[2] = x.diamond();
        ASSERT_EQ(Coord::from_xyz_in_diamonds(some, p), x);
    }
}

// The batch form gives for every point what the one-point form does, across its chunks, with
// lists that allow every diamond, a few, only unusable numbers, or none.
TEST(Coord, BatchOfPointsAgreesWithOnePointAtATime) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> axis(-2, 2);
    // Zero, NaN and infinite vectors go through the batch path ahead of 150 random ones. The 153
    // points make chunks of 64, 64 and 25, so a partial last chunk is covered.
    std::vector<Vec3> points{{0, 0, 0}, {NaN, 0.5, 0.5}, {Inf, -Inf, Inf}};
    for (int i = 0; i < 150; ++i)
        points.push_back({axis(rng), axis(rng), axis(rng)});
    const std::vector<std::vector<std::uint8_t>> lists = {
        {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {3, 1, 1, 200}, {12, 255}, {}};
    for (const auto& list : lists) {
        std::vector<GridIndex> out(points.size());
        grid_in_diamonds(list, points, out);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Coord c = Coord::from_xyz_in_diamonds(list, points[i]);
            ASSERT_EQ(out[i], (GridIndex{c.diamond(), c.u(), c.v()})) << i;
        }
    }
}

TEST(Coord, NonNumbersNeverFail) {
    struct Case {
        const char* what;
        Vec3 p;
        std::uint64_t raw;
    };
    // For the zero vector every dot is 0, which first beats -infinity at face 0. NaN dots never
    // compare greater, so the face stays 0.
    const Case cases[] = {
        {"zero vector", {0, 0, 0}, 0},
        {"NaN", {NaN, NaN, NaN}, 0},
        {"NaN x", {NaN, 0.5, 0.5}, 0},
        // Face 8 is the first whose dot is +inf rather than NaN; its coordinates are NaN.
        {"infinite", {Inf, -Inf, Inf}, 0x4000000000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Coord::from_xyz(c.p).raw, c.raw);
    }
    // sin and cos of NaN or infinity give NaN components, so these also end on face 0 with both
    // indices 0.
    EXPECT_EQ(Coord::from_lat_lon(NaN, 0).raw, 0u);
    EXPECT_EQ(Coord::from_lat_lon(0, Inf).raw, 0u);
    // Even when limited to diamond 3, NaN dots never beat the starting value, so the initial face
    // 0 of diamond 0 is kept and the raw value is 0.
    EXPECT_EQ(Coord::from_lat_lon_in_diamonds(std::vector<std::uint8_t>{3}, NaN, NaN).raw, 0u);
}

TEST(Coord, FaceChoiceIgnoresVectorLength) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
    for (int i = 0; i < 500; ++i) {
        double a = lat(rng) * DEG_TO_RAD, b = lon(rng) * DEG_TO_RAD;
        Vec3 p = {std::cos(b) * std::cos(a), std::cos(a) * std::sin(b), std::sin(a)};
        Vec3 far = {p[0] * 4096, p[1] * 4096, p[2] * 4096};  // a power of two keeps it exact
        ASSERT_EQ(Coord::from_xyz(far), Coord::from_xyz(p));
    }
}

TEST(Coord, RoundTripsThroughItsCentre) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 5000; ++i) {
        // Any raw value below 0xA000000000000000 is valid: diamonds 0 to 9 with any indices.
        std::uint64_t raw = rng() % 0xA000000000000000u;
        Coord c{raw};
        Vec3 p = c.to_xyz();
        // to_xyz divides by the length, so the centre is a unit vector up to rounding.
        ASSERT_NEAR(std::sqrt((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]), 1.0, 1e-15);
        Coord back = Coord::from_xyz(p);
        ASSERT_EQ(back, c) << std::hex << raw;
        LatLon ll = c.to_lat_lon();
        Coord again = Coord::from_lat_lon(ll.lat, ll.lon);
        // Through degrees the centre may move by a rounding; it stays within one step.
        ASSERT_EQ(again.diamond(), c.diamond()) << std::hex << raw;
        ASSERT_LE(std::abs(std::int64_t(again.u()) - std::int64_t(c.u())), 1) << std::hex << raw;
        ASSERT_LE(std::abs(std::int64_t(again.v()) - std::int64_t(c.v())), 1) << std::hex << raw;
    }
}

TEST(Coord, FromRawChecksTheDiamond) {
    // The largest valid raw value and zero pass unchanged. The first value with diamond 10 and the
    // all-ones value are refused.
    EXPECT_EQ(Coord::from_raw(0x9FFFFFFFFFFFFFFF).value().raw, 0x9FFFFFFFFFFFFFFFu);
    EXPECT_EQ(Coord::from_raw(0).value().raw, 0u);
    for (std::uint64_t bad : {0xA000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
        auto r = Coord::from_raw(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "diamond ID out of range");
    }
}

TEST(Coord, OutOfRangeArgumentsStopWithAMessage) {
    // Each death test matches the given message as a pattern against what the dying process writes
    // to stderr.
    EXPECT_DEATH(Coord::encode_on_face({1, 0, 0}, 20), "face number out of range");
    EXPECT_DEATH(Coord{0xA000000000000000}.to_xyz(), "diamond ID out of range");
    EXPECT_DEATH(uv_to_lat_lon(10, 0.5, 0.5), "diamond ID out of range");
}

TEST(Coord, BitSpreadingInvertsExactly) {
    // The alternating patterns check that neighbouring bits do not collide across the shift
    // stages; 805306368 is the index from the origin case.
    for (std::uint32_t x : {0u, 1u, 2u, INDEX_MAX, 0x2AAAAAAAu, 0x15555555u, 805306368u}) {
        EXPECT_EQ(compact_bits(spread_bits(x)), x);
        // No odd bit is set, so a spread u shifted left by one and a spread v fill disjoint
        // positions.
        EXPECT_EQ(spread_bits(x) & 0xAAAAAAAAAAAAAAAAull, 0u);
    }
    // The 30 index bits reach bit 58 at most, leaving the top four bits for the diamond.
    EXPECT_EQ(spread_bits(INDEX_MAX), 0x0555555555555555ull);
}

}  // namespace
}  // namespace tarnic_coord
