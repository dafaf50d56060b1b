#pragma once
// The value reader: one WqzType at a byte position, advancing the position past it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "wqz/decoding/traits.hpp"
#include "wqz/types/wqz_type.hpp"

namespace wqz::decoding::parse {

using Input = std::span<const std::uint8_t>;

[[nodiscard]] DecodeResult<WqzType> parse(Input data, std::size_t& pos);

// Readers called by the dispatch, with pos just past the markers they are handed.
[[nodiscard]] DecodeResult<WqzType> parse_opcode(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_world_address(Input data,
                                                        std::size_t& pos);  // after "wa"
[[nodiscard]] DecodeResult<WqzType> parse_network_address(
    Input data, std::size_t& pos);  // at the subtype letter

}  // namespace wqz::decoding::parse
