#pragma once
// Display encoding: the renderer works in linear light (a colour byte b enters as (b / 256)^2);
// `Display` turns such a colour into 8-bit bytes through a fixed colour matrix, an exposure scale
// with an optional soft tone curve, and a square root that undoes the squaring.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tarnic_engine::colour {

// A linear RGB colour: red, green, blue.
using Rgb = std::array<float, 3>;

// A theme colour byte in linear light.
inline float linear(std::uint8_t byte) {
    const float x = static_cast<float>(byte) / 256.0f;
    return x * x;
}

struct Display {
    // The colour matrix column by column: column j holds the weights of input channel j for the
    // output red, green and blue. Every row sums to 1, so neutral grey stays neutral.
    std::array<float, 9> matrix{1.1908464f,   -0.053325053f, 0.00035552098f,
                                -0.23798439f, 1.1525006f,    0.011038954f,
                                0.047137987f, -0.099175572f, 0.98860550f};

    // The bounds of the exposed value. Members rather than constants: with constant bounds the
    // compiler splits each byte of a vectorised pixel loop into its constant cases (0 and 255)
    // and selects between them lane by lane, where one maximum and one minimum do.
    float lo = 0.0f, hi = 1.0f;

    // Red in bits 0..7, green in 8..15, blue in 16..23, top byte 0. Runs once per shaded pixel:
    // no branch and no table, inline so that pixel loops can vectorise it.
    std::uint32_t encode(const Rgb& colour, bool tone) const {
        return encode(colour[0], colour[1], colour[2], tone);
    }
    std::uint32_t encode(float red, float green, float blue, bool tone) const {
        const std::array<std::uint32_t, 3> c = bytes(red, green, blue, tone);
        return c[0] | c[1] << 8 | c[2] << 16;
    }
    // The same bytes in the frame's order: red in bits 16..23, blue in 0..7.
    std::uint32_t frame_word(float red, float green, float blue, bool tone) const {
        const std::array<std::uint32_t, 3> c = bytes(red, green, blue, tone);
        return c[0] << 16 | c[1] << 8 | c[2];
    }
    std::array<std::uint32_t, 3> bytes(float red, float green, float blue, bool tone) const {
        const auto& m = matrix;
        const float r = m[0] * red + m[3] * green + m[6] * blue;
        const float g = m[1] * red + m[4] * green + m[7] * blue;
        const float b = m[2] * red + m[5] * green + m[8] * blue;
        return {to_byte(shaped(r, tone)), to_byte(shaped(g, tone)), to_byte(shaped(b, tone))};
    }

    // The display colour of a theme colour 0xAARRGGBB (alpha ignored) as 0x00RRGGBB, for the
    // panel's swatches; always through the tone curve.
    static std::uint32_t swatch(std::uint32_t argb);

    // The exposed value times 2^16, whose square root is the byte: without the curve the
    // exposure is 1 / 2.8. Both paths are computed and one selected.
    float shaped(float x, bool tone) const {
        const float plain = at_most(at_least(x * 0.35714287f, lo), hi) * 65536.0f;
        const float curved = toned(x, lo, hi);
        return tone ? curved : plain;
    }
    // The exposure of the tone path and its soft shoulder (3x - x^3) / 2, which reaches 1 with
    // zero slope at x = 1, times 2^16. Halving and scaling are one product: both are powers of
    // two, so it is the same float.
    static float toned(float x, float lo = 0.0f, float hi = 1.0f) {
        x = at_most(at_least(x * 0.6666667f, lo), hi);
        return (3.0f * x - x * x * x) * 32768.0f;
    }
    // y in 0 .. 2^16, as `shaped` and `toned` give (never NaN, never -0). Its square root is
    // the square root of y / 2^16 times 256, the same float, as scaling by a power of four
    // commutes with the root; it lies in 0 .. 256 and reaches 256 only at y = 2^16, which
    // subtracting the bit above the byte folds onto 255: the same byte as capping at 255, but
    // integer arithmetic where a cap on the float is a compare and three mask operations per
    // lane. Converting through int32 lets pixel loops vectorise it.
    static std::uint32_t to_byte(float y) {
        const auto v = static_cast<std::int32_t>(std::sqrt(y));
        return static_cast<std::uint32_t>(v - (v >> 8));
    }

    // The larger and the smaller of x and a bound, the bound when x is NaN. Written as one
    // comparison each so that vectorised loops use a mask rather than a chain of selects.
    static float at_least(float x, float lo) { return x > lo ? x : lo; }
    static float at_most(float x, float hi) { return x < hi ? x : hi; }
};

}  // namespace tarnic_engine::colour
