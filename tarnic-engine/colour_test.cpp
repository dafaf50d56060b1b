#include "tarnic-engine/colour.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnic_engine::colour {
namespace {

TEST(Display, EncodeCases) {
    struct Case {
        Rgb colour;
        bool tone;
        std::uint32_t want;
    };
    const Case cases[] = {
        {{0, 0, 0}, false, 0},
        {{0, 0, 0}, true, 0},
        {{2.8f, 2.8f, 2.8f}, false, 0xFFFFFF},
        {{1.5f, 1.5f, 1.5f}, true, 0xFFFFFF},
        // Red 1.1908464 x 0.35714287 = 0.4253 -> 166; green clamps to 0; blue 0.000127 -> 2.
        {{1, 0, 0}, false, 166u | 0u << 8 | 2u << 16},
        // Negative and huge inputs clamp instead of wrapping.
        {{-5, -5, -5}, true, 0},
        {{1e30f, 1e30f, 1e30f}, false, 0xFFFFFF},
        // A NaN reaches every channel through the matrix and gives black, not a stray bit.
        {{std::nanf(""), 0.5f, 0.5f}, false, 0},
        {{std::nanf(""), 0.5f, 0.5f}, true, 0},
    };
    const Display d;
    for (const auto& c : cases) {
        EXPECT_EQ(d.encode(c.colour, c.tone), c.want)
            << c.colour[0] << "," << c.colour[1] << "," << c.colour[2] << " tone " << c.tone;
    }
}

TEST(Display, MatrixRowsSumToOneSoGreyStaysGrey) {
    // The rows sum to 1 only to float precision: a grey on a byte boundary may differ by one.
    const Display d;
    for (float g : {0.01f, 0.1f, 0.3f, 0.7f, 1.0f}) {
        for (bool tone : {false, true}) {
            const std::uint32_t w = d.encode({g, g, g}, tone);
            const int r = static_cast<int>(w & 0xFF);
            EXPECT_NEAR(r, static_cast<int>(w >> 8 & 0xFF), 1) << g;
            EXPECT_NEAR(r, static_cast<int>(w >> 16 & 0xFF), 1) << g;
        }
    }
}

TEST(Display, SwatchCases) {
    EXPECT_EQ(Display::swatch(0xFF000000), 0x000000u);
    // Linear 0.9922 per channel, x = 0.66147, curve 0.84749, byte 235.
    EXPECT_EQ(Display::swatch(0xFFFFFFFF), 0xEBEBEBu);
    // Alpha is ignored.
    EXPECT_EQ(Display::swatch(0x00FFFFFF), 0xEBEBEBu);
}

TEST(Display, SwatchOfGreyEqualsToneEncode) {
    const Display d;
    for (std::uint32_t b : {0x10u, 0x55u, 0x80u, 0xC8u, 0xFFu}) {
        const std::uint32_t argb = 0xFF000000u | b << 16 | b << 8 | b;
        const float l = linear(static_cast<std::uint8_t>(b));
        const std::uint32_t e = d.encode({l, l, l}, true);
        EXPECT_EQ(Display::swatch(argb), e) << b;  // grey: byte order does not matter
    }
}

}  // namespace
}  // namespace tarnic_engine::colour
