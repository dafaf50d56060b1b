#pragma once
// Shading of one block of at most 32 x 32 pixels whose four corners lie in one diamond: the
// corners' grid positions are interpolated across the block, the cells covering it are found
// once, and every pixel runs the texel shading.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnic-engine/raster/frame.hpp"
#include "tarnic-engine/raster/user_view.hpp"

namespace tarnic_engine::raster {

// Grid positions carry 16 fraction bits below the 30-bit diamond indices.
inline constexpr std::uint64_t GRID_MAX = (std::uint64_t{1} << 46) - 1;

// The plane index ((y << 9) | (x << 1) | t) of the triangle holding grid position (u, v) in its
// cell of `level` (0..14).
inline std::uint32_t texel_index(std::uint64_t u, std::uint64_t v, std::uint8_t level) {
    const unsigned s = 38u - level;
    // Whole texels from the diamond's corner (below 2^22, as positions are below 2^46).
    const auto x = static_cast<std::uint32_t>(u >> s);
    const auto y = static_cast<std::uint32_t>(v >> s);
    // The second triangle is where the remainders within the texel sum to a whole texel or more,
    // which is where the sum of the positions has one whole texel more than x + y.
    const auto t = static_cast<std::uint32_t>((u + v) >> s) - x - y;
    return (y & 255) << 9 | (x & 255) << 1 | t;
}

// The Coord of a grid position.
inline std::uint64_t coord_of(std::uint8_t diamond, std::uint64_t u, std::uint64_t v) {
    return std::uint64_t{diamond} << 60 |
           tarnic_coord::spread_bits(static_cast<std::uint32_t>(u >> 16)) << 1 |
           tarnic_coord::spread_bits(static_cast<std::uint32_t>(v >> 16));
}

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
