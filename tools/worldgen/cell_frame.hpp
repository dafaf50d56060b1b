#pragma once
// The texel grid of one cell seen from the sphere: unit vectors become continuous texel
// coordinates (the cell spans 0..256 along x (u) and y (v)), so that lines can be drawn into the
// cell's triangle planes. Points a little outside the cell get coordinates outside 0..256 on the
// plane of the nearer face of the cell's diamond, so a segment that crosses the cell's edge is
// cut where it leaves.
#include <array>
#include <cstdint>
#include <optional>

#include "platform/core/pool.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/lib.hpp"

namespace worldgen {

using tarnic_coord::Vec3;
using tarnic_tiles::CellKey;

using TexelPoint = std::array<double, 2>;

struct CellFrame {
    explicit CellFrame(CellKey key);

    CellKey key;
    Vec3 centre{};
    double radius = 0;  // radians from the centre to the farthest corner

    // nullopt for points that do not project onto the diamond's faces (far side of the globe).
    std::optional<TexelPoint> texel(const Vec3& p) const;
    // Whether a cap (centre, radius in radians) can touch the cell.
    bool touches(const Vec3& cap_centre, double cap_radius) const;
};

// Memory index of the triangle under a texel point inside the cell, nullopt outside.
std::optional<std::uint32_t> triangle_at(TexelPoint p);

// Calls mark(index) for the triangles along a segment, sampled three times per texel edge; the
// same index may come more than once. With `whole_texels`, both triangles of each texel are
// marked and a diagonal step also marks a texel beside it, so that two crossing lines always
// share a triangle.
void draw_segment(TexelPoint a, TexelPoint b, bool whole_texels,
                  platform::FunctionRef<void(std::uint32_t)> mark);

}  // namespace worldgen
