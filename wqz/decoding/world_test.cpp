// Readers of the time, world and address kinds, called the way the value reader's dispatch
// calls them: just past the marker bytes it has consumed.
#include <gtest/gtest.h>

#include "wqz/decoding/metadata.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/testing/fixtures.hpp"
#include "wqz/types/world_coord.hpp"

namespace wqz::decoding {
namespace {

using types::network::NetAddr;
using types::network::WaAddress;
using types::tavrel_time::TtType;
using Reader = DecodeResult<WqzType> (*)(parse::Input, std::size_t&);
using fixtures::bytes_of;
using fixtures::operator+;

// One successful read: the reader, the bytes from where it is called, the expected value and the
// pos it should stop at.
struct ReadCase {
    const char* name;
    Reader reader;
    Bytes data;  // starts where the reader is called
    WqzType value;
    std::size_t end;  // pos after the read
};

// Each read starts at pos 0 and checks both the value and the final pos, so reading too far or too
// little fails even when the value matches.
void check(const ReadCase& c) {
    std::size_t pos = 0;
    const auto got = c.reader(c.data, pos);
    // ASSERT returns from check on a failed read, since *got would be invalid there; the error
    // text goes into the message.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text;
    EXPECT_EQ(*got, c.value) << c.name;
    EXPECT_EQ(pos, c.end) << c.name;
}

// Short names for the readers under test, each matching the Reader signature.
constexpr auto time = metadata::parse_tavrel_time;
constexpr auto coord = metadata::parse_world_coord;
constexpr auto cell = metadata::parse_world_cell;
constexpr auto address = parse::parse_world_address;
constexpr auto net = parse::parse_network_address;

TEST(WorldReaders, ReadTheirPayloads) {
    // e5's 0x80 0 0 0 is INT32_MIN read big-endian. The trailing 9 after e6 and the second 8 bytes
    // after w7 are extra input: e6 stops at 9, while w7 reads 16 bytes after its digit and ends at
    // 17. "wa empty", "nh" and "na zero port" leave their trailing 'z' unread. In "na portless
    // end" one byte remains after the text, fewer than two, so no port is read and pos stops at 4.
    const ReadCase cases[] = {
        {"e5", time, bytes_of("5") + Bytes{0x80, 0, 0, 0}, WqzType::time({std::int32_t{INT32_MIN}}),
         5},
        {"e6", time, bytes_of("6") + Bytes{0, 0, 0, 0, 0, 0, 1, 0, 9},
         WqzType::time({std::int64_t{256}}), 9},
        {"e7", time, bytes_of("7") + Bytes(16, 0xFF), WqzType::time({i128{-1}}), 17},
        {"ef5", time, bytes_of("f5") + Bytes{0x3F, 0xC0, 0, 0}, WqzType::time({1.5f}), 6},
        {"ef6", time, bytes_of("f6") + Bytes{0x40, 0, 0, 0, 0, 0, 0, 0}, WqzType::time({2.0}), 10},
        {"w6", coord, bytes_of("6") + Bytes{0, 0, 0, 0, 0, 0, 0, 5}, WqzType::world({5}), 9},
        {"w7", coord, bytes_of("7") + Bytes{0, 0, 0, 0, 0, 0, 0, 5} + Bytes(8, 0xEE),
         WqzType::world({5}), 17},
        {"w3", coord, Bytes{'3', 0},
         WqzType::world(types::world_coord::WorldCoord::from_wire('3', Bytes{0}).value()), 2},
        {"wm3", cell, Bytes{'3', 0x5A}, WqzType::world_cell({0x5AC0000000000000}), 2},
        {"wm7", cell, bytes_of("7") + Bytes(16, 1), WqzType::world_cell({0x0101010101010101}), 17},
        {"wa city", address, Bytes{0x04, 'O', 's', 'l', 'o', 0x00},
         WqzType(Kind::wa, WaAddress{.city = "Oslo"}), 6},
        {"wa empty", address, Bytes{0x00, 'z'}, WqzType(Kind::wa, WaAddress{}), 1},
        {"nh", net, bytes_of("hexample") + Bytes{0, 'z'},
         WqzType(Kind::nh, NetAddr{.text = "example"}), 9},
        {"nh to the end", net, bytes_of("hexample"), WqzType(Kind::nh, NetAddr{.text = "example"}),
         8},
        {"nu", net, bytes_of("uwww") + Bytes{0}, WqzType(Kind::nu, NetAddr{.text = "www"}), 5},
        {"nn", net, Bytes{'n', 0}, WqzType(Kind::nn, NetAddr{}), 2},
        {"ni", net, Bytes{'i', 10, 0, 0, 1}, WqzType(Kind::ni, NetAddr{.bytes = {10, 0, 0, 1}}), 5},
        {"nj", net, bytes_of("j") + Bytes(16, 7), WqzType(Kind::nj, NetAddr{.bytes = Bytes(16, 7)}),
         17},
        {"nm", net, Bytes{'m', 1, 2, 3, 4, 5, 6},
         WqzType(Kind::nm, NetAddr{.bytes = {1, 2, 3, 4, 5, 6}}), 7},
        {"np", net, Bytes{'p', 0x01, 0xBB}, WqzType(Kind::np, NetAddr{.port = 443}), 3},
        {"nc", net, Bytes{'c', 'x', 0, 24}, WqzType(Kind::nc, NetAddr{.text = "x", .prefix = 24}),
         4},
        {"ns", net, Bytes{'s', 'x', 0, 0, 80}, WqzType(Kind::ns, NetAddr{.text = "x", .port = 80}),
         5},
        {"na port", net, Bytes{'a', 3, 'h', 0, 0x1F, 0x90},
         WqzType(Kind::na, NetAddr{.scheme = 3, .text = "h", .port = 8080}), 6},
        {"na zero port", net, Bytes{'a', 3, 'h', 0, 0, 0, 'z'},
         WqzType(Kind::na, NetAddr{.scheme = 3, .text = "h"}), 6},
        // Written without port bytes at the end of the input.
        {"na portless end", net, Bytes{'a', 3, 'h', 0, 'z'},
         WqzType(Kind::na, NetAddr{.scheme = 3, .text = "h"}), 4},
        {"na no text end", net, Bytes{'a', 3}, WqzType(Kind::na, NetAddr{.scheme = 3}), 2},
    };
    // ASSERT inside check returns only from that call, so a failing case does not stop the cases
    // after it.
    for (const auto& c : cases)
        check(c);
}

// Each failure must match the whole DecodeError, variant and text, through the defaulted ==.
TEST(WorldReaders, FailWithTheirTexts) {
    using E = DecodeError;
    struct Case {
        Reader reader;
        Bytes data;
        DecodeError error;
    };
    // Bytes(n) is n zero bytes, one short of each width: e5 needs 4, e7 16, nj 16, w5 4. 'c' 'x'
    // with no terminator reads the text to the end, so the missing prefix is what gets reported.
    // The wa errors come from WaAddress::from_wire.
    const Case cases[] = {
        {time, {}, E::eof("Not enough data for tavrel time type marker")},
        {time, bytes_of("5") + Bytes(3), E::eof("Not enough data for e5")},
        {time, bytes_of("6") + Bytes(7), E::eof("Not enough data for e6")},
        {time, bytes_of("7") + Bytes(15), E::eof("Not enough data for e7")},
        {time, bytes_of("f"), E::eof("Not enough data for float precision marker")},
        {time, bytes_of("f5") + Bytes(3), E::eof("Not enough data for ef5")},
        {time, bytes_of("f6") + Bytes(7), E::eof("Not enough data for ef6")},
        {time, bytes_of("f7"), E::invalid("Invalid Tavrel Time float precision marker: 7")},
        {time, bytes_of("p"), E::invalid("Invalid tavrel time type marker: p")},
        {time, Bytes{0xE9}, E::invalid("Invalid tavrel time type marker: \xC3\xA9")},
        {coord, bytes_of("3"), E::eof("Not enough data for w3")},
        {coord, bytes_of("5") + Bytes(3), E::eof("Not enough data for w5")},
        {coord, bytes_of("7") + Bytes(15), E::eof("Not enough data for w7")},
        {coord, bytes_of("x"), E::invalid("Unknown world subtype: wx")},
        {cell, {}, E::eof("Expected wm size digit")},
        {cell, bytes_of("2"), E::invalid("Invalid world cell size: wm2")},
        {cell, bytes_of("4") + Bytes(1), E::eof("Not enough data for wm4")},
        {cell, bytes_of("6") + Bytes(7), E::eof("Not enough data for wm6")},
        {address, {}, E::eof("wa: missing mask")},
        {address, {0x02, 'a'}, E::eof("wa: unterminated string")},
        {address, {0x20, 'N'}, E::eof("wa: country truncated")},
        {net, {}, E::eof("Expected network subtype")},
        {net, bytes_of("a"), E::eof("na scheme")},
        {net, bytes_of("i") + Bytes(3), E::eof("ni")},
        {net, bytes_of("j") + Bytes(15), E::eof("nj")},
        {net, bytes_of("m") + Bytes(5), E::eof("nm")},
        {net, bytes_of("p") + Bytes(1), E::eof("np")},
        {net, Bytes{'c', 'x', 0}, E::eof("nc prefix")},
        {net, Bytes{'c', 'x'}, E::eof("nc prefix")},
        {net, Bytes{'s', 'x', 0, 1}, E::eof("ns port")},
        {net, Bytes{'h', 0xC3, 0x28, 0}, E::invalid("Invalid UTF-8 in network field")},
        {net, Bytes{'a', 1, 0xFF}, E::invalid("Invalid UTF-8 in network field")},
        {net, bytes_of("q"), E::invalid("Unknown network subtype: nq")},
        {net, bytes_of("b"), E::invalid("Unknown network subtype: nb")},
    };
    // Only the error is compared here, not where pos stops.
    for (const auto& c : cases) {
        std::size_t pos = 0;
        const auto got = c.reader(c.data, pos);
        // ASSERT ends the test here, since got.error() would be invalid on a value.
        ASSERT_FALSE(got.has_value()) << c.error.text;
        EXPECT_EQ(got.error(), c.error);
    }
}

// The 'i' and 'u' markers hand their bytes to the EWE readers, and the results are expected as
// 64-bit e6 times.
TEST(WorldReaders, TimeFromEweIntegersIsE6) {
    // 'i' '3' 0xFF reads -1 from three bytes; 'u' '4' 0x01 0x00 reads 256. Eight 0xFF bytes after
    // 'u6' wrap to -1 through the cast to int64.
    const ReadCase cases[] = {
        {"ei", time, Bytes{'i', '3', 0xFF}, WqzType::time({std::int64_t{-1}}), 3},
        {"eu", time, Bytes{'u', '4', 0x01, 0x00}, WqzType::time({std::int64_t{256}}), 4},
        {"eu top bit", time, bytes_of("u6") + Bytes(8, 0xFF), WqzType::time({std::int64_t{-1}}),
         10},
    };
    for (const auto& c : cases)
        check(c);
    // Errors of the integer reader come through unchanged.
    std::size_t pos = 0;
    // 0x00 0x05 under marker '4' is rejected because 5 fits a narrower marker.
    const Bytes wide = {'u', '4', 0x00, 0x05};
    const auto got = time(wide, pos);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              DecodeError::invalid("Non-canonical EWE: 5 fits a narrower marker than '4'"));
    pos = 0;
    // With no size marker after 'i', the EWE reader's own eof error comes back.
    EXPECT_EQ(time(Bytes{'i'}, pos).error(), DecodeError::eof("Not enough data for size marker"));
}

TEST(WorldReaders, ValuesWrittenBackToBackReadBackInOrder) {
    // A port-less na followed by another value must not lend it its bytes.
    Bytes data;
    // ASSERT_FALSE expects append_value to report no error for each write.
    ASSERT_FALSE(types::network::append_value(data, Kind::na, NetAddr{.scheme = 1, .text = "a"}));
    ASSERT_FALSE(types::network::append_value(data, Kind::np, NetAddr{.port = 0x3333}));
    ASSERT_FALSE(types::network::append_value(data, Kind::nh, NetAddr{.text = "b"}));
    // pos 1 skips the leading 'n' of the first value; net then reads the subtype letter itself.
    std::size_t pos = 1;
    auto first = net(data, pos);
    ASSERT_TRUE(first.has_value());
    const auto* first_addr = first->get_if<NetAddr>();
    ASSERT_NE(first_addr, nullptr);
    // The na was written with no port, yet its two zero port bytes are consumed, so the np after
    // it starts at its own bytes.
    EXPECT_EQ(first_addr->port, std::nullopt);
    // Skips the next value's 'n' byte.
    ++pos;
    auto second = net(data, pos);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, WqzType(Kind::np, NetAddr{.port = 0x3333}));
    ++pos;
    auto third = net(data, pos);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, WqzType(Kind::nh, NetAddr{.text = "b"}));
    // Ending exactly at the end shows that no value took bytes from its neighbour.
    EXPECT_EQ(pos, data.size());
}

