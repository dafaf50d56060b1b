#include "tarnic-engine/raster/detail/seam.hpp"

#include <cmath>
#include <limits>

#include "tarnic-coord/face_grid.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"
#include "tarnic-engine/raster/grid.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARNIC_WIDE_SEAM 1
#else
#define TARNIC_WIDE_SEAM 0
#endif

// Twice, as the shading stages are (texel.cpp): the same operations in the same order, no fused
// multiply-add in either, so the wide kernel only doubles the lanes.
namespace tarnic_engine::raster::detail::base_kernel {
#include "tarnic-engine/raster/seam_stages.inc"
}  // namespace tarnic_engine::raster::detail::base_kernel

#if TARNIC_WIDE_SEAM
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
namespace tarnic_engine::raster::detail::wide_kernel {
#include "tarnic-engine/raster/seam_stages.inc"
}  // namespace tarnic_engine::raster::detail::wide_kernel
#pragma GCC pop_options
#endif

namespace tarnic_engine::raster::detail {

ScreenRow screen_row(const Camera& camera, std::size_t w, std::size_t h, double x, double y) {
    const double scale = camera.scale();
    return {camera.right,
            camera.up,
            camera.forward,
            scale,
            static_cast<double>(w) / 2.0,
            (static_cast<double>(h) / 2.0 - y) / scale,
            x};
}

void project_row(const ScreenRow& row, const FaceList& faces, std::size_t n, std::uint64_t* u,
                 std::uint64_t* v, std::uint64_t* coord) {
#if TARNIC_WIDE_SEAM
    if (wide_kernel_on()) {
        wide_kernel::project_row(row, faces, n, u, v, coord);
        return;
    }
#endif
    base_kernel::project_row(row, faces, n, u, v, coord);
}

}  // namespace tarnic_engine::raster::detail

#undef TARNIC_WIDE_SEAM
