#pragma once
// Pieces of the debug text of values, shared by every payload family so that all kinds print
// numbers, text and bytes the same way.
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wqz/types/kind.hpp"

namespace wqz::types::debug_text {

// Shortest text that reads back to the same float; whole numbers keep ".0" (1.0); magnitudes
// below 1e-4 or from 1e16 up use an exponent (1e-7, 1.5e20); NaN, inf and -inf by name.
void append_float(std::string& out, float v);
void append_float(std::string& out, double v);
// Complex numbers as Complex { re: 1.0, im: -2.5 }, each part like append_float.
void append_complex(std::string& out, std::complex<float> v);
void append_complex(std::string& out, std::complex<double> v);
// Full decimal of 128-bit numbers.
void append_u128(std::string& out, u128 v);
void append_i128(std::string& out, i128 v);
// Text in double quotes with \" \\ \n \r \t \0 escaped and other control characters as \u{..};
// bytes that are not UTF-8 show as \x.. escapes.
void append_quoted(std::string& out, std::string_view text);
// The same, as a text of its own.
std::string quoted(std::string_view text);
// A character in single quotes, escaped like text (with \' instead of \").
void append_char(std::string& out, char c);
// Bytes in decimal in square brackets: [1, 2, 3].
void append_bytes(std::string& out, std::span<const std::uint8_t> bytes);
// The character whose code point is the byte (Latin-1), UTF-8 encoded; error texts show bytes so.
std::string byte_char(std::uint8_t b);

}  // namespace wqz::types::debug_text
