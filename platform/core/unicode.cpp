/*
 * Strict UTF-8 validation, decoding, encoding, lossy repair, NFC and upper-casing. scan skips the
 * leading ASCII run with ascii_prefix, then hands each non-ASCII sequence to decode_one and stops
 * at the first fault. valid_utf8, utf8_error and lossy_utf8 read that stop index and its bad
 * count. decode_utf8 and decode_utf8_step call decode_one directly, nfc validates and then passes
 * the text to utf8proc, and append_utf8 is the encoder that decode_one inverts.
 */
#include "platform/core/unicode.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"

namespace platform::unicode {
namespace {

using Step = Utf8Step;

// Continuation bytes have the bit pattern 10xxxxxx.
constexpr bool is_cont(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Requires avail >= 1 and returns {scalar, len, bad}. Lead bytes 0x80–0xC1 and 0xF5–0xFF fail with
// bad 1. Narrowing only the second byte's range rejects overlong forms, surrogates and values
// above U+10FFFF. Example: E2 82 AC starts cp at 0x2, becomes 0x82 after 82 and 0x20AC after AC,
// with len 3.
Step decode_one(const unsigned char* p, std::size_t avail) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return {b0, 1, 0};
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return {0, 0, 1};
    }
    for (std::size_t i = 1; i < need; ++i) {
        // When the text ends before the sequence does, the result is bad 0, meaning incomplete
        // rather than broken.
        if (i >= avail) return {0, 0, 0};
        const unsigned char b = p[i];
        const bool ok = i == 1 ? (b >= lo && b <= hi) : is_cont(b);
        // bad is i, the count of good bytes before the break: E2 82 41 fails at i = 2, so bad is
        // 2.
        if (!ok) return {0, 0, i};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need, 0};
}

// Index of the first byte that is not plain ASCII, eight bytes at a time.
std::size_t ascii_prefix(std::string_view text) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // The mask tests the top bit of all eight bytes at once. On a hit the byte loop below finds
    // the exact index, and it also handles the final fewer-than-eight bytes.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) break;
    }
    while (i < text.size() && p[i] < 0x80)
        ++i;
    return i;
}

struct Scan {
    // Index of the first faulting sequence, or the text size when the whole text is valid.
    std::size_t valid_up_to;
    std::size_t bad;  // as in Step; meaningful only when valid_up_to < size
};

Scan scan(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = ascii_prefix(text);
    while (i < text.size()) {
        // ASCII after the first non-ASCII byte is stepped one byte at a time.
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const Step s = decode_one(p + i, text.size() - i);
        if (s.len == 0) return {i, s.bad};
        i += s.len;
    }
    return {i, 0};
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

bool valid_utf8(std::string_view text) {
    return scan(text).valid_up_to == text.size();
}

std::optional<std::string> utf8_error(std::string_view text) {
    const Scan s = scan(text);
    if (s.valid_up_to == text.size()) return std::nullopt;
    // bad 0 means the text ended inside a sequence. Otherwise bad counts the bytes before it
    // broke.
    if (s.bad == 0)
        return platform::format("incomplete utf-8 byte sequence from index {}", s.valid_up_to);
    return platform::format("invalid utf-8 sequence of {} bytes from index {}", s.bad,
                            s.valid_up_to);
}

std::optional<std::string> nfc(std::string_view text) {
    const std::size_t ascii = ascii_prefix(text);
    // Every byte is ASCII, including the empty-text case. Only the part after the prefix needs
    // validating at the next step.
    if (ascii == text.size()) return std::string(text);  // ASCII is its own NFC
    if (!valid_utf8(text.substr(ascii))) return std::nullopt;
    utf8proc_uint8_t* raw = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &raw,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // Holding the buffer here frees it with std::free on both return paths, including n < 0.
    std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(raw);
    // Validated input leaves only allocation failure, which the caller cannot repair either.
    if (n < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
}

char32_t to_upper(char32_t scalar) {
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(scalar)));
}

Utf8Step decode_utf8_step(std::string_view text) {
    // decode_one reads p[0] unconditionally, so empty text is fatal here.
    if (text.empty()) platform::fatal("decode_utf8_step: empty text");
    return decode_one(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    // There is at most one scalar per byte.
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const Step s = decode_one(p + i, text.size() - i);
        // Both incomplete and broken sequences reject the whole text.
        if (s.len == 0) return std::nullopt;
        out.push_back(s.scalar);
        i += s.len;
    }
    return out;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Each pass copies the valid run, then emits one U+FFFD. Example: for 'a', 0xFF, 'b' the
        // first pass copies "a", replaces 0xFF and skips one byte (bad 1), and the next pass
        // copies "b".
        const Scan s = scan(text.substr(i));
        out.append(text.substr(i, s.valid_up_to));
        i += s.valid_up_to;
        if (i == text.size()) break;
        append_utf8(out, 0xFFFD);
        // An unfinished sequence at the end is one replacement; a broken one skips the bytes
        // that began it.
        i = s.bad == 0 ? text.size() : i + s.bad;
    }
    return out;
}

// The branches for 1, 2, 3 and 4 bytes cover below 0x80, 0x800, 0x10000 and the rest. Example:
// 0x20AC yields E2, 82, AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace platform::unicode
