#pragma once
// The overlay stage of the texel shading, as far as others need it: which lines show at a detail
// depth, the imagery sample under a grid position, and the colour that marks a cell still loading.
#include <array>
#include <cstdint>
#include <optional>

#include "tarnic-engine/raster/grid.hpp"

namespace tarnic_engine::raster {

// The line plane's coverage byte at texel `i` when the line there shows at detail depth `depth`,
// else 0. Boundaries (classes 13 and above) need their own switch; roads thin out as the view
// widens; waterways show by their magnitude (the `mag` plane, 0 where it is absent).
std::uint8_t visible_line_cov(bool lines, bool boundaries, std::uint32_t i, std::uint8_t depth,
                              const tarnic_tiles::ClassCell& line);

// Red, green, blue and near-infrared bytes (tone 33) of an image texel.
using ImageSample = std::array<std::uint8_t, 4>;

// The image texel at grid position (u, v) of `diamond` (16 fraction bits): from the finest
// resident cell (level 14 down to 0) with an image part. A texel whose red, green and blue are all
// 0 has no imagery there, and no coarser cell is tried.
std::optional<ImageSample> img_texel(const CellMap& cells, std::uint8_t diamond, std::uint64_t u,
                                     std::uint64_t v);

// The colour bytes (R, G, B) that mark the triangle under (u, v) of a cell of level
// `detail_depth` that is not resident yet: steady, dark and different for each triangle.
std::array<std::uint8_t, 3> loading_pattern(std::uint8_t detail_depth, std::uint8_t diamond,
                                            std::uint64_t u, std::uint64_t v);

}  // namespace tarnic_engine::raster
