#pragma once
// The view that brings a saved area into sight, wherever on the globe it lies.
#include <cstdint>
#include <span>

#include "tarnic-engine/camera.hpp"
#include "tarnic-tiles/area.hpp"

namespace tarnic_engine::areas {

// A w x h view turned to the middle of what the area's cells cover, with the heading of `now`,
// zoomed so that it spans about 0.8 of the smaller side (within the camera's zoom limits). No
// size or nothing covered leaves `now` as it is; an area spread around the whole globe leaves
// its centre.
Camera framing(const Camera& now, std::span<const tarnic_tiles::area::ShapeCell> cells,
               std::uint64_t w, std::uint64_t h);

}  // namespace tarnic_engine::areas
