#pragma once
#include "wqz/decoding/parse.hpp"

namespace wqz::decoding::tensors {
using parse::Input;
DecodeResult<WqzType> parse_tensor(Input data, std::size_t& pos);           // after "t"
DecodeResult<WqzType> parse_strided_tensor(Input data, std::size_t& pos);   // after "q"
DecodeResult<WqzType> parse_bitpacked_tensor(Input data, std::size_t& pos); // after "p"
}  // namespace wqz::decoding::tensors
