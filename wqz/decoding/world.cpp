// Readers of time values, world coordinates and cells, postal and network addresses.
#include <algorithm>
#include <bit>
#include <string_view>

#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "platform/core/unicode.hpp"
#include "wqz/decoding/helpers.hpp"
#include "wqz/decoding/metadata.hpp"
#include "wqz/encoding/big_endian.hpp"
#include "wqz/ewe.hpp"
#include "wqz/types/debug_text.hpp"

namespace wqz::decoding {
namespace {

namespace network = types::network;
namespace world_cell = types::world_cell;
namespace world_coord = types::world_coord;
using encoding::big_endian::get;
using helpers::remaining;
using network::NetAddr;
using types::debug_text::byte_char;
using types::tavrel_time::TtType;

// A fixed-width big-endian integer or float of the time kinds, as the variant's alternative.
template <class T>
[[nodiscard]] DecodeResult<WqzType> read_time(parse::Input data, std::size_t& pos,
                                              const char* name) {
    // remaining gives the bytes left after pos. On a short read pos is left unchanged and the
    // error names the kind, e.g. "Not enough data for e5" when only 3 of the 4 bytes are there.
    if (remaining(data, pos) < sizeof(T)) {
        return std::unexpected(DecodeError::eof(platform::format("Not enough data for {}", name)));
    }
    // get reads sizeof(T) bytes big-endian; for e7, T is i128, so 16 bytes are read, and 16 bytes
    // of 0xFF give -1.
    const T v = get<T>(data.data() + pos);
    pos += sizeof(T);
    return WqzType::time(TtType{v});
}

// Called just past the 'f' marker; the next byte picks float ('5', 4 bytes) or double ('6', 8
// bytes).
[[nodiscard]] DecodeResult<WqzType> read_float_time(parse::Input data, std::size_t& pos) {
    if (pos >= data.size()) {
        return std::unexpected(DecodeError::eof("Not enough data for float precision marker"));
    }
    // pos moves past the precision byte before it is checked, so an invalid marker leaves pos one
    // byte further on.
    const std::uint8_t precision = data[pos++];
    if (precision == '5') return read_time<float>(data, pos, "ef5");
    if (precision == '6') return read_time<double>(data, pos, "ef6");
    return std::unexpected(DecodeError::invalid(
        platform::format("Invalid Tavrel Time float precision marker: {}", byte_char(precision))));
}

// A network text: the bytes up to the next 0x00, or to the end of the input when there is none.
[[nodiscard]] DecodeResult<std::string> read_net_text(parse::Input data, std::size_t& pos) {
    // std::min keeps subspan in range when pos is already at or past the end, giving an empty rest
    // and so an empty text.
    const auto rest = data.subspan(std::min(pos, data.size()));
    const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    const std::string_view text(reinterpret_cast<const char*>(rest.data()),
                                static_cast<std::size_t>(nul - rest.begin()));
    // The check comes before pos moves, so invalid UTF-8 leaves pos where it was.
    if (!platform::unicode::valid_utf8(text)) {
        return std::unexpected(DecodeError::invalid("Invalid UTF-8 in network field"));
    }
    // The terminator is consumed only when it was found: "example" then 0 advances 8, but
    // "example" at the end of the input advances 7.
    pos += text.size() + (nul != rest.end() ? 1 : 0);
    return std::string(text);
}

[[nodiscard]] DecodeResult<Bytes> read_net_bytes(parse::Input data, std::size_t& pos, std::size_t n,
                                                 const char* name) {
    // The eof text is only the kind name, e.g. "ni" when fewer than 4 bytes remain.
    if (remaining(data, pos) < n) return std::unexpected(DecodeError::eof(name));
    Bytes bytes(data.begin() + static_cast<std::ptrdiff_t>(pos),
                data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return bytes;
}

[[nodiscard]] DecodeResult<std::uint16_t> read_net_port(parse::Input data, std::size_t& pos,
                                                        const char* name) {
    if (remaining(data, pos) < 2) return std::unexpected(DecodeError::eof(name));
    // Ports are two big-endian bytes: 0x01 0xBB reads as 443.
    const auto port = get<std::uint16_t>(data.data() + pos);
    pos += 2;
    return port;
}

[[nodiscard]] DecodeResult<NetAddr> read_na(parse::Input data, std::size_t& pos) {
    // An na holds one scheme byte, a network text, then an optional two-byte port.
    if (pos >= data.size()) return std::unexpected(DecodeError::eof("na scheme"));
    NetAddr addr;
    addr.scheme = data[pos++];
    addr.text = TRY(read_net_text(data, pos));
    // Files from writers that left out an absent port end the value here at the end of their
    // input; everything this program writes carries two port bytes, 0 meaning none.
    if (remaining(data, pos) >= 2) {
        const auto port = get<std::uint16_t>(data.data() + pos);
        pos += 2;
        // A zero port stays absent, so a zero port and a missing one read the same; both port
        // bytes are consumed either way.
        if (port != 0) addr.port = port;
    }
    return addr;
}

// letter is the subtype byte the caller has already consumed; each case reads only that subtype's
// payload.
[[nodiscard]] DecodeResult<NetAddr> read_net_payload(parse::Input data, std::size_t& pos,
                                                     std::uint8_t letter) {
    NetAddr addr;
    switch (letter) {
        case 'a':
            return read_na(data, pos);
        case 'h':
        case 'u':
        case 'n':
        case 'c':
        case 's': {
            addr.text = TRY(read_net_text(data, pos));
            if (letter == 'c') {
                if (pos >= data.size()) return std::unexpected(DecodeError::eof("nc prefix"));
                // The prefix is the single byte after the text's terminator: 'x' 0 24 gives text
                // "x" and prefix 24.
                addr.prefix = data[pos++];
            } else if (letter == 's') {
                addr.port = TRY(read_net_port(data, pos, "ns port"));
            }
            return addr;
        }
        case 'i':
        case 'j':
        case 'm': {
            // Fixed widths: ni is 4 bytes, nj 16 and nm 6.
            const std::size_t n = letter == 'i' ? 4 : (letter == 'j' ? 16 : 6);
            const char* name = letter == 'i' ? "ni" : (letter == 'j' ? "nj" : "nm");
            addr.bytes = TRY(read_net_bytes(data, pos, n, name));
            return addr;
        }
        case 'p': {
            addr.port = TRY(read_net_port(data, pos, "np"));
            return addr;
        }
        default:
            return std::unexpected(DecodeError::invalid(
                platform::format("Unknown network subtype: n{}", byte_char(letter))));
    }
}

// Letters with no case here fall to nn. read_net_payload accepts 'n' and rejects every other
// unlisted letter, so a successful read gives nn only for 'n'.
Kind net_kind(std::uint8_t letter) {
    switch (letter) {
        case 'a':
            return Kind::na;
        case 'h':
            return Kind::nh;
        case 'i':
            return Kind::ni;
        case 'j':
            return Kind::nj;
        case 'c':
            return Kind::nc;
        case 'm':
            return Kind::nm;
        case 'p':
            return Kind::np;
        case 's':
            return Kind::ns;
        case 'u':
            return Kind::nu;
        default:
            return Kind::nn;
    }
}

}  // namespace

namespace metadata {

// Called past the 'e' byte. The marker picks a big-endian fixed-width integer, a float through
// read_float_time, or an EWE integer.
[[nodiscard]] DecodeResult<WqzType> parse_tavrel_time(Input data, std::size_t& pos) {
    if (pos >= data.size()) {
        return std::unexpected(DecodeError::eof("Not enough data for tavrel time type marker"));
    }
    const std::uint8_t marker = data[pos++];
    switch (marker) {
        case '5':
            return read_time<std::int32_t>(data, pos, "e5");
        case '6':
            return read_time<std::int64_t>(data, pos, "e6");
        case '7':
            return read_time<i128>(data, pos, "e7");
        case 'f':
            return read_float_time(data, pos);
        case 'i':
            // 'i' reads a signed EWE integer; any error from ewe::read_int is returned unchanged
            // through TRY.
            return WqzType::time(TtType{TRY(ewe::read_int(data, pos))});
        case 'u':
            // Kept as e6 with the same 64 bits.
            return WqzType::time(TtType{static_cast<std::int64_t>(TRY(ewe::read_uint(data, pos)))});
        default:
            return std::unexpected(DecodeError::invalid(
                platform::format("Invalid tavrel time type marker: {}", byte_char(marker))));
    }
}

// The digit is only peeked, so an invalid digit leaves pos untouched; pos moves only after
// from_wire succeeds.
[[nodiscard]] DecodeResult<WqzType> parse_world_coord(Input data, std::size_t& pos) {
    if (pos >= data.size()) return std::unexpected(DecodeError::eof("Expected w subtype"));
    const std::uint8_t digit = data[pos];
    if (digit < '3' || digit > '7') {
        return std::unexpected(
            DecodeError::invalid(platform::format("Unknown world subtype: w{}", byte_char(digit))));
    }
    // The payload width doubles with each digit: '3' is 1 byte, '5' is 4, '7' is 16.
    const std::size_t width = std::size_t{1} << (digit - '3');
    // from_wire is given the whole rest of the input; an empty result is reported as too little
    // data.
    const auto coord = world_coord::WorldCoord::from_wire(digit, data.subspan(pos + 1));
    if (!coord) {
        return std::unexpected(
            DecodeError::eof(platform::format("Not enough data for w{}", byte_char(digit))));
    }
    pos += 1 + width;
    return WqzType::world(*coord);
}

[[nodiscard]] DecodeResult<WqzType> parse_world_cell(Input data, std::size_t& pos) {
    if (pos >= data.size()) return std::unexpected(DecodeError::eof("Expected wm size digit"));
    const std::uint8_t digit = data[pos];
    if (digit < '3' || digit > '7') {
        return std::unexpected(DecodeError::invalid(
            platform::format("Invalid world cell size: wm{}", byte_char(digit))));
    }
    // Same widths as for coordinates: '3' is 1 byte up to '7' at 16.
    const std::size_t width = std::size_t{1} << (digit - '3');
    const auto cell = world_cell::WorldCell::from_wire(digit, data.subspan(pos + 1));
    if (!cell) {
        return std::unexpected(
            DecodeError::eof(platform::format("Not enough data for wm{}", byte_char(digit))));
    }
    pos += 1 + width;
    return WqzType::world_cell(*cell);
}

}  // namespace metadata

namespace parse {

[[nodiscard]] DecodeResult<WqzType> parse_world_address(Input data, std::size_t& pos) {
    // All wa reading, errors included, is done by WaAddress::from_wire, which advances pos itself.
    return WqzType(Kind::wa, TRY(network::WaAddress::from_wire(data, pos)));
}

[[nodiscard]] DecodeResult<WqzType> parse_network_address(Input data, std::size_t& pos) {
    if (pos >= data.size()) return std::unexpected(DecodeError::eof("Expected network subtype"));
    // The subtype letter is consumed here, so read_net_payload starts at the payload.
    const std::uint8_t letter = data[pos++];
    return WqzType(net_kind(letter), TRY(read_net_payload(data, pos, letter)));
}

}  // namespace parse
}  // namespace wqz::decoding
