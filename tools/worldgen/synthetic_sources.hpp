#pragma once
// Tiny stand-ins for the real sources, written by the tests with the same libraries the readers
// use: a 10-degree relief grid whose elevation is 100 m per degree of latitude, a geoid of 10 m,
// a 64 x 32 image (red west of the prime meridian, blue east of it), a square sea (0..20 N,
// 0..20 E), a square lake "Lake Test" (40..50 N, 40..50 E), a river "Test River" along 10 N from
// 30 W to 10 W, a border along 20 S from 10 E to 30 E, a city "Testville" at 30 N 30 E, and in
// the regional projection two roads (the motorway "417" and "Bank Street") crossing at the village
// "Crossing", about 49 N 94.99 W.
#include <string>

namespace worldgen::testing {

inline constexpr double PLACE_LAT = 30.0;
inline constexpr double PLACE_LON = 30.0;
// Where the regional roads cross, in the regional projection.
inline constexpr double CROSSING_X = 1000.0;
inline constexpr double CROSSING_Y = 0.0;

// Writes every file that worldgen reads into dir (which must exist).
void write_synthetic_sources(const std::string& dir);

}  // namespace worldgen::testing
