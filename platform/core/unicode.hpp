#pragma once
// UTF-8 validation and NFC normalisation over utf8proc.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::unicode {

bool valid_utf8(std::string_view text);

// Why text is not valid UTF-8, naming the byte index of the fault ("invalid utf-8 sequence of
// {} bytes from index {}", "incomplete utf-8 byte sequence from index {}"); std::nullopt when
// valid.
std::optional<std::string> utf8_error(std::string_view text);

// NFC of valid UTF-8 text; std::nullopt when the input is not valid UTF-8.
std::optional<std::string> nfc(std::string_view text);

// Scalar values of valid UTF-8 text; std::nullopt when the input is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);
// The text with every maximal invalid byte sequence replaced by U+FFFD, for text from outside
// (file contents) that must be shown whatever it holds.
std::string lossy_utf8(std::string_view text);
// UTF-8 of scalar values (surrogates and values above U+10FFFF are never passed in).
void append_utf8(std::string& out, char32_t scalar);
// The character's simple upper-case mapping, or the character itself when it has none.
char32_t to_upper(char32_t scalar);

// One step of strict UTF-8 decoding at the start of `text`, for readers that handle broken bytes
// their own way. On success `len` is the sequence's length and `scalar` its value; on failure
// `len` is 0 and `bad` the number of bytes that began a valid sequence before it broke (at least
// 1), or 0 when the text ends inside an otherwise valid sequence.
struct Utf8Step {
    char32_t scalar = 0;
    std::size_t len = 0;
    std::size_t bad = 0;
};
// `text` must not be empty.
Utf8Step decode_utf8_step(std::string_view text);

}  // namespace platform::unicode
