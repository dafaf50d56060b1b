/*
 * Unit tests for three parts of the tool: argument parsing, the land-class rules and the text of
 * the progress line. Each test feeds literal inputs and compares the results with fixed expected
 * values.
 */
#include <gtest/gtest.h>

#include "tools/worldgen/generate.hpp"
#include "tools/worldgen/land_class.hpp"
#include "tools/worldgen/progress.hpp"

namespace worldgen {
namespace {

// The first call gives only the two options the later cases also carry, so the levels 0 to 3 and
// the absent box are defaults. A single level such as "5" sets both ends of the range.
TEST(ParseArgs, DefaultsAndEveryOption) {
    auto o = parse_args({"--sources", "s", "--out", "o"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->level_min, 0);
    EXPECT_EQ(o->level_max, 3);
    EXPECT_FALSE(o->box);
    o = parse_args({"--sources", "s", "--out", "o", "--levels", "9-14", "--box",
                    "45.4,-75.73,45.44,-75.67", "--threads", "2", "--route-level", "13",
                    "--tolerance", "1.5", "--image-step", "4", "--force"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->level_min, 9);
    EXPECT_EQ(o->level_max, 14);
    // The box is four comma-separated numbers, and this case shows that the second one, -75.73, is
    // read as the west edge.
    ASSERT_TRUE(o->box);
    EXPECT_DOUBLE_EQ(o->box->west, -75.73);
    EXPECT_EQ(o->threads, 2u);
    EXPECT_EQ(o->build.route_level, 13);
    EXPECT_FLOAT_EQ(o->tolerance, 1.5f);
    EXPECT_EQ(o->image_step, 4u);
    EXPECT_TRUE(o->force);
    o = parse_args({"--sources", "s", "--out", "o", "--levels", "5"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->level_min, 5);
    EXPECT_EQ(o->level_max, 5);
}

// Every case must be refused. The causes are: no --sources, a reversed or non-numeric level range,
// levels 0-8 with no box, a box of three numbers, a box whose first value exceeds its third, a
// longitude of 200, a negative tolerance, an unknown option, and --out with no value.
TEST(ParseArgs, RefusesBadInput) {
    const std::vector<std::vector<std::string>> bad{
        {"--out", "o"},
        {"--sources", "s", "--out", "o", "--levels", "3-1"},
        {"--sources", "s", "--out", "o", "--levels", "x"},
        {"--sources", "s", "--out", "o", "--levels", "0-8"},  // whole globe too deep
        {"--sources", "s", "--out", "o", "--box", "1,2,3"},
        {"--sources", "s", "--out", "o", "--box", "50,0,40,10"},
        {"--sources", "s", "--out", "o", "--box", "0,0,10,200"},
        {"--sources", "s", "--out", "o", "--tolerance", "-1"},
        {"--sources", "s", "--out", "o", "--bogus", "1"},
        {"--sources", "s", "--out"},
    };
    for (const auto& args : bad)
        EXPECT_FALSE(parse_args(args)) << args.back();
}

// Traced through land_class: the Sahara sample has light 173 and chroma 80, so it is neither grey
// ice nor polar. Red leads blue by 80, so it is sand. The Tibet sample reaches rock at 4800 m with
// chroma 15, before the desert rule is tried.
TEST(LandClass, RulesOnTypicalGround) {
    struct Case {
        GroundSample s;
        LandClass want;
    };
    // The fields are red, green, blue, elevation, latitude and water. The Antarctic case fails the
    // bright-grey test (light 110) and becomes glacier only through the southern rule beyond 62
    // degrees. The grass case has red 120 against blue 80, but at light 107 it is too dark for
    // sand, and latitude 5 is outside the farmland belt.
    const Case cases[] = {
        {{20, 40, 90, 0, 10, 255}, LandClass::water},
        {{240, 240, 245, 2500, -78, 0}, LandClass::glacier},
        {{120, 110, 100, 500, -75, 0}, LandClass::glacier},  // Antarctic land
        {{210, 180, 130, 300, 23, 0}, LandClass::sand},      // Sahara
        {{30, 50, 25, 200, -3, 0}, LandClass::forest},       // Amazon
        {{110, 100, 95, 4800, 31, 0}, LandClass::rock},      // Tibet
        {{100, 110, 80, 200, 48, 0}, LandClass::farmland},
        {{120, 120, 80, 800, 5, 0}, LandClass::grass},
    };
    for (const auto& c : cases)
        EXPECT_EQ(land_class(c.s), c.want) << static_cast<int>(c.want);
}

TEST(Progress, LineShowsCountAndTimeLeft) {
    // For 5 of 10 done after 30 s, 15 of the 30 bar cells are filled and the same rate gives 30 s
    // left, shown as 0:30. With nothing done the estimate is --:--, and with everything done it is
    // 0:00.
    EXPECT_EQ(Progress::line("cells", 0, 10, 0),
              "cells [..............................] 0/10  0 s, about --:-- left");
    EXPECT_EQ(Progress::line("cells", 5, 10, 30),
              "cells [###############...............] 5/10  30 s, about 0:30 left");
    EXPECT_EQ(Progress::line("cells", 10, 10, 95),
              "cells [##############################] 10/10  95 s, about 0:00 left");
}

}  // namespace
}  // namespace worldgen
