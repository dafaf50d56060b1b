#pragma once
#include "wqz/decoding/parse.hpp"

namespace wqz::decoding::primitives {
using parse::Input;
DecodeResult<WqzType> parse_unsigned(Input data, std::size_t& pos);  // after "u"
DecodeResult<WqzType> parse_signed(Input data, std::size_t& pos);    // after "i"
DecodeResult<WqzType> parse_float(Input data, std::size_t& pos);     // after "f"
DecodeResult<WqzType> parse_complex(Input data, std::size_t& pos);   // after "j"
}  // namespace wqz::decoding::primitives
