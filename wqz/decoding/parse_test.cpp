/*
 * Exercises the value reader through parse, along with the EWE integer and shape helpers it builds
 * on. Each test walks a table of wire bytes paired with what the read should yield. Success cases
 * check the value's debug text and the position after it; failure cases check the DecodeError
 * variant, its text and where pos is left. The EWE form seen throughout is a size digit followed
 * by a big-endian integer: '3' for one byte, '4' for two, '5' for four, '6' for eight and '7' for
 * sixteen.
 */
#include "wqz/decoding/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wqz/decoding/helpers.hpp"
#include "wqz/ewe.hpp"
#include "wqz/testing/fixtures.hpp"

namespace wqz::decoding::parse {
namespace {

using namespace std::literals;
using Variant = DecodeError::Variant;
using fixtures::bytes_of;

// A value read from `wire`: its debug text and how far the position moved.
struct ReadCase {
    // The whole input handed to parse from position 0. Bytes after the value, such as the trailing
    // X of the elev case, are left unread, which end confirms.
    std::string_view wire;
    std::string_view debug;
    std::size_t end;  // position after the value
};

// The hV, gr, kb, ksm and mc cases use the last letter of each family, and rcb, rcw and rcy use
// the first, a middle and the last colour. A letters string that falls out of step with its kinds
// array therefore shows up here.
TEST(Parse, ReadsEachReaderForm) {
    // Stored count 0x1F is 31, which byte_string turns into 32 bytes, so the value ends at 4 + 32
    // = 36.
    const std::string hp32 = "hp3\x1F"s + std::string(32, '\x01');
    // Size digits wider than a value needs appear only where the value needs them: 2^32 in "o6"
    // takes eight bytes and 256 in "l4" takes two. The i and u kinds keep their digit in the value
    // (i4, u5) and accept wider forms, so "i4\xFF\x80" reads as -128 here although ewe::read_int
    // refuses those bytes below. Literals are split where a hex escape would otherwise absorb a
    // following hex digit, as with \x04 before "elevX".
    const ReadCase cases[] = {
        {"o3\x05"sv, "o(5)", 3},
        {"b3\x78"sv, "b(120, false)", 3},
        {"l4\x01\x00"sv, "l(256, false)", 4},
        {"n3\x02"sv, "n(2)", 3},
        {"z3\x09"sv, "z(9)", 3},
        {"y3\x01"sv, "y(1)", 3},
        {"o6\x00\x00\x00\x01\x00\x00\x00\x00"sv, "o(4294967296)", 10},
        {"i4\xFF\x80"sv, "i4(-128)", 4},
        {"i3\xFF"sv, "i3(-1)", 3},
        {"i7\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"sv, "i7(-2)", 18},
        {"u3\x05"sv, "u3(5)", 3},
        {"u4\x00\x05"sv, "u4(5)", 4},
        {"u5\x00\x00\x00\x05"sv, "u5(5)", 6},
        {"u6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "u6(18446744073709551615)", 10},
        {"u7\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"sv,
         "u7(18446744073709551616)", 18},
        {"u\xFF"sv, "u0(true)", 2},
        {"u\x00"sv, "u0(false)", 2},
        {"u0\x00"sv, "u0(false)", 3},
        {"u0\xFF"sv, "u0(true)", 3},
        {"f5\x3F\x80\x00\x00"sv, "f5(1.0)", 6},
        {"f6\x3F\xF0\x00\x00\x00\x00\x00\x00"sv, "f6(1.0)", 10},
        {"j5\x3F\x80\x00\x00\x40\x00\x00\x00"sv, "j5(Complex { re: 1.0, im: 2.0 })", 10},
        {"j6\x3F\xF0\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00"sv,
         "j6(Complex { re: 1.0, im: 2.0 })", 18},
        {"d3\x00"sv, "d(\"\")", 3},
        {"d3\x04"
         "elevX"sv,
         "d(\"elev\")", 7},
        {"a3\x02hi"sv, "a(\"hi\")", 5},
        {"hp6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "hp([])", 11},
        {hp32,
         "hp([1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
         "1, 1, 1, 1, 1, 1, 1, 1])",
         36},
        {"hV3\x00\x07"sv, "hV([7])", 5},
        {"gr3\x00\x07"sv, "gr([7])", 5},
        {"ge3\x01\x07\x08"sv, "ge([7, 8])", 6},
        {"kb3\x00\x07"sv, "kb([7])", 5},
        {"ke3\x00\x07"sv, "ke([7])", 5},
        {"kvf3\x00\x07"sv, "kvf([7])", 6},
        {"kvs3\x00\x07"sv, "kvs([7])", 6},
        {"ksx3\x00\x07"sv, "ksx([7])", 6},
        {"ksm3\x00\x07"sv, "ksm([7])", 6},
        {"mh3\x00\x07"sv, "mh([7])", 5},
        {"mc3\x00\x07"sv, "mc([7])", 5},
        {"v\x01"
         "3\x0C\x05\x06"sv,
         "v(1, [5, 6])", 6},
        {"v\x02"
         "3\x00"sv,
         "v(2, [])", 4},
        {"rp\x01\x02"sv, "rp(258)", 4},
        {"ra\x01\x02\x03\x04"sv, "ra([1, 2, 3, 4])", 6},
        {"rt\x00\x01\x00\x02\x00\x03\x00\x04"sv, "rt([1, 2, 3, 4])", 10},
        {"rcw"sv, "rcw", 3},
        {"rcb"sv, "rcb", 3},
        {"rcy"sv, "rcy", 3},
        {"{ab}"sv, "op('a', 'b')", 4},
    };
    // SCOPED_TRACE labels failures with the expected text. ASSERT_TRUE returns from the whole
    // test, so one failing case hides the cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        Bytes data = bytes_of(c.wire);
        std::size_t pos = 0;
        auto v = parse(data, pos);
        ASSERT_TRUE(v.has_value()) << v.error().debug();
        EXPECT_EQ(v->debug(), c.debug);
        EXPECT_EQ(pos, c.end);
    }
}

// Three values are packed back to back, and each parse starts where the previous one stopped, so a
// reader that consumed too much or too little would garble the next marker. The literal is split
// so that \x09 does not absorb the 'd' that follows.
TEST(Parse, ReadsAtAnOffsetInsideADocument) {
    Bytes doc = bytes_of(
        "z3\x09"
        "d3\x02hi"
        "{zz}"sv);
    std::size_t pos = 0;
    std::string seen;
    // The loop ends only when pos lands exactly on the end; ASSERT returns on the first failure,
    // so a failing read cannot spin it.
    while (pos < doc.size()) {
        auto v = parse(doc, pos);
        ASSERT_TRUE(v.has_value()) << v.error().to_string();
        seen += v->debug() + ";";
    }
    EXPECT_EQ(seen, "z(9);d(\"hi\");op('z', 'z');");
}

struct ErrorCase {
    std::string_view wire;
    Variant variant;
    std::string_view text;
};

TEST(Parse, RefusesMalformedInputWithItsText) {
    // Declares 32 bytes but supplies 31.
    const std::string short_hash = "hp3\x1F"s + std::string(31, '\x01');
    // Digits outside '3' to '7' fail in two ways: '2' and ':' (byte values 50 and 58) are not size
    // markers at all, while '8', 'Z' and 'x' are read as markers too wide to decode. "hc" and "hk"
    // are refused even though those kinds exist. The 0xE9 marker byte is expected to print as a
    // two-byte UTF-8 character.
    const ErrorCase cases[] = {
        {""sv, Variant::UnexpectedEofMsg, "Pointer out of bounds"},
        {"A"sv, Variant::InvalidDataMsg, "Invalid type marker: A"},
        {"\xE9"sv, Variant::InvalidDataMsg, "Invalid type marker: \xC3\xA9"},
        {"|"sv, Variant::InvalidDataMsg, "Invalid type marker: |"},
        {"c"sv, Variant::Unsupported, "Vorlix circle types require 'vorlix' feature"},
        {"s3"sv, Variant::Unsupported, "Vorlix scalar types require 'vorlix' feature"},
        // EWE integers
        {"o"sv, Variant::UnexpectedEofMsg, "Not enough data for size marker"},
        {"o4\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for 2-byte integer"},
        {"o7\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for 16-byte integer"},
        {"o4\x00\x05"sv, Variant::InvalidDataMsg,
         "Non-canonical EWE: 5 fits a narrower marker than '4'"},
        {"n4\x00\x80"sv, Variant::InvalidDataMsg,
         "Non-canonical EWE: 128 fits a narrower marker than '4'"},
        {"b5\x00\x00\xFF\xFF"sv, Variant::InvalidDataMsg,
         "Non-canonical EWE: 65535 fits a narrower marker than '5'"},
        {"z6\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, Variant::InvalidDataMsg,
         "Non-canonical EWE: 4294967295 fits a narrower marker than '6'"},
        {"o7\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05"sv,
         Variant::InvalidDataMsg, "Non-canonical EWE: 5 fits a narrower marker than '7'"},
        {"o7\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"sv,
         Variant::ValueOutOfRange, "Value out of range for target type"},
        {"o8"sv, Variant::InvalidDataMsg, "EWE marker '8' exceeds 128 bits; no native reader"},
        {"oZ"sv, Variant::InvalidDataMsg, "EWE marker 'Z' exceeds 128 bits; no native reader"},
        {"o2"sv, Variant::InvalidSizeMarker, "Invalid size marker: 50"},
        {"o:"sv, Variant::InvalidSizeMarker, "Invalid size marker: 58"},
        {"n"sv, Variant::UnexpectedEofMsg, "Not enough data for size marker"},
        {"nZ"sv, Variant::InvalidDataMsg, "EWE marker 'Z' exceeds 128 bits; no native reader"},
        // signed EWE through "i"
        {"i4\xFF"sv, Variant::UnexpectedEofMsg, "Not enough data for i4"},
        {"i"sv, Variant::UnexpectedEofMsg, "Not enough data for signed size marker"},
        {"i2"sv, Variant::InvalidSizeMarker, "Invalid size marker: 50"},
        {"ix"sv, Variant::InvalidDataMsg, "EWE marker 'x' exceeds 128 bits; no native reader"},
        // unsigned
        {"u"sv, Variant::UnexpectedEofMsg, "Not enough data for unsigned size marker"},
        {"u0"sv, Variant::UnexpectedEofMsg, "Not enough data for u0"},
        {"u0\x01"sv, Variant::InvalidDataMsg, "Invalid boolean value"},
        {"u1"sv, Variant::InvalidSizeMarker, "Invalid size marker: 49"},
        {"u8"sv, Variant::InvalidDataMsg, "EWE marker '8' exceeds 128 bits; no native reader"},
        {"u3"sv, Variant::UnexpectedEofMsg, "Not enough data for u3"},
        {"u5\x00\x00\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for u5"},
        {"u7\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for u7"},
        {"i7\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for i7"},
        // floats and complex
        {"f"sv, Variant::UnexpectedEofMsg, "Not enough data for float size marker"},
        {"f4"sv, Variant::InvalidDataMsg, "Invalid float size marker"},
        {"f5\x00\x00\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for f5"},
        {"f6\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for f6"},
        {"j"sv, Variant::UnexpectedEofMsg, "Not enough data for complex size marker"},
        {"j7"sv, Variant::InvalidDataMsg, "Invalid complex size marker"},
        {"j5\x00\x00\x00\x00\x00\x00\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for j5"},
        {"j6\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for j6"},
        // names and text
        {"d3\x01\xC3"sv, Variant::InvalidDataMsg, "dtype must be ASCII (identifiers only)"},
        {"d3\x02x"sv, Variant::UnexpectedEofMsg, "Not enough data for dtype"},
        {"d6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, Variant::UnexpectedEofMsg,
         "Not enough data for dtype"},
        {"a3\x01\x80"sv, Variant::InvalidDataMsg, "value must be ASCII"},
        {"a3\x05"sv, Variant::UnexpectedEofMsg, "Not enough data for ASCII text"},
        {"d"sv, Variant::UnexpectedEofMsg, "Not enough data for size marker"},
        // byte strings
        {short_hash, Variant::UnexpectedEofMsg, "Not enough data for hash"},
        {"hp6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"sv, Variant::UnexpectedEofMsg,
         "Not enough data for hash"},
        {"hc3\x00\xAB"sv, Variant::InvalidDataMsg, "Unknown hash algorithm: c"},
        {"hk3\x00\xAB"sv, Variant::InvalidDataMsg, "Unknown hash algorithm: k"},
        {"h"sv, Variant::UnexpectedEofMsg, "Not enough data for hash algorithm"},
        {"hp"sv, Variant::UnexpectedEofMsg, "Not enough data for size marker"},
        {"hp4\x00\x01"sv, Variant::InvalidDataMsg,
         "Non-canonical EWE: 1 fits a narrower marker than '4'"},
        {"g"sv, Variant::UnexpectedEofMsg, "Not enough data for signature algorithm"},
        {"ge3\x01\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for signature"},
        {"gz3\x00\x00"sv, Variant::InvalidDataMsg, "Unknown signature algorithm: z"},
        {"k"sv, Variant::UnexpectedEofMsg, "Not enough data for key algorithm"},
        {"ke3\x01\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for key"},
        {"kz3\x00\x00"sv, Variant::InvalidDataMsg, "Unknown key algorithm: z"},
        {"kv"sv, Variant::UnexpectedEofMsg, "Not enough data for verification key algorithm"},
        {"kvf3\x01\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for verification key"},
        {"kvz3\x00\x00"sv, Variant::InvalidDataMsg, "Unknown verification key algorithm: z"},
        {"ks"sv, Variant::UnexpectedEofMsg, "Not enough data for shared secret algorithm"},
        {"ksx3\x01\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for shared secret"},
        {"ksz3\x00\x00"sv, Variant::InvalidDataMsg, "Unknown shared secret algorithm: z"},
        {"m"sv, Variant::UnexpectedEofMsg, "Not enough data for MAC algorithm"},
        {"mh3\x01\x00"sv, Variant::UnexpectedEofMsg, "Not enough data for MAC tag"},
        {"mz3\x00\x00"sv, Variant::InvalidDataMsg, "Unknown MAC algorithm: z"},
        // wrapped data
        {"v"sv, Variant::UnexpectedEofMsg, "Not enough data for wrapped data algorithm ID"},
        {"v\x01"
         "3\x09\x00"sv,
         Variant::UnexpectedEofMsg, "Not enough data for wrapped data"},
        {"v\x01"
         "6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv,
         Variant::UnexpectedEofMsg, "Not enough data for wrapped data"},
        // colours
        {"r"sv, Variant::UnexpectedEofMsg, "Expected r subtype"},
        {"re\x05"sv, Variant::InvalidDataMsg, "Unknown r-prefixed type: re"},
        {"rm"sv, Variant::InvalidDataMsg, "Unknown r-prefixed type: rm"},
        {"rA3"sv, Variant::InvalidDataMsg, "Unknown r-prefixed type: rA"},
        {"ra\x01\x02\x03"sv, Variant::UnexpectedEofMsg, "Incomplete ra colour (need 4 bytes)"},
        {"rp\x01"sv, Variant::UnexpectedEofMsg, "Incomplete rp colour (need 2 bytes)"},
        {"rt\x01"sv, Variant::UnexpectedEofMsg, "Incomplete rt colour (need 8 bytes)"},
        {"rc"sv, Variant::UnexpectedEofMsg,
         "Incomplete colour constant (need 2 more bytes after 'r')"},
        {"rca"sv, Variant::InvalidDataMsg, "Unknown colour constant: rca"},
        // world subtypes
        {"w"sv, Variant::UnexpectedEofMsg, "Expected w subtype"},
        {"wx"sv, Variant::InvalidDataMsg, "Unknown world subtype: wx"},
        // opcodes
        {"{ab"sv, Variant::UnexpectedEofMsg, "Incomplete opcode (need 3 more bytes after '{')"},
        {"{aB}"sv, Variant::InvalidDataMsg, "Invalid opcode letters: 'aB' (must be lowercase a-z)"},
        {"{ab)"sv, Variant::InvalidDataMsg, "Invalid opcode: expected '}' at position 3, got ')'"},
    };
    for (const auto& c : cases) {
        // PrintToString prints the wire bytes escaped and quoted, so the trace stays readable for
        // non-ASCII input.
        SCOPED_TRACE(testing::PrintToString(std::string(c.wire)));
        Bytes data = bytes_of(c.wire);
        std::size_t pos = 0;
        auto v = parse(data, pos);
        ASSERT_FALSE(v.has_value()) << v->debug();
        EXPECT_EQ(v.error().variant, c.variant) << v.error().debug();
        EXPECT_EQ(v.error().to_string(), c.text);
        // No failure may leave pos beyond the input, even when a reader advanced before failing.
        EXPECT_LE(pos, data.size());
    }
}

// Where a failed read leaves the position: untouched when it starts past the end, at the size
// marker when the EWE integer after it is refused, past the bytes of an unknown hash letter.
TEST(Parse, FailuresLeaveThePositionWhereStated) {
    // SIZE_MAX itself cannot serve as the marker, because it is a real expected end in the
    // far-past-the-end case.
    constexpr std::size_t UNCHECKED = SIZE_MAX - 1;
    struct Case {
        std::string_view name;
        std::string_view wire;
        std::size_t start;
        std::size_t end;        // UNCHECKED: only the text matters
        std::string_view text;  // empty: any text
    };
    // An end of 1 in the EWE cases is just past the marker letter, because the EWE reader leaves
    // pos on its size digit when it refuses. The opcode case starts at 3, so the brace at index 6
    // is reported, not 3.
    const Case cases[] = {
        {"at the end", "o3\x05"sv, 3, 3, "Pointer out of bounds"},
        {"one past the end", "o3\x05"sv, 4, 4, "Pointer out of bounds"},
        {"far past the end", "o3\x05"sv, SIZE_MAX, SIZE_MAX, "Pointer out of bounds"},
        {"opcode position counts from the input start", "o3\x05{ab)"sv, 3, UNCHECKED,
         "Invalid opcode: expected '}' at position 6, got ')'"},
        {"non-canonical EWE", "o4\x00\x05"sv, 0, 1, ""},
        {"EWE out of range", "n7\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"sv,
         0, 1, ""},
        {"EWE marker too wide", "z9"sv, 0, 1, ""},
        {"unknown hash letter consumes its bytes", "hc3\x00\xAB"sv, 0, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = bytes_of(c.wire);
        std::size_t pos = c.start;
        auto v = parse(data, pos);
        ASSERT_FALSE(v.has_value());
        if (!c.text.empty()) {
            EXPECT_EQ(v.error().to_string(), c.text);
        }
        if (c.end != UNCHECKED) {
            EXPECT_EQ(pos, c.end);
        }
    }
}

// Passes whether the network reader succeeds or fails; only a failure is examined, and that
// failure must not come from the count reader.
TEST(Parse, LowercaseLetterAfterNIsNotReadAsACount) {
    // A lowercase letter after "n" hands over to the network reader (still a stub or real);
    // the count reader would have failed with a size-marker text instead.
    Bytes data = bytes_of("nh"sv);
    std::size_t pos = 0;
    auto v = parse(data, pos);
    if (!v) {
        // find returns npos only when "size marker" is absent, and texts such as "Not enough data
        // for size marker" from the count path contain it.
        EXPECT_EQ(v.error().to_string().find("size marker"), std::string::npos);
    }
}

// Two filler bytes put the start at 2 rather than 0. Both the unsigned and signed readers must
// leave pos at 2 for each case: a non-canonical value, a 16-byte value past 64 bits, an invalid
// digit, a too-wide digit and a short integer.
TEST(Ewe, FailuresLeaveThePositionAtTheMarker) {
    const std::string_view cases[] = {
        "4\x00\x05"sv, "7\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"sv,
        "2"sv,         "9"sv,
        "5\x00"sv,
    };
    for (auto wire : cases) {
        Bytes data = bytes_of("xx"sv);
        auto tail = bytes_of(wire);
        data.insert(data.end(), tail.begin(), tail.end());
        std::size_t pos = 2;
        EXPECT_FALSE(ewe::read_uint(data, pos).has_value());
        EXPECT_EQ(pos, 2u);
        pos = 2;
        EXPECT_FALSE(ewe::read_int(data, pos).has_value());
        EXPECT_EQ(pos, 2u);
    }
}

// -128 fits one byte as 0x80, so its two-byte form 0xFF80 is refused, while -129 needs two bytes
// as 0xFF7F. Sixteen bytes with the top eight all 0xFF and the low eight starting 0x80 equal
// INT64_MIN, which fits '6'. With the low eight starting 0x7F the value is INT64_MIN - 1, and 0x80
// followed by zeros is -2^127; both are outside int64.
TEST(Ewe, SignedReadsRequireTheNarrowestForm) {
    struct Case {
        std::string_view wire;
        std::int64_t value;  // 0 with text set when refused
        std::string_view text;
    } cases[] = {
        {"3\x80"sv, -128, ""},
        {"4\xFF\x7F"sv, -129, ""},
        {"4\x00\x80"sv, 128, ""},
        {"4\xFF\x80"sv, 0, "Non-canonical EWE: -128 fits a narrower marker than '4'"},
        {"5\xFF\xFF\x80\x00"sv, 0, "Non-canonical EWE: -32768 fits a narrower marker than '5'"},
        {"6\x80\x00\x00\x00\x00\x00\x00\x00"sv, INT64_MIN, ""},
        {"7\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x80\x00\x00\x00\x00\x00\x00\x00"sv, 0,
         "Non-canonical EWE: -9223372036854775808 fits a narrower marker than '7'"},
        {"7\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, 0,
         "Value out of range for target type"},
        {"7\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"sv, 0,
         "Value out of range for target type"},
    };
    for (const auto& c : cases) {
        Bytes data = bytes_of(c.wire);
        std::size_t pos = 0;
        auto v = ewe::read_int(data, pos);
        if (c.text.empty()) {
            ASSERT_TRUE(v.has_value()) << v.error().to_string();
            EXPECT_EQ(*v, c.value);
            // A success must consume the whole wire, so a width that reads one byte too many or
            // too few shows as a position mismatch.
            EXPECT_EQ(pos, data.size());
        } else {
            ASSERT_FALSE(v.has_value());
            EXPECT_EQ(v.error().to_string(), c.text);
        }
    }
}

// Each value sits at the edge of an EWE width: 255, 127 and -128 are the last that fit one byte,
// and 256, 128 and -129 the first that need two. The writer and reader must therefore agree on the
// narrowest form at every step.
TEST(Ewe, WritersRoundTripAtEveryWidthBoundary) {
    const std::uint64_t us[] = {0, 255, 256, 65535, 65536, 0xFFFFFFFF, 1ull << 32, UINT64_MAX};
    for (auto u : us) {
        Bytes data;
        ewe::write_uint(data, u);
        std::size_t pos = 0;
        EXPECT_EQ(ewe::read_uint(data, pos), u);
    }
    const std::int64_t is[] = {0,
                               -1,
                               127,
                               -128,
                               128,
                               -129,
                               32767,
                               -32768,
                               32768,
                               INT32_MAX,
                               INT32_MIN,
                               1ll << 31,
                               -(1ll << 31) - 1,
                               INT64_MAX,
                               INT64_MIN};
    for (auto i : is) {
        Bytes data;
        ewe::write_int(data, i);
        std::size_t pos = 0;
        EXPECT_EQ(ewe::read_int(data, pos), i);
    }
}

// Reads count EWE integers in sequence, so "3\x02" then "4\x01\x00" gives {2, 256}. With a count
// of UINT64_MAX the input runs out at the third integer and the read fails with the EWE reader's
// own text. A count of 0 reads nothing and leaves pos at 0.
TEST(Shape, ReadsCountSizesAndDistrustsTheCount) {
    Bytes data = bytes_of(
        "3\x02"
        "4\x01\x00"sv);
    std::size_t pos = 0;
    auto shape = helpers::parse_shape(data, pos, 2);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(*shape, (std::vector<std::uint64_t>{2, 256}));
    EXPECT_EQ(pos, data.size());

    pos = 0;
    auto huge = helpers::parse_shape(data, pos, UINT64_MAX);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().to_string(), "Not enough data for size marker");

    pos = 0;
    auto none = helpers::parse_shape(data, pos, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(pos, 0u);
}

// Errors are built both by the named constructors and by brace lists of a variant, four numbers
// and a message. UnexpectedEof uses the second and third places, InvalidTypeMarker its byte in the
// fourth, and InvalidVorlix the fourth and fifth. Display shows the type marker as a character,
// but debug shows its number 65.
TEST(DecodeErrorText, DisplayAndDebugOfEveryVariant) {
    struct Case {
        DecodeError e;
        std::string_view display;
        std::string_view debug;
    } cases[] = {
        {{Variant::UnexpectedEof, 4, 2, 0, 0, {}},
         "Unexpected end of file: expected 4 bytes, got 2",
         "UnexpectedEof { expected: 4, got: 2 }"},
        {DecodeError::size_marker(49), "Invalid size marker: 49", "InvalidSizeMarker(49)"},
        {{Variant::InvalidTypeMarker, 0, 0, 'A', 0, {}},
         "Invalid type marker: A",
         "InvalidTypeMarker(65)"},
        {DecodeError::out_of_range(), "Value out of range for target type", "ValueOutOfRange"},
        {{Variant::InvalidInclusive, 0, 0, 0, 0, {}},
         "Invalid inclusive encoding",
         "InvalidInclusive"},
        {DecodeError::tensor("bad"), "Invalid tensor: bad", "InvalidTensor(\"bad\")"},
        {{Variant::InvalidVorlix, 0, 0, 3, 4, {}},
         "Invalid Vorlix type: F3E4",
         "InvalidVorlix { f: 3, e: 4 }"},
        {{Variant::Other, 0, 0, 0, 0, "x"}, "x", "Other(\"x\")"},
        {DecodeError::eof("Pointer out of bounds"), "Pointer out of bounds",
         "UnexpectedEofMsg(\"Pointer out of bounds\")"},
        {DecodeError::invalid("Invalid boolean value"), "Invalid boolean value",
         "InvalidDataMsg(\"Invalid boolean value\")"},
        {DecodeError::unsupported("no"), "no", "Unsupported(\"no\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.to_string(), c.display);
        EXPECT_EQ(c.e.debug(), c.debug);
    }
}

}  // namespace
}  // namespace wqz::decoding::parse
