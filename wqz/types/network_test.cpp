/*
 * Tests postal and network address writing, reading and debug text through tables of cases. Postal
 * cases compare to_wire with hand-built payloads, then write through append_value, check the wa
 * marker, and read back with from_wire, expecting the same value and pos at the end. Other postal
 * tests cover ignored mask bits, each reader error with its exact text, refusal of a NUL inside a
 * text, and the debug layout. Network cases check the exact bytes and debug text of each kind, and
 * that each refused value leaves a one-byte output unchanged.
 */
#include "wqz/types/network.hpp"

#include <gtest/gtest.h>

#include "wqz/testing/fixtures.hpp"

namespace wqz::types::network {
namespace {

using fixtures::bytes_of;
using wqz_type::Kind;

TEST(WaAddress, WireBytesAndBackAgain) {
    struct Case {
        WaAddress address;
        Bytes payload;
    };
    // All five texts and the country are present, so the mask is 0x3F. line2 is empty but present,
    // so it is written as a lone 0.
    WaAddress full{"1 Main St", "",     "Oslo",
                   "Østlandet", "0150", std::array<std::uint8_t, 2>{'N', 'O'}};
    Bytes full_payload = {0x3F};
    for (std::string_view text : {"1 Main St", "", "Oslo", "Østlandet", "0150"}) {
        full_payload.insert(full_payload.end(), text.begin(), text.end());
        full_payload.push_back(0);
    }
    full_payload.insert(full_payload.end(), {'N', 'O'});
    // The empty address is a lone zero mask. Country bytes 0xFF 0x00 show that the country is
    // copied raw, with its 0 not taken as a terminator.
    const Case cases[] = {
        {{.city = "Oslo"}, {0x04, 'O', 's', 'l', 'o', 0x00}},
        {{}, {0x00}},
        {{.country = std::array<std::uint8_t, 2>{0xFF, 0x00}}, {0x20, 0xFF, 0x00}},
        {full, full_payload},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.address.to_wire(), c.payload);
        Bytes written;
        ASSERT_FALSE(append_value(written, c.address));
        EXPECT_EQ(Bytes(written.begin(), written.begin() + 2), bytes_of("wa"));
        // Reading starts just past the two marker bytes.
        std::size_t pos = 2;
        const auto back = WaAddress::from_wire(written, pos);
        ASSERT_TRUE(back.has_value()) << back.error().text;
        EXPECT_EQ(*back, c.address);
        EXPECT_EQ(pos, written.size());
    }
}

TEST(WaAddress, ReaderIgnoresMaskBits6And7) {
    // 0xC4 sets bits 6 and 7 plus bit 2 for city. The trailing x is left unread, so pos stops at
    // 6.
    const Bytes data = {0xC4, 'O', 's', 'l', 'o', 0x00, 'x'};
    std::size_t pos = 0;
    const auto address = WaAddress::from_wire(data, pos);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(*address, (WaAddress{.city = "Oslo"}));
    EXPECT_EQ(pos, 6u);
}

TEST(WaAddress, ReaderRefusesTruncatedFieldsAndInvalidUtf8) {
    struct Case {
        Bytes data;
        DecodeError error;
    };
    // In 0x03 a 0 b, the second text has no terminator. 0x20 asks for two country bytes but only
    // one follows. UTF-8 error indexes count from the start of the text, not of the data.
    const Case cases[] = {
        {{}, DecodeError::eof("wa: missing mask")},
        {{0x01, 'a', 'b'}, DecodeError::eof("wa: unterminated string")},
        {{0x03, 'a', 0x00, 'b'}, DecodeError::eof("wa: unterminated string")},
        {{0x20, 'N'}, DecodeError::eof("wa: country truncated")},
        {{0x01, 'a', 0xFF, 0x00},
         DecodeError::invalid("invalid utf-8 sequence of 1 bytes from index 1")},
        {{0x01, 0xE2, 0x82, 0x00},
         DecodeError::invalid("incomplete utf-8 byte sequence from index 0")},
        {{0x01, 0xE2, 0x28, 0xA1, 0x00},
         DecodeError::invalid("invalid utf-8 sequence of 1 bytes from index 0")},
        {{0x01, 'x', 0xF0, 0x9F, 0x98, 0x41, 0x00},
         DecodeError::invalid("invalid utf-8 sequence of 3 bytes from index 1")},
        {{0x01, 0xED, 0xA0, 0x80, 0x00},
         DecodeError::invalid("invalid utf-8 sequence of 1 bytes from index 0")},  // surrogate
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        const auto address = WaAddress::from_wire(c.data, pos);
        ASSERT_FALSE(address.has_value());
        EXPECT_EQ(address.error(), c.error) << c.error.text;
    }
}

TEST(WaAddress, NulInsideATextIsRefusedAndNothingIsWritten) {
    // The output starts with one byte, so the test can see that nothing is added or removed.
    Bytes out = {'x'};
    const auto refused = append_value(out, WaAddress{.region = std::string("a\0b", 3)});
    ASSERT_TRUE(refused.has_value());
    // The refusal names the field that holds the NUL.
    EXPECT_NE(refused->find("region"), std::string::npos);
    EXPECT_EQ(out, Bytes{'x'});
}

TEST(WaAddress, DebugTextQuotesAndEscapesTheFields) {
    std::string debug;
    append_debug(debug, WaAddress{.line1 = "say \"hi\"\n",
                                  .city = "Oslo",
                                  .country = std::array<std::uint8_t, 2>{78, 79}});
    // The quote and newline inside line1 come out escaped, and the country prints as its two
    // decimal bytes.
    EXPECT_EQ(debug,
              "WaAddress { line1: Some(\"say \\\"hi\\\"\\n\"), line2: None, city: Some(\"Oslo\"), "
              "region: None, postal_code: None, country: Some([78, 79]) }");
}

TEST(NetAddr, EachKindWritesItsBytesAndDebugText) {
    struct Case {
        Kind kind;
        NetAddr addr;
        Bytes bytes;
        std::string debug;
    };
    // Ports are written big-endian, so 443 becomes 0x01 0xBB and 0x1F90 prints as 8080. na without
    // a port still gets two zero bytes.
    const Case cases[] = {
        {Kind::na,
         {.scheme = 2, .text = "host", .port = 443},
         {'n', 'a', 2, 'h', 'o', 's', 't', 0, 0x01, 0xBB},
         "na(2, \"host\", Some(443))"},
        // No port: two zero bytes, so a value after it is never taken for a port.
        {Kind::na, {.scheme = 1, .text = "h"}, {'n', 'a', 1, 'h', 0, 0, 0}, "na(1, \"h\", None)"},
        {Kind::nh,
         {.text = "example"},
         bytes_of(std::string_view("nhexample\0", 10)),
         "nh(\"example\")"},
        {Kind::nu, {.text = ""}, {'n', 'u', 0}, "nu(\"\")"},
        {Kind::nn, {.text = "x"}, {'n', 'n', 'x', 0}, "nn(\"x\")"},
        {Kind::ni, {.bytes = {127, 0, 0, 1}}, {'n', 'i', 127, 0, 0, 1}, "ni([127, 0, 0, 1])"},
        {Kind::nj,
         {.bytes = Bytes(16, 0)},
         [] {
             // Two marker bytes, then resizing to 18 adds the sixteen zero bytes of the address.
             Bytes b = {'n', 'j'};
             b.resize(18);
             return b;
         }(),
         "nj([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])"},
        {Kind::nm,
         {.bytes = {1, 2, 3, 4, 5, 6}},
         {'n', 'm', 1, 2, 3, 4, 5, 6},
         "nm([1, 2, 3, 4, 5, 6])"},
        {Kind::nc,
         {.text = "10.0.0.0", .prefix = 8},
         {'n', 'c', '1', '0', '.', '0', '.', '0', '.', '0', 0, 8},
         "nc(\"10.0.0.0\", 8)"},
        {Kind::np, {.port = 0x1F90}, {'n', 'p', 0x1F, 0x90}, "np(8080)"},
        {Kind::ns, {.text = "s", .port = 1}, {'n', 's', 's', 0, 0, 1}, "ns(\"s\", 1)"},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_FALSE(append_value(out, c.kind, c.addr)) << c.debug;
        EXPECT_EQ(out, c.bytes) << c.debug;
        std::string debug;
        append_debug(debug, c.kind, c.addr);
        EXPECT_EQ(debug, c.debug);
    }
}

TEST(NetAddr, RefusesWhatCouldNotBeReadBack) {
    struct Case {
        Kind kind;
        NetAddr addr;
        std::string_view reason_part;
    };
    // Each reason is a substring of the message. The nc case has no port because nc does not need
    // one, and Kind::d is refused as outside the network kinds.
    const Case cases[] = {
        {Kind::nh, {.text = std::string("a\0b", 3)}, "NUL"},
        {Kind::na, {.text = std::string(1, '\0'), .port = 1}, "NUL"},
        {Kind::nc, {.text = std::string("x\0", 2)}, "NUL"},
        {Kind::ns, {.text = std::string("\0", 1), .port = 1}, "NUL"},
        {Kind::ni, {.bytes = {1, 2, 3}}, "4 bytes"},
        {Kind::nj, {.bytes = Bytes(17)}, "16 bytes"},
        {Kind::nm, {}, "6 bytes"},
        {Kind::np, {}, "port"},
        {Kind::ns, {.text = "s"}, "port"},
        {Kind::d, {}, "not a network kind"},
    };
    for (const auto& c : cases) {
        // The pre-filled byte shows that a refusal neither appends to the output nor clears it.
        Bytes out = {'x'};
        const auto refused = append_value(out, c.kind, c.addr);
        ASSERT_TRUE(refused.has_value()) << c.reason_part;
        EXPECT_NE(refused->find(c.reason_part), std::string::npos) << *refused;
        EXPECT_EQ(out, Bytes{'x'});
    }
}

}  // namespace
}  // namespace wqz::types::network
