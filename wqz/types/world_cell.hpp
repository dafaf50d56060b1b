#pragma once
// A 64-bit cell identifier (kind wm): the cell's path bits aligned to the top of the word.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "wqz/types/kind.hpp"

namespace wqz::types::world_cell {

struct WorldCell {
    std::uint64_t value = 0;
    bool operator==(const WorldCell&) const = default;

    // The payload of "wm3" ... "wm7" (`bytes` from the payload's start to the end of the input).
    // A coarse form stands for its prefix followed by the bits 11 and zeros. Nothing when the
    // digit is unknown or bytes are missing.
    static std::optional<WorldCell> from_wire(std::uint8_t width_digit,
                                              std::span<const std::uint8_t> bytes);
};

// Appends the whole value, marker included ("wm6" and 8 bytes).
void append_value(Bytes& out, const WorldCell& cell);
void append_debug(std::string& out, const WorldCell& cell);

}  // namespace wqz::types::world_cell
