#pragma once
// The vector sources of the world, loaded once and shared read-only by every cell: populated
// places, lines (rivers, country borders, regional roads) and water polygons (sea and lakes).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tarnic-coord/coord.hpp"
#include "tools/worldgen/shapes.hpp"

namespace worldgen {

using tarnic_coord::Vec3;

Vec3 unit_vector(LatLon at);

struct Place {
    LatLon at;
    std::string name;
    std::uint32_t population = 0;
    std::uint8_t kind = 0;       // city, town or village
    std::uint8_t min_level = 0;  // coarsest level that shows it
};

struct LineFeature {
    std::vector<std::vector<Vec3>> parts;  // unit vectors
    Vec3 centre{};                         // the cap that holds every point
    double radius = 0;                     // radians
    std::uint8_t line_class = 0;
    std::uint8_t mag = 0;  // importance of a waterway, 255 for every other class
    std::uint8_t use = 0;  // access bits
    std::uint8_t min_level = 0;
    std::string name;
    std::string ref;
    std::uint8_t name_kind = 0;
    std::uint32_t rank = 0;
    std::uint64_t way_id = 0;  // non-zero for ways that can be routed on
};

struct WaterBody {
    std::vector<std::vector<LatLon>> rings;
    std::uint16_t id = 0;  // 1 sea, 2 + index into the lake names for lakes
};

struct Lake {
    std::string name;
    std::uint32_t rank = 0;
};

struct Features {
    std::vector<Place> places;
    // In drawing order: later lines win a triangle that several lines cross.
    std::vector<LineFeature> lines;
    std::vector<WaterBody> water;
    std::vector<Lake> lakes;
};

// Reads the Natural Earth files (required) and the regional road and place files (used when
// present) from the sources folder.
[[nodiscard]] std::expected<Features, std::string> load_features(const std::string& dir);

// Coarsest level at which a feature of a Natural Earth scale rank is shown: ranks up to 2 from
// level 0, then one level more for every two ranks, all from level 3.
std::uint8_t level_of_scalerank(double scalerank);

// Fills centre and radius from the parts.
void bound(LineFeature& line);

}  // namespace worldgen
