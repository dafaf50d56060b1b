#pragma once
#include "wqz/decoding/parse.hpp"

namespace wqz::decoding::primitives {
using parse::Input;
[[nodiscard]] DecodeResult<WqzType> parse_unsigned(Input data, std::size_t& pos);  // after "u"
[[nodiscard]] DecodeResult<WqzType> parse_signed(Input data, std::size_t& pos);    // after "i"
[[nodiscard]] DecodeResult<WqzType> parse_float(Input data, std::size_t& pos);     // after "f"
[[nodiscard]] DecodeResult<WqzType> parse_complex(Input data, std::size_t& pos);   // after "j"
}  // namespace wqz::decoding::primitives
