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
