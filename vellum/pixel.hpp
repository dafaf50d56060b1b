#pragma once
// The working pixel encoding every toolkit buffer uses, and the integer rules that put one colour
// or pixel under another.
//
// A working pixel keeps alpha in bits 24..31 and R, G, B below it, each colour channel holding the
// inverted colour (255 - c) weighted by the pixel's coverage. A zeroed word is transparent, so a
// fresh buffer is empty and painting goes front to back: whatever is painted now lands behind the
// pixels already there. Every rule keeps each channel at or below alpha, so words may be put back
// together with plain additions.
#include <cstdint>

namespace vellum::pixel {

constexpr std::uint32_t alpha_of(std::uint32_t p) {
    return p >> 24;
}

// The paint rule: paint colour c (straight alpha, inverted channels) with effective alpha a
// (0..255) put under working pixel p.
constexpr std::uint32_t paint_under(std::uint32_t p, std::uint32_t c, std::uint32_t a) {
    const std::uint32_t pa = p >> 24;
    if (pa == 255) return p;
    const std::uint32_t w = ((256 - pa) * a) >> 8;
    const std::uint32_t r = (((c >> 16) & 0xFF) * w) >> 8;
    const std::uint32_t g = (((c >> 8) & 0xFF) * w) >> 8;
    const std::uint32_t b = ((c & 0xFF) * w) >> 8;
    return p + ((w << 24) | (r << 16) | (g << 8) | b);
}

// The effective alpha of a paint colour through a mask byte: 255 keeps the colour's alpha, 0
// paints nothing.
constexpr std::uint32_t masked_alpha(std::uint32_t colour, std::uint8_t mask) {
    return ((colour >> 24) * (static_cast<std::uint32_t>(mask) + 1)) >> 8;
}

// Plain under of working pixel s behind working pixel d.
constexpr std::uint32_t premult_under(std::uint32_t d, std::uint32_t s) {
    const std::uint32_t da = d >> 24;
    if (da == 255) return d;
    const std::uint32_t e = 256 - da;
    std::uint32_t out = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8) {
        const std::uint32_t dc = (d >> shift) & 0xFF;
        const std::uint32_t sc = (s >> shift) & 0xFF;
        out |= (dc + ((sc * e) >> 8)) << shift;
    }
    return out;
}

// The blend value of one colour channel (front a, back b, stored values) for modes 1..7; mode 0
// and unknown modes give b. Every mode stays within 0..255.
constexpr std::uint32_t blend_value(std::uint32_t a, std::uint32_t b, std::uint8_t mode) {
    switch (mode) {
        case 1:
            return 255 - (((255 - a) * (255 - b)) >> 8);
        case 2:
            return (a * b) >> 8;
        case 3:
            return a + b < 255 ? 0 : a + b - 255;
        case 4:
            return b < a ? 255 : 255 - (b - a);
        // Contrast blend split at b = 128. The multiply half takes the dark backs, where
        // 2ab >> 8 is at most 253, and the screen half the light ones, where 2(255-a)(255-b) >> 8
        // is at most 253: the other assignment would leave 0..255 and carry into the next channel.
        case 5:
            return b < 128 ? (2 * a * b) >> 8 : 255 - ((2 * (255 - a) * (255 - b)) >> 8);
        case 6:
            return a > b ? a : b;
        case 7:
            return a < b ? a : b;
        default:
            return b;
    }
}

// Pixel types that compose with a blend mode.
template <class P>
struct Blend;

template <>
struct Blend<std::uint32_t> {
    // Puts `back` (read as straight colour weighted by its alpha) under `front` with `mode`;
    // returns the new front pixel.
    static constexpr std::uint32_t under(std::uint32_t front, std::uint32_t back,
                                         std::uint8_t mode) {
        const std::uint32_t fa = front >> 24;
        if (fa == 255) return front;
        const std::uint32_t w = ((256 - fa) * (back >> 24)) >> 8;
        std::uint32_t out = (fa + w) << 24;
        for (std::uint32_t shift = 0; shift < 24; shift += 8) {
            const std::uint32_t a = (front >> shift) & 0xFF;
            const std::uint32_t v = blend_value(a, (back >> shift) & 0xFF, mode);
            out |= (a + ((v * w) >> 8)) << shift;
        }
        return out;
    }
};

}  // namespace vellum::pixel
