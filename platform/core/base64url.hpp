#pragma once
// Unpadded URL-safe Base64 (RFC 4648 alphabet with "-" and "_", no "="): the spelling of names
// made from bytes (cell names, vault names).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string base64url(std::span<const std::uint8_t> bytes);

// Groups of four characters; a last group of n < 4 characters gives n - 1 bytes (a lone
// character gives none) and its leftover low bits are dropped. Nullopt for a character outside
// the alphabet (padding included).
std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

}  // namespace platform
