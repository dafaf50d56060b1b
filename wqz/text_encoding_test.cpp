/*
 * Tests encoding and decoding with the built-in codebook against bits packed by hand. The cases
 * cover bit order and padding in encode_text, rejection of invalid UTF-8, and each decoder error
 * together with its consumed byte count. Further tests cover values packed back to back, the
 * pos-moving form, huge counts, and a small incomplete code. The last ones decode every scalar in
 * one stream, round-trip random text through NFC, and race several threads through the first use
 * of the shared tables.
 */
#include "wqz/text_encoding.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>
#include <variant>

#include "platform/core/unicode.hpp"

namespace wqz::text_encoding {
namespace {

// Packs '1'/'0' text into bytes with the first bit at the top of the first byte; the unused low
// bits of the last byte stay 0, matching encode_text's padding.
Bytes from_bits(std::string_view bits) {
    Bytes out((bits.size() + 7) / 8);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') out[i / 8] |= std::uint8_t(0x80 >> (i % 8));
    }
    return out;
}

// UTF-8 without normalising, so a test can compare against NFC on its own.
std::string utf8(std::u32string_view s) {
    std::string out;
    for (char32_t c : s)
        platform::unicode::append_utf8(out, c);
    return out;
}

struct EncodeCase {
    const char* text;
    std::uint64_t chars;
    Bytes code;
};

TEST(TextEncode, WritesTheCodesMostSignificantBitFirst) {
    const EncodeCase cases[] = {
        {"", 0, {}},
        {"abc", 3, {0xEA, 0x88, 0x80}},  // 11101 0101000 100010, six bits padding
        {"e ", 2, {0x62}},               // 0110 001, one bit padding
        {"ee", 2, {0x66}},               // whole byte: no padding byte
        {"e\u0301", 1, {0x9F, 0xC0}},    // composed to U+00E9 1001111111
        {"\u00E9", 1, {0x9F, 0xC0}},
    };
    for (const EncodeCase& c : cases) {
        auto r = encode_text(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->chars, c.chars) << c.text;
        EXPECT_EQ(r->code, c.code) << c.text;
    }
}

TEST(TextEncode, RefusesInvalidUtf8) {
    // A byte never valid in UTF-8, a lead byte with no continuation, and an encoded surrogate.
    for (std::string_view bad : {"a\xFF", "\xC3", "\xED\xA0\x80"}) {
        auto r = encode_text(bad);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("text is not valid UTF-8: ")) << r.error();
    }
}

struct DecodeCase {
    const char* what;
    Bytes data;
    std::uint64_t chars;
    // Either the expected text with its consumed byte count, or the exact error.
    std::variant<std::pair<std::string, std::size_t>, std::string_view> want;
};

TEST(TextDecode, DecodesOrFailsWithTheRightText) {
    using Ok = std::pair<std::string, std::size_t>;
    // NUL's 24-bit code fills three whole bytes.
    const Bytes nul = from_bits("111111100000010110010101");
    const Bytes nul_cut = from_bits("1111111000000101");  // a prefix of a code is no code
    const DecodeCase cases[] = {
        {"no characters, no data", {}, 0, Ok{"", 0}},
        {"no characters ignore the data", {0xFF}, 0, Ok{"", 0}},
        {"abc", {0xEA, 0x88, 0x80}, 3, Ok{"abc", 3}},
        {"the last byte of a longer input", {0xEA, 0x88, 0x80, 0x62}, 3, Ok{"abc", 3}},
        {"padding is not looked at", {0x63}, 2, Ok{"e ", 1}},
        {"24-bit code", nul, 1, Ok{std::string(1, '\0'), 3}},
        {"characters wanted, no data", {}, 1, EMPTY_INPUT},
        {"bits run out between codes", {0x66}, 3, UNEXPECTED_END},
        {"bits run out inside a code", nul_cut, 1, PREMATURE_END},
        {"count beyond the text reads the padding", {0xEA, 0x88, 0x80}, 4, PREMATURE_END},
    };
    // Worked cases: 0x63 = 0110 0011 reads e and space, and its last bit is never read, so
    // consumed is 1. After abc ends at bit 18, only six zero bits remain, too few for any code, so
    // the walk runs out.
    for (const DecodeCase& c : cases) {
        auto r = decode_text_with_size(c.data, c.chars);
        if (const auto* ok = std::get_if<Ok>(&c.want)) {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            EXPECT_EQ(r->text, ok->first) << c.what;
            EXPECT_EQ(r->consumed, ok->second) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), std::get<std::string_view>(c.want)) << c.what;
        }
    }
}

