/*
 * Reads and writes EWE integers, insisting on the narrowest form. The readers first try narrow_at,
 * which loads up to eight bytes straight into 64 bits. When bytes are missing, the marker is '7'
 * or the form is not the narrowest, they fall to the full readers. Those go through read_raw and
 * 128-bit arithmetic to tell truncated, non-canonical and out-of-range input apart. The writers
 * pick the same narrowest width that the readers demand, so what they write reads back.
 */
#include "wqz/ewe.hpp"

#include <array>
#include <bit>
#include <optional>

#include "platform/core/format.hpp"
#include "wqz/encoding/big_endian.hpp"
#include "wqz/types/debug_text.hpp"

namespace wqz::ewe {
namespace {

// Separates letters and digits above '7', which look like markers of wider numbers, from bytes
// that are no marker at all.
bool is_ascii_alnum(std::uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// Folds the bytes most significant first; there are at most 16 of them, so the number fits u128.
u128 unsigned_value(const Raw& raw) {
    u128 v = 0;
    for (std::uint8_t b : raw.bytes)
        v = (v << 8) | b;
    return v;
}

// Sign-extends from the first byte; the shift stays below 128 because the width is 1 to 16.
i128 signed_value(const Raw& raw) {
    u128 v = unsigned_value(raw);
    unsigned bits = static_cast<unsigned>(raw.bytes.size()) * 8;
    // E.g. the single byte FF gives 0xFF; the bits from 8 up are then set and the result is -1. A
    // 16-byte number needs no extension.
    if (bits < 128 && (raw.bytes[0] & 0x80) != 0) v |= ~u128{0} << bits;
    return static_cast<i128>(v);
}

DecodeError non_canonical(std::string number, std::uint8_t marker) {
    return DecodeError::invalid(
        platform::format("Non-canonical EWE: {} fits a narrower marker than '{}'", number,
                         types::debug_text::byte_char(marker)));
}

}  // namespace

DecodeResult<Raw> read_raw(std::span<const std::uint8_t> data, std::size_t& pos) {
    if (pos >= data.size())
        return std::unexpected(DecodeError::eof("Not enough data for size marker"));
    std::uint8_t marker = data[pos];
    if (marker < '3' || marker > '7') {
        if (marker > '7' && is_ascii_alnum(marker)) {
            return std::unexpected(DecodeError::invalid(platform::format(
                "EWE marker '{}' exceeds 128 bits; no native reader", static_cast<char>(marker))));
        }
        return std::unexpected(DecodeError::size_marker(marker));
    }
    // Marker '3' announces 1 byte, '4' 2, '5' 4, '6' 8 and '7' 16.
    std::size_t n = std::size_t{1} << (marker - '3');
    if (data.size() - pos - 1 < n) {
        return std::unexpected(
            DecodeError::eof(platform::format("Not enough data for {}-byte integer", n)));
    }
    // The bytes stay a view into data, which has to outlive the Raw.
    Raw raw{marker, data.subspan(pos + 1, n)};
    pos += 1 + n;
    return raw;
}

namespace {

// The common case of both readers: a marker of at most eight bytes, all of them present. Gives
// the number in 64 bits and its width, or nothing (the full reader then decides, errors included).
struct Narrow {
    std::uint64_t bits;  // the bytes as a big-endian number
    unsigned width;      // 1, 2, 4 or 8 bytes
};
// Marker '7' is left to the full reader, since sixteen bytes do not fit 64 bits.
inline std::optional<Narrow> narrow_at(std::span<const std::uint8_t> data, std::size_t pos) {
    using encoding::big_endian::get;
    if (pos >= data.size()) return std::nullopt;
    const std::uint8_t marker = data[pos];
    if (marker < '3' || marker > '6') return std::nullopt;
    const unsigned width = 1u << (marker - '3');
    if (data.size() - pos - 1 < width) return std::nullopt;
    const std::uint8_t* p = data.data() + pos + 1;
    switch (marker) {
        case '3':
            return Narrow{p[0], width};
        case '4':
            return Narrow{get<std::uint16_t>(p), width};
        case '5':
            return Narrow{get<std::uint32_t>(p), width};
        default:
            return Narrow{get<std::uint64_t>(p), width};
    }
}

[[nodiscard]] DecodeResult<std::uint64_t> read_uint_full(std::span<const std::uint8_t> data,
                                                         std::size_t& pos);
[[nodiscard]] DecodeResult<std::int64_t> read_int_full(std::span<const std::uint8_t> data,
                                                       std::size_t& pos);

}  // namespace

// Numbers are read in 64 bits when their marker allows it; 128-bit arithmetic is left to the
// rare sixteen-byte marker and to the error texts.
DecodeResult<std::uint64_t> read_uint(std::span<const std::uint8_t> data, std::size_t& pos) {
    // E.g. '4' 01 2C gives 300, and 300 >> 8 is 1, so it is taken; '4' 00 FF gives 255 >> 8 = 0
    // and goes to the full reader, which reports it.
    if (const auto n = narrow_at(data, pos)) {
        // Narrowest form: beyond one byte the number must need more than half its width.
        if (n->width == 1 || (n->bits >> (n->width * 4)) != 0) {
            pos += 1 + n->width;
            return n->bits;
        }
    }
    // Also reached for marker '7', for a missing byte and for each other fault, so the error texts
    // come from one place.
    return read_uint_full(data, pos);
}

DecodeResult<std::int64_t> read_int(std::span<const std::uint8_t> data, std::size_t& pos) {
    if (const auto n = narrow_at(data, pos)) {
        const unsigned bits = n->width * 8;
        // Sign-extended from the top byte of the width.
        const auto v = bits == 64
                           ? static_cast<std::int64_t>(n->bits)
                           : static_cast<std::int64_t>(n->bits << (64 - bits)) >> (64 - bits);
        // Half the width in signed terms, e.g. 128 for two bytes: '4' FF 7F (-129) is taken, while
        // '4' FF 80 (-128) goes to the full reader as non-canonical.
        const std::int64_t half = n->width == 1 ? 0 : std::int64_t{1} << (bits / 2 - 1);
        if (n->width == 1 || v < -half || v >= half) {
            pos += 1 + n->width;
            return v;
        }
    }
    return read_int_full(data, pos);
}

namespace {

[[nodiscard]] DecodeResult<std::uint64_t> read_uint_full(std::span<const std::uint8_t> data,
                                                         std::size_t& pos) {
    // read_raw moves pos on success, so pos is put back here when the number is then refused.
    std::size_t start = pos;
    auto raw = read_raw(data, pos);
    if (!raw) return std::unexpected(raw.error());
    u128 v = unsigned_value(*raw);
    if (raw->marker > '3') {
        // Narrowest form: the number must need more than half the width it was given.
        unsigned half_bits = static_cast<unsigned>(raw->bytes.size()) * 4;
        // E.g. marker '5' has half_bits 16 and refuses anything below 65536.
        if (v < (u128{1} << half_bits)) {
            pos = start;
            std::string text;
            types::debug_text::append_u128(text, v);
            return std::unexpected(non_canonical(std::move(text), raw->marker));
        }
    }
    // Only marker '7' can carry more than 64 bits.
    if (v > UINT64_MAX) {
        pos = start;
        return std::unexpected(DecodeError::out_of_range());
    }
    return static_cast<std::uint64_t>(v);
}

[[nodiscard]] DecodeResult<std::int64_t> read_int_full(std::span<const std::uint8_t> data,
                                                       std::size_t& pos) {
    std::size_t start = pos;
    auto raw = read_raw(data, pos);
    if (!raw) return std::unexpected(raw.error());
    i128 v = signed_value(*raw);
    if (raw->marker > '3') {
        unsigned half_bits = static_cast<unsigned>(raw->bytes.size()) * 4;
        // For '5', lo is -32768 and hi is 32767; a value in that range belongs under '4'.
        i128 lo = -(i128{1} << (half_bits - 1));
        i128 hi = (i128{1} << (half_bits - 1)) - 1;
        if (v >= lo && v <= hi) {
            pos = start;
            std::string text;
            types::debug_text::append_i128(text, v);
            return std::unexpected(non_canonical(std::move(text), raw->marker));
        }
    }
    if (v < INT64_MIN || v > INT64_MAX) {
        pos = start;
        return std::unexpected(DecodeError::out_of_range());
    }
    return static_cast<std::int64_t>(v);
}

}  // namespace

void write_uint(Bytes& out, std::uint64_t value) {
    // Writes into a fixed buffer first, then appends just the n bytes used.
    std::array<std::uint8_t, MAX_UINT_BYTES> bytes{};
    const std::size_t n = write_uint(bytes, value);
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::size_t write_uint(std::span<std::uint8_t, MAX_UINT_BYTES> out, std::uint64_t value) {
    // The bounds match read_uint's check: width 2 is chosen only above 255, where the high byte is
    // non-zero, and likewise for 4 and 8.
    const std::size_t width = value <= UINT8_MAX    ? 1
                              : value <= UINT16_MAX ? 2
                              : value <= UINT32_MAX ? 4
                                                    : 8;
    // countr_zero maps widths 1, 2, 4 and 8 to 0 to 3, which gives markers '3' to '6'.
    out[0] = static_cast<std::uint8_t>('3' + std::countr_zero(width));
    for (std::size_t k = 0; k < width; ++k)
        out[width - k] = static_cast<std::uint8_t>(value >> (8 * k));
    return 1 + width;
}

void write_int(Bytes& out, std::int64_t value) {
    using encoding::big_endian::put;
    // The bounds match read_int's check: -129 takes '4' FF 7F and 128 takes '4' 00 80, and both
    // read back.
    if (value >= INT8_MIN && value <= INT8_MAX) {
        out.push_back('3');
        put(out, static_cast<std::int8_t>(value));
    } else if (value >= INT16_MIN && value <= INT16_MAX) {
        out.push_back('4');
        put(out, static_cast<std::int16_t>(value));
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
        out.push_back('5');
        put(out, static_cast<std::int32_t>(value));
    } else {
        out.push_back('6');
        put(out, value);
    }
}

}  // namespace wqz::ewe
