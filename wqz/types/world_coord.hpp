#pragma once
// A 64-bit sphere position on the 20 faces of an icosahedron.
#include <cstdint>
#include <string>

#include "wqz/types/kind.hpp"

namespace wqz::types::world_coord {

struct WorldCoord {
    std::uint64_t value = 0;
    bool operator==(const WorldCoord&) const = default;
};

// Appends the whole value, marker included ("w6" and 8 bytes).
void append_value(Bytes& out, const WorldCoord& coord);
void append_debug(std::string& out, const WorldCoord& coord);

}  // namespace wqz::types::world_coord
