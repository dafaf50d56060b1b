/*
 * Pins the writer's exact wire bytes for each kind, checking flatten_inner, flatten and append_to
 * against the same literal. Further cases trace the inclusive size thresholds and their refusal,
 * the fixed and narrowest number writers of encoding::traits, and the hash placeholder against a
 * flattened zero hash. Others check that a payload of another family is refused without writing.
 * The rest checks debug text, that foreign families print their kind name once, and that every
 * kind name is non-empty and distinct.
 */
#include "wqz/types/wqz_type.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "wqz/encoding/flatten.hpp"
#include "wqz/encoding/traits.hpp"
#include "wqz/testing/fixtures.hpp"

namespace wqz {
namespace {

using namespace std::literals;
using fixtures::bytes_of;
using types::wqz_type::ColourMatrix;
using types::wqz_type::Opcode;
using types::wqz_type::RCodes;
using types::wqz_type::Size;
using types::wqz_type::Wrapped;

// The name labels failures through SCOPED_TRACE. wire is built with the sv suffix so that embedded
// zero bytes stay part of it.
struct EncodeCase {
    const char* name;
    WqzType value;
    std::string_view wire;
};

// Each literal is the marker, then for variable kinds a width digit and a count, then the payload.
// For example, hp with 32 bytes is hp, 3, 0x1F (length minus one) and the 32 bytes, while an empty
// hb wraps to 6 and eight 0xFF.
TEST(Flatten, WritesTheExactBytesOfEachKind) {
    const EncodeCase cases[] = {
        {"u 0", WqzType::size(Kind::u, 0), "u3\x00"sv},
        {"u 255", WqzType::size(Kind::u, 255), "u3\xFF"sv},
        {"u 256", WqzType::size(Kind::u, 256), "u4\x01\x00"sv},
        {"u 65536", WqzType::size(Kind::u, 65536), "u5\x00\x01\x00\x00"sv},
        {"u 2^32", WqzType::size(Kind::u, 1ull << 32), "u6\x00\x00\x00\x01\x00\x00\x00\x00"sv},
        {"u max", WqzType::size(Kind::u, UINT64_MAX), "u6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv},
        {"u incl 0", WqzType::size(Kind::u, 0, true), "u3\x10"sv},
        {"u incl 239", WqzType::size(Kind::u, 239, true), "u3\xFF"sv},
        {"u incl 240", WqzType::size(Kind::u, 240, true), "u4\x01\x08"sv},
        {"b ignores incl", WqzType::size(Kind::b, 120, true), "b3\x78"sv},
        {"l ignores incl", WqzType::size(Kind::l, 300, true), "l4\x01\x2C"sv},
        {"o", WqzType::size(Kind::o, 5), "o3\x05"sv},
        {"n", WqzType::size(Kind::n, 2), "n3\x02"sv},
        {"z", WqzType::size(Kind::z, 9), "z3\x09"sv},
        {"y", WqzType::size(Kind::y, 1), "y3\x01"sv},
        {"i -1", WqzType::i(-1), "i3\xFF"sv},
        {"i 128", WqzType::i(128), "i4\x00\x80"sv},
        {"i -129", WqzType::i(-129), "i4\xFF\x7F"sv},
        {"i -2^31", WqzType::i(INT32_MIN), "i5\x80\x00\x00\x00"sv},
        {"i -2^31-1", WqzType::i(std::int64_t{INT32_MIN} - 1),
         "i6\xFF\xFF\xFF\xFF\x7F\xFF\xFF\xFF"sv},
        {"u3 5", WqzType::u3(5), "u3\x05"sv},
        {"u4 5", WqzType::u4(5), "u4\x00\x05"sv},
        {"u5", WqzType::u5(0x01020304), "u5\x01\x02\x03\x04"sv},
        {"u6", WqzType::u6(1), "u6\x00\x00\x00\x00\x00\x00\x00\x01"sv},
        {"u7", WqzType::u7(u128{1} << 64),
         "u7\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"sv},
        {"i3", WqzType::i3(-2), "i3\xFE"sv},
        {"i4", WqzType::i4(-128), "i4\xFF\x80"sv},
        {"i5", WqzType::i5(-1), "i5\xFF\xFF\xFF\xFF"sv},
        {"i6", WqzType::i6(1), "i6\x00\x00\x00\x00\x00\x00\x00\x01"sv},
        {"i7", WqzType::i7(-1),
         "i7\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv},
        {"true", WqzType::boolean(true), "u\xFF"sv},
        {"false", WqzType::boolean(false), "u\x00"sv},
        {"f5 1.0", WqzType::f5(1.0f), "f5\x3F\x80\x00\x00"sv},
        {"f6 -2.0", WqzType::f6(-2.0), "f6\xC0\x00\x00\x00\x00\x00\x00\x00"sv},
        {"j5",
         {Kind::j5, std::complex<float>(1.0f, -1.0f)},
         "j5\x3F\x80\x00\x00\xBF\x80\x00\x00"sv},
        {"j6 1+2i",
         {Kind::j6, std::complex<double>(1.0, 2.0)},
         "j6\x3F\xF0\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00"sv},
        {"d empty", WqzType::d(""), "d3\x00"sv},
        {"d name", WqzType::d("elev"),
         "d3\x04"
         "elev"sv},
        {"d non-ascii as is", WqzType::d("\xC3\xA9"), "d3\x02\xC3\xA9"sv},
        {"a", WqzType::a("hi"), "a3\x02hi"sv},
        {"hp 32", WqzType::bytes(Kind::hp, Bytes(32, 0xAB)),
         "hp3\x1F\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB"
         "\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB"sv},
        {"hb empty", WqzType::bytes(Kind::hb, {}), "hb6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv},
        {"ke one", WqzType::bytes(Kind::ke, {0x42}), "ke3\x00\x42"sv},
        {"kvs", WqzType::bytes(Kind::kvs, {1, 2}), "kvs3\x01\x01\x02"sv},
        {"ksm", WqzType::bytes(Kind::ksm, {7}), "ksm3\x00\x07"sv},
        {"gH", WqzType::bytes(Kind::gH, {7}), "gH3\x00\x07"sv},
        {"mc", WqzType::bytes(Kind::mc, {7}), "mc3\x00\x07"sv},
        {"hk", WqzType::bytes(Kind::hk, {7}), "hk3\x00\x07"sv},
        {"v",
         {Kind::v, Wrapped{1, {9, 8, 7}}},
         "v\x01"
         "3\x18\x09\x08\x07"sv},
        {"r 10 3", {Kind::r, RCodes{10, 3, {}}}, "rA3"sv},
        {"r 35 0 data", {Kind::r, RCodes{35, 0, {1, 2}}}, "rZ0\x01\x02"sv},
        {"r 9 1", {Kind::r, RCodes{9, 1, {}}}, "r91"sv},
        {"rcw", {Kind::rcw, std::monostate{}}, "rcw"sv},
        {"rcb", {Kind::rcb, std::monostate{}}, "rcb"sv},
        {"re", {Kind::re, std::uint8_t{7}}, "re\x07"sv},
        {"ri", {Kind::ri, std::uint8_t{7}}, "ri\x07"sv},
        {"rx", {Kind::rx, std::uint16_t{0x0102}}, "rx\x01\x02"sv},
        {"rp", {Kind::rp, std::uint16_t{0x0102}}, "rp\x01\x02"sv},
        {"rz", {Kind::rz, 1.0f}, "rz\x3F\x80\x00\x00"sv},
        {"ru", {Kind::ru, std::array<std::uint8_t, 3>{1, 2, 3}}, "ru\x01\x02\x03"sv},
        {"rs", {Kind::rs, std::array<std::uint16_t, 3>{1, 2, 3}}, "rs\x00\x01\x00\x02\x00\x03"sv},
        {"rf",
         {Kind::rf, std::array<float, 3>{1.0f, 0.0f, -2.0f}},
         "rf\x3F\x80\x00\x00\x00\x00\x00\x00\xC0\x00\x00\x00"sv},
        {"ra", {Kind::ra, std::array<std::uint8_t, 4>{1, 2, 3, 4}}, "ra\x01\x02\x03\x04"sv},
        {"rt",
         {Kind::rt, std::array<std::uint16_t, 4>{1, 2, 3, 0xFFFF}},
         "rt\x00\x01\x00\x02\x00\x03\xFF\xFF"sv},
        {"rh",
         {Kind::rh, std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}},
         "rh\x3F\x80\x00\x00\x3F\x80\x00\x00\x3F\x80\x00\x00\x3F\x80\x00\x00"sv},
        {"rm list length unchecked",
         {Kind::rm, ColourMatrix{2, 2, {1.0f}, -2.0f}},
         "rm3\x02"
         "3\x02\x3F\x80\x00\x00\xC0\x00\x00\x00"sv},
        {"op", {Kind::op, Opcode{'a', 'b'}}, "{ab}"sv},
        {"w full width", WqzType::world({5}), "w6\x00\x00\x00\x00\x00\x00\x00\x05"sv},
        {"wm full width", WqzType::world_cell({5}), "wm6\x00\x00\x00\x00\x00\x00\x00\x05"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wire = c.value.flatten_inner();
        ASSERT_TRUE(wire.has_value()) << wire.error().text;
        EXPECT_EQ(*wire, bytes_of(c.wire));
        // flatten must give the same bytes as flatten_inner for every value that can be written.
        EXPECT_EQ(c.value.flatten(), bytes_of(c.wire));
        // A buffer already holding one byte checks that append_to adds after existing content
        // instead of replacing it; only the grown size is compared.
        Bytes appended{'X'};
        ASSERT_TRUE(c.value.append_to(appended).has_value());
        EXPECT_EQ(appended.size(), 1 + c.wire.size());
    }
}

// The inclusive payload is the value plus an offset that grows with the width. The offset is 16 in
// one byte (0 gives 0x10, 239 gives 0xFF) and 24 in two (240 gives 0x0108, which is 264). It is 40
// in four (0xFFE8 gives 0x10010) and 72 in eight, so UINT64_MAX - 72 is the last value that fits.
TEST(Flatten, InclusiveEncodingThresholds) {
    using encoding::traits::encode_usize_inclusive;
    struct Case {
        std::uint64_t v;
        std::string_view wire;
    } cases[] = {
        {0, "u3\x10"sv},
        {239, "u3\xFF"sv},
        {240, "u4\x01\x08"sv},
        {0xFFE7, "u4\xFF\xFF"sv},
        {0xFFE8, "u5\x00\x01\x00\x10"sv},
        {0xFFFFFFD7, "u5\xFF\xFF\xFF\xFF"sv},
        {0xFFFFFFD8, "u6\x00\x00\x00\x01\x00\x00\x00\x20"sv},
        {UINT64_MAX - 72, "u6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        // Called directly, the encoder returns a result that already includes the u marker.
        auto wire = encode_usize_inclusive(c.v);
        ASSERT_TRUE(wire.has_value());
        EXPECT_EQ(*wire, bytes_of(c.wire));
    }
    // From UINT64_MAX - 71, the value plus 72 no longer fits in eight bytes, so encoding fails.
    // flatten_inner reports the error, and flatten ends the process with a message that
    // EXPECT_DEATH matches as a pattern.
    for (std::uint64_t v : {UINT64_MAX - 71, UINT64_MAX}) {
        auto wire = encode_usize_inclusive(v);
        ASSERT_FALSE(wire.has_value());
        EXPECT_EQ(wire.error(), "Value too large for inclusive encoding (u8 not implemented)");
        // Built as a WqzType, the same value must fail through both writer entry points.
        auto value = WqzType::size(Kind::u, v, true);
        EXPECT_FALSE(value.flatten_inner().has_value());
        EXPECT_DEATH((void)value.flatten(), "wqz value cannot be written: Value too large");
    }
}

// encode_number, encode_u64 and encode_i64 keep the full width of the type, so u32 5 takes four
// bytes. encode_usize and encode_isize pick the narrowest width: -128 fits in one byte, while
// -32769 needs four.
TEST(Flatten, NumberWritersKeepTheirWidth) {
    using namespace encoding::traits;
    struct Case {
        std::string_view name;
        Bytes got;
        std::string_view want;
    };
    const Case cases[] = {
        {"u16 5", encode_number(std::uint16_t{5}), "4\x00\x05"sv},
        {"i16 -1", encode_number(std::int16_t{-1}), "4\xFF\xFF"sv},
        {"u32 5", encode_number(std::uint32_t{5}), "5\x00\x00\x00\x05"sv},
        {"i32 -2", encode_number(std::int32_t{-2}), "5\xFF\xFF\xFF\xFE"sv},
        {"u64 5", encode_u64(5), "6\x00\x00\x00\x00\x00\x00\x00\x05"sv},
        {"i64 -1", encode_i64(-1), "6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv},
        {"i128 -1", encode_number(i128{-1}),
         "7\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
         "\xFF\xFF"sv},
        {"usize 255", encode_usize(255), "3\xFF"sv},
        {"usize 65535", encode_usize(65535), "4\xFF\xFF"sv},
        {"usize 65536", encode_usize(65536), "5\x00\x01\x00\x00"sv},
        {"isize 127", encode_isize(127), "3\x7F"sv},
        {"isize -128", encode_isize(-128), "3\x80"sv},
        {"isize -32769", encode_isize(-32769), "5\xFF\xFF\x7F\xFF"sv},
        {"isize min", encode_isize(INT64_MIN), "6\x80\x00\x00\x00\x00\x00\x00\x00"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, bytes_of(c.want)) << c.name;
    }
    // A u128 is a width digit and sixteen bytes, seventeen in all.
    EXPECT_EQ(encode_number(u128{5}).size(), 17u);
}

// hash_placeholder must give the same bytes as a flattened hash of zeros. hp with 32 zero bytes is
// the four header bytes hp, 3, 0x1F plus the 32 bytes, hence 36.
TEST(Flatten, HashPlaceholderMatchesAZeroHash) {
    auto slot = encoding::flatten::hash_placeholder('p', 32);
    ASSERT_EQ(slot.size(), 36u);
    EXPECT_EQ(Bytes(slot.begin(), slot.begin() + 4), bytes_of("hp3\x1F"sv));
    EXPECT_EQ(slot, WqzType::bytes(Kind::hp, Bytes(32, 0)).flatten());
    // With length zero, the placeholder must match an empty hb, whose count wraps to eight 0xFF
    // bytes.
    EXPECT_EQ(encoding::flatten::hash_placeholder('b', 0), WqzType::bytes(Kind::hb, {}).flatten());
}

// Each value pairs a kind with a family it does not hold, including a payload for a kind that
// takes none (rcw with a byte).
TEST(Flatten, RefusesAPayloadOfAnotherFamily) {
    const WqzType bad[] = {
        {Kind::u3, std::uint16_t{1}},
        {Kind::d, Size{1}},
        {Kind::hp, std::string("x")},
        {Kind::rcw, std::uint8_t{1}},
    };
    for (const auto& v : bad) {
        SCOPED_TRACE(v.debug());
        // The X already in out must be all that remains, showing that append_to refused before
        // writing anything.
        Bytes out{'X'};
        EXPECT_FALSE(v.append_to(out).has_value());
        EXPECT_EQ(out, Bytes{'X'});
    }
}

struct DebugCase {
    WqzType value;
    std::string_view text;
};

// b, l and u show the inclusive flag, while o, n and z show the number alone. Text is quoted with
// control and invalid bytes escaped, floats always show a fraction or an exponent, and NaN and the
// infinities print by name.
TEST(Debug, PrintsKindAndFields) {
    // The float cases fix where the exponent form starts: 0.0001 prints plainly but 1.5e-5 does
    // not, and 123456789012345.0 keeps its digits while 1e16 switches to an exponent.
    const DebugCase cases[] = {
        {WqzType::size(Kind::z, 9), "z(9)"},
        {WqzType::size(Kind::b, 120), "b(120, false)"},
        {WqzType::size(Kind::l, 7, true), "l(7, true)"},
        {WqzType::size(Kind::u, 5), "u(5, false)"},
        {WqzType::size(Kind::o, 5), "o(5)"},
        {WqzType::size(Kind::n, 5), "n(5)"},
        {WqzType::d("elev"), "d(\"elev\")"},
        {WqzType::a("q\"\\\n\r\t"s), "a(\"q\\\"\\\\\\n\\r\\t\")"},
        {WqzType::a(std::string("\x00\x1b\x7f", 3)), "a(\"\\0\\u{1b}\\u{7f}\")"},
        {WqzType::x("h\xC3\xA9'"), "x(\"h\xC3\xA9'\")"},
        {WqzType::d("\xFF"), "d(\"\\xff\")"},
        {WqzType::boolean(true), "u0(true)"},
        {WqzType::u3(255), "u3(255)"},
        {WqzType::u7(~u128{0}), "u7(340282366920938463463374607431768211455)"},
        {WqzType::i7(std::numeric_limits<i128>::min()),
         "i7(-170141183460469231731687303715884105728)"},
        {WqzType::i3(-128), "i3(-128)"},
        {WqzType::i(-1), "i(-1)"},
        {WqzType::f5(1.0f), "f5(1.0)"},
        {WqzType::f5(0.1f), "f5(0.1)"},
        {WqzType::f6(0.1), "f6(0.1)"},
        {WqzType::f6(1e-7), "f6(1e-7)"},
        {WqzType::f6(0.0001), "f6(0.0001)"},
        {WqzType::f6(1.5e-5), "f6(1.5e-5)"},
        {WqzType::f6(1e16), "f6(1e16)"},
        {WqzType::f6(1.5e20), "f6(1.5e20)"},
        {WqzType::f6(123456789012345.0), "f6(123456789012345.0)"},
        {WqzType::f6(-2.5), "f6(-2.5)"},
        {WqzType::f6(-0.0), "f6(-0.0)"},
        {WqzType::f6(100.0), "f6(100.0)"},
        {WqzType::f5(16777216.0f), "f5(16777216.0)"},
        {WqzType::f5(3.4028235e38f), "f5(3.4028235e38)"},
        {WqzType::f5(1e-45f), "f5(1e-45)"},
        {WqzType::f6(std::nan("")), "f6(NaN)"},
        {WqzType::f6(INFINITY), "f6(inf)"},
        {WqzType::f6(-INFINITY), "f6(-inf)"},
        {{Kind::j6, std::complex<double>(1.0, -2.5)}, "j6(Complex { re: 1.0, im: -2.5 })"},
        {WqzType::bytes(Kind::hp, {1, 2, 255}), "hp([1, 2, 255])"},
        {WqzType::bytes(Kind::kvf, {}), "kvf([])"},
        {{Kind::v, Wrapped{1, {2, 3}}}, "v(1, [2, 3])"},
        {{Kind::r, RCodes{10, 3, {}}}, "r(10, 3, [])"},
        {{Kind::rcw, std::monostate{}}, "rcw"},
        {{Kind::rp, std::uint16_t{258}}, "rp(258)"},
        {{Kind::rz, 0.5f}, "rz(0.5)"},
        {{Kind::ra, std::array<std::uint8_t, 4>{1, 2, 3, 4}}, "ra([1, 2, 3, 4])"},
        {{Kind::rf, std::array<float, 3>{1.0f, 2.0f, 3.0f}}, "rf([1.0, 2.0, 3.0])"},
        {{Kind::rm, ColourMatrix{1, 2, {1.0f, 2.0f}, 0.0f}}, "rm(1, 2, [1.0, 2.0], 0.0)"},
        {{Kind::op, Opcode{'a', 'b'}}, "op('a', 'b')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.debug(), c.text);
}

// Network kinds print their kind name themselves, so the text must start with nh( and must not
// repeat it as nh(nh(. wm must start with its name and end with a closing parenthesis.
TEST(Debug, ForeignFamiliesAppearOnceUnderTheirKindName) {
    types::network::NetAddr addr;
    addr.text = "host";
    const std::string net = WqzType(Kind::nh, addr).debug();
    EXPECT_EQ(net.rfind("nh(", 0), 0u) << net;
    EXPECT_EQ(net.find("nh(nh("), std::string::npos) << net;
    const std::string cell = WqzType::world_cell({5}).debug();
    EXPECT_EQ(cell.rfind("wm(", 0), 0u) << cell;
    EXPECT_EQ(cell.back(), ')');
}

TEST(KindName, NamesAreUniqueAndNonEmpty) {
    std::set<std::string_view> names;
    // Every index below KIND_COUNT is cast to a kind, so the test treats the enumeration as dense
    // from zero.
    for (int k = 0; k < types::wqz_type::KIND_COUNT; ++k) {
        auto name = types::wqz_type::kind_name(static_cast<Kind>(k));
        EXPECT_FALSE(name.empty()) << k;
        names.insert(name);
    }
    // The set grows only for distinct names, so matching KIND_COUNT proves that no two kinds share
    // a name.
    EXPECT_EQ(names.size(), std::size_t(types::wqz_type::KIND_COUNT));
    // Spot checks: tensor kinds keep their underscore, for example v_u3.
    EXPECT_EQ(types::wqz_type::kind_name(Kind::kvf), "kvf");
    EXPECT_EQ(types::wqz_type::kind_name(Kind::v_u3), "v_u3");
    EXPECT_EQ(types::wqz_type::kind_name(Kind::op), "op");
}

}  // namespace
}  // namespace wqz
