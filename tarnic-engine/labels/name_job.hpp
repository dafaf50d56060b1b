#pragma once
// The request for the label worker: which cells to gather place names from and how they lie on
// the screen.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/residency/cell_store.hpp"

namespace tarnic_engine::labels {

struct NameJob {
    // Resident cells that carry any content.
    std::unordered_set<tarnic_tiles::CellKey> resident;
    // Cells whose stored copy changed since the last job: cached name cells of these are stale.
    std::vector<tarnic_tiles::CellKey> changed;
    // Name cells are read through the store's local copies.
    std::shared_ptr<residency::CellStore> store;
    Camera camera;
    std::uint64_t w = 0, h = 0;  // view size in pixels
    std::uint8_t depth = 0;
};

}  // namespace tarnic_engine::labels
