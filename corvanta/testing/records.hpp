#pragma once
// Keys and values for tests that write records through the vault.
#include <cstddef>
#include <cstdint>

#include "corvanta/hamt.hpp"

namespace corvanta::testing {

// A key told apart by `v` at both ends, so neighbouring keys part at the first trie level.
hamt::Key key_of(std::uint8_t v);
// `n` bytes counting up in threes from `salt`: records of one size still differ.
wqz::Bytes value_of(std::size_t n, std::uint8_t salt);

}  // namespace corvanta::testing