// Each case must write exactly its bytes through flatten_inner, then read back through the full
// value reader to the same value, consuming every byte.
TEST(WorldValues, ReadAndWrittenThroughTheValueCore) {
    struct Case {
        const char* name;
        Bytes bytes;  // as written; the reader gives `value` back
        WqzType value;
    };
    // ns is written with an empty text, its terminator, then the big-endian port 22; na carries
    // two zero bytes for its absent port.
    const Case cases[] = {
        {"wm",
         {'w', 'm', '6', 0x5A, 0xC0, 0, 0, 0, 0, 0, 0},
         WqzType::world_cell({0x5AC0000000000000})},
        {"w", {'w', '6', 0, 0, 0, 0, 0, 0, 0, 5}, WqzType::world({5})},
        {"wa city",
         {0x77, 0x61, 0x04, 0x4F, 0x73, 0x6C, 0x6F, 0x00},
         WqzType(Kind::wa, WaAddress{.city = "Oslo"})},
        {"wa empty", {0x77, 0x61, 0x00}, WqzType(Kind::wa, WaAddress{})},
        {"e6", {'e', '6', 0, 0, 0, 0, 0, 0, 0, 7}, WqzType::time({std::int64_t{7}})},
        {"ef5", {'e', 'f', '5', 0x3F, 0x80, 0, 0}, WqzType::time({1.0f})},
        {"na", {'n', 'a', 1, 'h', 0, 0, 0}, WqzType(Kind::na, NetAddr{.scheme = 1, .text = "h"})},
        {"ns", {'n', 's', 0, 0, 22}, WqzType(Kind::ns, NetAddr{.port = 22})},
    };
    for (const auto& c : cases) {
        // flatten_inner gives the bytes with the kind letters, which is the form parse reads from
        // pos 0.
        const auto written = c.value.flatten_inner();
        ASSERT_TRUE(written.has_value()) << c.name;
        EXPECT_EQ(*written, c.bytes) << c.name;
        std::size_t pos = 0;
        const auto read = parse::parse(c.bytes, pos);
        ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().text;
        EXPECT_EQ(*read, c.value) << c.name;
        EXPECT_EQ(pos, c.bytes.size()) << c.name;
    }
    // The coarse cell form reads as its prefix and the bits 11.
    std::size_t pos = 0;
    // The one-byte '3' cell form can be read but is not among the cases above, since writing this
    // value gives the eight-byte '6' form.
    EXPECT_EQ(parse::parse(Bytes{0x77, 0x6D, 0x33, 0x5A}, pos),
              WqzType::world_cell({0x5AC0000000000000}));
}