TEST(TextDecode, ValuesInARowEachTakeTheirOwnBytes) {
    // "e " ends at bit 7 and "a\u0436" (5 + 10 bits) at bit 15: the 8-bit and the 12-bit
    // window at their last character reach into the value after them.
    const char* texts[] = {"e ", "a\u0436", "abc", "\u0436\u7684 1", "e"};
    Bytes data;
    std::vector<Encoded> encoded;
    for (const char* t : texts) {
        encoded.push_back(encode_text(t).value());
        data.insert(data.end(), encoded.back().code.begin(), encoded.back().code.end());
    }
    std::span<const std::uint8_t> rest = data;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        auto r = decode_text_with_size(rest, encoded[i].chars);
        ASSERT_TRUE(r) << texts[i];
        EXPECT_EQ(r->text, texts[i]);
        // Each value reports only its own bytes, even where the decoder's windows peeked into the
        // value after it.
        ASSERT_EQ(r->consumed, encoded[i].code.size()) << texts[i];
        // Every value starts on a byte boundary because encode_text pads each one.
        rest = rest.subspan(r->consumed);
    }
    EXPECT_TRUE(rest.empty());
}

TEST(TextDecode, PositionFormMovesPastTheBytesUsed) {
    const Bytes data = {0x00, 0xEA, 0x88, 0x80, 0x62};
    std::size_t pos = 1;
    // pos 1 skips the leading 0x00; abc takes 0xEA 0x88 0x80 and leaves pos on 0x62.
    auto r = decode_text_with_size(std::span(data), pos, 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "abc");
    EXPECT_EQ(pos, 4u);
    // Only 0x62 = 0110 0010 is left: e and space, then a lone 0 bit that ends inside a code.
    auto bad = decode_text_with_size(std::span(data), pos, 3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              DecodeError::invalid("Huffman decode: Premature end of Huffman bitstream"));
    EXPECT_EQ(pos, 4u);
}

TEST(TextDecode, HugeCountsFailWithoutReservingForThem) {
    const Bytes abc = {0xEA, 0x88, 0x80};
    for (std::uint64_t count :
         {std::uint64_t{1} << 40, std::numeric_limits<std::uint64_t>::max()}) {
        // The reserve is capped at 24 bits / min_len 3 = 8 characters, so neither count allocates
        // for its size; after abc, the padding gives PREMATURE_END.
        auto r = decode_text_with_size(abc, count);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), PREMATURE_END);
    }
    // Many codes and a count far beyond them: the decoder runs to the end of the data and stops.
    auto many = encode_text(std::string(10'000, 'e'));
    ASSERT_TRUE(many);
    // 10,000 codes of 4 bits fill 5,000 bytes exactly, so the next character finds no bits left:
    // UNEXPECTED_END rather than PREMATURE_END.
    auto r = decode_text_with_size(many->code, std::numeric_limits<std::uint64_t>::max());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), UNEXPECTED_END);
}

TEST(TextDecode, PathsToNoCodeAreInvalid) {
    // An incomplete code: 0 -> a, 10 -> b; 11 leads nowhere. Each decoder stage meets it.
    EncodeTable t;
    t.insert(U'a', {0b0, 1});
    t.insert(U'b', {0b10, 2});
    const FastDecoder d = FastDecoder::from_codes(t);
    // The root, the inner node reached by bit 1, and the leaves a and b: 2 + 2.
    EXPECT_EQ(d.node_count(), 4u);
    struct Case {
        Bytes data;
        std::uint64_t chars;
        std::string_view error;
    } cases[] = {
        {{0xFF, 0xFF}, 1, INVALID_CODE},  // 12-bit window and tree
        {{0xC0}, 1, INVALID_CODE},        // 8-bit table, then tree near the end
        {{0x4F}, 4, INVALID_CODE},        // a b a, then 11
        {{0x40}, 8, UNEXPECTED_END},      // a b and five a, then no bits
    };
    for (const Case& c : cases) {
        auto r = decode_text_with(d, c.data, c.chars);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // 0, 10 and five 0 bits fill the byte exactly, so 7 characters decode.
    auto ok = decode_text_with(d, Bytes{0x40}, 7);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text, "abaaaaa");
}

