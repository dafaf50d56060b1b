#pragma once
#include <vector>

#include "wqz/decoding/parse.hpp"

namespace wqz::decoding::helpers {
// Bytes left from pos; 0 when pos stands at or past the end.
inline std::size_t remaining(parse::Input data, std::size_t pos) {
    return pos < data.size() ? data.size() - pos : 0;
}

// `count` EWE unsigned integers; the count is never trusted for reserving memory.
[[nodiscard]] DecodeResult<std::vector<std::uint64_t>> parse_shape(parse::Input data,
                                                                   std::size_t& pos,
                                                                   std::uint64_t count);
}  // namespace wqz::decoding::helpers
