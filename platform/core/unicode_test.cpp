/*
 * Table-driven tests for the UTF-8 functions and NFC. One table of byte strings with their
 * expected error text checks that valid_utf8, decode_utf8, nfc and utf8_error all agree on
 * validity. Separate cases pin down lossy_utf8's replacement count, decode_utf8_step's len and
 * bad, and NFC composition. A final test encodes every scalar value and decodes it back.
 */
#include "platform/core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace u = platform::unicode;
using namespace std::string_literals;

struct Utf8Case {
    const char* name;
    std::string bytes;
    // When set, this is the exact text utf8_error must return.
    const char* error;  // nullptr when valid
};

// The invalid cases cover each lead-byte and second-byte restriction in decode_one, a break in a
// later byte and text ending mid-sequence. The sixteen ASCII bytes before the bad byte make
// ascii_prefix finish two whole eight-byte words first, so the fault is reported at index 16.
const Utf8Case UTF8[] = {
    {"empty", "", nullptr},
    {"ascii", "Tarnic map", nullptr},
    {"embedded NUL", "a\0b"s, nullptr},
    {"two-byte", "\xC3\xA9", nullptr},
    {"three-byte", "\xE2\x82\xAC", nullptr},
    {"four-byte", "\xF0\x9F\x97\xBA", nullptr},
    {"max scalar", "\xF4\x8F\xBF\xBF", nullptr},
    {"last before surrogates", "\xED\x9F\xBF", nullptr},
    {"first after surrogates", "\xEE\x80\x80", nullptr},
    {"long ascii then bad", "0123456789abcdef\xFF",
     "invalid utf-8 sequence of 1 bytes from index 16"},
    {"lone continuation", "ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
    {"overlong slash", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"overlong C1", "\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"overlong three-byte", "\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"overlong four-byte", "\xF0\x80\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"high surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"low surrogate", "x\xED\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 1"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"F5 lead", "\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"FF", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"broken third byte", "\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
    {"broken fourth byte", "\xF0\x9F\x97\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
    {"truncated two-byte", "ok\xC3", "incomplete utf-8 byte sequence from index 2"},
    {"truncated four-byte", "\xF0\x9F\x97", "incomplete utf-8 byte sequence from index 0"},
};

TEST(Utf8, ValidationAndErrorText) {
    for (const auto& tc : UTF8) {
        SCOPED_TRACE(tc.name);
        // All four entry points must agree on which inputs are valid.
        EXPECT_EQ(u::valid_utf8(tc.bytes), tc.error == nullptr);
        EXPECT_EQ(u::decode_utf8(tc.bytes).has_value(), tc.error == nullptr);
        EXPECT_EQ(u::nfc(tc.bytes).has_value(), tc.error == nullptr);
        const auto err = u::utf8_error(tc.bytes);
        if (tc.error) {
            ASSERT_TRUE(err.has_value());
            EXPECT_EQ(*err, tc.error);
        } else {
            // gtest builds the streamed message only when the expectation fails, so *err is read
            // only when err holds a value.
            EXPECT_FALSE(err.has_value()) << *err;
        }
    }
}

// A lead byte rejected outright costs one replacement and the bytes after it are scanned again. So
// an overlong pair gives two replacements, and a surrogate gives three: its lead byte fails on the
// second byte with bad 1, and the two bytes after it are lone continuations.
TEST(Utf8, LossyReplacesEachBrokenSequenceOnce) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // unfinished at the end
        {"\xE2\x82x", "\xEF\xBF\xBDx"},                            // broken after two bytes
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two bad bytes
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        const std::string got = u::lossy_utf8(c.in);
        EXPECT_EQ(got, c.out);
        // Repaired output must itself always validate.
        EXPECT_TRUE(u::valid_utf8(got));
    }
}

TEST(Utf8, StepDecodesOneSequenceOrSaysHowItBroke) {
    struct Case {
        std::string_view in;
        char32_t scalar;
        std::size_t len, bad;
    };
    const Case cases[] = {
        {"A\xE2", U'A', 1, 0},               // only the first sequence is read
        {"\xE2\x82\xAC!", U'\u20AC', 3, 0},  // euro sign
        {"\xF0\x9F\x97\xBA", U'\U0001F5FA', 4, 0},
        {"\xC0\xAF", 0, 0, 1},          // overlong
        {"\xED\xA0\x80", 0, 0, 1},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0, 1},  // above U+10FFFF
        {"\xE2\x82\x41", 0, 0, 2},      // broken third byte
        {"\xE2\x82", 0, 0, 0},          // the text ends inside it
    };
    for (const Case& c : cases) {
        const auto step = u::decode_utf8_step(c.in);
        EXPECT_EQ(step.len, c.len) << c.in;
        EXPECT_EQ(step.bad, c.bad) << c.in;
        // The scalar is compared only for successful steps.
        if (c.len != 0) {
            EXPECT_EQ(step.scalar, c.scalar) << c.in;
        }
    }
}

// Every scalar value encodes and decodes back to itself; the encoder's output is valid.
TEST(Utf8, EveryScalarRoundTrips) {
    // Surrogates are skipped because append_utf8 must never be given them. The loop covers every
    // other value up to U+10FFFF.
    std::string all;
    std::u32string want;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        u::append_utf8(all, c);
        want.push_back(c);
    }
    const auto back = u::decode_utf8(all);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == want);
    EXPECT_TRUE(u::valid_utf8(all));
}

// Covers composition, canonical reordering of marks, Hangul, a singleton mapping, and a
// compatibility character that NFC leaves alone. It also checks that an embedded NUL survives,
// since the text is passed to utf8proc by length. The "ascii" and "empty" cases take nfc's ASCII
// shortcut.
TEST(Nfc, ComposesAndReorders) {
    struct Case {
        const char* name;
        std::string in, want;
    } cases[] = {
        {"e + combining acute", "e\xCC\x81", "\xC3\xA9"},
        {"already composed", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"ascii", "Tarnic", "Tarnic"},
        {"marks reordered by class", "a\xCC\x81\xCC\xA3", "\xE1\xBA\xA1\xCC\x81"},
        {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},
        {"singleton: Angstrom sign", "\xE2\x84\xAB", "\xC3\x85"},
        {"compatibility kept: ligature fi", "\xEF\xAC\x81", "\xEF\xAC\x81"},
        {"NUL kept", "a\0e\xCC\x81"s, "a\0\xC3\xA9"s},
        {"empty", "", ""},
    };
    for (const auto& tc : cases) {
        const auto got = u::nfc(tc.in);
        // ASSERT stops the loop at the first case that nfc rejects, before *got is read.
        ASSERT_TRUE(got.has_value()) << tc.name;
        EXPECT_EQ(*got, tc.want) << tc.name;
    }
}

}  // namespace
