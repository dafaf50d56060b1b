#pragma once
// Tone curves of image bands: a tone byte names the transfer curve (high nibble) and the gain
// (low nibble, 0 counting as 1) that turn a coded byte into linear light.
#include <array>
#include <cstdint>

namespace tarnic_tiles::tone {

// The tone of new images and the one the loader re-codes every image to: curve 2, gain 1.
inline constexpr std::uint8_t DEFAULT_TONE = 33;

using Table = std::array<float, 256>;

// Linear light of each coded byte under `tone`, in single precision. Each of the 256 tables is
// built the first time it is asked for (concurrent callers wait) and never changes afterwards.
const Table& table(std::uint8_t tone);

}  // namespace tarnic_tiles::tone
