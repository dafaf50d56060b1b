/*
 * Checks the working-pixel rules against hand-worked words and against random pixels that keep
 * each channel at or below alpha. It then checks that paint::flatten and its block shortcuts give
 * exactly what the per-pixel rules give, and pins theme::wqz on a few colours. random_pixels
 * supplies the channel invariant and channels_within_alpha verifies that every rule keeps it.
 */
#include "vellum/pixel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vellum/paint/flatten.hpp"
#include "vellum/theme.hpp"

namespace vellum {
namespace {

using pixel::Blend;
using pixel::paint_under;
using pixel::premult_under;

TEST(PaintRule, KnownWords) {
    struct Case {
        const char* what;
        std::uint32_t pixel, colour, expected;
    };
    // Worked: 0x80000000 under a pixel of alpha 128 gives w = ((256 - 128) * 128) >> 8 = 64, so
    // alpha rises to 0xC0. Opaque 0xFFFFFFFF on an empty pixel gives w = 255 and channels of (255
    // * 255) >> 8 = 254.
    const Case cases[] = {
        {"opaque white on empty", 0, 0xFF000000, 0xFF000000},
        {"opaque black on empty", 0, 0xFFFFFFFF, 0xFFFEFEFE},
        {"white at 128 on empty", 0, 0x80000000, 0x80000000},
        {"white at 128 a second time", 0x80000000, 0x80000000, 0xC0000000},
        {"opaque pixel stays", 0xFF123456, 0xFFFFFFFF, 0xFF123456},
        {"alpha 0 paints nothing", 0x40102030, 0x00FFFFFF, 0x40102030},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(paint_under(c.pixel, c.colour, c.colour >> 24), c.expected);
    }
    EXPECT_EQ(pixel::masked_alpha(0xFF000000, 255), 255u);
    EXPECT_EQ(pixel::masked_alpha(0xFF000000, 0), 0u);
    // (128 * (127 + 1)) >> 8 = 64.
    EXPECT_EQ(pixel::masked_alpha(0x80000000, 127), 64u);
}

// Random working pixels that hold the invariant channel <= alpha.
std::vector<std::uint32_t> random_pixels(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto next = [&](std::uint32_t bound) {
        // The bound is always at least 1, since callers pass 4 or 256 or a + 1.
        return static_cast<std::uint32_t>(rng() % bound);
    };
    std::vector<std::uint32_t> out(n);
    for (auto& p : out) {
        // One pixel in four is opaque, and each channel is drawn from 0..a, so channel <= alpha
        // holds for every pixel.
        const std::uint32_t a = next(4) == 0 ? 255 : next(256);
        p = a << 24;
        for (int shift = 0; shift < 24; shift += 8)
            p |= next(a + 1) << shift;
    }
    return out;
}

bool channels_within_alpha(std::uint32_t p) {
    const std::uint32_t a = p >> 24;
    return ((p >> 16) & 0xFF) <= a && ((p >> 8) & 0xFF) <= a && (p & 0xFF) <= a;
}

TEST(BlendUnder, EveryModeKeepsChannelsWithinAlphaAndOpaqueFrontsStay) {
    const auto fronts = random_pixels(4000, 1);
    const auto backs = random_pixels(4000, 2);
    // Modes 0..7 cover every case of blend_value, with mode 0 taking the default.
    for (std::uint8_t mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(int{mode});
        for (std::size_t i = 0; i < fronts.size(); ++i) {
            const std::uint32_t out = Blend<std::uint32_t>::under(fronts[i], backs[i], mode);
            ASSERT_TRUE(channels_within_alpha(out)) << std::hex << fronts[i] << " " << backs[i];
            if (fronts[i] >> 24 == 255) {
                ASSERT_EQ(out, fronts[i]);
            }
            // A transparent back weighs nothing.
            ASSERT_EQ(Blend<std::uint32_t>::under(fronts[i], backs[i] & 0x00FFFFFF, mode),
                      fronts[i]);
        }
    }
}

TEST(BlendUnder, ModeValuesStayInByteRangeForAllInputs) {
    for (std::uint8_t mode = 0; mode < 8; ++mode) {
        for (std::uint32_t a = 0; a < 256; ++a) {
            for (std::uint32_t b = 0; b < 256; ++b) {
                // All 256 x 256 inputs per mode, since a value above 255 would carry into the next
                // channel.
                ASSERT_LE(pixel::blend_value(a, b, mode), 255u)
                    << int{mode} << " " << a << " " << b;
            }
        }
    }
    struct Case {
        std::uint8_t mode;
        std::uint32_t a, b, v;
    };
    // Worked: mode 1 with 0, 0 gives 255 - ((255 * 255) >> 8) = 1. Mode 5 with b = 192 takes the
    // screen half, giving 255 - ((2 * 127 * 63) >> 8) = 193. Mode 4 with a = 50 and b = 100 gives
    // 255 - 50 = 205.
    const Case cases[] = {{0, 10, 200, 200},  {1, 0, 0, 1},      {1, 255, 0, 255},
                          {2, 128, 128, 64},  {3, 100, 100, 0},  {3, 200, 100, 45},
                          {4, 100, 50, 255},  {4, 50, 100, 205}, {5, 128, 64, 64},
                          {5, 128, 192, 193}, {6, 3, 9, 9},      {7, 3, 9, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(pixel::blend_value(c.a, c.b, c.mode), c.v) << int{c.mode};
    }
}

TEST(Flatten, ComposesOverTheShorterLengthOnly) {
    const auto src = random_pixels(10000, 3);
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{2}}) {
        std::vector<std::uint32_t> dst = random_pixels(9000, 4);
        const std::vector<std::uint32_t> before = dst;
        // dst is the front and src goes under it; with dst 9000 long and src 10000, only the first
        // 9000 pixels are composed.
        paint::flatten(dst, src, mode);
        for (std::size_t i = 0; i < dst.size(); ++i) {
            const std::uint32_t want = mode == 0
                                           ? premult_under(before[i], src[i])
                                           : Blend<std::uint32_t>::under(before[i], src[i], mode);
            ASSERT_EQ(dst[i], want) << i;
        }
        std::vector<std::uint32_t> longer = random_pixels(12000, 5);
        const std::vector<std::uint32_t> kept = longer;
        paint::flatten(longer, src, mode);
        // Past the end of src, the longer front must stay untouched.
        for (std::size_t i = src.size(); i < longer.size(); ++i)
            ASSERT_EQ(longer[i], kept[i]);
        // Empty inputs need only return.
        paint::flatten(longer, {}, mode);
        paint::flatten_premult({}, src);
    }
}

// The shortcuts for empty and opaque blocks give what the rule gives pixel by pixel: a front
// made of empty stretches of every length (one ending at the end), opaque stretches, lone
// pixels inside empty or opaque blocks, and lengths that leave a tail.
TEST(Flatten, EmptyAndOpaqueStretchesFollowThePixelRule) {
    const auto back = random_pixels(300, 6);
    const auto noise = random_pixels(300, 7);
    struct Stretch {
        std::size_t length;
        char kind;  // 'e' empty, 'o' opaque, 'r' random
    };
    // The fronts total 300, 300, 137, 72 and 109 pixels, each within back's 300.
    const std::vector<Stretch> fronts[] = {
        {{300, 'e'}},
        {{299, 'e'}, {1, 'r'}},
        {{3, 'r'}, {61, 'e'}, {16, 'o'}, {1, 'r'}, {40, 'e'}, {9, 'o'}, {7, 'e'}},
        {{8, 'e'}, {1, 'r'}, {15, 'e'}, {16, 'r'}, {24, 'e'}, {5, 'o'}, {1, 'e'}, {2, 'o'}},
        {{7, 'o'}, {1, 'r'}, {8, 'o'}, {64, 'e'}, {8, 'o'}, {21, 'e'}},
    };
    for (std::size_t f = 0; f < std::size(fronts); ++f) {
        std::vector<std::uint32_t> front;
        for (const Stretch& s : fronts[f]) {
            for (std::size_t k = 0; k < s.length; ++k) {
                // Noise is picked by position, so a front's random pixels depend only on its
                // layout.
                const std::uint32_t r = noise[front.size() % noise.size()];
                // OR-ing 0xFF000000 keeps channel <= alpha, since alpha becomes 255.
                front.push_back(s.kind == 'e' ? 0u : s.kind == 'o' ? r | 0xFF000000u : r);
            }
        }
        std::vector<std::uint32_t> dst = front;
        // premult_run puts back under the front in place; the reference is premult_under pixel by
        // pixel.
        paint::detail::premult_run(dst, std::span(back).first(front.size()));
        for (std::size_t i = 0; i < front.size(); ++i)
            ASSERT_EQ(dst[i], premult_under(front[i], back[i])) << "front " << f << " at " << i;
    }
}

TEST(Theme, WqzKnownColours) {
    struct Case {
        std::uint32_t in, out;
    };
    // Pinned outputs; each case keeps its input's alpha byte.
    const Case cases[] = {{0xFFFFFFFF, 0xFFFFFBF4},
                          {0xFF000000, 0xFF000000},
                          {0xFF808080, 0xFF877E7B},
                          {0x80123456, 0x800F3351}};
    for (const Case& c : cases)
        EXPECT_EQ(theme::wqz(c.in), c.out) << std::hex << c.in;
}

}  // namespace
}  // namespace vellum
