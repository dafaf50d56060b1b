/*
 * Encodes bytes as unpadded URL-safe Base64 and decodes it back. Encoding packs each three bytes
 * into 24 bits and writes four six-bit characters; a short tail gives one character more than its
 * byte count. Decoding looks each character up in a table built at compile time, which rejects
 * anything outside the alphabet.
 */
#include "platform/core/base64url.hpp"

#include <algorithm>
#include <array>

namespace platform {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::int8_t NOT_BASE64 = -1;

// Every byte value not in the alphabet stays NOT_BASE64, so "=" padding is refused.
constexpr std::array<std::int8_t, 256> DECODE = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(NOT_BASE64);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

}  // namespace

std::string base64url(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four characters per three bytes, rounded up: 4 bytes reserve (16 + 2) / 3 = 6 characters,
    // which is four for the full group plus two for the tail.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        std::uint32_t group =
            (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += ALPHABET[(group >> shift) & 63];
    }
    std::size_t rest = bytes.size() - at;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[at]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[at + 1]} << 8;
        // One leftover byte gives 2 characters and two give 3; the missing low bits are zero.
        for (std::size_t i = 0; i <= rest; ++i)
            out += ALPHABET[(group >> (18 - 6 * i)) & 63];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::size_t n = std::min<std::size_t>(4, text.size() - at);
        std::uint32_t group = 0;
        // Characters past the end count as zero, so the last group still fills 24 bits and its
        // bytes sit at the same shifts.
        for (std::size_t i = 0; i < 4; ++i) {
            std::int8_t six = 0;
            if (i < n) {
                six = DECODE[static_cast<unsigned char>(text[at + i])];
                if (six == NOT_BASE64) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(six);
        }
        // The first n - 1 bytes come from the top of the group: with n = 3, shifts 16 and 8.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * i)));
        }
    }
    return out;
}

}  // namespace platform
