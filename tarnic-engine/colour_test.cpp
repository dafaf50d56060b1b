#include "tarnic-engine/colour.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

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

// The byte of one channel of the linear value x as the display encoding was first written:
// y = the exposed value clamped to 0 .. 1, times 2^16 after the clamp, and its root's whole part
// capped at 255.
std::uint32_t reference_byte(float x, bool tone) {
    float y = 0;
    if (tone) {
        float t = x * 0.6666667f;
        t = t > 0.0f ? t : 0.0f;
        t = t < 1.0f ? t : 1.0f;
        y = (3.0f * t - t * t * t) * 32768.0f;
    } else {
        float t = x * 0.35714287f;
        t = t > 0.0f ? t : 0.0f;
        t = t < 1.0f ? t : 1.0f;
        y = t * 65536.0f;
    }
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::sqrt(y)), 255);
}

std::uint32_t byte_of(float x, bool tone) {
    return Display::to_byte(Display{}.shaped(x, tone));
}

float float_of(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// Every float a channel can reach gets the byte of the reference rule. Both rules are made of
// steps that never decrease with x >= 0 (products by positive constants, clamps, the root, the
// whole part), except the tone curve's sum, whose rounding might; so over the non-negative floats,
// in their bit order, each is a staircase and two staircases agree wherever their 255 steps lie
// at the same float. Each step is found by bisection; a window of floats around it is compared
// one by one, which would show a step the curve's rounding took back. Negative floats, infinities
// and NaNs are clamped to the ends.
TEST(Display, EveryChannelValueGetsTheReferenceByte) {
    constexpr std::uint32_t POSITIVE_INFINITY = 0x7F800000;
    constexpr std::uint32_t WINDOW = 4096;
    for (bool tone : {false, true}) {
        SCOPED_TRACE(tone ? "tone curve" : "linear");
        const auto first_at_least = [&](std::uint32_t byte, auto rule) {
            std::uint32_t lo = 0, hi = POSITIVE_INFINITY;  // rule(hi) >= byte, rule(lo) maybe
            while (lo < hi) {
                const std::uint32_t mid = lo + (hi - lo) / 2;
                if (rule(float_of(mid), tone) >= byte) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            return lo;
        };
        for (std::uint32_t byte = 1; byte <= 255; ++byte) {
            const std::uint32_t step = first_at_least(byte, reference_byte);
            ASSERT_EQ(first_at_least(byte, byte_of), step) << "byte " << byte;
            const std::uint32_t from = step > WINDOW ? step - WINDOW : 0;
            const std::uint32_t to = std::min(step + WINDOW, POSITIVE_INFINITY);
            for (std::uint32_t b = from; b <= to; ++b)
                ASSERT_EQ(byte_of(float_of(b), tone), reference_byte(float_of(b), tone)) << b;
        }
        for (float x : {-0.0f, -1e-30f, -1.0f, -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::infinity(), std::nanf(""), -std::nanf(""),
                        std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                        std::numeric_limits<float>::denorm_min()})
            EXPECT_EQ(byte_of(x, tone), reference_byte(x, tone)) << x;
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
