// The built-in codebook, generated from a compact rule instead of being carried as 8.9 MB of data.
//
// The rule has three layers:
//  1. Fixed codes and fixed lengths (PINS): the codes texts already rely on, and the lengths of
//     the characters that must stay cheap whatever the ranking below says.
//  2. A ranking of the characters most used in place names (RANKING). Walking it in order, each
//     character not yet placed takes the shortest length that still has room in HISTOGRAM.
//  3. Every other scalar value gets 23 bits, in code-point order, until the 23-bit share is
//     used up; controls and the private use area are skipped for it; all the rest get 24 bits.
// The codes themselves are then dealt out length by length, shortest first, each length taking
// the lowest free codes in bit order around the fixed ones. Because the histogram's Kraft sum is
// exactly 1, this leaves no gap: the code is complete.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "wqz/text_encoding.hpp"

namespace wqz::text_encoding {
namespace {

// Characters per code length.
constexpr std::array<std::size_t, MAX_CODE_LEN + 1> HISTOGRAM = {
    0,   0,  0,  1,  1,  7, 8, 10, 20, 40, 49,      116,       101,
    228, 64, 20, 16, 14, 7, 6, 4,  0,  0,  104'712, 1'006'640,
};
// Lengths from 3 to this one are handed out by the ranking; the longer ones cover the rest.
constexpr unsigned LONGEST_RANKED = 20;

struct Pin {
    char32_t c;
    std::uint8_t len;
    std::string_view bits;  // empty: only the length is fixed
};

constexpr Pin PINS[] = {
    {U' ', 3, "001"},
    {U'e', 4, "0110"},
    {U'a', 5, "11101"},
    {U'.', 6, "000101"},
    {U'c', 6, "100010"},
    {U'b', 7, "0101000"},
    {U'\n', 7, "1011110"},
    {U',', 7, "1101111"},
    {U'A', 9, "110000001"},
    {U'\u00E9', 10, "1001111111"},
    {U'\0', 24, "111111100000010110010101"},
    // The all-zero path ends only in a 24-bit code, so the zero bits that pad a text never read
    // as a character when a count runs past the text.
    {0x10FFFF, 24, "000000000000000000000000"},
    {U'r', 5, {}},
    {U's', 5, {}},
    {U'n', 5, {}},
    {U't', 5, {}},
    {U'i', 5, {}},
    {U'o', 5, {}},
    {U'\u7684', 6, {}},
    {U'\u0627', 7, {}},
    {U'\u043D', 8, {}},
};

// A run of the ranking: either the characters of `chars`, or first..last.
struct Segment {
    std::u32string_view chars;
    char32_t first = 0;
    char32_t last = 0;
};

// Most frequent first. Characters met a second time (or fixed above) are passed over.
constexpr Segment RANKING[] = {
    // Latin lower case, then the commonest Cyrillic and Arabic letters.
    {U"lhdcum"},
    {U"gpbkyf\u0430"},
    {U"vwz-xj"},
    {U"\u043E\u0435\u0438\u0440\u0442\u0441\u0432\u043B\u043A"},
    {U"\u0644\u064A\u0631\u0645"},
    // Latin capitals, digits and name punctuation.
    {{}, U'B', U'Z'},
    {U"0123456789q'()"},
    // Accented Latin (Latin-1 lower case without the division sign), the rest of Cyrillic.
    {{}, 0xDF, 0xF6},
    {{}, 0xF8, 0xFF},
    {{}, 0x430, 0x44F},
    {U"\u0451"},
    // Characters frequent in Chinese and Japanese place names.
    {U"市县区镇乡村路街山河江湖海州省城新大小中东西南北上下口门桥园道町島川田本京天人国公石水长安阳"
     U"平华"},
    // Arabic letters.
    {{}, 0x621, 0x63A},
    {{}, 0x641, 0x64A},
    // Latin-1 capitals (without the multiplication sign), Cyrillic capitals.
    {{}, 0xC0, 0xD6},
    {{}, 0xD8, 0xDE},
    {{}, 0x410, 0x42F},
    {U"\u0401"},
    // Greek: lower case with tonos, capitals.
    {{}, 0x3AC, 0x3CE},
    {{}, 0x391, 0x3A1},
    {{}, 0x3A3, 0x3A9},
    // Latin Extended-A.
    {{}, 0x100, 0x17F},
    // The rest of ASCII punctuation; the circumflex stays rare.
    {U"!\"#$%&*+/:;<=>?@[\\]_`{|}~"},
    // Dashes, quotes, ellipsis, Latin-1 symbols.
    {U"\u2013\u2014\u2018\u2019\u201C\u201D\u2026"},
    {{}, 0xA0, 0xBF},
    // Vietnamese.
    {{}, 0x1EA0, 0x1EF9},
    // Cyrillic beyond Russian, Persian letters, Hebrew, kana.
    {{}, 0x400, 0x40F},
    {{}, 0x450, 0x45F},
    {U"\u067E\u0686\u0698\u06AF\u06A9\u06CC"},
    {{}, 0x5D0, 0x5EA},
    {{}, 0x3041, 0x3096},
    {{}, 0x30A1, 0x30FA},
};

// Characters kept out of the 23-bit share: controls and private use.
constexpr bool rare(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF);
}

// The rule's data is fixed, so a failure here is a programming error caught by the tests.
[[noreturn]] void broken(std::string_view what) {
    platform::fatal("text codebook rule broken: " + std::string(what));
}

template <class F>
void for_each_ranked(F&& f) {
    for (const Segment& s : RANKING) {
        if (s.chars.empty()) {
            for (char32_t c = s.first; c <= s.last; ++c)
                f(c);
        } else {
            for (char32_t c : s.chars)
                f(c);
        }
    }
}

// Layers 1 to 3: the length of every code point (0 for surrogates); `fixed` marks pinned codes.
void assign_lengths(EncodeTable& t, std::vector<bool>& fixed) {
    auto room = HISTOGRAM;
    for (const Pin& p : PINS) {
        BitPattern& bp = t.patterns[p.c];
        if (bp.len != 0 || room[p.len] == 0) broken("pin repeated or over its length's share");
        bp.len = p.len;
        --room[p.len];
        if (p.bits.empty()) continue;
        for (char b : p.bits)
            bp.code = (bp.code << 1) | std::uint32_t(b == '1');
        fixed[p.c] = true;
    }
    unsigned len = 1;
    for_each_ranked([&](char32_t c) {
        while (len <= LONGEST_RANKED && room[len] == 0)
            ++len;
        if (len > LONGEST_RANKED || t.patterns[c].len != 0) return;
        t.patterns[c].len = static_cast<std::uint8_t>(len);
        --room[len];
    });
    if (std::any_of(&room[1], &room[LONGEST_RANKED + 1], [](std::size_t r) { return r != 0; })) {
        broken("ranking too short");
    }
    for (char32_t c = 0; c < CODE_POINT_LIMIT; ++c) {
        if (!is_scalar(c) || t.patterns[c].len != 0) continue;
        const unsigned l =
            room[MAX_CODE_LEN - 1] != 0 && !rare(c) ? MAX_CODE_LEN - 1 : MAX_CODE_LEN;
        if (room[l] == 0) broken("more characters than the histogram holds");
        t.patterns[c].len = static_cast<std::uint8_t>(l);
        --room[l];
    }
    if (std::ranges::any_of(room, [](std::size_t r) { return r != 0; })) {
        broken("histogram not filled");
    }
}

// A free subtree of the code tree: every code starting with `prefix` (len bits).
struct Block {
    std::uint32_t prefix;
    unsigned len;
    std::uint32_t start() const { return prefix << (MAX_CODE_LEN - len); }
};

// Removes the pinned code from the free blocks, leaving the subtrees beside its path.
void carve(std::vector<Block>& free, BitPattern code) {
    const unsigned l = code.len;
    const auto it = std::ranges::find_if(
        free, [&](const Block& b) { return b.len <= l && (code.code >> (l - b.len)) == b.prefix; });
    if (it == free.end()) broken("pinned codes overlap");
    const unsigned from = it->len;
    free.erase(it);
    for (unsigned d = from + 1; d <= l; ++d) {
        free.push_back({(code.code >> (l - d)) ^ 1u, d});
    }
}

// Splits the level-`len` range [begin, end) into aligned free blocks, in address order.
void split_range(std::vector<Block>& out, std::uint32_t begin, std::uint32_t end, unsigned len) {
    while (begin < end) {
        unsigned size_log = begin == 0 ? 31 : static_cast<unsigned>(std::countr_zero(begin));
        while ((std::uint64_t{1} << size_log) > end - begin)
            --size_log;
        out.push_back({begin >> size_log, len - size_log});
        begin += std::uint32_t{1} << size_log;
    }
}

// Gives each character that `next` yields the lowest free code of `len` bits.
template <class Next>
void deal(std::vector<Block>& free, unsigned len, std::size_t count, Next&& next, EncodeTable& t) {
    std::vector<Block> out;
    out.reserve(free.size() + MAX_CODE_LEN);
    for (const Block& b : free) {
        if (b.len > len || count == 0) {
            out.push_back(b);
            continue;
        }
        const std::uint32_t slots = std::uint32_t{1} << (len - b.len);
        const std::uint32_t first = b.prefix << (len - b.len);
        const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::size_t>(slots, count));
        for (std::uint32_t k = 0; k < take; ++k)
            t.patterns[next()].code = first + k;
        count -= take;
        if (take < slots) split_range(out, first + take, first + slots, len);
    }
    if (count != 0) broken("no room for a length's codes");
    free = std::move(out);
}

