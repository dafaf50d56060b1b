/*
 * Reads the body of a number value once its type letter has been consumed, with pos on the width
 * byte that follows it. Each parser switches on that byte. A digit picks a fixed width, and fixed
 * or complex then reads the value with big_endian::get and moves pos past the digit and the
 * payload. Unsigned also takes 0x00 or 0xFF, alone or after '0', as a boolean. Any other unsigned
 * or signed byte goes to the EWE size reader, while float and complex accept only '5' and '6'.
 */
#include "wqz/decoding/primitives.hpp"

#include "platform/core/format.hpp"
#include "wqz/decoding/helpers.hpp"
#include "wqz/encoding/big_endian.hpp"
#include "wqz/ewe.hpp"

namespace wqz::decoding::primitives {
namespace {

using encoding::big_endian::get;
using helpers::remaining;

// A fixed-width number of type T whose width digit stands at pos; its kind's name ("u3" .. "f6")
// names it in the failure.
template <class T>
[[nodiscard]] DecodeResult<WqzType> fixed(Input data, std::size_t& pos, Kind kind) {
    // pos moves past the digit before the length check, so the check counts only payload bytes. A
    // failed read therefore leaves pos one step on.
    ++pos;  // the width digit
    // Example: u5 with its digit at pos 10 needs four bytes from 11. It reads bytes 11 to 14 and
    // leaves pos at 15.
    if (remaining(data, pos) < sizeof(T)) {
        return std::unexpected(
            DecodeError::eof(platform::format("Not enough data for {}", kind_name(kind))));
    }
    T v = get<T>(data.data() + pos);
    pos += sizeof(T);
    return WqzType(kind, v);
}

}  // namespace

DecodeResult<WqzType> parse_unsigned(Input data, std::size_t& pos) {
    if (pos >= data.size()) {
        return std::unexpected(DecodeError::eof("Not enough data for unsigned size marker"));
    }
    // The byte is kept as unsigned, so 0xFF compares as 255 in the case labels.
    std::uint8_t sub = data[pos];
    switch (sub) {
        // A bare 0x00 or 0xFF is a one-byte boolean with no width digit, and only one byte is
        // consumed.
        case 0x00:
        case 0xFF:
            ++pos;
            return WqzType::boolean(sub == 0xFF);
        // u0 is the two-byte boolean: the digit, then 0x00 or 0xFF. Any other second byte is
        // refused as invalid, not as a short input.
        case '0': {
            if (remaining(data, pos) < 2) {
                return std::unexpected(DecodeError::eof("Not enough data for u0"));
            }
            std::uint8_t b = data[pos + 1];
            if (b != 0x00 && b != 0xFF) {
                return std::unexpected(DecodeError::invalid("Invalid boolean value"));
            }
            pos += 2;
            return WqzType::boolean(b == 0xFF);
        }
        case '3':
            return fixed<std::uint8_t>(data, pos, Kind::u3);
        case '4':
            return fixed<std::uint16_t>(data, pos, Kind::u4);
        case '5':
            return fixed<std::uint32_t>(data, pos, Kind::u5);
        case '6':
            return fixed<std::uint64_t>(data, pos, Kind::u6);
        case '7':
            return fixed<u128>(data, pos, Kind::u7);
        default: {
            // Not a fixed width: the byte is read as an EWE size marker, which refuses it.
            auto v = ewe::read_uint(data, pos);
            // The EWE reader's error is passed on unchanged, and the value keeps the open size
            // kind u, not a fixed width.
            if (!v) return std::unexpected(v.error());
            return WqzType::size(Kind::u, *v);
        }
    }
}

DecodeResult<WqzType> parse_signed(Input data, std::size_t& pos) {
    if (pos >= data.size()) {
        return std::unexpected(DecodeError::eof("Not enough data for signed size marker"));
    }
    switch (data[pos]) {
        case '3':
            return fixed<std::int8_t>(data, pos, Kind::i3);
        case '4':
            return fixed<std::int16_t>(data, pos, Kind::i4);
        case '5':
            return fixed<std::int32_t>(data, pos, Kind::i5);
        case '6':
            return fixed<std::int64_t>(data, pos, Kind::i6);
        case '7':
            return fixed<i128>(data, pos, Kind::i7);
        default: {
            // Every byte other than '3' to '7', including '0', is handed to the signed EWE reader.
            auto v = ewe::read_int(data, pos);
            if (!v) return std::unexpected(v.error());
            return WqzType::i(*v);
        }
    }
}

DecodeResult<WqzType> parse_float(Input data, std::size_t& pos) {
    if (pos >= data.size()) {
        return std::unexpected(DecodeError::eof("Not enough data for float size marker"));
    }
    switch (data[pos]) {
        case '5':
            return fixed<float>(data, pos, Kind::f5);
        case '6':
            return fixed<double>(data, pos, Kind::f6);
        // Floats have only the 4-byte and 8-byte widths, so any other byte is an invalid marker,
        // not a short input.
        default:
            return std::unexpected(DecodeError::invalid("Invalid float size marker"));
    }
}

namespace {
// Reads a complex value as two floats of type F, the real part and then the imaginary part, after
// the width digit.
template <class F>
[[nodiscard]] DecodeResult<WqzType> complex(Input data, std::size_t& pos, Kind kind) {
    ++pos;  // the width digit
    // Both parts must be present before either is read. For j6 that is 16 bytes after the digit.
    if (remaining(data, pos) < 2 * sizeof(F)) {
        return std::unexpected(
            DecodeError::eof(platform::format("Not enough data for {}", kind_name(kind))));
    }
    F re = get<F>(data.data() + pos);
    // The imaginary part starts sizeof(F) bytes after the real part, with no gap between them.
    F im = get<F>(data.data() + pos + sizeof(F));
    pos += 2 * sizeof(F);
    return WqzType(kind, std::complex<F>(re, im));
}
}  // namespace

DecodeResult<WqzType> parse_complex(Input data, std::size_t& pos) {
    if (pos >= data.size()) {
        return std::unexpected(DecodeError::eof("Not enough data for complex size marker"));
    }
    switch (data[pos]) {
        case '5':
            return complex<float>(data, pos, Kind::j5);
        case '6':
            return complex<double>(data, pos, Kind::j6);
        default:
            return std::unexpected(DecodeError::invalid("Invalid complex size marker"));
    }
}

}  // namespace wqz::decoding::primitives
