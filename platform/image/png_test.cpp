/*
 * Checks that encode_png and decode_png round-trip pixels in both layouts, and that bad sizes,
 * damaged data and a missing file each come back as errors.
 */
#include "platform/image/png.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::image::Layout;

TEST(PlatformPng, RoundTripKeepsEveryPixelInBothLayouts) {
    const std::vector<std::uint32_t> px = {0x00FF0000, 0x0000FF00, 0x000000FF,
                                           0x00123456, 0x00000000, 0x00FFFFFF};
    auto rgb = platform::image::encode_png(3, 2, px, Layout::Xrgb);
    ASSERT_TRUE(rgb.has_value()) << rgb.error();
    auto back = platform::image::decode_png(*rgb);
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->width, 3u);
    ASSERT_EQ(back->height, 2u);
    for (std::size_t i = 0; i < px.size(); ++i)
        EXPECT_EQ(back->argb[i], px[i] | 0xFF000000u);

    const std::vector<std::uint32_t> argb = {0x80402010, 0x00000000, 0xFFFFFFFF, 0x01020304};
    auto a = platform::image::encode_png(2, 2, argb, Layout::Argb);
    ASSERT_TRUE(a.has_value());
    auto aback = platform::image::decode_png(*a);
    ASSERT_TRUE(aback.has_value());
    // Argb keeps alpha exactly, including the fully transparent 0x00000000 and the nearly
    // transparent 0x01020304.
    EXPECT_EQ(aback->argb, argb);
}

TEST(PlatformPng, RefusesMismatchedSizesAndDamagedFiles) {
    const std::vector<std::uint32_t> px(5);
    // Five pixels for a 3 by 2 picture, which needs six, are refused. The same five pixels pass as
    // a 1 by 5 picture below.
    EXPECT_FALSE(platform::image::encode_png(3, 2, px, Layout::Xrgb).has_value());
    EXPECT_FALSE(platform::image::encode_png(0, 0, {}, Layout::Xrgb).has_value());
    auto ok = platform::image::encode_png(1, 5, px, Layout::Xrgb);
    ASSERT_TRUE(ok.has_value());
    // The first half of a valid encoding must not decode.
    std::vector<std::uint8_t> cut(ok->begin(), ok->begin() + static_cast<long>(ok->size() / 2));
    EXPECT_FALSE(platform::image::decode_png(cut).has_value());
    EXPECT_FALSE(platform::image::decode_png({}).has_value());
    EXPECT_FALSE(platform::image::read_png("/nonexistent/x.png").has_value());
}

}  // namespace
