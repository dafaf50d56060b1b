#pragma once
// Huffman-coded text (kind x) with the built-in codebook.
//
// Every Unicode scalar value has a code of 3 to 24 bits from one fixed, complete prefix code. The
// codebook is generated from a compact rule on first use (text_codebook.cpp); texts written by a
// program with a different codebook cannot be read with this one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wqz/decoding/traits.hpp"
#include "wqz/types/kind.hpp"

namespace wqz::text_encoding {

inline constexpr char32_t CODE_POINT_LIMIT = 0x110000;
inline constexpr std::size_t SCALAR_COUNT = 1'112'064;  // U+0000..U+10FFFF without surrogates
inline constexpr unsigned MAX_CODE_LEN = 24;
inline constexpr std::uint32_t NO_SYMBOL = 0xFFFFFFFF;

constexpr bool is_scalar(char32_t c) {
    return c < CODE_POINT_LIMIT && (c < 0xD800 || c > 0xDFFF);
}

// One code: the bits right-aligned (the first bit is bit len-1); len 0 means no code.
struct BitPattern {
    std::uint32_t code = 0;
    std::uint8_t len = 0;
    bool operator==(const BitPattern&) const = default;
};

// Character -> code over every code point; a pattern of length 0 is a character without a code.
struct EncodeTable {
    std::vector<BitPattern> patterns;  // indexed by code point, CODE_POINT_LIMIT entries

    EncodeTable();
    // nullptr when c has no code.
    const BitPattern* find(char32_t c) const {
        if (c >= CODE_POINT_LIMIT || patterns[c].len == 0) return nullptr;
        return &patterns[c];
    }
    void insert(char32_t c, BitPattern p) { patterns.at(c) = p; }
    std::size_t size() const;  // characters with a code
};

using AsciiLut = std::array<BitPattern, 128>;

struct AsciiEntry {
    std::uint8_t present = 0;
    std::uint8_t character = 0;
    std::uint8_t len = 0;
};

struct WindowEntry {
    std::uint32_t code_point = NO_SYMBOL;
    std::uint8_t len = 0;
};

// An inner node of the code tree, kept in one flat array. A link is 0 for no child, a leaf
// (LEAF set, the code point in the low bits), or the index of another inner node. Index 0 is
// the root, which is never anyone's child, so 0 is free to mean "none".
struct DecodeNode {
    static constexpr std::uint32_t LEAF = 0x80000000;
    std::uint32_t zero = 0;
    std::uint32_t one = 0;
};

struct FastDecoder {
    // Next 8 bits -> ASCII character whose code has at most 8 bits.
    std::array<AsciiEntry, 256> ascii_table{};
    // Next 12 bits -> any character whose code has at most 12 bits.
    std::array<WindowEntry, 4096> window_table{};
    // Next 12 bits -> link to the tree node at depth 12, where a walk for a longer code resumes.
    std::array<std::uint32_t, 4096> deep{};
    std::vector<DecodeNode> nodes;          // nodes[0] is the root
    std::uint32_t root_symbol = NO_SYMBOL;  // set only by a code of length 0
    std::size_t leaves = 0;
    unsigned min_len = 0;  // shortest code length; 0 when there is no code at all

    static FastDecoder from_codes(const EncodeTable& codes);
    // Inner nodes and leaves, the root included.
    std::size_t node_count() const { return nodes.size() + leaves; }
};

// Builds the built-in codebook afresh (the statics below call it once).
EncodeTable load_huffman_codes();

// The built-in tables, each built once on first use and shared read-only afterwards.
const EncodeTable& get_encode_table();
const AsciiLut& get_ascii_lut();
const FastDecoder& get_fast_decoder();

struct Encoded {
    Bytes code;               // code bits, most significant bit first, last byte padded with 0
    std::uint64_t chars = 0;  // characters after NFC
};

// NFC first, then the code of every character; invalid UTF-8 is an error.
[[nodiscard]] std::expected<Encoded, std::string> encode_text(std::string_view text);

struct Decoded {
    std::string text;
    std::size_t consumed = 0;  // bytes up to and including the last one holding code bits
};

// The decoder's failures; static texts.
inline constexpr std::string_view EMPTY_INPUT = "No data";
inline constexpr std::string_view UNEXPECTED_END = "Unexpected end of data";
inline constexpr std::string_view PREMATURE_END = "Premature end of Huffman bitstream";
inline constexpr std::string_view INVALID_CODE = "Invalid Huffman code";

// Decodes `char_count` characters from the code bits at the start of `data` (which may run on
// into later values).
[[nodiscard]] std::expected<Decoded, std::string_view> decode_text_with_size(
    std::span<const std::uint8_t> data, std::uint64_t char_count);
// The same with any decoder, for codebooks other than the built-in one.
[[nodiscard]] std::expected<Decoded, std::string_view> decode_text_with(
    const FastDecoder& decoder, std::span<const std::uint8_t> data, std::uint64_t char_count);

// Decodes `chars` characters from the code bytes at pos; pos moves past the last byte used.
// Failures are InvalidDataMsg "Huffman decode: {}".
[[nodiscard]] DecodeResult<std::string> decode_text_with_size(std::span<const std::uint8_t> data,
                                                              std::size_t& pos,
                                                              std::uint64_t chars);

// The codebook file: "HUFF", version 1, entry count, then per scalar value in ascending order
// the code point and the code word (code bits | len << 24), all u32 little-endian.
inline constexpr std::size_t CODEBOOK_FILE_SIZE = 12 + 8 * SCALAR_COUNT;
Bytes codebook_file(const EncodeTable& codes);

struct CodebookStats {
    std::array<std::size_t, MAX_CODE_LEN + 1> histogram{};  // characters per code length
};
// Checks a codebook file: layout, one entry per scalar value in order, lengths 1 to 24, and a
// complete prefix code (no code a prefix of another, Kraft sum exactly 1).
[[nodiscard]] std::expected<CodebookStats, std::string> check_codebook(
    std::span<const std::uint8_t> file);
// Reads a codebook file after check_codebook has accepted it.
[[nodiscard]] std::expected<EncodeTable, std::string> codes_from_file(
    std::span<const std::uint8_t> file);

}  // namespace wqz::text_encoding
