#pragma once
// The words of point information: what a tapped place's classes and named kinds are called, and
// the elevation line's slope and aspect.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnic_engine::place {

// Line classes 1..17; 0 is the empty word and 18 and above "Line".
std::string_view line_word(std::uint32_t cls);
// Land classes 1..13; 0 and 14 and above give the empty word.
std::string_view land_word(std::uint32_t cls);
// Motor vehicle use classes 1..14; others give the empty word.
std::string mvum_word(std::uint32_t cls);
// Ownership index 1..12; 0 gives the empty word, 13 and above "Public land".
std::string_view own_word(std::uint32_t index);
// The word for a named feature's kind: point kinds, area kinds by their land word, line kinds by
// their class word.
std::string_view kind_word(std::uint8_t kind);
// The access words of a line's use byte, in bit order, joined by ", ".
std::string access_words(std::uint8_t use);
// The compass word of an aspect in degrees (0..360, clockwise from north).
std::string_view aspect_word(double aspect);

// The elevation line: the value in metres and, when all four neighbours 2 x step apart east-west
// and north-south are known, the slope and the way it faces.
std::string elevation_line(float elev, std::optional<float> east, std::optional<float> west,
                           std::optional<float> north, std::optional<float> south, double step);

}  // namespace tarnic_engine::place
