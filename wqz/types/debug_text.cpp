/*
 * Builds the debug text pieces declared in the header. Floats are laid out from the scientific
 * digits of to_chars, complex numbers from two such floats, and 128-bit integers by repeated
 * division by ten. Text is walked as UTF-8 and escaped one code point at a time, and bytes that do
 * not decode show as \x escapes. The float and double overloads share one template, so both widths
 * print alike.
 */
#include "wqz/types/debug_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/core/format.hpp"
#include "platform/core/unicode.hpp"

namespace wqz::types::debug_text {
namespace {

// Lays out the shortest round-trip digits in plain or exponent form. to_chars gives the digits
// and the exponent; the layout is ours, so both widths print alike.
template <class F>
void append_float_impl(std::string& out, F v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    // The sign goes out before the infinity and zero checks, so -inf and -0.0 keep their minus.
    if (std::signbit(v)) out += '-';
    F a = std::fabs(v);
    if (std::isinf(a)) {
        out += "inf";
        return;
    }
    if (a == 0) {
        out += "0.0";
        return;
    }
    char buf[64];
    // Without a precision, scientific to_chars gives the shortest digits that read back, e.g.
    // 1234.5 as 1.2345e+03.
    auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos)) {
        if (c != '.') digits += c;
    }
    // Trailing zeros are dropped but at least one digit stays, so digits holds only the
    // significant figures.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());

    if (a >= static_cast<F>(1e16) || a < static_cast<F>(1e-4)) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(exp);
        return;
    }
    auto n = static_cast<int>(digits.size());
    // Below 1: 0.00125 has digits 125 and exponent -3, which gives 0., then two zeros, then 125.
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    } else if (exp + 1 >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(exp + 1 - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(exp + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exp + 1));
    }
}

void append_escaped(std::string& out, std::uint32_t cp, char quote) {
    switch (cp) {
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case 0:
            out += "\\0";
            return;
        default:
            break;
    }
    if (cp == static_cast<std::uint32_t>(quote)) {
        out += '\\';
        out += quote;
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
        out += platform::format("\\u{{{:x}}}", cp);
    } else {
        platform::unicode::append_utf8(out, cp);
    }
}

}  // namespace

void append_float(std::string& out, float v) {
    append_float_impl(out, v);
}
void append_float(std::string& out, double v) {
    append_float_impl(out, v);
}

namespace {
template <class F>
void append_complex_impl(std::string& out, std::complex<F> v) {
    out += "Complex { re: ";
    append_float_impl(out, v.real());
    out += ", im: ";
    append_float_impl(out, v.imag());
    out += " }";
}
}  // namespace

void append_complex(std::string& out, std::complex<float> v) {
    append_complex_impl(out, v);
}
void append_complex(std::string& out, std::complex<double> v) {
    append_complex_impl(out, v);
}

void append_u128(std::string& out, u128 v) {
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    out.append(p, buf + sizeof buf);
}

void append_i128(std::string& out, i128 v) {
    if (v < 0) {
        out += '-';
        // Negate in unsigned arithmetic so the most negative value needs no special case.
        append_u128(out, u128{0} - static_cast<u128>(v));
    } else {
        append_u128(out, static_cast<u128>(v));
    }
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto step = platform::unicode::decode_utf8_step(text.substr(i));
        // A length of 0 means no valid UTF-8 sequence starts at i. That one byte is shown as a \x
        // escape and scanning resumes at the next byte.
        if (step.len == 0) {
            out += platform::format("\\x{:02x}", static_cast<std::uint8_t>(text[i]));
            ++i;
            continue;
        }
        append_escaped(out, step.scalar, '"');
        i += step.len;
    }
    out += '"';
}

std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

void append_char(std::string& out, char c) {
    out += '\'';
    // The cast through uint8_t turns bytes from 0x80 up into code points 0x80 to 0xFF instead of
    // negative values, so '\xE9' prints as é.
    append_escaped(out, static_cast<std::uint8_t>(c), '\'');
    out += '\'';
}

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(bytes[i]);
    }
    out += ']';
}

std::string byte_char(std::uint8_t b) {
    std::string s;
    platform::unicode::append_utf8(s, b);
    return s;
}

}  // namespace wqz::types::debug_text
