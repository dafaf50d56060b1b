/*
 * Tests the theme model: the hypsometric colour table built from terrain stops, clamping and round
 * trips through the field get/set interface, the field list and its names, the twenty built-in
 * themes, and layer masks packed to bits. Each test starts from a built-in theme returned by
 * value, so one test's edits stay within its own copy.
 */
#include "tarnic-engine/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace tarnic_engine::theme {
namespace {

using raster::LayerMask;

// Reads entry t of a table packed as three bytes (red, green, blue) per entry into 0xRRGGBB; entry
// 2, for example, reads bytes 6, 7 and 8.
std::uint32_t entry(const std::vector<std::uint8_t>& lut, std::size_t t) {
    return std::uint32_t{lut[3 * t]} << 16 | std::uint32_t{lut[3 * t + 1]} << 8 | lut[3 * t + 2];
}

TEST(Theme, TrailHypsometricEntries) {
    const auto lut = trail().hypso_lut();
    // 12288 bytes is 4096 entries of three bytes.
    ASSERT_EQ(lut.size(), 12288u);
    struct Case {
        std::size_t t;
        std::uint32_t rgb;
    };
    // 1412 is 296 m: 296 / 600 of the way from stop 0 to stop 1. 1450 is 600 m, stop 1.
    for (const Case c :
         {Case{0, 0x718756}, Case{1412, 0x7b8b59}, Case{1450, 0x87905e}, Case{1700, 0xc8c8c4},
          Case{3000, 0xc8c8c4}, Case{4094, 0xc8c8c4}, Case{4095, 0x2c3038}}) {
        // Streaming the index names the failing case; entries 1700 to 4094 share one colour while
        // 4095 differs from them.
        EXPECT_EQ(entry(lut, c.t), c.rgb) << c.t;
    }
}

TEST(Theme, ChartTintIsFlat) {
    const auto lut = chart().hypso_lut();
    // The loop stops at 4094 and leaves entry 4095 unchecked, as in the trail table, where it
    // differs from the entries below it.
    for (std::size_t t = 0; t < 4095; ++t)
        ASSERT_EQ(entry(lut, t), 0xc0b792u) << t;
}

TEST(Theme, SetClamps) {
    Theme t = trail();
    // Channels clamp to 0–255 and then truncate: 300 gives 255, -5 gives 0, 12.7 gives 12, 128.9
    // gives 128.
    t.set({FieldKind::SEA, 0}, {300, -5, 12.7f, 128.9f});
    EXPECT_EQ(t.colours.sea, (Rgba{255, 0, 12, 128}));
    // A stop's values come as three colour bytes then metres, while Stop stores metres first; -50
    // metres clamps to 0.
    t.set({FieldKind::TERRAIN_STOP, 2}, {10, 20, 30, -50});
    EXPECT_EQ(t.stops[2], (Stop{0, 10, 20, 30}));
    // Each Look member clamps to its own range: 0.2 rises to 0.5, 1 falls to 0.4, -1 rises to 0.
    t.set({FieldKind::LABEL_LOOK, 0}, {0.2f, 1, -1, 0.5f});
    EXPECT_EQ(t.look, (Look{0.5f, 0.4f, 0.0f, 0.5f}));
    // Sky keeps floats without rounding (0.5 stays), clamps -1 to 0, and drops the fourth value.
    t.set({FieldKind::SKY, 0}, {5, -1, 0.5f, 9});
    EXPECT_EQ(t.sky, (colour::Rgb{5, 0, 0.5f}));
    // NaN from a damaged record takes the lowest value instead of reaching a cast.
    t.set({FieldKind::LINE, 3}, {NAN, 10, 10, 10});
    EXPECT_EQ(t.colours.line[3], (Rgba{0, 10, 10, 10}));
    t.set({FieldKind::TERRAIN_STOP, 0}, {1, 2, 3, NAN});
    EXPECT_EQ(t.stops[0].metres, 0.0f);
    // A field outside the tables changes nothing and reads as zeros.
    const Theme before = t;
    // Land cover 14 is one past its 14 classes, and terrain stop 5 one past the five stops.
    t.set({FieldKind::LAND_COVER, 14}, {1, 2, 3, 4});
    t.set({FieldKind::TERRAIN_STOP, 5}, {1, 2, 3, 4});
    EXPECT_EQ(t, before);
    // MVUM indices run 0 to 14, so 15 is out of range.
    EXPECT_EQ(t.get({FieldKind::MVUM, 15}), (std::array<float, 4>{}));
}

TEST(Theme, GetAndSetRoundTripEveryField) {
    Theme t = alpine();
    // Writing back what get returned must change nothing for every field.
    for (const Field f : Field::all()) {
        const auto v = t.get(f);
        t.set(f, v);
    }
    EXPECT_EQ(t, alpine());
    // A stop reads back colour first and metres last, the order set takes.
    EXPECT_EQ(t.get({FieldKind::TERRAIN_STOP, 1}), (std::array<float, 4>{0x7e, 0x8c, 0x7c, 800}));
    // Sun channels may exceed 1, and the unused fourth value reads 0.
    EXPECT_EQ(t.get({FieldKind::SUN, 0}), (std::array<float, 4>{1.05f, 1, 0.94f, 0}));
}

TEST(Field, AllAndNames) {
    const auto& all = Field::all();
    // Order: terrain stops 0 to 4 first, sea at 5, and the last label (index 10) at 82.
    ASSERT_EQ(all.size(), 83u);
    EXPECT_EQ((all[0]), (Field{FieldKind::TERRAIN_STOP, 0}));
    EXPECT_EQ((all[5]), (Field{FieldKind::SEA, 0}));
    EXPECT_EQ((all[9]), (Field{FieldKind::LAND_COVER, 1}));
    EXPECT_EQ((all[82]), (Field{FieldKind::LABEL, 10}));
    std::set<std::string> names;
    for (const Field f : all) {
        EXPECT_FALSE(f.name().empty());
        names.insert(f.name());
    }
    // "Wilderness" is both a line class and the ownership overlay; "Water" a land cover class
    // and the water colour.
    EXPECT_EQ(names.size(), 81u);
    // Stop names count from 1, so index 4 is "Terrain stop 5".
    EXPECT_EQ((Field{FieldKind::TERRAIN_STOP, 4}.name()), "Terrain stop 5");
    EXPECT_EQ((Field{FieldKind::LINE, 13}.name()), "National park");
    EXPECT_EQ((Field{FieldKind::MVUM, 8}.name()), "Trail, vehicles 50\" or less, seasonal");
    EXPECT_EQ((Field{FieldKind::LABEL_LOOK, 0}.name()), "Label look");
}

TEST(Theme, BuiltinsHaveTheirNamesAndTables) {
    const auto themes = builtin();
    // The order below fixes the indices that the spot checks use: 0 Trail, 5 Ink, 10 Chart, 14
    // Tundra, 19 Gazetteer.
    ASSERT_EQ(themes.size(), 20u);
    const char* order[] = {"Trail",   "Topo",      "Night",  "Alpine",  "Desert",
                           "Ink",     "Blueprint", "Atlas",  "Ember",   "Monsoon",
                           "Chart",   "Neon",      "Dawn",   "Terra",   "Tundra",
                           "Savanna", "Candy",     "Survey", "Woodcut", "Gazetteer"};
    for (std::size_t i = 0; i < themes.size(); ++i) {
        const Theme& t = themes[i];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.name, order[i]);
        EXPECT_EQ(t.revision, 9u);
        EXPECT_FALSE(t.edited);
        ASSERT_TRUE(t.light.has_value());
        EXPECT_GT(t.light->level(), 0.0f);
        EXPECT_EQ(t.colours.land.size(), 14u);
        EXPECT_EQ(t.colours.line.size(), 18u);
        EXPECT_EQ(t.colours.own.size(), 13u);
        EXPECT_EQ(t.colours.mvum.size(), 15u);
        EXPECT_EQ(t.labels.size(), 11u);
        // Class 0 of land cover and lines has a fully transparent colour.
        EXPECT_EQ(t.colours.land[0], Rgba{});
        EXPECT_EQ(t.colours.line[0], Rgba{});
        for (std::size_t k = 1; k < 14; ++k)
            EXPECT_EQ(t.colours.land[k].a, 217);
        for (std::size_t k = 1; k < 5; ++k)
            EXPECT_LT(t.stops[k - 1].metres, t.stops[k].metres);
        EXPECT_EQ(t.stops[0].metres, 0.0f);
        EXPECT_EQ(t.look, Look{});
        EXPECT_TRUE(t.is_builtin());
        // shipped looks a built-in up by name and returns the same theme as builtin.
        EXPECT_EQ(Theme::shipped(t.name), t);
        EXPECT_TRUE(t.layers[raster::TERRAIN] && t.layers[raster::LABELS]);
        EXPECT_FALSE(t.layers[raster::IMAGERY] || t.layers[raster::RAW_ELEVATION]);
    }
    // Spot checks across the tables.
    EXPECT_EQ(themes[5].colours.line[9], Rgba{});  // Ink draws no paths
    EXPECT_EQ(themes[0].colours.contour, (Rgba{0x8c, 0x6e, 0x50, 102}));
    EXPECT_EQ(themes[19].colours.land[13], (Rgba{0x73, 0x83, 0x8c, 217}));
    EXPECT_EQ(themes[0].colours.own[1], (Rgba{0x46, 0x96, 0x46, 200}));
    EXPECT_EQ(themes[0].colours.mvum[14], (Rgba{0x82, 0x82, 0x82, 120}));
    EXPECT_EQ(themes[0].labels[8], (Rgba{0xf2, 0xf0, 0xe8, 210}));
    EXPECT_EQ(themes[0].colours.wilderness, (Rgba{0x1e, 0x60, 0x28, 230}));
    EXPECT_FALSE(themes[1].layers[raster::ELEVATION_TINT]);
    EXPECT_TRUE(themes[0].layers[raster::ELEVATION_TINT]);
    EXPECT_EQ(themes[14].stops[4], (Stop{1800, 0xc6, 0xcc, 0xd0}));
    EXPECT_EQ(themes[10].sun, (colour::Rgb{0.32f, 0.32f, 0.33f}));
}

