#pragma once
// A picture of one generated cell for a person to check the planes: four 256 x 256 panels side by
// side (imagery, land classes, elevation, water and lines), one pixel per texel.
#include <cstdint>
#include <vector>

#include "tools/worldgen/world_cell.hpp"

namespace worldgen {

inline constexpr std::uint32_t PREVIEW_WIDTH = 1024;
inline constexpr std::uint32_t PREVIEW_HEIGHT = 256;

// 0x00RRGGBB pixels, rows top to bottom (texel row y = 255 on top, so north is roughly up on
// the northern diamonds).
std::vector<std::uint32_t> preview_pixels(const WorldCell& cell);

}  // namespace worldgen
