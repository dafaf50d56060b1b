#pragma once
// The words of point information: a line's access words and the elevation line's slope and
// aspect. The words of the map's classes and named kinds are in tarnic-osm/classes.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnic_engine::place {

// The access words of a line's use byte, in bit order, joined by ", ".
std::string access_words(std::uint8_t use);
// The compass word of an aspect in degrees (0..360, clockwise from north).
std::string_view aspect_word(double aspect);

// The elevation line: the value in metres and, when all four neighbours 2 x step apart east-west
// and north-south are known, the slope and the way it faces.
std::string elevation_line(float elev, std::optional<float> east, std::optional<float> west,
                           std::optional<float> north, std::optional<float> south, double step);

}  // namespace tarnic_engine::place
