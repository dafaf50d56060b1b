/*
 * Checks the tone tables against worked numbers. Through ImgCell it also checks that retone maps
 * bytes between tones, keeps 0 as no data and keeps the order of brightness.
 */
#include "tarnic-tiles/tone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tarnic-tiles/image.hpp"

namespace tarnic_tiles {
namespace {

TEST(ToneTable, CurvesAndGains) {
    const auto& plain = tone::table(0);
    // This is (255.5 / 256) squared.
    EXPECT_NEAR(plain[255], 0.996098, 5e-7);
    EXPECT_EQ(plain[0], (0.5f / 256) * (0.5f / 256));
    // Curves 3, 7 and 15 fall back to the squared curve, which ignores the gain, so tone 5 matches
    // tone 0 as well.
    for (int t : {3 << 4, (7 << 4) | 9, 0xF5, 5})
        EXPECT_EQ(tone::table(static_cast<std::uint8_t>(t)), plain) << t;
    // A gain nibble of 0 counts as 1.
    EXPECT_EQ(tone::table(16), tone::table(17));
    // atanh of (255.5 / 256) squared is about 3.1187, and byte 128 gives atanh(0.25195), about
    // 0.2575.
    EXPECT_NEAR(tone::table(33)[255], 3.1187, 1e-4);
    EXPECT_NEAR(tone::table(33)[128], 0.2575, 1e-4);
    // Doubling a float is exact, so gain 2 equals twice gain 1 bit for bit.
    for (std::size_t i = 0; i < 256; ++i)
        EXPECT_EQ(tone::table(34)[i], 2 * tone::table(33)[i]) << i;
    // Curve 1 rises from 0 to 1 at gain 1.
    EXPECT_GT(tone::table(17)[0], 0.0f);
    // y stays below 1, so sin(asin(y) / 3) stays below sin(pi / 6) = 0.5, and twice that stays
    // below 1.
    EXPECT_LT(tone::table(17)[255], 1.0f);
}

TEST(ImgCellTone, NewImagesAreEmptyWithTheDefaultTone) {
    const ImgCell img = ImgCell::create();
    EXPECT_EQ(img.tone, 33);
    for (const auto* band : {&img.red, &img.green, &img.blue, &img.nir}) {
        ASSERT_EQ(band->size(), 131072u);
        EXPECT_TRUE(std::ranges::all_of(*band, [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(ImgCellTone, RetoneKeepsNoDataAndNeverMakesIt) {
    ImgCell img = ImgCell::create();
    // Tone 0 is the squared curve at gain 1.
    img.tone = 0;
    for (std::size_t i = 0; i < 256; ++i)
        img.red[i] = static_cast<std::uint8_t>(i);
    img.nir.clear();

    ImgCell same = img;
    same.retone(0);
    EXPECT_EQ(same, img);

    ImgCell to33 = img;
    to33.retone(33);
    EXPECT_EQ(to33.tone, 33);
    EXPECT_EQ(to33.red[0], 0);
    EXPECT_EQ(to33.red[1], 1);
    EXPECT_NEAR(to33.red[255], 223, 1);
    // An empty band stays empty.
    EXPECT_TRUE(to33.nir.empty());
    EXPECT_TRUE(std::ranges::all_of(to33.green, [](std::uint8_t b) { return b == 0; }));
    for (std::size_t i = 1; i < 256; ++i)
        EXPECT_GE(to33.red[i], to33.red[i - 1]) << "the map keeps the order of brightness";

    // Bytes 250 to 255 at tone 33 are expected to saturate at 255 when re-coded to tone 0.
    ImgCell back = to33;
    back.tone = 33;
    for (std::size_t i = 250; i < 256; ++i)
        back.red[i] = static_cast<std::uint8_t>(i);
    back.retone(0);
    for (std::size_t i = 250; i < 256; ++i)
        EXPECT_EQ(back.red[i], 255) << i;
}

TEST(ImgCellTone, EachCurveInvertsItsOwnTable) {
    // Re-coding between tones of one curve with gains 1 and 1 is the identity for mid bytes.
    for (std::uint8_t t : {std::uint8_t{0}, std::uint8_t{17}, std::uint8_t{33}}) {
        ImgCell img = ImgCell::create();
        img.tone = static_cast<std::uint8_t>(t == 0 ? 1 : t - 1);  // same curve, gain 0 = 1
        for (std::size_t i = 0; i < 256; ++i)
            img.red[i] = static_cast<std::uint8_t>(i);
        img.retone(t);
        for (std::size_t i = 1; i < 250; ++i)
            EXPECT_NEAR(img.red[i], static_cast<double>(i), 1)
                << "tone " << int(t) << " byte " << i;
    }
}

}  // namespace
}  // namespace tarnic_tiles
