#pragma once
// The value reader's error.
#include <cstdint>
#include <expected>
#include <string>

namespace wqz::decoding::traits {

struct DecodeError {
    enum class Variant : std::uint8_t {
        UnexpectedEof,
        InvalidSizeMarker,
        InvalidTypeMarker,
        ValueOutOfRange,
        InvalidInclusive,
        InvalidTensor,
        InvalidVorlix,
        Other,
        UnexpectedEofMsg,
        InvalidDataMsg,
        Unsupported,
    };
    Variant variant = Variant::Other;
    std::uint64_t expected = 0;  // UnexpectedEof
    std::uint64_t got = 0;       // UnexpectedEof
    std::uint8_t byte = 0;       // InvalidSizeMarker, InvalidTypeMarker; f of InvalidVorlix
    std::uint8_t e = 0;          // InvalidVorlix
    std::string text;  // InvalidTensor, Other, UnexpectedEofMsg, InvalidDataMsg, Unsupported

    static DecodeError eof(std::string msg) {
        return {Variant::UnexpectedEofMsg, 0, 0, 0, 0, std::move(msg)};
    }
    static DecodeError invalid(std::string msg) {
        return {Variant::InvalidDataMsg, 0, 0, 0, 0, std::move(msg)};
    }
    static DecodeError unsupported(std::string msg) {
        return {Variant::Unsupported, 0, 0, 0, 0, std::move(msg)};
    }
    static DecodeError out_of_range() { return {Variant::ValueOutOfRange, 0, 0, 0, 0, {}}; }
    static DecodeError size_marker(std::uint8_t b) {
        return {Variant::InvalidSizeMarker, 0, 0, b, 0, {}};
    }
    static DecodeError tensor(std::string msg) {
        return {Variant::InvalidTensor, 0, 0, 0, 0, std::move(msg)};
    }

    // The display text ("Invalid size marker: 49", "Pointer out of bounds", ...).
    std::string to_string() const;
    // Variant name and fields, e.g. InvalidDataMsg("Invalid boolean value").
    std::string debug() const;

    bool operator==(const DecodeError&) const = default;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

}  // namespace wqz::decoding::traits

namespace wqz {
using decoding::traits::DecodeError;
using decoding::traits::DecodeResult;
}  // namespace wqz
