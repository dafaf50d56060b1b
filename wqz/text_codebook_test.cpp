/*
 * Tests the built-in codebook. It serialises the encode table into the file layout, checks the
 * file's length histogram and that it reads back unchanged, and pins chosen codes and lengths. It
 * also checks the decoder table sizes that those codes imply. Damaged copies of the file then go
 * to check_codebook and codes_from_file, each expecting an exact error. builtin_file builds the
 * file once, and every damage case works on its own copy.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>

#include "wqz/text_encoding.hpp"

namespace wqz::text_encoding {
namespace {

// Renders the len code bits as '0'/'1' text, the first code bit first, so a code can be compared
// with the strings written in the tables below.
std::string bits_of(BitPattern p) {
    std::string s;
    for (int i = p.len - 1; i >= 0; --i)
        s += ((p.code >> i) & 1) ? '1' : '0';
    return s;
}

// Kept in a function-local static, so the 8.9 MB file is serialised once and shared by all tests
// here; the damage cases copy it before changing bytes.
const Bytes& builtin_file() {
    static const Bytes file = codebook_file(get_encode_table());
    return file;
}

// Writes v little-endian at byte offset at, the byte order of every u32 field in the file; the
// caller keeps at + 4 within b.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(TextCodebook, IsACompletePrefixCodeWithTheStatedHistogram) {
    const Bytes& file = builtin_file();
    // 12 header bytes plus 8 per scalar value: 12 + 8 × 1,112,064 = 8,896,524, which is
    // CODEBOOK_FILE_SIZE.
    ASSERT_EQ(file.size(), 8'896'524u);
    auto stats = check_codebook(file);
    ASSERT_TRUE(stats) << stats.error();
    // Indexed by code length 0 to 24; any length not listed in rows must hold no characters.
    std::array<std::size_t, 25> want{};
    const std::pair<unsigned, std::size_t> rows[] = {
        {3, 1},   {4, 1},    {5, 7},    {6, 8},    {7, 10},       {8, 20},         {9, 40},
        {10, 49}, {11, 116}, {12, 101}, {13, 228}, {14, 64},      {15, 20},        {16, 16},
        {17, 14}, {18, 7},   {19, 6},   {20, 4},   {23, 104'712}, {24, 1'006'640},
    };
    for (auto [len, n] : rows)
        want[len] = n;
    EXPECT_EQ(stats->histogram, want);
    // size() counts characters with a code, so this asserts that every scalar value has one.
    EXPECT_EQ(get_encode_table().size(), SCALAR_COUNT);
}

TEST(TextCodebook, FileReadsBackToTheSameTable) {
    auto t = codes_from_file(builtin_file());
    ASSERT_TRUE(t) << t.error();
    // Compares patterns over all code points, so surrogates and values with no code must also come
    // back with length 0.
    EXPECT_TRUE(t->patterns == get_encode_table().patterns);
}

TEST(TextCodebook, KeepsTheFixedCodes) {
    const std::pair<char32_t, const char*> rows[] = {
        {U' ', "001"},
        {U'e', "0110"},
        {U'a', "11101"},
        {U'.', "000101"},
        {U'c', "100010"},
        {U'b', "0101000"},
        {U'\n', "1011110"},
        {U',', "1101111"},
        {U'A', "110000001"},
        {0xE9, "1001111111"},
        {0x0000, "111111100000010110010101"},
        {0x10FFFF, "000000000000000000000000"},
    };
    for (auto [c, bits] : rows) {
        // find gives nullptr for a character without a code; the ASSERT stops before the
        // dereference below.
        const BitPattern* p = get_encode_table().find(c);
        ASSERT_NE(p, nullptr) << std::uint32_t(c);
        EXPECT_EQ(bits_of(*p), bits) << "U+" << std::hex << std::uint32_t(c);
    }
}

TEST(TextCodebook, GivesTheStatedLengths) {
    const EncodeTable& t = get_encode_table();
    // A character without a code fails the test here rather than being read through a null.
    auto length = [&t](char32_t c) -> unsigned {
        const BitPattern* p = t.find(c);
        if (p == nullptr) {
            ADD_FAILURE() << "no code for U+" << std::hex << std::uint32_t(c);
            return 0;
        }
        return p->len;
    };
    const std::pair<char32_t, unsigned> rows[] = {
        {U'r', 5}, {U's', 5},   {U'n', 5},   {U't', 5},   {U'i', 5},
        {U'o', 5}, {0x7684, 6}, {0x0627, 7}, {0x043D, 8},
    };
    for (auto [c, len] : rows)
        EXPECT_EQ(length(c), len) << std::hex << std::uint32_t(c);
    // Controls other than line feed, the circumflex and DEL are rare enough for the long codes.
    for (char32_t c = 0; c < 0x20; ++c) {
        if (c == U'\n') continue;
        EXPECT_GE(length(c), 23u) << std::uint32_t(c);
    }
    EXPECT_GE(length(U'^'), 23u);
    EXPECT_GE(length(0x7F), 23u);
    // Lower-case Latin letters and digits all stay short.
    for (char32_t c = U'a'; c <= U'z'; ++c)
        EXPECT_LE(length(c), 9u) << char(c);
    for (char32_t c = U'0'; c <= U'9'; ++c)
        EXPECT_LE(length(c), 9u) << char(c);
    // Both ends of the surrogate range and the first value past U+10FFFF have no code.
    for (char32_t c : std::initializer_list<char32_t>{0xD800, 0xDFFF, 0x110000})
        EXPECT_EQ(t.find(c), nullptr);
}

TEST(TextCodebook, DecoderTablesHaveTheSizesTheCodeImplies) {
    const FastDecoder& d = get_fast_decoder();
    std::size_t ascii_entries = 0;
    std::set<unsigned> ascii_chars;
    for (const AsciiEntry& e : d.ascii_table) {
        if (!e.present) continue;
        ++ascii_entries;
        ascii_chars.insert(e.character);
    }
    // An ASCII code of len ≤ 8 bits fills 2^(8 − len) of the 256 entries, so 30 characters take
    // 154 entries; the 12-bit window counts the same way over 4096 entries.
    EXPECT_EQ(ascii_entries, 154u);
    EXPECT_EQ(ascii_chars.size(), 30u);
    std::size_t window_entries = 0;
    std::set<std::uint32_t> window_chars;
    for (const WindowEntry& e : d.window_table) {
        if (e.code_point == NO_SYMBOL) continue;
        ++window_entries;
        window_chars.insert(e.code_point);
    }
    EXPECT_EQ(window_entries, 3665u);
    EXPECT_EQ(window_chars.size(), 353u);
    EXPECT_EQ(d.leaves, SCALAR_COUNT);
    // A complete prefix code is a full binary tree: L leaves need L − 1 inner nodes, so 2 ×
    // 1,112,064 − 1 = 2,224,127.
    EXPECT_EQ(d.node_count(), 2'224'127u);
    EXPECT_EQ(d.min_len, 3u);
}

// One corruption: a label for failure messages, the change made to a copy of the file, and the
// exact error check_codebook must give.
struct Damage {
    const char* what;
    void (*apply)(Bytes&);
    const char* error;
};

TEST(TextCodebook, CheckRejectsDamagedFiles) {
    // Entry i starts at byte 12 + 8 i, its code word at 12 + 8 i + 4; below U+D800, i = c.
    const Damage cases[] = {
        {"short", [](Bytes& b) { b.pop_back(); }, "codebook is 8896523 bytes, expected 8896524"},
        {"magic", [](Bytes& b) { b[0] = 'X'; }, "codebook does not start with \"HUFF\""},
        {"version", [](Bytes& b) { b[4] = 2; }, "codebook version 2, expected 1"},
        {"count", [](Bytes& b) { b[9] = 0; }, "codebook entry count 1048576, expected 1112064"},
        {"order", [](Bytes& b) { put_u32(b, 12 + 8 * 5, 6); },
         "entry 5: code point U+0006, expected U+0005"},
        {"surrogate", [](Bytes& b) { put_u32(b, 12 + 8 * 0xD800, 0xD800); },
         "entry 55296: code point U+D800, expected U+E000"},
        {"length 0", [](Bytes& b) { b[12 + 8 * 0x41 + 7] = 0; },
         "U+0041: code word 00000181 is not a code of 1 to 24 bits"},
        {"length 25", [](Bytes& b) { b[12 + 8 * 0x41 + 7] = 25; },
         "U+0041: code word 19000181 is not a code of 1 to 24 bits"},
        {"code wider than its length", [](Bytes& b) { b[12 + 8 * 0x20 + 6] = 0x01; },
         "U+0020: code word 03010001 is not a code of 1 to 24 bits"},
        {"two equal codes",
         [](Bytes& b) {
             // Code point 0x66 now has the same code word as 0x65, and the check reports the later
             // entry.
             std::copy_n(&b[12 + 8 * 0x65 + 4], 4, &b[12 + 8 * 0x66 + 4]);  // f := code of e
         },
         "U+0066: its code is a prefix of another code or has one as prefix"},
        {"gap",
         [](Bytes& b) {
             // The code stays prefix-free, but its Kraft sum drops below 1, so the check reports
             // completeness rather than a prefix clash.
             b[12 + 8 * 0x20 + 4] = 0x02;  // space 001 -> 0010: 0011 is left to nobody
             b[12 + 8 * 0x20 + 7] = 4;
         },
         "codebook is not a complete code: some bit paths lead to no character"},
    };
    // Worked values: 'count' clears byte 9 of the count 0x0010F800, leaving 0x00100000 =
    // 1,048,576. 'A' has code 110000001 = 0x181 in 9 bits, so its word is 0x09000181, and its top
    // byte set to 0 or 25 gives lengths 0 and 25. Space's word 0x03000001 with byte 6 set to 0x01
    // puts a code bit at bit 16, far past 3 bits.
    for (const Damage& d : cases) {
        // A fresh copy for each case, so one case's damage never reaches the next.
        Bytes b = builtin_file();
        d.apply(b);
        auto r = check_codebook(b);
        ASSERT_FALSE(r) << d.what;
        EXPECT_EQ(r.error(), d.error) << d.what;
        // Any file that check_codebook rejects must also be refused by the reader.
        EXPECT_FALSE(codes_from_file(b)) << d.what;
    }
}

}  // namespace
}  // namespace wqz::text_encoding
