/*
 * Renders a DecodeError as text in two forms: to_string gives the display message and debug gives
 * the variant name with its fields. Both switch on variant and read only the fields listed for
 * that variant in the header, so the other fields can keep their zero or empty defaults.
 */
#include "wqz/decoding/traits.hpp"

#include "platform/core/format.hpp"
#include "wqz/types/debug_text.hpp"

namespace wqz::decoding::traits {

// UnexpectedEof shows both counts: expected 8 and got 3 give "Unexpected end of file: expected 8
// bytes, got 3".
std::string DecodeError::to_string() const {
    switch (variant) {
        case Variant::UnexpectedEof:
            return platform::format("Unexpected end of file: expected {} bytes, got {}", expected,
                                    got);
        case Variant::InvalidSizeMarker:
            // The size marker prints as a decimal number, while the type marker below goes through
            // byte_char.
            return platform::format("Invalid size marker: {}", byte);
        case Variant::InvalidTypeMarker:
            return "Invalid type marker: " + types::debug_text::byte_char(byte);
        case Variant::ValueOutOfRange:
            return "Value out of range for target type";
        case Variant::InvalidInclusive:
            return "Invalid inclusive encoding";
        case Variant::InvalidTensor:
            return "Invalid tensor: " + text;
        case Variant::InvalidVorlix:
            return platform::format("Invalid Vorlix type: F{}E{}", byte, e);
        // These variants return their text unchanged, so the text passed to eof, invalid or
        // unsupported is the whole display message.
        case Variant::Other:
        case Variant::UnexpectedEofMsg:
        case Variant::InvalidDataMsg:
        case Variant::Unsupported:
            return text;
    }
    // Reached only if variant holds a value outside the enumerators; the text field is returned
    // then.
    return text;
}

std::string DecodeError::debug() const {
    // Builds Name("text"), with the text quoted by append_quoted, for the variants that carry
    // text.
    auto with_text = [this](std::string_view name) {
        std::string out(name);
        out += '(';
        types::debug_text::append_quoted(out, text);
        out += ')';
        return out;
    };
    switch (variant) {
        case Variant::UnexpectedEof:
            // Doubled braces are literal braces in the format string, giving e.g. UnexpectedEof {
            // expected: 8, got: 3 }.
            return platform::format("UnexpectedEof {{ expected: {}, got: {} }}", expected, got);
        case Variant::InvalidSizeMarker:
            return platform::format("InvalidSizeMarker({})", byte);
        case Variant::InvalidTypeMarker:
            // Unlike to_string, the type marker shows here as its number, not through byte_char.
            return platform::format("InvalidTypeMarker({})", byte);
        case Variant::ValueOutOfRange:
            return "ValueOutOfRange";
        case Variant::InvalidInclusive:
            return "InvalidInclusive";
        case Variant::InvalidTensor:
            return with_text("InvalidTensor");
        case Variant::InvalidVorlix:
            return platform::format("InvalidVorlix {{ f: {}, e: {} }}", byte, e);
        case Variant::Other:
            return with_text("Other");
        case Variant::UnexpectedEofMsg:
            return with_text("UnexpectedEofMsg");
        case Variant::InvalidDataMsg:
            return with_text("InvalidDataMsg");
        case Variant::Unsupported:
            return with_text("Unsupported");
    }
    // An out-of-range variant falls back to the Other form.
    return with_text("Other");
}

}  // namespace wqz::decoding::traits
