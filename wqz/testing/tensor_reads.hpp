#pragma once
// Tensor values through the tensor readers alone, for the tests of those readers. A failure on
// the way fails the calling test.
#include <cstddef>
#include <span>

#include "wqz/decoding/parse.hpp"

namespace wqz::fixtures {

// Reads one tensor value at its kind byte ("t", "q" or "p"), the way the value reader hands over.
[[nodiscard]] DecodeResult<WqzType> read_tensor_at(std::span<const std::uint8_t> data,
                                                   std::size_t& pos);
// Reads the one tensor value that `bytes` holds; the reader must stop just past its end.
[[nodiscard]] DecodeResult<WqzType> read_whole_tensor(const Bytes& bytes);
// The tensor value as its writer writes it and the tensor readers read it back; an empty value
// when either refuses.
WqzType write_then_read_tensor(const WqzType& value);

}  // namespace wqz::fixtures
