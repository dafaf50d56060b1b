#pragma once
#include "wqz/decoding/parse.hpp"

namespace wqz::decoding::metadata {
using parse::Input;
// All take pos just past the type marker.
[[nodiscard]] DecodeResult<WqzType> parse_ascii(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_dtype(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_offset(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_length(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_l_length(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_count(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_version(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_backward_version(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_hash(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_signature(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_key(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_verify_key(Input data, std::size_t& pos);  // after "kv"
[[nodiscard]] DecodeResult<WqzType> parse_shared_secret(Input data,
                                                        std::size_t& pos);  // after "ks"
[[nodiscard]] DecodeResult<WqzType> parse_mac(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_wrapped(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_colour_array(Input data,
                                                       std::size_t& pos);  // after "ra" "rp" "rt"
[[nodiscard]] DecodeResult<WqzType> parse_colour_constant(Input data,
                                                          std::size_t& pos);  // after "r", at "c"
// Huffman-coded text, after "x".
[[nodiscard]] DecodeResult<WqzType> parse_string(Input data, std::size_t& pos);
// Time values after "e"; world coordinates after "w" and at the width digit; cells after "wm".
[[nodiscard]] DecodeResult<WqzType> parse_tavrel_time(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_world_coord(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_world_cell(Input data, std::size_t& pos);
}  // namespace wqz::decoding::metadata
