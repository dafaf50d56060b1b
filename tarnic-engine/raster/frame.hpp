#pragma once
// The frame renderer: fills the map frame (0x00RRGGBB, row-major) with the shaded globe as the
// camera sees it, paints the sky around the disc, and reports which cells the frame needs.
//
// A grid of corner points every 32 pixels is mapped to the sphere grid; blocks of 32 x 32 pixels
// whose corners lie in one diamond are shaded by interpolating the corners' grid positions,
// blocks on a diamond seam pixel by pixel. All heavy work runs on the global pool.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/pool.hpp"
#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/raster/grid.hpp"
#include "tarnic-engine/raster/shade.hpp"
#include "tarnic-engine/raster/user_view.hpp"

namespace tarnic_engine::raster {

struct FrameOutput {
    // Every key of levels 0 to max(dem_depth, vec_depth) under some corner, each once.
    std::vector<CellKey> wanted;
    ElevRange range;
};

// `frame` holds w x h pixels (w and h at least 1); every pixel is written. `dem_depth` and
// `vec_depth` (0..14) are the finest levels at which elevation and vector planes are looked up;
// `user` is the user's ink and selection.
// The map renders on the global pool; tests and benchmarks pass pools of other sizes, and the
// pixels never depend on it.
FrameOutput render_frame(std::span<std::uint32_t> frame, std::size_t w, std::size_t h,
                         const Camera& camera, const CellMap& cells, const ShadeParams& shade,
                         std::uint8_t dem_depth, std::uint8_t vec_depth,
                         const UserView& user = no_user(),
                         platform::Pool& pool = platform::Pool::global());

// The grid position of a screen point, its latitude clamped to +-89.999 degrees.
CornerPt corner_at(const Camera& camera, std::size_t w, std::size_t h, double px, double py);

}  // namespace tarnic_engine::raster
