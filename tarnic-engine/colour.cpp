#include "tarnic-engine/colour.hpp"

namespace tarnic_engine::colour {
std::uint32_t Display::swatch(std::uint32_t argb) {
    const float b = linear(static_cast<std::uint8_t>(argb));
    const float g = linear(static_cast<std::uint8_t>(argb >> 8));
    const float r = linear(static_cast<std::uint8_t>(argb >> 16));
    // The matrix read with the byte order blue, green, red: the swatches have always been shown
    // so, and for neutral greys this equals `encode` with the tone curve.
    const float red = 0.98860550f * r + 0.011038954f * g + 0.00035552098f * b;
    const float green = -0.099175572f * r + 1.1525006f * g - 0.053325053f * b;
    const float blue = 0.047137987f * r - 0.23798439f * g + 1.1908464f * b;
    return to_byte(toned(red)) << 16 | to_byte(toned(green)) << 8 | to_byte(toned(blue));
}

}  // namespace tarnic_engine::colour
