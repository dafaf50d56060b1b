/*
 * Helps tests place encoded cells into a memory store and wait until the map's residency has
 * loaded the requested keys.
 */
#include "tarnic-engine/testing/memory_cells.hpp"

#include <chrono>
#include <thread>

#include "platform/core/check.hpp"
#include "tarnic-tiles/cell_writer.hpp"

namespace tarnic_engine::testing {

void put_cell(residency::MemoryCache& store, const tarnic_tiles::CellKey& key,
              const tarnic_tiles::Cell& cell) {
    auto bytes = cell.quantize().encode({});
    if (!bytes) platform::fatal("test cell does not encode: " + bytes.error());
    if (auto r = store.put(key, *bytes); !r) platform::fatal("test cell not stored: " + r.error());
}

void make_resident(MapCore& map, const std::vector<tarnic_tiles::CellKey>& keys) {
    map.residency.want(keys, 0, 0);
    // The wait is bounded at 4000 rounds of 2 ms, about 8 seconds, and each round drains finished
    // loads.
    for (int i = 0; i < 4000 && map.residency.loading(); ++i) {
        map.residency.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last drain takes results that arrived after the final loading() check.
    map.residency.drain();
}

}  // namespace tarnic_engine::testing
