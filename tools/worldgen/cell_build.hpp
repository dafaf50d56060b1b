#pragma once
// Builds the planes of one cell from the loaded sources: every plane is sampled at the centroids
// of the cell's 131072 triangles (the apron at the centroids just outside its edges), lines are
// drawn through the cell's texel grid and places are put on the triangle that holds them.
#include <cstdint>

#include "tools/worldgen/features.hpp"
#include "tools/worldgen/geo_grid.hpp"
#include "tools/worldgen/rasters.hpp"
#include "tools/worldgen/world_cell.hpp"

namespace worldgen {

struct World {
    LatLonGrid<float> relief;
    LatLonGrid<float> geoid;
    Imagery imagery;
    Features features;
    LatLonGrid<std::uint16_t> water;  // see water_raster
};

struct BuildOptions {
    // Cells of this level carry the ways of the routable roads.
    std::uint8_t route_level = 14;
};

WorldCell build_cell(const World& world, tarnic_tiles::CellKey key, const BuildOptions& options);

}  // namespace worldgen
