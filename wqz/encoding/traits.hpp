#pragma once
// Number writers with their own size marker in front and no type marker.
#include <cstdint>
#include <expected>
#include <string>

#include "wqz/types/kind.hpp"

namespace wqz::encoding::traits {

// Fixed-width writers always use their own width ("4" 2 bytes ... "7" 16 bytes).
Bytes encode_number(std::uint16_t v);
Bytes encode_number(std::int16_t v);
Bytes encode_number(std::uint32_t v);
Bytes encode_number(std::int32_t v);
Bytes encode_number(u128 v);
Bytes encode_number(i128 v);
// Sizes: the narrowest EWE form.
Bytes encode_usize(std::uint64_t v);
Bytes encode_isize(std::int64_t v);
// The fixed 64-bit writers ("6" and 8 bytes).
Bytes encode_u64(std::uint64_t v);
Bytes encode_i64(std::int64_t v);

// The whole "u" value in the inclusive encoding; values of 2^64 - 72 and more have none.
[[nodiscard]] std::expected<Bytes, std::string> encode_usize_inclusive(std::uint64_t v);

}  // namespace wqz::encoding::traits
