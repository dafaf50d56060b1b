#pragma once
// Water polygons burnt into a latitude/longitude raster once per run, so that every triangle
// centroid of every cell looks its water up in constant time instead of testing polygons.
#include <cstdint>
#include <vector>

#include "tools/worldgen/features.hpp"
#include "tools/worldgen/geo_grid.hpp"

namespace worldgen {

struct Box {
    double south = -90;
    double west = -180;
    double north = 90;
    double east = 180;
    bool global() const { return south <= -90 && west <= -180 && north >= 90 && east >= 180; }
};

// Sets every sample whose centre lies inside the rings (even-odd rule, edges straight in
// latitude and longitude) to `value`.
void fill_rings(LatLonGrid<std::uint16_t>& grid, const std::vector<std::vector<LatLon>>& rings,
                std::uint16_t value);

// A raster over the box with samples about `step` degrees apart (made coarser when the box would
// need more than `max_samples`), holding the id of the water body at each sample or 0 on land.
LatLonGrid<std::uint16_t> water_raster(const std::vector<WaterBody>& water, Box box, double step,
                                       std::size_t max_samples);

}  // namespace worldgen
