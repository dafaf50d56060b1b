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

// Three times, as the shading stages are (texel.cpp): the same operations in the same order, no
// fused multiply-add in any (the engine is compiled with -ffp-contract=off), so the wide kernels
// only widen the lanes.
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

// The AVX2 code again with AVX-512's encodings, on four lanes still: the Coords' bit spreading
// takes one three-way logic instruction per step where it took an or and an and, the selects
// take mask registers, and 32 registers spare most of the moves.
#pragma GCC push_options
#pragma GCC target("avx2,no-fma,avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=256")
namespace tarnic_engine::raster::detail::evex_kernel {
#include "tarnic-engine/raster/seam_stages.inc"
}  // namespace tarnic_engine::raster::detail::evex_kernel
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
    switch (kernel_on()) {
        case Kernel::evex:
            evex_kernel::project_row(row, faces, n, u, v, coord);
            return;
        case Kernel::wide:
            wide_kernel::project_row(row, faces, n, u, v, coord);
            return;
        default:
            break;
    }
#endif
    base_kernel::project_row(row, faces, n, u, v, coord);
}

}  // namespace tarnic_engine::raster::detail

#undef TARNIC_WIDE_SEAM
