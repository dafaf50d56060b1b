/*
 * Tests world coordinate packing against fixed values, face coverage and centre reprojection over
 * a latitude and longitude grid, round trips of every wire width, the word list's shape and the
 * seven-word spellings. value_of_words inverts to_words, so each spelling is checked in both
 * directions.
 */
#include "wqz/types/world_coord.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>
#include <sstream>

namespace wqz::types::world_coord {
namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// (0 * N + (N - 1)) * 20 + 15; face 15 is the lowest-numbered face holding vertex 11, and column N
// - 1 lies next to that face's vertex C.
constexpr std::uint64_t SOUTH_POLE = 19'207'677'655;  // face 15, row 0, column N - 1

// The value that seven words spell: the inverse of to_words.
std::uint64_t value_of_words(const std::string& words) {
    const auto list = word_list();
    std::istringstream in(words);
    std::string word;
    // Words are read as base-3177 digits, least significant first, as to_words writes them. X = v
    // * 177092 + v % 177092 and the remainder is below 177092, so X / 177092 is v.
    u128 x = 0;
    u128 scale = 1;
    while (in >> word) {
        const auto it = std::find(list.begin(), list.end(), word);
        EXPECT_NE(it, list.end()) << word;
        x += scale * static_cast<u128>(it - list.begin());
        scale *= list.size();
    }
    return static_cast<std::uint64_t>(x / 177092);
}

// Latitude and longitude grid with the poles, the antimeridian and face edges in it. The walk
// stops at the first failure: one broken projection would otherwise report thousands of points.
template <class F>
void for_each_lat_lon(double step, F&& f) {
    for (double lat = -90.0; lat <= 90.0; lat += step) {
        for (double lon = -180.0; lon <= 180.0; lon += step) {
            f(lat, lon);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Same formula as from_lat_lon, used as the direction that a packed value should come back near.
Direction unit(double lat, double lon) {
    const double la = lat * M_PI / 180.0;
    const double lo = lon * M_PI / 180.0;
    return {std::cos(lo) * std::cos(la), std::cos(la) * std::sin(lo), std::sin(la)};
}

TEST(WorldCoord, VerticesAreUnitVectors) {
    for (const Direction& p : VERTICES) {
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 1e-15);
    }
}

TEST(WorldCoord, PolesAndNonNumbersGiveTheirFixedValues) {
    struct Case {
        double lat, lon;
        std::uint64_t value;
    };
    const Case cases[] = {
        {90.0, 0.0, 0},  // vertex 0: faces 0 to 4 tie, the lowest wins
        {-90.0, 0.0, SOUTH_POLE}, {NOT_A_NUMBER, 0.0, 0},
        {0.0, NOT_A_NUMBER, 0},   {NOT_A_NUMBER, NOT_A_NUMBER, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorldCoord::from_lat_lon(c.lat, c.lon).value, c.value) << c.lat << " " << c.lon;
    }
    // A zero length makes every component NaN, so nearest_face keeps face 0 and clamp_unit turns v
    // and w into 0, giving row 0, column 0, face 0.
    EXPECT_EQ(pack_direction_on_faces(FULL_N, 0, 0, 0), 0u);
    // Infinity over infinity makes x NaN while y and z become 0, which leads to the same 0.
    EXPECT_EQ(pack_direction_on_faces(FULL_N, INFINITY, 0, 0), 0u);
}

TEST(WorldCoord, FacesAndLatticeCoverTheSphere) {
    // Every value names a face and a pair (row, column) inside the lattice, and the centre of
    // that triangle lies near the direction that was packed.
    std::set<std::uint64_t> faces;
    for_each_lat_lon(1.7, [&](double lat, double lon) {
        const auto value = WorldCoord::from_lat_lon(lat, lon).value;
        faces.insert(value % 20);
        // value / 20 / FULL_N is the row; a row of FULL_N or more would name no triangle.
        ASSERT_LT(value / 20 / FULL_N, FULL_N);
        const Direction back = triangle_centre_direction(FULL_N, value);
        const Direction want = unit(lat, lon);
        const double gap = std::hypot(back[0] - want[0], back[1] - want[1], back[2] - want[2]);
        // A full-lattice triangle side is about 1.05 / 960383883, near 1.1e-9, so 1e-8 allows a
        // few triangles of drift but catches a wrong face or swapped row and column.
        EXPECT_LT(gap, 1e-8) << lat << " " << lon;
    });
    EXPECT_EQ(faces.size(), 20u);
}

TEST(WorldCoord, FullPrecisionCentresReprojectToThemselves) {
    for_each_lat_lon(0.9, [&](double lat, double lon) {
        const auto value = WorldCoord::from_lat_lon(lat, lon).value;
        const Direction c = triangle_centre_direction(FULL_N, value);
        // A centre has fractions 1/3 in a lower triangle and 2/3 in an upper one, so packing it
        // must choose the same half and undo the row and column flip.
        ASSERT_EQ(pack_direction_on_faces(FULL_N, c[0], c[1], c[2]), value) << lat << " " << lon;
    });
}

// Writes `coarse` in the given width's payload.
Bytes payload(unsigned width, std::uint64_t coarse) {
    // Big-endian, as from_wire reads it: payload(2, 0x1234) gives {0x12, 0x34}, and any bits above
    // the width are dropped.
    Bytes out(width);
    for (unsigned i = 0; i < width; ++i) {
        out[width - 1 - i] = static_cast<std::uint8_t>(coarse >> (8 * i));
    }
    return out;
}

// A coarse value decodes to a full coordinate whose triangle centre, packed at the coarse
// lattice size again, gives the coarse value back.
::testing::AssertionResult coarse_round_trips(std::uint8_t digit, std::uint64_t coarse) {
    const unsigned width = 1u << (digit - '3');
    const std::uint64_t n = lattice_size(8 * width);
    const auto full = WorldCoord::from_wire(digit, payload(width, coarse));
    if (!full) return ::testing::AssertionFailure() << "w" << digit << " " << coarse << " unread";
    // The full coordinate is the reprojected centre of the coarse triangle, and its own tiny
    // triangle's centre must still fall inside that coarse triangle.
    const Direction c = triangle_centre_direction(FULL_N, full->value);
    const std::uint64_t back = pack_direction_on_faces(n, c[0], c[1], c[2]);
    if (back != coarse) {
        return ::testing::AssertionFailure()
               << "w" << digit << " " << coarse << " came back as " << back;
    }
    return ::testing::AssertionSuccess();
}

TEST(WorldCoordWire, EveryNarrowValueRoundTrips) {
    // 180 = 20 * 3 * 3 and 64980 = 20 * 57 * 57 are the triangle counts for widths 1 and 2, so
    // every value that names a triangle is tried.
    for (std::uint64_t v = 0; v < 180; ++v)
        ASSERT_TRUE(coarse_round_trips('3', v));
    for (std::uint64_t v = 0; v < 64'980; ++v)
        ASSERT_TRUE(coarse_round_trips('4', v));
}

TEST(WorldCoordWire, EveryWidthRoundTripsOnASampleOfTheSphere) {
    for_each_lat_lon(0.7, [&](double lat, double lon) {
        const Direction p = unit(lat, lon);
        for (const std::uint8_t digit : std::initializer_list<std::uint8_t>{'3', '4', '5'}) {
            const std::uint64_t n = lattice_size(8u << (digit - '3'));
            // Each coarse value comes from packing a sphere point, so widths too large to walk are
            // tried only on values that name a triangle.
            ASSERT_TRUE(coarse_round_trips(digit, pack_direction_on_faces(n, p[0], p[1], p[2])));
        }
        const auto value = WorldCoord::from_lat_lon(lat, lon).value;
        Bytes wide = payload(8, value);
        EXPECT_EQ(WorldCoord::from_wire('6', wide).value().value, value);
        wide.insert(wide.end(), 8, 0xA5);  // the unused half of "w7" may hold anything
        EXPECT_EQ(WorldCoord::from_wire('7', wide).value().value, value);
    });
}

TEST(WorldCoordWire, RefusesUnknownWidthsAndShortPayloadsButAcceptsAnyValue) {
    const Bytes sixteen(16, 0xFF);
    for (std::uint8_t digit = '3'; digit <= '7'; ++digit) {
        const std::size_t width = std::size_t{1} << (digit - '3');
        // Exactly width bytes are enough even when all are 0xFF; width - 1 is one short, which for
        // "w3" is an empty span.
        EXPECT_TRUE(WorldCoord::from_wire(digit, std::span(sixteen).first(width)).has_value());
        EXPECT_FALSE(WorldCoord::from_wire(digit, std::span(sixteen).first(width - 1)));
    }
    EXPECT_FALSE(WorldCoord::from_wire('2', sixteen));
    EXPECT_FALSE(WorldCoord::from_wire('8', sixteen));
    // Width 8 is taken as it stands, with no range check.
    EXPECT_EQ(WorldCoord::from_wire('6', sixteen).value().value, ~std::uint64_t{0});
    // Past the last triangle: some coordinate, never a crash.
    for (std::uint64_t v = 180; v < 256; ++v)
        EXPECT_TRUE(WorldCoord::from_wire('3', payload(1, v)));
}

TEST(WorldCoordWire, WritesEightBytesAfterW6) {
    Bytes out;
    append_value(out, WorldCoord{5});
    EXPECT_EQ(out, (Bytes{'w', '6', 0, 0, 0, 0, 0, 0, 0, 5}));
    std::string debug;
    append_debug(debug, WorldCoord{SOUTH_POLE});
    EXPECT_EQ(debug, "WorldCoord(19207677655)");
}

TEST(WordList, HasTheFormatsShape) {
    const auto words = word_list();
    ASSERT_EQ(words.size(), 3177u);
    // to_words uses list positions as digits, so the first and last entries are pinned; position 0
    // is the word for a zero digit.
    const std::vector<std::string_view> head = {"work", "kid", "long", "service", "able"};
    const std::vector<std::string_view> tail = {"responsibility", "instrumentation",
                                                "electromagnetic", "telecommunications"};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), words.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), words.end() - 4));
    std::set<std::string_view> distinct;
    for (const auto word : words) {
        EXPECT_GE(word.size(), 3u);
        EXPECT_LE(word.size(), 18u);
        EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) {
            return c >= 'a' && c <= 'z';
        })) << word;
        distinct.insert(word);
    }
    EXPECT_EQ(distinct.size(), words.size());
}