TEST(TextDecode, EveryCodeDecodesToItsCharacter) {
    // All scalar values in one stream, packed straight from the table (no normalisation).
    const EncodeTable& t = get_encode_table();
    std::u32string all;
    Bytes data;
    std::uint64_t acc = 0;
    unsigned pending = 0;
    for (char32_t c = 0; c < CODE_POINT_LIMIT; ++c) {
        if (!is_scalar(c)) continue;
        all.push_back(c);
        // Every scalar has a code, so find never gives nullptr here.
        const BitPattern p = *t.find(c);
        // The same packing as BitWriter, so the decoder is tested without relying on encode_text.
        acc = (acc << p.len) | p.code;
        pending += p.len;
        while (pending >= 8) {
            pending -= 8;
            data.push_back(static_cast<std::uint8_t>(acc >> pending));
        }
    }
    if (pending) data.push_back(static_cast<std::uint8_t>(acc << (8 - pending)));
    auto r = decode_text_with_size(data, all.size());
    ASSERT_TRUE(r) << r.error();
    // All bytes, the padded last one included, are consumed.
    EXPECT_EQ(r->consumed, data.size());
    EXPECT_TRUE(r->text == utf8(all));
}

TEST(TextRoundTrip, RandomUnicodeComesBackInNfc) {
    // A fixed seed, so any failing text comes back on every run.
    std::mt19937 rng(20261212);
    // Ranges that exercise every code length and the normaliser: ASCII, accents and combining
    // marks, Hangul syllables and jamo, CJK, the astral planes up to U+10FFFF.
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x00, 0x7F},     {0x80, 0x24F},    {0x300, 0x36F},     {0x370, 0x6FF},
        {0x1100, 0x11FF}, {0x1E00, 0x1FFF}, {0x3040, 0x30FF},   {0x4E00, 0x9FFF},
        {0xAC00, 0xD7A3}, {0xE000, 0xFFFF}, {0x10000, 0x1FFFF}, {0x20000, 0x10FFFF},
    };
    std::uniform_int_distribution<std::size_t> pick(0, std::size(ranges) - 1);
    std::uniform_int_distribution<std::size_t> length(0, 40);
    for (int n = 0; n < 300; ++n) {
        std::u32string text;
        for (std::size_t k = length(rng); k > 0; --k) {
            auto [lo, hi] = ranges[pick(rng)];
            text.push_back(std::uniform_int_distribution<char32_t>(lo, hi)(rng));
        }
        const std::string in = utf8(text);
        const std::string want = platform::unicode::nfc(in).value();
        auto e = encode_text(in);
        ASSERT_TRUE(e) << e.error();
        // Compared with the scalar count after NFC, which combining marks and jamo can shrink.
        ASSERT_EQ(e->chars, platform::unicode::decode_utf8(want)->size());
        auto d = decode_text_with_size(e->code, e->chars);
        ASSERT_TRUE(d) << d.error();
        ASSERT_EQ(d->text, want);
        ASSERT_EQ(d->consumed, e->code.size());
    }
}

TEST(TextTables, ThreadsRacingForTheFirstUseShareOneBuild) {
    // The first use happens here, from several threads at once.
    constexpr std::size_t THREADS = 6;
    // Each thread writes only its own slot, and join makes the writes visible here.
    std::array<const FastDecoder*, THREADS> seen{};
    std::array<bool, THREADS> ok{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            auto e = encode_text("Zürich, 東京");
            if (!e) return;
            auto d = decode_text_with_size(e->code, e->chars);
            ok[i] = d && d->text == "Zürich, 東京";
            // A single build means every thread sees the same address.
            seen[i] = &get_fast_decoder();
        });
    }
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < THREADS; ++i) {
        EXPECT_TRUE(ok[i]);
        // A thread whose encoding failed leaves seen[i] null, and its ok[i] stays false.
        EXPECT_EQ(seen[i], seen[0]);
    }
}

}  // namespace
}  // namespace wqz::text_encoding
