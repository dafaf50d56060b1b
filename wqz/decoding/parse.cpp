/*
 * Turns a type marker byte into a call to the reader for that value. parse checks that the marker
 * lies between 'a' and '{', steps past it and indexes READERS, a table of 27 function pointers.
 * Letters shared by several kinds (n, r, w) go through small local dispatchers, which peek at the
 * next byte and decide whether to consume it before handing over. Every reader takes the same span
 * and a position by reference, so values are read one after another by passing the same pos again.
 */
#include "wqz/decoding/parse.hpp"

#include "platform/core/format.hpp"
#include "wqz/decoding/helpers.hpp"
#include "wqz/decoding/metadata.hpp"
#include "wqz/decoding/primitives.hpp"
#include "wqz/decoding/tensors.hpp"
#include "wqz/types/debug_text.hpp"

namespace wqz::decoding::parse {
namespace {

using types::debug_text::byte_char;
using Reader = DecodeResult<WqzType> (*)(Input, std::size_t&);

// Both stubs fail without reading further, so "s3" reports the feature error and leaves the '3'
// alone.
[[nodiscard]] DecodeResult<WqzType> unsupported_circle(Input, std::size_t&) {
    return std::unexpected(
        DecodeError::unsupported("Vorlix circle types require 'vorlix' feature"));
}

[[nodiscard]] DecodeResult<WqzType> unsupported_scalar(Input, std::size_t&) {
    return std::unexpected(
        DecodeError::unsupported("Vorlix scalar types require 'vorlix' feature"));
}

// "n" is shared by the count and the network kinds: a lowercase letter after it names a
// network kind, anything else (or nothing) is the count's size marker.
[[nodiscard]] DecodeResult<WqzType> parse_n(Input data, std::size_t& pos) {
    // pos is not advanced, because the network reader starts at the subtype letter. Any byte
    // outside a-z, such as the '3' of "n3\x02", goes to the count reader.
    if (pos < data.size() && data[pos] >= 'a' && data[pos] <= 'z') {
        return parse_network_address(data, pos);
    }
    return metadata::parse_size(data, pos, Kind::n);
}

[[nodiscard]] DecodeResult<WqzType> parse_r(Input data, std::size_t& pos) {
    if (pos >= data.size()) return std::unexpected(DecodeError::eof("Expected r subtype"));
    std::uint8_t sub = data[pos];
    switch (sub) {
        case 'a':
        case 'p':
        case 't':
            // a, p and t are consumed because parse_colour_array reads its subtype from data[pos -
            // 1]. 'c' is left in place because parse_colour_constant starts at it.
            ++pos;
            return metadata::parse_colour_array(data, pos);
        case 'c':
            return metadata::parse_colour_constant(data, pos);
        default:
            return std::unexpected(
                DecodeError::invalid("Unknown r-prefixed type: r" + byte_char(sub)));
    }
}

[[nodiscard]] DecodeResult<WqzType> parse_w(Input data, std::size_t& pos) {
    if (pos >= data.size()) return std::unexpected(DecodeError::eof("Expected w subtype"));
    std::uint8_t sub = data[pos];
    // Width digits '3' to '7' stay unconsumed for the coordinate reader; 'm' and 'a' are stepped
    // over before their readers run.
    if (sub >= '3' && sub <= '7') return metadata::parse_world_coord(data, pos);
    ++pos;
    if (sub == 'm') return metadata::parse_world_cell(data, pos);
    if (sub == 'a') return parse_world_address(data, pos);
    // pos has already moved past the unknown subtype byte.
    return std::unexpected(DecodeError::invalid("Unknown world subtype: w" + byte_char(sub)));
}

// One reader per type marker "a" to "z", then "{".
constexpr Reader READERS[27] = {
    metadata::parse_ascii,             // a
    metadata::parse_size_of<Kind::b>,  // b
    unsupported_circle,                // c
    metadata::parse_dtype,             // d
    metadata::parse_tavrel_time,       // e
    primitives::parse_float,           // f
    metadata::parse_signature,         // g
    metadata::parse_hash,              // h
    primitives::parse_signed,          // i
    primitives::parse_complex,         // j
    metadata::parse_key,               // k
    metadata::parse_size_of<Kind::l>,  // l
    metadata::parse_mac,               // m
    parse_n,                           // n
    metadata::parse_size_of<Kind::o>,  // o
    tensors::parse_bitpacked_tensor,   // p
    tensors::parse_strided_tensor,     // q
    parse_r,                           // r
    unsupported_scalar,                // s
    tensors::parse_tensor,             // t
    primitives::parse_unsigned,        // u
    metadata::parse_wrapped,           // v
    parse_w,                           // w
    metadata::parse_string,            // x
    metadata::parse_size_of<Kind::y>,  // y
    metadata::parse_size_of<Kind::z>,  // z
    parse_opcode,                      // {
};

}  // namespace

// A position at or past the end, even SIZE_MAX, fails before anything is read and leaves pos
// unchanged. An invalid marker also leaves pos on it. pos steps past the marker only when it is in
// range, and the chosen reader decides where it ends.
DecodeResult<WqzType> parse(Input data, std::size_t& pos) {
    if (pos >= data.size()) return std::unexpected(DecodeError::eof("Pointer out of bounds"));
    std::uint8_t marker = data[pos];
    // "{" directly follows "z" in ASCII, so one range covers all 27 markers.
    if (marker < 'a' || marker > '{') {
        return std::unexpected(DecodeError::invalid("Invalid type marker: " + byte_char(marker)));
    }
    ++pos;
    // marker - 'a' runs from 0 to 26, matching the table size; '{' lands at 26.
    return READERS[marker - 'a'](data, pos);
}

// Reads two lowercase letters and a closing '}' after the '{' marker. pos moves past all three
// before any check, so a malformed opcode is still consumed. close_pos is taken first so the
// message gives the brace's index in data: "{ab)" at position 0 reports position 3. The brace is
// checked before the letters.
DecodeResult<WqzType> parse_opcode(Input data, std::size_t& pos) {
    if (helpers::remaining(data, pos) < 3) {
        return std::unexpected(DecodeError::eof("Incomplete opcode (need 3 more bytes after '{')"));
    }
    std::uint8_t first = data[pos];
    std::uint8_t second = data[pos + 1];
    std::uint8_t close = data[pos + 2];
    std::size_t close_pos = pos + 2;
    pos += 3;
    if (close != '}') {
        return std::unexpected(DecodeError::invalid(
            platform::format("Invalid opcode: expected '}}' at position {}, got '{}'", close_pos,
                             byte_char(close))));
    }
    auto lower = [](std::uint8_t c) { return c >= 'a' && c <= 'z'; };
    if (!lower(first) || !lower(second)) {
        return std::unexpected(DecodeError::invalid(
            platform::format("Invalid opcode letters: '{}{}' (must be lowercase a-z)",
                             byte_char(first), byte_char(second))));
    }
    return WqzType(Kind::op,
                   types::wqz_type::Opcode{static_cast<char>(first), static_cast<char>(second)});
}

}  // namespace wqz::decoding::parse
