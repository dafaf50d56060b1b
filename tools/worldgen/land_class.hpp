#pragma once
// Land cover derived from what the sources hold, since no land-cover source is at hand: the
// colour of the true-colour imagery, the elevation and the latitude. The rules are coarse on
// purpose (a few thresholds), enough for a map that tells deserts from forests and ice.
#include <cstdint>

#include "tools/worldgen/classes.hpp"

namespace worldgen {

struct GroundSample {
    double red = 0;        // 0..255
    double green = 0;      // 0..255
    double blue = 0;       // 0..255
    double elevation = 0;  // metres
    double latitude = 0;   // degrees
    double water = 0;      // water coverage 0..255
};

LandClass land_class(const GroundSample& s);

}  // namespace worldgen
