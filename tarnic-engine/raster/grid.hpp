#pragma once
// The renderer's grid vocabulary, below every other header of the renderer: the resident cells it
// reads by key, the block the frame is cut into, and grid positions (a diamond's indices with 16
// fraction bits) with the texel and the Coord of one.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/residency/entry.hpp"
#include "tarnic-tiles/lib.hpp"

namespace tarnic_engine::raster {

using tarnic_tiles::CellKey;
using CellMap = std::unordered_map<CellKey, residency::Entry>;

// The side of a block of pixels, the frame's unit of work.
inline constexpr std::size_t BLOCK = 32;

// A grid corner: the diamond indices u and v shifted left by 16 (16 fraction bits) and the
// diamond number.
struct CornerPt {
    std::uint64_t u = 0;
    std::uint64_t v = 0;
    std::uint8_t diamond = 0;
    bool operator==(const CornerPt&) const = default;
};

// Grid positions carry 16 fraction bits below the 30-bit diamond indices.
inline constexpr std::uint64_t GRID_MAX = (std::uint64_t{1} << 46) - 1;

// The plane index ((y << 9) | (x << 1) | t) of the triangle holding grid position (u, v) in its
// cell of `level` (0..30: the user layer's cells reach the finest level).
inline std::uint32_t texel_index(std::uint64_t u, std::uint64_t v, std::uint8_t level) {
    const unsigned s = 38u - level;
    // Whole texels from the diamond's corner, below 2^22 at level 14 and kept modulo 2^32 at
    // finer levels, where only their low 8 bits and the difference below are read.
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

}  // namespace tarnic_engine::raster
