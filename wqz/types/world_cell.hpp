#pragma once
// A 64-bit cell identifier (kind wm).
#include <cstdint>
#include <string>

#include "wqz/types/kind.hpp"

namespace wqz::types::world_cell {

struct WorldCell {
    std::uint64_t value = 0;
    bool operator==(const WorldCell&) const = default;
};

// Appends the whole value, marker included ("wm6" and 8 bytes).
void append_value(Bytes& out, const WorldCell& cell);
void append_debug(std::string& out, const WorldCell& cell);

}  // namespace wqz::types::world_cell
