#pragma once
// Shading of one block of at most 32 x 32 pixels whose four corners lie in one diamond: the
// corners' grid positions are interpolated across the block, the cells covering it are found
// once, and every pixel runs the texel shading.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnic-engine/raster/grid.hpp"
#include "tarnic-engine/raster/shade.hpp"
#include "tarnic-engine/raster/user_view.hpp"

namespace tarnic_engine::raster {

// A cell found for a block: the finest resident ancestor (or the cell itself) of a wanted cell.
// The wanted cell is also held as its diamond indices' top bits at the depth, which is how a
// pixel of the block is matched against it.
struct DemRef {
    std::uint64_t wanted = 0;  // the wanted key's id at the elevation depth
    const residency::Entry* entry = nullptr;
    std::uint64_t id = 0;
    std::uint8_t level = 0;
    unsigned shift = 0;  // 60 - 2 level
    std::uint64_t wanted_u = 0, wanted_v = 0;
};

struct VecRef {
    std::uint64_t wanted = 0;
    const residency::Entry* entry = nullptr;  // null: no cell with vector planes
    std::uint64_t id = 0;
    std::uint8_t level = 0;
    unsigned shift = 0;
    std::uint64_t wanted_u = 0, wanted_v = 0;
};

// `band` starts at the block row's first pixel row and holds `rows` rows of stride `w`; the block
// covers columns x0 .. x0 + width - 1. Corners: top-left, top-right, bottom-left, bottom-right.
void render_block_interp(std::span<std::uint32_t> band, std::size_t w, std::size_t x0,
                         std::size_t width, std::size_t rows, std::size_t band_index,
                         const std::array<CornerPt, 4>& corners, const CellMap& cells,
                         const ShadeParams& shade, std::uint8_t dem_depth, std::uint8_t vec_depth,
                         ElevRange& range, const UserView& user = no_user());

}  // namespace tarnic_engine::raster
