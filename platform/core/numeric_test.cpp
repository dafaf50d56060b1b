/*
 * Tests the numeric helpers against tables of edge cases: saturating_cast into five integer types
 * from double and float, round_half_away in both precisions, and 32-bit wrapping arithmetic, with
 * two static_asserts checking that the helpers work in constant expressions.
 */
#include "platform/core/numeric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

namespace n = platform::numeric;
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Usable in constant expressions: tables built at compile time rely on it.
static_assert(n::saturating_cast<std::int32_t>(1e10) == INT32_MAX);
// 0x7FFFFFFF + 1 is 0x80000000 as unsigned, which converts back to INT32_MIN.
static_assert(n::wrapping_add(INT32_MAX, 1) == INT32_MIN);

TEST(Numeric, SaturatingCast) {
    struct Case {
        double in;
        // Every expected value is held as int64, wide enough for the int8, uint8, int32, uint32
        // and int64 results alike; a negative input expects 0 for the unsigned targets because any
        // value at or below a type's minimum saturates there.
        std::int64_t i8, u8, i32, u32, i64;
    } cases[] = {
        {NOT_A_NUMBER, 0, 0, 0, 0, 0},
        {-NOT_A_NUMBER, 0, 0, 0, 0, 0},
        {0.0, 0, 0, 0, 0, 0},
        {-0.0, 0, 0, 0, 0, 0},
        {2.9, 2, 2, 2, 2, 2},
        {-2.9, -2, 0, -2, 0, -2},
        {-0.9, 0, 0, 0, 0, 0},
        {127.99, 127, 127, 127, 127, 127},
        {128.0, 127, 128, 128, 128, 128},
        {255.5, 127, 255, 255, 255, 255},
        {256.0, 127, 255, 256, 256, 256},
        {-129.0, -128, 0, -129, 0, -129},
        {2147483647.9, 127, 255, INT32_MAX, 2147483647, 2147483647},
        {2147483648.0, 127, 255, INT32_MAX, 2147483648, 2147483648},
        {-2147483648.9, -128, 0, INT32_MIN, 0, -2147483648},
        {4294967296.0, 127, 255, INT32_MAX, 4294967295, 4294967296},
        {9223372036854775807.0, 127, 255, INT32_MAX, 4294967295, INT64_MAX},  // rounds to 2^63
        {-9223372036854775808.0, -128, 0, INT32_MIN, 0, INT64_MIN},
        {1e300, 127, 255, INT32_MAX, 4294967295, INT64_MAX},
        {INF, 127, 255, INT32_MAX, 4294967295, INT64_MAX},
        {-INF, -128, 0, INT32_MIN, 0, INT64_MIN},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.in);
        EXPECT_EQ(n::saturating_cast<std::int8_t>(tc.in), tc.i8);
        EXPECT_EQ(n::saturating_cast<std::uint8_t>(tc.in), tc.u8);
        EXPECT_EQ(n::saturating_cast<std::int32_t>(tc.in), tc.i32);
        EXPECT_EQ(n::saturating_cast<std::uint32_t>(tc.in), tc.u32);
        EXPECT_EQ(n::saturating_cast<std::int64_t>(tc.in), tc.i64);
    }
    // Single precision: its bound near 2^31 and 2^63 rounds up, the float just below still fits.
    EXPECT_EQ(n::saturating_cast<std::int32_t>(2147483520.0f), 2147483520);
    // 2^31 as a float equals the int32 bound, which itself rounds up to 2^31, so the >= test
    // saturates it.
    EXPECT_EQ(n::saturating_cast<std::int32_t>(2147483648.0f), INT32_MAX);
    EXPECT_EQ(n::saturating_cast<std::int64_t>(9223371487098961920.0f), 9223371487098961920LL);
    // 2^64: the uint64 maximum as a double rounds to this same value, so it saturates; 2^64 -
    // 2048, the largest double below it, still converts exactly.
    EXPECT_EQ(n::saturating_cast<std::uint64_t>(18446744073709551616.0), UINT64_MAX);
    EXPECT_EQ(n::saturating_cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568ULL);
}

TEST(Numeric, RoundHalfAwayFromZero) {
    struct Case {
        double in, want;
    } cases[] = {
        {0.5, 1.0},
        {1.5, 2.0},
        {2.5, 3.0},
        {-0.5, -1.0},
        {-2.5, -3.0},
        {0.49999999999999994, 0.0},                // floor(x + 0.5) would give 1
        {4503599627370497.0, 4503599627370497.0},  // 2^52 + 1: x + 0.5 would round up
        {8388609.0, 8388609.0},                    // 2^23 + 1: the same for single precision
        {-1.4, -1.0},
        {1e300, 1e300},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(n::round_half_away(tc.in), tc.want) << tc.in;
        const float f = static_cast<float>(tc.in);
        // The float check runs only where the double survives the conversion: 8388609 (2^23 + 1)
        // does, while 2^52 + 1 and 1e300 do not.
        if (static_cast<double>(f) == tc.in) {
            EXPECT_EQ(n::round_half_away(f), static_cast<float>(tc.want)) << tc.in;
        }
    }
    // 0.49999997f is the float just below one half and must round down.
    EXPECT_EQ(n::round_half_away(0.49999997f), 0.0f);
    // -0.3 rounds to negative zero, keeping its sign.
    EXPECT_TRUE(std::signbit(n::round_half_away(-0.3)));
    EXPECT_TRUE(std::isnan(n::round_half_away(NOT_A_NUMBER)));
}

// In the {65536, 65536} row the product 2^32 keeps none of its low 32 bits, so mul gives 0.
TEST(Numeric, WrappingArithmetic) {
    struct Case {
        std::int32_t a, b, add, sub, mul;
    } cases[] = {
        {INT32_MAX, 1, INT32_MIN, INT32_MAX - 1, INT32_MAX},
        {INT32_MIN, -1, INT32_MAX, INT32_MIN + 1, INT32_MIN},
        {INT32_MIN, INT32_MIN, 0, 0, 0},
        {65536, 65536, 131072, 0, 0},
        {-7, 3, -4, -10, -21},
        {0x12345678, 0x10, 0x12345688, 0x12345668, 0x23456780},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.a << ", " << tc.b);
        EXPECT_EQ(n::wrapping_add(tc.a, tc.b), tc.add);
        EXPECT_EQ(n::wrapping_sub(tc.a, tc.b), tc.sub);
        EXPECT_EQ(n::wrapping_mul(tc.a, tc.b), tc.mul);
    }
    // Negating INT32_MIN wraps back to itself: 0 - 0x80000000 is 0x80000000.
    EXPECT_EQ(n::wrapping_neg(INT32_MIN), INT32_MIN);
    EXPECT_EQ(n::wrapping_neg(5), -5);
}

}  // namespace