void assign_codes(EncodeTable& t, const std::vector<bool>& fixed) {
    std::vector<Block> free = {{0, 0}};
    for (const Pin& p : PINS) {
        if (fixed[p.c]) carve(free, t.patterns[p.c]);
    }
    std::ranges::sort(free, {}, &Block::start);
    // Short codes: few characters, gathered in one pass; the long ones are streamed.
    std::array<std::vector<char32_t>, LONGEST_RANKED + 1> short_chars;
    std::array<std::size_t, MAX_CODE_LEN + 1> counts{};
    for (char32_t c = 0; c < CODE_POINT_LIMIT; ++c) {
        const unsigned l = t.patterns[c].len;
        if (l == 0 || fixed[c]) continue;
        ++counts[l];
        if (l <= LONGEST_RANKED) short_chars[l].push_back(c);
    }
    for (unsigned len = 1; len <= MAX_CODE_LEN; ++len) {
        if (counts[len] == 0) continue;
        if (len <= LONGEST_RANKED) {
            std::size_t i = 0;
            deal(
                free, len, counts[len], [&] { return short_chars[len][i++]; }, t);
        } else {
            char32_t c = 0;
            const auto next = [&] {
                while (t.patterns[c].len != len || fixed[c])
                    ++c;
                return c++;
            };
            deal(free, len, counts[len], next, t);
        }
    }
    if (!free.empty()) broken("code not complete");
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

constexpr std::uint32_t VERSION = 1;

// Marks the 2^(24-len) slots of one code in a bit set over all 24-bit codes; false on overlap.
bool mark(std::vector<std::uint64_t>& used, std::uint32_t code, unsigned len) {
    const std::uint32_t first = code << (MAX_CODE_LEN - len);
    const std::uint32_t n = std::uint32_t{1} << (MAX_CODE_LEN - len);
    for (std::uint32_t s = first; s < first + n;) {
        std::uint64_t& word = used[s >> 6];
        const unsigned bit = s & 63;
        const unsigned run = std::min<std::uint32_t>(64 - bit, first + n - s);
        const std::uint64_t mask = (run == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << run) - 1))
                                   << bit;
        if (word & mask) return false;
        word |= mask;
        s += run;
    }
    return true;
}

}  // namespace

