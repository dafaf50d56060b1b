#pragma once
// Huffman-coded text (kind x) with the built-in codebook.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "wqz/decoding/traits.hpp"
#include "wqz/types/kind.hpp"

namespace wqz::text_encoding {

struct Encoded {
    Bytes code;             // code bits, most significant bit first, last byte padded with 0
    std::uint64_t chars = 0;  // characters after NFC
};

// NFC first, then the code of every character; invalid UTF-8 is an error.
std::expected<Encoded, std::string> encode_text(std::string_view text);

// Decodes `chars` characters from the code bytes at pos; pos moves past the last byte used.
DecodeResult<std::string> decode_text_with_size(std::span<const std::uint8_t> data,
                                                 std::size_t& pos, std::uint64_t chars);

}  // namespace wqz::text_encoding
