#pragma once
// The disk order of cell planes: a triangle quadtree walked depth first, so that each quarter of a
// cell (and each quarter of that, down to single triangles) is one contiguous run of samples.
//
// A node is a triangle (x, y, t) on a 2^d x 2^d texel grid; the two roots (numbers 0 and 1) are
// the two halves of the whole cell. Node n's children are numbered 4n .. 4n + 3: the corner child
// at the right angle, the corner children at (x, y + 1) and (x + 1, y), then the middle child
// turned the other way. At depth 8 node n is disk position n.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnic_tiles::tri_order {

inline constexpr std::size_t SIZE = 131072;
using Table = std::array<std::uint32_t, SIZE>;

// Disk position -> memory index (y << 9) | (x << 1) | t. Built on first use by whichever thread
// asks first (others wait), then shared read-only. Hot loops should take this reference once.
const Table& table();

// The two triangles of texel (X, Y) one level up (128 x 128 texels) hold the 2 x 2 texels
// (2X .. 2X + 1, 2Y .. 2Y + 1) of the plane, four samples each: entry (Y << 7) | X gives the
// disk position of the first of the four children of triangle 0 and of triangle 1. In memory,
// with a and b the four samples from each: row 2Y reads a0 a3 a2 b2 and row 2Y + 1 reads
// a1 b1 b3 b0 from x = 2X on. Built on first use, like table().
inline constexpr std::size_t PAIRS = SIZE / 8;
using PairTable = std::array<std::array<std::uint32_t, 2>, PAIRS>;
const PairTable& pairs();

// `ORDER[i]` reads the table; building happens on the first access.
struct Order {
    std::uint32_t operator[](std::size_t i) const { return table()[i]; }
    const Table& operator*() const { return table(); }
    const std::uint32_t* begin() const { return table().data(); }
    const std::uint32_t* end() const { return table().data() + SIZE; }
    static constexpr std::size_t size() { return SIZE; }
};
inline constexpr Order ORDER{};

}  // namespace tarnic_tiles::tri_order
