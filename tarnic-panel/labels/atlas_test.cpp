/*
 * Checks the glyph keys' angle steps and saturating sizes, the halo falloff and symmetric cut of a
 * rasterised glyph, and the shelf packing of the atlas with its start-over.
 */
#include "tarnic-panel/labels/atlas.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnic_panel::labels {
namespace {

TEST(GlyphAtlas, KeysShareAnAngleStep) {
    // Size 20: steps of 0.1 rad.
    EXPECT_EQ(GlyphKey::of('a', 400, 0, 20, 0, 0), GlyphKey::of('a', 400, 0, 20, 0, 0.01F));
    // 0.06 rad is 0.6 of a step, so it rounds to turn 1, while 0.01 rounds to 0.
    EXPECT_NE(GlyphKey::of('a', 400, 0, 20, 0, 0), GlyphKey::of('a', 400, 0, 20, 0, 0.06F));
    EXPECT_EQ(GlyphKey::step(3), 0.5F);
    EXPECT_EQ(GlyphKey::of('a', 400, 0, 3, 0, 0.74F).turn, 1);
    EXPECT_NE(GlyphKey::of('a', 400, 0, 20, 0.2126F, 0), GlyphKey::of('a', 400, 0, 20, 0, 0));
    // A NaN size gives sixteenths 0 and a NaN angle gives turn 0.
    const GlyphKey odd = GlyphKey::of('a', 700, 5, NAN, 0, NAN);
    EXPECT_EQ(odd.size, 0U);
    EXPECT_EQ(odd.turn, 0);
    EXPECT_EQ(GlyphKey::of('a', 400, 0, 1e12F, 0, 0).size, 4294967295U);
}

TEST(GlyphAtlas, HaloFallsOffPastThePad) {
    const struct {
        float d;
        std::uint8_t halo;
    } cases[] = {{0, 255}, {1, 255}, {1.5F, 255}, {2, 127}, {2.5F, 0}, {3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(halo_byte(2, c.d), c.halo) << c.d;

    // One ink texel in the middle of a 16 x 16 canvas, pad 2 px: the box takes in the halo.
    std::vector<std::uint8_t> cov(256, 0);
    cov[8 * 16 + 8] = 200;
    const CutGlyph g = cut_glyph(cov, 16, 2);
    // The halo reaches columns 6..10, which end 2 left and 3 right of the centre line at 8; made
    // symmetric, that is 3 each side.
    ASSERT_EQ(g.w, 6U);  // columns 5..10, symmetric about 8
    ASSERT_EQ(g.h, 6U);
    const auto at = [&](std::size_t x, std::size_t y, std::size_t b) {
        return g.texels[((y - 5) * g.w + (x - 5)) * 2 + b];
    };
    EXPECT_EQ(at(8, 8, 0), 200);
    EXPECT_EQ(at(8, 8, 1), 255);
    EXPECT_EQ(at(9, 8, 1), 255);   // distance 1
    EXPECT_EQ(at(10, 8, 1), 127);  // distance 2
    EXPECT_EQ(at(9, 9, 1), 255);   // distance 1.414
    EXPECT_EQ(at(7, 8, 0), 0);

    const CutGlyph bare = cut_glyph(cov, 16, 0);
    // Ink in column 8 ends 1 right of the centre, so the box is columns 7..8.
    EXPECT_EQ(bare.w, 2U);  // as tight as the ink, made symmetric
    EXPECT_EQ(bare.texels[1], 0);
    const CutGlyph empty = cut_glyph(std::vector<std::uint8_t>(256, 0), 16, 2);
    EXPECT_EQ(empty.w, 2U);
    EXPECT_EQ(empty.h, 2U);
    EXPECT_EQ(empty.texels, std::vector<std::uint8_t>(8, 0));
}

TEST(GlyphAtlas, ShelvesFillAndStartOver) {
    Atlas a;
    EXPECT_EQ(a.place(10, 12), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(a.place(10, 12), (std::pair<std::uint64_t, std::uint64_t>{11, 0}));
    // Each rectangle keeps one zero texel after it. 1010 does not fit after x = 22 on a 1024 side,
    // so it opens a shelf at 12 + 1.
    EXPECT_EQ(a.place(1010, 5), (std::pair<std::uint64_t, std::uint64_t>{0, 13}));

    const struct { std::uint64_t side, after; } cases[] = {{1024, 2048}, {4096, 4096}};
    for (const auto& c : cases) {
        Atlas full;
        full.side = c.side;
        full.texels.assign(c.side * c.side * 2, 1);
        full.table[GlyphKey{}] = {};
        // 1019 + 12 exceeds 1024, so the rectangle cannot fit and the atlas starts over.
        full.y = c.side - 5;
        const std::uint64_t revision = full.revision;
        EXPECT_EQ(full.place(10, 12), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
        EXPECT_EQ(full.side, c.after);
        EXPECT_TRUE(full.table.empty());
        EXPECT_GT(full.revision, revision);
        EXPECT_EQ(full.texels.size(), c.after * c.after * 2);
        EXPECT_EQ(full.x, 11U);
    }
}

}  // namespace
}  // namespace tarnic_panel::labels
