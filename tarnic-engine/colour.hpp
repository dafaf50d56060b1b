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
    // The cap of y (see Y_TOP), a member for the same reason: as a constant, the compiler takes
    // the root of a capped lane as a constant case and selects, a compare and a blend per lane.
    float top = Y_TOP;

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

    // The exposed value times 2^16, whose square root is the byte, kept at most `top`: without
    // the curve the exposure is 1 / 2.8. Both paths are computed and one selected. The exposure
    // and its bounds take the 2^16 in one product each: a power of two scales a product exactly
    // wherever it is a normal float, and where it is not (|x| below 1e-37) y is below 1 and the
    // byte 0 either way.
    float shaped(float x, bool tone) const {
        const Exposure e = exposure(false);
        const float plain = at_most(at_least(x * e.scale, e.lo), e.hi);
        const float curved = toned(x, lo, hi, top);
        return tone ? curved : plain;
    }
    // The exposure of one path, x * scale kept within lo .. hi: the plain path's already capped
    // at `top`, the tone path's the w of `toned`. Loops that encode many pixels in lanes take
    // these once.
    struct Exposure {
        float scale, lo, hi;
    };
    Exposure exposure(bool tone) const { return exposure(tone, lo, hi, top); }
    static Exposure exposure(bool tone, float lo, float hi, float top) {
        if (tone) return {0.6666667f * 32.0f, lo * 32.0f, hi * 32.0f};
        return {0.35714287f * 65536.0f, lo * 65536.0f, at_most(hi * 65536.0f, top)};
    }
    // The exposure of the tone path and its soft shoulder (3x - x^3) / 2, which reaches 1 with
    // zero slope at x = 1, times 2^16, kept at most `top`. The curve is taken of w = 32x: the
    // exposure and its bounds times 32, w^3 = 2^15 x^3, and 3x as w times 3 * 2^10 = 2^15 3x
    // (CURVE_THREE), so the difference is the curve times 2^16 already, the same floats scaled
    // by powers of two (for x below 2^-40, where w^3 might not be a normal float, y is below 1
    // and the byte 0 either way).
    static float toned(float x, float lo = 0.0f, float hi = 1.0f, float top = Y_TOP) {
        const Exposure e = exposure(true, lo, hi, top);
        const float w = at_most(at_least(x * e.scale, e.lo), e.hi);
        return at_most(w * CURVE_THREE - w * w * w, top);
    }
    static constexpr float CURVE_THREE = 3072.0f;
    // The float just below 2^16. Capping y there rather than at 2^16 caps the byte at 255 before
    // the root: the root of Y_TOP, 256 - 2^-17 less a little, rounds to the float below 256, so
    // every y from Y_TOP up to 2^16 has byte 255, as the root of 2^16 capped at 255 gives, and y
    // below Y_TOP keeps its byte. That is one minimum, in the plain path's clamp, where capping
    // the byte took a shift and a subtraction per lane.
    static constexpr float Y_TOP = 65536.0f - 1.0f / 256.0f;
    // y in 0 .. Y_TOP, as `shaped` and `toned` give (never NaN, never -0). Its square root is
    // the square root of y / 2^16 times 256, the same float, as scaling by a power of four
    // commutes with the root, and lies below 256. Converting through int32 lets pixel loops
    // vectorise it.
    static std::uint32_t to_byte(float y) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::sqrt(y)));
    }

    // The larger and the smaller of x and a bound, the bound when x is NaN. Written as one
    // comparison each so that vectorised loops use a mask rather than a chain of selects.
    static float at_least(float x, float lo) { return x > lo ? x : lo; }
    static float at_most(float x, float hi) { return x < hi ? x : hi; }
};

}  // namespace tarnic_engine::colour
