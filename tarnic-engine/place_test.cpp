/*
 * Checks the point-information words against fixed expectations: the access and class words by
 * table lookup, whole elevation lines built from a centre height and four neighbours 10 m apart,
 * and the compass sectors at their boundaries. Each case pairs a literal input with the exact
 * string it must give, so changing a word, a threshold or a rounding rule shows up here first.
 */
#include "tarnic-engine/place.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "tarnic-osm/classes.hpp"

namespace tarnic_engine {
namespace {

TEST(PointWords, Tables) {
    // 0x83 sets bits 0, 1 and 7, giving the three words in bit order.
    EXPECT_EQ(place::access_words(0x83), "foot, bikes, restricted");
    // Bit 6 alone has no word, so nothing is written, not even a separator.
    EXPECT_EQ(place::access_words(0x40), "");
    EXPECT_EQ(tarnic_osm::classes::mvum_word(7), "Trail, vehicles 50\" or less");
    EXPECT_EQ(tarnic_osm::classes::mvum_word(8), "Trail, vehicles 50\" or less, seasonal");
    EXPECT_EQ(tarnic_osm::classes::mvum_word(15), "");
    struct Kind {
        std::uint8_t kind;
        std::string_view word;
    };
    // Kinds past the named ones fall back to a general word, as 255 giving Place shows.
    for (const auto& [kind, word] :
         {Kind{0, ""}, Kind{9, "Path"}, Kind{17, "County and state"}, Kind{18, "Line"},
          Kind{31, "Line"}, Kind{32, "Grass"}, Kind{44, "Water"}, Kind{45, "Area"},
          Kind{64, "City"}, Kind{76, "Hut"}, Kind{77, "Place"}, Kind{255, "Place"}})
        EXPECT_EQ(tarnic_osm::classes::kind_word(kind), word) << int{kind};
    EXPECT_EQ(tarnic_osm::classes::own_word(0), "");
    EXPECT_EQ(tarnic_osm::classes::own_word(12), "Other public");
    EXPECT_EQ(tarnic_osm::classes::own_word(14), "Public land");
    EXPECT_EQ(tarnic_osm::classes::land_word(14), "");
}

TEST(PointWords, ElevationLine) {
    const std::optional<float> none;
    struct Case {
        float e;
        std::optional<float> east, west, north, south;
        std::string line;
    };
    // Neighbours 2 x 10 m apart: a rise of 20 m over them is 45 degrees.
    const Case cases[] = {
        {1234.5f, 1234.5f, 1234.5f, 1234.5f, 1234.5f, "1235 m  ·  flat"},
        {-0.5f, -0.5f, -0.5f, -0.5f, -0.5f, "-1 m  ·  flat"},
        {-0.4f, -0.4f, -0.4f, -0.4f, -0.4f, "0 m  ·  flat"},
        {1234.5f, none, 1234.5f, 1234.5f, 1234.5f, "1235 m"},
        // Falling toward the east faces east; a tiny fall stays flat.
        {100, 90, 110, 100, 100, "100 m  ·  45° slope facing E"},
        {100, 100, 100, 110, 90, "100 m  ·  45° slope facing S"},
        {100, 100, 100, 100.2f, 99.8f, "100 m  ·  flat"},
        {100, 100, 100, 100.6f, 99.4f, "100 m  ·  3° slope facing S"},
    };
    // Step 10 puts each neighbour pair 20 m apart, so a 20 m difference is one unit of gradient.
    for (const Case& c : cases)
        EXPECT_EQ(place::elevation_line(c.e, c.east, c.west, c.north, c.south, 10), c.line)
            << c.line;
    // Sector boundaries: 337.5 degrees wraps into north, 22.4 stays there, 22.5 is north-east.
    EXPECT_EQ(place::aspect_word(90), "E");
    EXPECT_EQ(place::aspect_word(337.5), "N");
    EXPECT_EQ(place::aspect_word(22.4), "N");
    EXPECT_EQ(place::aspect_word(22.5), "NE");
    // A NaN aspect is expected to land in the north sector.
    EXPECT_EQ(place::aspect_word(NAN), "N");
}

}  // namespace
}  // namespace tarnic_engine
