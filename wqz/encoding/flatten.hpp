#pragma once
#include <cstdint>
#include <string_view>

#include "wqz/types/kind.hpp"

namespace wqz::encoding::flatten {

// "h", the letter, EWE n - 1 and n zero bytes: a hash slot to be filled in place later.
Bytes hash_placeholder(std::uint8_t letter, std::uint64_t n);

// A marker letter and its EWE number, e.g. b(300) as 'b' '4' 01 2C.
void append_sized(Bytes& out, char marker, std::uint64_t value);

// A name as a d value: 'd', the EWE length, the bytes.
void append_name(Bytes& out, std::string_view name);

}  // namespace wqz::encoding::flatten
