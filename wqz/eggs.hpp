#pragma once
// Egg lists: the payload of a gm value, a short list of signatures tagged by scheme. Scheme 0 is
// the Ed25519 anchor; other schemes are carried but not verified.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "wqz/types/kind.hpp"

namespace wqz::eggs {

struct Egg {
    std::uint8_t scheme = 0;
    Bytes bytes;
    bool operator==(const Egg&) const = default;
};

// A count byte (1 to 255), then per entry: scheme byte, 4-byte little-endian length, the bytes.
// The entries fill the payload exactly and their schemes all differ.
[[nodiscard]] std::expected<std::vector<Egg>, std::string> eggs_from_bytes(
    std::span<const std::uint8_t> payload);

}  // namespace wqz::eggs
