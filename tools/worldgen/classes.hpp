#pragma once
// The class and kind numbers the generator writes, from the map's own vocabulary: the values the
// map engine and the renderer read from the "land" and "line" planes and from the kinds of named
// features.
#include <cstdint>

#include "tarnic-osm/classes.hpp"
#include "tarnic-osm/names.hpp"

namespace worldgen {

using tarnic_osm::classes::LandClass;
using tarnic_osm::classes::LineClass;
using tarnic_osm::classes::u8;
using NameKind = tarnic_osm::names::Kind;

// Country borders are drawn in the one boundary class of administrative lines.
inline constexpr LineClass BORDER = LineClass::county_and_state;

// Access bits of a line's use byte and of a route way's uses.
inline constexpr std::uint8_t USE_FOOT = 1 << 0;
inline constexpr std::uint8_t USE_BIKES = 1 << 1;
inline constexpr std::uint8_t USE_MOTOR = 1 << 4;

constexpr std::uint8_t u8(NameKind k) {
    return static_cast<std::uint8_t>(k);
}

}  // namespace worldgen
