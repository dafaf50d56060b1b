/*
 * Creates empty four-band images and re-codes band bytes from one tone to another through a
 * 256-entry lookup built once per call.
 */
#include "tarnic-tiles/image.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tarnic-tiles/tri_order.hpp"

namespace tarnic_tiles {
namespace {

// Coded byte under the old tone -> coded byte under the new one. Entry 0 stays 0.
std::array<std::uint8_t, 256> retone_map(std::uint8_t from, std::uint8_t to) {
    const auto& light = tone::table(from);
    // The low nibble of the new tone is a divisor of at least 1. The high nibble picks the curve:
    // 1 gives (3x - x^3) / 2 on x clamped to 0..1, 2 gives tanh, and any other value leaves the
    // light unchanged.
    const float g = static_cast<float>(std::max(to & 15, 1));
    std::array<std::uint8_t, 256> map{};
    for (std::size_t i = 1; i < 256; ++i) {
        const float l = light[i];
        float h = l;
        switch (to >> 4) {
            case 1: {
                const float x = std::clamp(l / g, 0.0f, 1.0f);
                h = (x * 3.0f - (x * x) * x) * 0.5f;
                break;
            }
            case 2:
                h = std::tanh(std::max(l / g, 0.0f));
                break;
            default:
                break;
        }
        // The coded byte is sqrt(light) * 256, clamped to 1 .. 255: light 0.25 gives 128, and
        // light 1 gives 255.
        const float y = std::sqrt(std::max(h, 0.0f)) * 256.0f;
        const auto c = static_cast<int>(std::clamp(y, 0.0f, 255.0f));
        map[i] = static_cast<std::uint8_t>(std::max(c, 1));
    }
    return map;
}

}  // namespace

ImgCell ImgCell::create() {
    const std::vector<std::uint8_t> zero(tri_order::SIZE, 0);
    return ImgCell{zero, zero, zero, zero, tone::DEFAULT_TONE};
}

void ImgCell::retone(std::uint8_t new_tone) {
    if (new_tone == tone) return;
    const auto map = retone_map(tone, new_tone);
    for (auto* band : {&red, &green, &blue, &nir}) {
        for (auto& b : *band)
            b = map[b];
    }
    tone = new_tone;
}

}  // namespace tarnic_tiles