// The full value reader must pass each subtype reader's error through unchanged.
TEST(WorldValues, ValueReaderFailsWithEachSubtypesText) {
    struct Case {
        Bytes bytes;
        DecodeError error;
    };
    const Case cases[] = {
        {bytes_of("nq"), DecodeError::invalid("Unknown network subtype: nq")},
        {bytes_of("ep"), DecodeError::invalid("Invalid tavrel time type marker: p")},
        {bytes_of("ef7"), DecodeError::invalid("Invalid Tavrel Time float precision marker: 7")},
        {bytes_of("e"), DecodeError::eof("Not enough data for tavrel time type marker")},
        {bytes_of("w4") + Bytes{1}, DecodeError::eof("Not enough data for w4")},
        {bytes_of("wm"), DecodeError::eof("Expected wm size digit")},
        {bytes_of("wm9"), DecodeError::invalid("Invalid world cell size: wm9")},
        {bytes_of("wa"), DecodeError::eof("wa: missing mask")},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        const auto got = parse::parse(c.bytes, pos);
        ASSERT_FALSE(got.has_value()) << c.error.text;
        EXPECT_EQ(got.error(), c.error);
    }
}

// flatten_inner must refuse a text containing a NUL, since the readers end texts at the first 0
// byte and would read it back shorter.
TEST(WorldValues, TextsWithNulAreNotWritten) {
    const WqzType values[] = {
        WqzType(Kind::nh, NetAddr{.text = std::string("a\0b", 3)}),
        WqzType(Kind::wa, WaAddress{.line2 = std::string("\0", 1)}),
    };
    for (const auto& v : values)
        EXPECT_FALSE(v.flatten_inner().has_value()) << v.debug();
}

