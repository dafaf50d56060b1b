#pragma once
#include "wqz/decoding/parse.hpp"

namespace wqz::decoding::metadata {
using parse::Input;
// All take pos just past the type marker.
[[nodiscard]] DecodeResult<WqzType> parse_ascii(Input data, std::size_t& pos);
[[nodiscard]] DecodeResult<WqzType> parse_dtype(Input data, std::size_t& pos);
// The size kinds (o, b, l, n, z, y): one EWE unsigned integer, read as `kind`.
[[nodiscard]] DecodeResult<WqzType> parse_size(Input data, std::size_t& pos, Kind kind);
// The same as a reader of one kind, for tables of readers.
template <Kind KIND>
[[nodiscard]] DecodeResult<WqzType> parse_size_of(Input data, std::size_t& pos) {
    return parse_size(data, pos, KIND);
}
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