TEST(Theme, BuiltinNamesAreExact) {
    Theme t = trail();
    EXPECT_TRUE(t.is_builtin());
    // Matching is exact and case sensitive: a different case, a suffix, a prefix or a leading
    // space all fail.
    for (const char* name : {"trail", "TRAIL", "Trail 2", "Trai", " Trail"}) {
        t.name = name;
        EXPECT_FALSE(t.is_builtin()) << name;
        EXPECT_FALSE(Theme::shipped(name).has_value()) << name;
    }
}

TEST(LayerMask, FromBits) {
    const LayerMask zero = LayerMask::from_bits(0);
    for (std::size_t k = 0; k < raster::LABELS; ++k)
        EXPECT_FALSE(zero.on[k]);
    // Bit 14 reads inverted: clear turns LABELS on, so 0 gives labels alone.
    EXPECT_TRUE(zero.on[raster::LABELS]);
    // With bit 14 set and all others clear, the mask equals a default LayerMask.
    EXPECT_EQ(LayerMask::from_bits(0x4000), LayerMask{});
    const LayerMask some = LayerMask::from_bits(0x1 | 0x200 | 0x8000);  // bit 15 is ignored
    EXPECT_TRUE(some[raster::TERRAIN] && some[raster::ELEVATION_TINT] && some[raster::LABELS]);
    // Bit 15 is dropped, and bit 14 stays clear because labels are on.
    EXPECT_EQ(some.to_bits(), 0x201u);
    for (std::uint32_t bits : {0u, 0x4000u, 0x7FFFu, 0x1234u})
        EXPECT_EQ(LayerMask::from_bits(bits).to_bits(), bits);
}

}  // namespace
}  // namespace tarnic_engine::theme
