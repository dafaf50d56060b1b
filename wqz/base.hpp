#pragma once
// The vocabulary every part of wqz and its users share: byte strings and 128-bit integers.
#include <cstdint>
#include <vector>

namespace wqz {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;
using Bytes = std::vector<std::uint8_t>;

}  // namespace wqz