TEST(ToWords, SpellingsAreFixed) {
    // Names that users saved must spell the same place in every build: a change of the word
    // list, the digit order or the projection shows up here.
    struct Case {
        WorldCoord coord;
        std::uint64_t value;
        const char* words;
    };
    const Case cases[] = {
        {WorldCoord::from_lat_lon(90, 0), 0, "work work work work work work work"},
        {WorldCoord::from_lat_lon(-90, 0), SOUTH_POLE, "blast rawer groan miring smith work work"},
        {WorldCoord::from_lat_lon(51.4779, -0.0015), 11'003'978'344'167'640'844u,
         "dingy rubies conning buzzes manors lair juniors"},
        {WorldCoord::from_lat_lon(-33.8568, 151.2153), 10'392'874'267'468'875'056u,
         "pacifier licensing chorused amphibian stupidest sponsorship luggage"},
        {WorldCoord{~std::uint64_t{0}}, ~std::uint64_t{0},
         "legislative salivating bypassed peek fussy decentralizes telecommunications"},
    };
    // For SOUTH_POLE, X is about 3.4e15, below 3177^5 (about 3.2e17), so its top two digits are 0
    // and spell "work". For all ones, the top digit is 3176, the last word in the list.
    for (const auto& c : cases) {
        EXPECT_EQ(c.coord.value, c.value) << c.words;
        EXPECT_EQ(c.coord.to_words(), c.words);
    }
}

TEST(ToWords, SpellsEveryValueReversibly) {
    // 177091 and 177092 sit on either side of SPREAD, where v % 177092 drops back to 0, and the
    // two largest values test the top of the seven-digit range.
    for (const std::uint64_t v : {std::uint64_t{1}, std::uint64_t{177'091}, std::uint64_t{177'092},
                                  SOUTH_POLE, ~std::uint64_t{0}, ~std::uint64_t{0} - 1}) {
        const std::string words = WorldCoord{v}.to_words();
        EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 6) << words;
        EXPECT_EQ(value_of_words(words), v) << words;
    }
}

}  // namespace
}  // namespace wqz::types::world_coord
