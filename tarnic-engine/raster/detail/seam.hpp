#pragma once
// The exact positions of the pixels of blocks that straddle diamonds (the globe's limb and the
// blocks over a diamond's edge), whose corners cannot be interpolated between: each pixel is
// projected from the screen onto the sphere and from there onto the grid of the faces its block
// may lie on, a row at a time in passes that vectorise. Built for each kernel; all give the same
// positions bit for bit.
#include <array>
#include <cstddef>
#include <cstdint>

#include "tarnic-engine/camera.hpp"

namespace tarnic_engine::raster::detail {

// One screen row of pixels and the camera that maps them to the sphere: the pixel centres x,
// x + 1, ... on the row whose upward screen coordinate is `up_at` ((h / 2 - y) / scale, as the
// camera works it out).
struct ScreenRow {
    std::array<double, 3> right, up, forward;
    double scale, half_w, up_at, x;
};
// The row through pixel centre (x, y) of a w x h view, from that pixel on.
ScreenRow screen_row(const Camera& camera, std::size_t w, std::size_t h, double x, double y);

// The faces a block's pixels may take, in table order (which decides ties).
struct FaceList {
    std::array<std::uint8_t, 8> face;
    std::size_t count = 0;
};

// The grid positions (16 fraction bits) and Coords of pixels 0 .. n - 1 (n at most a block's
// width) of `row`, each on the candidate face whose centre direction is nearest, as
// `tarnic_coord::grid_in_diamonds` chooses it. The arrays take n rounded up to a multiple of 4
// entries: the ones past n are overwritten.
void project_row(const ScreenRow& row, const FaceList& faces, std::size_t n, std::uint64_t* u,
                 std::uint64_t* v, std::uint64_t* coord);

}  // namespace tarnic_engine::raster::detail
