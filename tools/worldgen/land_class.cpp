#include "tools/worldgen/land_class.hpp"

#include <algorithm>
#include <cmath>

namespace worldgen {

LandClass land_class(const GroundSample& s) {
    if (s.water >= 128) return LandClass::water;
    double hi = std::max({s.red, s.green, s.blue});
    double lo = std::min({s.red, s.green, s.blue});
    double light = (s.red + s.green + s.blue) / 3;
    double chroma = hi - lo;
    double lat = std::fabs(s.latitude);
    // Ice: bright and grey, or any land of the polar caps that is not dark rock.
    if ((light > 175 && chroma < 40) || (lat > 66 && light > 140 && chroma < 50))
        return LandClass::glacier;
    if (lat > 62 && s.latitude < 0) return LandClass::glacier;
    // High and bare ground.
    if (s.elevation > 3800 && chroma < 70) return LandClass::rock;
    // Deserts: light, with red well above blue.
    if (lat < 50 && light > 120 && s.red > s.blue + 35 && s.red >= s.green) return LandClass::sand;
    // Dense vegetation is dark with green at least as strong as red.
    if (light < 70 && s.green + 4 >= s.red) return LandClass::forest;
    // Arid brown ground that is not bright enough to be sand.
    if (s.red > s.green + 12 && s.red > s.blue + 30 && s.elevation > 1500) return LandClass::rock;
    // The cultivated belts of the middle latitudes: medium light, some green.
    if (lat > 25 && lat < 60 && light >= 70 && light < 140 && s.green + 10 >= s.red)
        return LandClass::farmland;
    return LandClass::grass;
}

}  // namespace worldgen
