#pragma once
// Image bands of a cell: up to four byte planes (red, green, blue, near-infrared) in memory
// order, 0 meaning no data, coded with the transfer curve that the tone byte names.
#include <cstdint>
#include <vector>

#include "tarnic-tiles/tone.hpp"

namespace tarnic_tiles {

struct ImgCell {
    // Each band holds 131072 bytes, or none when the band is absent.
    std::vector<std::uint8_t> red, green, blue, nir;
    std::uint8_t tone = tone::DEFAULT_TONE;

    // Four bands of 131072 zero bytes and the default tone.
    static ImgCell create();

    // Re-codes every band to `new_tone`. No-data bytes stay 0 and coded bytes never become 0.
    void retone(std::uint8_t new_tone);

    bool operator==(const ImgCell&) const = default;
};

}  // namespace tarnic_tiles
