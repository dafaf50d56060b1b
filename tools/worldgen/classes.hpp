#pragma once
// The class and kind numbers the generator writes: the values the map engine and the renderer
// read from the "land" and "line" planes and from the kinds of named features.
#include <cstdint>

namespace worldgen {

enum class LandClass : std::uint8_t {
    none = 0,
    grass = 1,
    farmland = 2,
    forest = 5,
    sand = 7,
    rock = 8,
    glacier = 9,
    water = 13,
};

enum class LineClass : std::uint8_t {
    none = 0,
    motorway = 1,
    trunk = 2,
    primary = 3,
    secondary = 4,
    tertiary = 5,
    waterway = 12,
    // Country borders are drawn in the one boundary class of administrative lines.
    boundary = 17,
};

enum class NameKind : std::uint8_t {
    motorway = 1,
    primary = 3,
    secondary = 4,
    tertiary = 5,
    waterway = 12,
    water = 44,
    city = 64,
    town = 65,
    village = 66,
};

// Access bits of a line's use byte and of a route way's uses.
inline constexpr std::uint8_t USE_FOOT = 1 << 0;
inline constexpr std::uint8_t USE_BIKES = 1 << 1;
inline constexpr std::uint8_t USE_MOTOR = 1 << 4;

constexpr std::uint8_t u8(LandClass c) {
    return static_cast<std::uint8_t>(c);
}
constexpr std::uint8_t u8(LineClass c) {
    return static_cast<std::uint8_t>(c);
}
constexpr std::uint8_t u8(NameKind k) {
    return static_cast<std::uint8_t>(k);
}

}  // namespace worldgen