EncodeTable::EncodeTable() : patterns(CODE_POINT_LIMIT) {}

std::size_t EncodeTable::size() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(patterns, [](const BitPattern& p) { return p.len != 0; }));
}

EncodeTable load_huffman_codes() {
    EncodeTable t;
    std::vector<bool> fixed(CODE_POINT_LIMIT);
    assign_lengths(t, fixed);
    assign_codes(t, fixed);
    return t;
}

Bytes codebook_file(const EncodeTable& codes) {
    Bytes out(CODEBOOK_FILE_SIZE);
    std::ranges::copy(std::string_view("HUFF"), out.begin());
    put_u32(&out[4], VERSION);
    put_u32(&out[8], static_cast<std::uint32_t>(SCALAR_COUNT));
    std::size_t at = 12;
    for (char32_t c = 0; c < CODE_POINT_LIMIT; ++c) {
        if (!is_scalar(c)) continue;
        const BitPattern p = codes.patterns[c];
        put_u32(&out[at], c);
        put_u32(&out[at + 4], (p.code & 0xFFFFFF) | std::uint32_t(p.len) << 24);
        at += 8;
    }
    return out;
}

[[nodiscard]] std::expected<CodebookStats, std::string> check_codebook(
    std::span<const std::uint8_t> file) {
    using std::unexpected;
    if (file.size() != CODEBOOK_FILE_SIZE) {
        return unexpected(
            platform::format("codebook is {} bytes, expected {}", file.size(), CODEBOOK_FILE_SIZE));
    }
    if (!std::ranges::equal(file.first(4), std::string_view("HUFF"))) {
        return unexpected(std::string("codebook does not start with \"HUFF\""));
    }
    if (get_u32(&file[4]) != VERSION) {
        return unexpected(platform::format("codebook version {}, expected 1", get_u32(&file[4])));
    }
    if (get_u32(&file[8]) != SCALAR_COUNT) {
        return unexpected(platform::format("codebook entry count {}, expected {}",
                                           get_u32(&file[8]), SCALAR_COUNT));
    }
    CodebookStats stats;
    std::vector<std::uint64_t> used((std::size_t{1} << MAX_CODE_LEN) / 64);
    std::uint64_t kraft = 0;  // in units of 2^-24
    char32_t want = 0;
    for (std::size_t at = 12; at < file.size(); at += 8) {
        const char32_t c = get_u32(&file[at]);
        const std::uint32_t word = get_u32(&file[at + 4]);
        if (c != want) {
            return unexpected(platform::format("entry {}: code point U+{:04X}, expected U+{:04X}",
                                               (at - 12) / 8, std::uint32_t(c),
                                               std::uint32_t(want)));
        }
        want = c == 0xD7FF ? 0xE000 : c + 1;
        const unsigned len = word >> 24;
        const std::uint32_t code = word & 0xFFFFFF;
        if (len == 0 || len > MAX_CODE_LEN || (code >> len) != 0) {
            return unexpected(
                platform::format("U+{:04X}: code word {:08X} is not a code of 1 to "
                                 "24 bits",
                                 std::uint32_t(c), word));
        }
        if (!mark(used, code, len)) {
            return unexpected(platform::format(
                "U+{:04X}: its code is a prefix of another code or has one as prefix",
                std::uint32_t(c)));
        }
        kraft += std::uint64_t{1} << (MAX_CODE_LEN - len);
        ++stats.histogram[len];
    }
    if (kraft != std::uint64_t{1} << MAX_CODE_LEN) {
        return unexpected(
            std::string("codebook is not a complete code: some bit paths lead to "
                        "no character"));
    }
    return stats;
}

[[nodiscard]] std::expected<EncodeTable, std::string> codes_from_file(
    std::span<const std::uint8_t> file) {
    if (auto ok = check_codebook(file); !ok) return std::unexpected(std::move(ok.error()));
    EncodeTable t;
    for (std::size_t at = 12; at < file.size(); at += 8) {
        const std::uint32_t word = get_u32(&file[at + 4]);
        t.patterns[get_u32(&file[at])] = {word & 0xFFFFFF, static_cast<std::uint8_t>(word >> 24)};
    }
    return t;
}

}  // namespace wqz::text_encoding
