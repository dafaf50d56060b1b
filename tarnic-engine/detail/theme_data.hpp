#pragma once
// The built-in themes' tables, one per kind, each row naming its theme; rows are in the
// built-in order, which theme_data.cpp checks as it compiles.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnic-engine/colour.hpp"
#include "tarnic-engine/theme.hpp"
#include "tarnic-osm/classes.hpp"

namespace tarnic_engine::theme::detail {

// A colour written as 0xRRGGBB with its opacity.
struct Hex {
    std::uint32_t rgb = 0;
    std::uint8_t a = 255;
};

struct LightRow {
    std::string_view name;
    bool elevation_tint;
    // The outdoor light, its sun at azimuth 315 and this elevation.
    colour::Rgb sun, zenith, horizon, ground;
    float elevation;
    // Sun and sky of the map's sun-and-sky lights.
    colour::Rgb sun_colour, sky_colour;
};

struct StopSpec {
    float metres;
    std::uint32_t rgb;
};

struct StopRow {
    std::string_view name;
    std::array<StopSpec, 5> stops;
};

// Sea, flat ground, no data, terrain off, water, contour, index contour.
struct GroundRow {
    std::string_view name;
    std::array<Hex, 7> colours;
};

// Land cover classes 1..13, all at LAND_ALPHA.
struct LandRow {
    std::string_view name;
    std::array<std::uint32_t, 13> rgb;
};
inline constexpr std::uint8_t LAND_ALPHA = 217;

// Line classes 1..17.
struct LineRow {
    std::string_view name;
    std::array<Hex, 17> colours;
};

extern const std::array<LightRow, BUILTIN_COUNT> LIGHTS;
extern const std::array<StopRow, BUILTIN_COUNT> STOPS;
extern const std::array<GroundRow, BUILTIN_COUNT> GROUNDS;
extern const std::array<LandRow, BUILTIN_COUNT> LANDS;
extern const std::array<LineRow, BUILTIN_COUNT> LINES;

// Shared by every built-in: ownership 0..12, wilderness, motor vehicle use 0..14, labels.
extern const std::array<Hex, 13> OWN;
extern const Hex WILDERNESS;
extern const std::array<Hex, 15> MVUM;
extern const std::array<Hex, 11> LABELS;

// Class and style names by index (index 0 of the class lists is empty).
inline constexpr const auto& LAND_NAMES = tarnic_osm::classes::LAND_WORDS;
inline constexpr const auto& LINE_NAMES = tarnic_osm::classes::LINE_WORDS;
inline constexpr const auto& OWN_NAMES = tarnic_osm::classes::OWN_WORDS;
inline constexpr const auto& MVUM_NAMES = tarnic_osm::classes::MVUM_WORDS;
extern const std::array<std::string_view, 11> LABEL_NAMES;

}  // namespace tarnic_engine::theme::detail
