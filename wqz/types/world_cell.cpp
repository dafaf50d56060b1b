/*
 * Reads a cell from a wire payload of 1, 2, 4, 8 or 16 bytes and writes it back as the full 8-byte
 * form after "wm6". Coarse payloads are widened to 64 bits so they compare with full cells.
 */
#include "wqz/types/world_cell.hpp"

#include "platform/core/format.hpp"
#include "wqz/encoding/big_endian.hpp"

namespace wqz::types::world_cell {

std::optional<WorldCell> WorldCell::from_wire(std::uint8_t width_digit,
                                              std::span<const std::uint8_t> bytes) {
    if (width_digit < '3' || width_digit > '7') return std::nullopt;
    const std::size_t width = std::size_t{1} << (width_digit - '3');
    if (bytes.size() < width) return std::nullopt;
    const std::size_t used = width < 8 ? width : 8;  // "wm7" leaves its last 8 bytes unused
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < used; ++i)
        v = (v << 8) | bytes[i];
    if (used == 8) return WorldCell{v};
    // For "wm3" with 0x5A, used is 1 and shift is 56, so 0x5A << 56 | 3 << 54 gives
    // 0x5AC0000000000000.
    const unsigned shift = 64 - 8 * static_cast<unsigned>(used);
    // The coarse form's prefix, then the marker bits 11 just below it.
    return WorldCell{(v << shift) | (std::uint64_t{3} << (shift - 2))};
}

void append_value(Bytes& out, const WorldCell& cell) {
    out.insert(out.end(), {'w', 'm', '6'});
    encoding::big_endian::put(out, cell.value);
}

void append_debug(std::string& out, const WorldCell& cell) {
    out += platform::format("WorldCell({})", cell.value);
}

}  // namespace wqz::types::world_cell