TEST(WorldValues, DebugTextsNameTheKindAndShowThePayload) {
    // Times show their width inside e(...), e.g. e6 or f5; na shows the scheme, the quoted text
    // and None for an absent port.
    EXPECT_EQ(WqzType::time({std::int64_t{20'145'558'971'688'440}}).debug(),
              "e(e6(20145558971688440))");
    EXPECT_EQ(WqzType::time({1.5f}).debug(), "e(f5(1.5))");
    EXPECT_EQ(WqzType::world({5}).debug(), "w(WorldCoord(5))");
    EXPECT_EQ(WqzType::world_cell({6}).debug(), "wm(WorldCell(6))");
    EXPECT_EQ(WqzType(Kind::np, NetAddr{.port = 80}).debug(), "np(80)");
    EXPECT_EQ(WqzType(Kind::na, NetAddr{.scheme = 1, .text = "h"}).debug(), "na(1, \"h\", None)");
    // Absent wa fields show as None, and the country as its two byte values.
    EXPECT_EQ(
        WqzType(Kind::wa, WaAddress{.country = std::array<std::uint8_t, 2>{78, 79}}).debug(),
        "wa(WaAddress { line1: None, line2: None, city: None, region: None, postal_code: None, "
        "country: Some([78, 79]) })");
}

}  // namespace
}  // namespace wqz::decoding
