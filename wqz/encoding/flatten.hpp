#pragma once
#include <cstdint>

#include "wqz/types/kind.hpp"

namespace wqz::encoding::flatten {

// "h", the letter, EWE n - 1 and n zero bytes: a hash slot to be filled in place later.
Bytes hash_placeholder(std::uint8_t letter, std::uint64_t n);

}  // namespace wqz::encoding::flatten
