/*
 * Table-driven checks of `Named::label`, `Named::is_area` and `kind_word`. Each case builds a
 * `Named` from a text, a ref and a kind code, then compares the result with the expected value.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarnic-osm/lib.hpp"

namespace tarnic_osm::names {
namespace {

// The table pins the rule. Below kind 64, the ref is appended in parentheses unless the text
// already contains it, matched by case ('route 7' still gets '(Route)'). From 64 on, the ref only
// stands in for an empty text.
TEST(Named, LabelJoinsTextAndRefForLinesAndAreas) {
    struct Case {
        std::uint8_t kind;
        const char* text;
        const char* ref;
        const char* label;
    };
    const Case cases[] = {
        {10, "Main Street", "A1", "Main Street (A1)"},
        {10, "Route 66", "66", "Route 66"},
        {10, "route 7", "Route", "route 7 (Route)"},
        {10, "Ring", "Ring", "Ring"},
        {10, "", "A1", "A1"},
        {10, "Main Street", "", "Main Street"},
        {10, "", "", ""},
        {44, "Lake Tahoe", "LT", "Lake Tahoe (LT)"},
        {63, "Moor", "X", "Moor (X)"},
        {64, "Oslo", "OS", "Oslo"},
        {70, "Summit", "S1", "Summit"},
        {70, "", "S1", "S1"},
        {70, "", "", ""},
        {255, "Far", "F", "Far"},
    };
    for (const auto& c : cases) {
        const Named n{c.text, c.ref, 0, c.kind};
        // The kind is streamed as an int so that a uint8 code prints as a number, not as a
        // character.
        EXPECT_EQ(n.label(), c.label) << int(c.kind) << " " << c.text << " / " << c.ref;
    }
}

// The bounds are tested on both sides: 32 and 63 are areas, 31 and 64 are not.
TEST(Named, AreaKindsAre32To63) {
    for (int kind : {32, 45, 63})
        EXPECT_TRUE((Named{"", "", 0, std::uint8_t(kind)}.is_area())) << kind;
    for (int kind : {0, 31, 64, 96, 160, 255})
        EXPECT_FALSE((Named{"", "", 0, std::uint8_t(kind)}.is_area())) << kind;
}

TEST(Named, KindWordsFollowTheirCodes) {
    EXPECT_EQ(kind_word(1), "motorway");
    EXPECT_EQ(kind_word(17), "county and state");
    EXPECT_EQ(kind_word(44), "water");
    EXPECT_EQ(kind_word(64), "city");
    EXPECT_EQ(kind_word(76), "hut");
    for (int kind : {0, 18, 31, 45, 63, 77, 255})
        EXPECT_EQ(kind_word(std::uint8_t(kind)), "") << kind;
    // For every listed word, codes below FIRST_AREA_KIND are exactly those up to 17, and the
    // listed area codes run only from 32 to 44.
    for (const auto& w : KIND_WORDS) {
        const auto code = static_cast<std::uint8_t>(w.kind);
        EXPECT_EQ(code < FIRST_AREA_KIND, code <= 17) << w.word;
        EXPECT_EQ((Named{"", "", 0, code}.is_area()), code >= 32 && code <= 44) << w.word;
    }
}

}  // namespace
}  // namespace tarnic_osm::names
