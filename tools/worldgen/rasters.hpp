#pragma once
// Readers of the gridded sources: relief (a netCDF grid such as ETOPO5), geoid undulation (a
// PROJ .gtx grid such as EGM96) and true-colour imagery (an equirectangular JPEG).
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "tools/worldgen/geo_grid.hpp"

namespace worldgen {

// Metres above (negative: below) sea level. The file's one two-dimensional variable (its
// coordinate variables give the origin and spacing), rows by latitude, columns by longitude.
[[nodiscard]] std::expected<LatLonGrid<float>, std::string> read_relief(const std::string& path);

// Metres of geoid above the ellipsoid: a 40-byte big-endian header (lower-left latitude and
// longitude, latitude and longitude step, rows, columns) and float32 rows from south to north.
[[nodiscard]] std::expected<LatLonGrid<float>, std::string> read_gtx(const std::string& path);

// The three colour channels of a whole-globe image whose rows run from 90 N to 90 S and whose
// columns run from 180 W eastwards.
struct Imagery {
    std::array<LatLonGrid<std::uint8_t>, 3> rgb;
};
[[nodiscard]] std::expected<Imagery, std::string> read_imagery(const std::string& path);

}  // namespace worldgen
