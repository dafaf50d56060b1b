#pragma once
// The texel shading every map pixel runs: the elevation texel, the terrain colour, the relief
// light, contours and slope bands (the terrain stage), the overlays, imagery, ink and selection
// (detail/compose.hpp), then the display encoding.
#include <cstdint>

#include "tarnic-engine/raster/frame.hpp"

namespace tarnic_engine::raster::detail {

// A resident cell and its level; no entry when none was found.
struct Located {
    const residency::Entry* entry = nullptr;
    std::uint8_t level = 0;
};

bool has_elevation(const residency::Entry& e);
bool has_vector_planes(const residency::Entry& e);

// The finest resident cell from `depth` toward level 0 above `coord` that holds elevation
// texels, respectively at least one vector plane.
Located find_dem(const CellMap& cells, std::uint64_t coord, std::uint8_t depth);
Located find_vec(const CellMap& cells, std::uint64_t coord, std::uint8_t depth);

struct Pixel {
    std::uint64_t coord = 0;
    std::uint64_t u = 0, v = 0;  // grid position with 16 fraction bits
    float sx = 0, sy = 0;        // screen position of the pixel centre
    Located dem, vec;
};

struct FrameTerms;
struct BlockScratch;

// The pixel's 0x00RRGGBB word; a texel with data widens `range`.
std::uint32_t shade_pixel(const Pixel& p, const FrameTerms& f, BlockScratch& b, ElevRange& range);

}  // namespace tarnic_engine::raster::detail
