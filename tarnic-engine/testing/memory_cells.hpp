#pragma once
// Hand-made cells for the tests of the point queries and the router: written with the cell writer
// into a store held in memory, and made resident in a map.
#include <memory>
#include <vector>

#include "tarnic-engine/map_core.hpp"
#include "tarnic-engine/residency/memory_cache.hpp"
#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::testing {

// Writes the cell under `key` (a failing write stops the test program).
void put_cell(residency::MemoryCache& store, const tarnic_tiles::CellKey& key,
              const tarnic_tiles::Cell& cell);

// Has the map's residency load `keys` and waits until none is in flight.
void make_resident(MapCore& map, const std::vector<tarnic_tiles::CellKey>& keys);

// A plane of n samples all of one value.
template <class T>
std::vector<T> filled(T value, std::size_t n = tarnic_tiles::PLANE_SAMPLES) {
    return std::vector<T>(n, value);
}

}  // namespace tarnic_engine::testing
