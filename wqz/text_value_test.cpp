/*
 * Checks the kind-x reader and writer against tables of cases. The first table gives parse_string
 * the bytes after an x marker and expects either the decoded text with its end position or an
 * error equal to the listed one. Its cases cover an empty text, a value that follows, missing or
 * short code bits, an oversized count, and a count written wider than it needs. The second table
 * writes whole values, compares their bytes and reads them back through the general parser.
 */
#include <gtest/gtest.h>

#include <variant>

#include "wqz/decoding/metadata.hpp"
#include "wqz/decoding/parse.hpp"

namespace wqz::decoding::metadata {
namespace {

struct Case {
    const char* what;
    Bytes after_marker;  // the bytes that follow "x"
    // Either the expected text with the number of bytes consumed after the marker, or the exact
    // error.
    std::variant<std::pair<std::string, std::size_t>, DecodeError> want;
};

TEST(TextValue, ReadsTheCountThenTheCodeBits) {
    using Ok = std::pair<std::string, std::size_t>;
    const Case cases[] = {
        {"empty text at the end of the input", {'3', 0x00}, Ok{"", 2}},
        {"abc", {'3', 0x03, 0xEA, 0x88, 0x80}, Ok{"abc", 5}},
        {"abc then another value", {'3', 0x03, 0xEA, 0x88, 0x80, 'x', '3', 0x00}, Ok{"abc", 5}},
        {"count without code bits",
         {'3', 0x01},
         DecodeError::eof("No Huffman data for non-zero char count")},
        {"count past the text",
         {'3', 0x04, 0xEA, 0x88, 0x80},
         DecodeError::invalid("Huffman decode: Premature end of Huffman bitstream")},
        {"bits run out between characters",
         {'3', 0x03, 0x66},
         DecodeError::invalid("Huffman decode: Unexpected end of data")},
        {"largest count on a short input",
         {'6', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEA, 0x88, 0x80},
         DecodeError::invalid("Huffman decode: Premature end of Huffman bitstream")},
        {"no count", {}, DecodeError::eof("Not enough data for size marker")},
        {"count not in its narrowest form",
         {'4', 0x00, 0x03, 0xEA, 0x88, 0x80},
         DecodeError::invalid("Non-canonical EWE: 3 fits a narrower marker than '4'")},
    };
    for (const Case& c : cases) {
        // The marker is put in front and reading starts at 1, so the end position is checked as 1
        // plus the consumed count. The case with a trailing x 3 0 shows that the following value
        // is left unread.
        Bytes data = {'x'};
        data.insert(data.end(), c.after_marker.begin(), c.after_marker.end());
        std::size_t pos = 1;
        auto r = parse_string(data, pos);
        if (const auto* ok = std::get_if<Ok>(&c.want)) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
            EXPECT_EQ(*r, WqzType::x(ok->first)) << c.what;
            EXPECT_EQ(pos, 1 + ok->second) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), std::get<DecodeError>(c.want))
                << c.what << ": " << r.error().to_string();
        }
    }
}

TEST(TextValue, WritesAndReadsBackWholeValues) {
    const struct {
        const char* text;
        Bytes bytes;
        const char* reads_back;
    } cases[] = {
        {"", {'x', '3', 0x00}, ""},
        {"abc", {'x', '3', 0x03, 0xEA, 0x88, 0x80}, "abc"},
        {"e\u0301", {'x', '3', 0x01, 0x9F, 0xC0}, "\u00E9"},  // stored composed
    };
    for (const auto& c : cases) {
        const Bytes written = WqzType::x(c.text).flatten();
        EXPECT_EQ(written, c.bytes) << c.text;
        std::size_t pos = 0;
        // The general parser starts at the marker and must stop exactly at the end of the written
        // bytes.
        auto r = parse::parse(written, pos);
        ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
        EXPECT_EQ(*r, WqzType::x(c.reads_back));
        EXPECT_EQ(pos, written.size());
    }
    // A lone 0xFF byte is not UTF-8, and the test expects flatten_inner to refuse it.
    EXPECT_FALSE(WqzType::x("\xFF").flatten_inner());
}

}  // namespace
}  // namespace wqz::decoding::metadata
