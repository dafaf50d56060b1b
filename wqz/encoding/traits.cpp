/*
 * Turns numbers into their byte forms. The fixed-width writers put a size marker before the
 * big-endian bytes of the type's own width. The size writers defer to the narrowest EWE form. The
 * inclusive writer builds a whole 'u' value whose number includes the size of its own encoding.
 */
#include "wqz/encoding/traits.hpp"

#include "wqz/encoding/big_endian.hpp"
#include "wqz/ewe.hpp"

namespace wqz::encoding::traits {
namespace {
// The marker, then sizeof(T) big-endian bytes; e.g. encode_number(uint16_t{300}) gives '4' 01 2C.
template <class T>
Bytes fixed(std::uint8_t marker, T v) {
    Bytes out;
    out.reserve(1 + sizeof(T));
    out.push_back(marker);
    big_endian::put(out, v);
    return out;
}
}  // namespace

Bytes encode_number(std::uint16_t v) {
    return fixed('4', v);
}
Bytes encode_number(std::int16_t v) {
    return fixed('4', v);
}
Bytes encode_number(std::uint32_t v) {
    return fixed('5', v);
}
Bytes encode_number(std::int32_t v) {
    return fixed('5', v);
}
Bytes encode_number(u128 v) {
    return fixed('7', v);
}
Bytes encode_number(i128 v) {
    return fixed('7', v);
}
Bytes encode_u64(std::uint64_t v) {
    return fixed('6', v);
}
Bytes encode_i64(std::int64_t v) {
    return fixed('6', v);
}

Bytes encode_usize(std::uint64_t v) {
    Bytes out;
    ewe::write_uint(out, v);
    return out;
}

Bytes encode_isize(std::int64_t v) {
    Bytes out;
    ewe::write_int(out, v);
    return out;
}

std::expected<Bytes, std::string> encode_usize_inclusive(std::uint64_t v) {
    // The stored number counts the bits of the marker and the number themselves: 8 * (1 + w).
    Bytes out{'u'};
    // Each bound keeps v plus its offset within the width, since 239 + 16 = 255; v = 100 gives 'u'
    // '3' 74, because 100 + 16 = 116.
    if (v < 240) {
        out.push_back('3');
        big_endian::put(out, static_cast<std::uint8_t>(v + 16));
    } else if (v < 0xFFE8) {
        out.push_back('4');
        big_endian::put(out, static_cast<std::uint16_t>(v + 24));
    } else if (v < 0xFFFFFFD8) {
        out.push_back('5');
        big_endian::put(out, static_cast<std::uint32_t>(v + 40));
    } else if (v < UINT64_MAX - 71) {
        out.push_back('6');
        big_endian::put(out, v + 72);
    } else {
        return std::unexpected("Value too large for inclusive encoding (u8 not implemented)");
    }
    return out;
}

}  // namespace wqz::encoding::traits
