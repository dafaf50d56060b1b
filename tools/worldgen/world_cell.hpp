#pragma once
// The planes of one generated cell, in memory order, before they go to the cell writer.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tarnic-tiles/lib.hpp"

namespace worldgen {

struct ClassPlanes {
    std::vector<std::uint8_t> cls;  // 131072 each, or all empty when the cell has none
    std::vector<std::uint8_t> cov;
    std::vector<std::uint8_t> mag;  // empty when unused
    std::vector<std::uint8_t> use;  // empty when unused
    bool empty() const { return cls.empty(); }
};

struct NameEntry {
    std::string text;
    std::string ref;
    std::uint32_t rank = 0;
    std::uint8_t kind = 0;
};

struct RouteWay {
    std::uint64_t osm = 0;
    std::uint8_t cls = 0;
    std::uint8_t uses = 0;
    std::uint8_t speed = 0;
    std::string name;
};

struct WorldCell {
    tarnic_tiles::CellKey key;
    std::vector<float> elev;   // metres, NaN where the relief has no data
    std::vector<float> apron;  // 2048: columns x = -1 and x = 256, rows y = -1 and y = 256
    std::vector<std::int16_t> geoid_cm;
    std::array<std::vector<std::uint8_t>, 3> rgb;  // 1..255 (0 would mean no data)
    std::vector<std::uint8_t> water;               // coverage 0..255
    ClassPlanes land;
    ClassPlanes line;
    // Names: entries numbered from 1; points and lines share the line plane, lakes the area plane.
    std::vector<NameEntry> names;
    std::vector<std::uint16_t> name_line;
    std::vector<std::uint16_t> name_area;
    // Routing, at the routing level only; ways numbered from 1.
    std::vector<RouteWay> ways;
    std::vector<std::uint16_t> way_plane;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> stack;  // sorted by triangle
    std::vector<std::uint32_t> joins;                            // sorted
};

}  // namespace worldgen
