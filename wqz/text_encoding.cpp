/*
 * Builds the built-in Huffman tables once on first use and turns text into code bits and back.
 * Encoding normalises non-ASCII text to NFC and looks up each scalar, with ASCII going through a
 * 128-entry copy of its patterns. BitWriter then packs the codes, most significant bit first.
 * FastDecoder::from_codes lays the same codes out three ways: an 8-bit table for short ASCII
 * codes, a 12-bit window for any code of up to 12 bits, and a binary tree in a flat array, plus
 * deep, giving the tree node that each 12-bit prefix reaches. decode_text_with tries these in that
 * order for each character and falls back to walking the tree one bit at a time.
 */
#include "wqz/text_encoding.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/unicode.hpp"

namespace wqz::text_encoding {
namespace {

// Only a damaged codebook gets here; no input can.
[[noreturn]] void fatal(const std::string& message) {
    platform::fatal(message);
}

std::string quoted(char32_t c) {
    if (c >= 0x20 && c < 0x7F && c != U'\'' && c != U'\\') {
        return platform::format("'{}'", static_cast<char>(c));
    }
    return platform::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(c));
}

// Walks one code into the tree, reusing the path of the previous code where the two share bits:
// the codes come in code-point order, and neighbours mostly share long prefixes.
struct TreeBuilder {
    FastDecoder& d;
    // path[0] is never written and stays 0, the root, so every walk can begin there.
    std::array<std::uint32_t, MAX_CODE_LEN> path{};  // inner node at each depth of the last code
    unsigned path_depth = 0;                         // deepest valid entry of path
    std::uint32_t prev_code = 0;
    unsigned prev_len = 0;

    // Returns a reference into nodes; any push_back on nodes invalidates it.
    std::uint32_t& child(std::uint32_t node, unsigned bit) {
        return bit ? d.nodes[node].one : d.nodes[node].zero;
    }

    void insert(char32_t c, std::uint32_t code, unsigned len) {
        unsigned depth = 0;
        if (prev_len != 0) {
            const unsigned m = std::min(len, prev_len);
            // Example: the previous code is 0110 (4 bits) and the new one is 01110 (5 bits). Then
            // m = 4 compares 0111 with 0110, diff = 1 has bit_width 1, so 3 bits are shared and
            // the walk resumes at depth 3.
            const std::uint32_t diff = (code >> (len - m)) ^ (prev_code >> (prev_len - m));
            const unsigned shared = m - static_cast<unsigned>(std::bit_width(diff));
            // Capped by path_depth, since path is valid only that deep, and by len − 1, since the
            // last bit goes to a leaf rather than an inner node.
            depth = std::min({shared, path_depth, len - 1});
        }
        prev_code = code;
        prev_len = len;
        // Follows or creates the inner node for each bit except the last.
        for (; depth + 1 < len; ++depth) {
            const unsigned bit = (code >> (len - 1 - depth)) & 1;
            std::uint32_t link = child(path[depth], bit);
            if (link & DecodeNode::LEAF) {
                // A shorter code is a prefix of this one: decoding stops there, as it would
                // at a node that holds a symbol, so this code is out of reach.
                path_depth = depth;
                return;
            }
            if (link == 0) {
                link = static_cast<std::uint32_t>(d.nodes.size());
                d.nodes.push_back({});
                // child is called again after push_back, because a reference taken before it could
                // point into storage that nodes just replaced.
                child(path[depth], bit) = link;
            }
            path[depth + 1] = link;
        }
        // path now holds every inner node on this code's way, for the next code to reuse.
        path_depth = len - 1;
        std::uint32_t& leaf = child(path[len - 1], code & 1);
        // A leaf is counted only when its slot was empty, so a repeated code replaces the earlier
        // character without counting twice.
        if (leaf == 0) ++d.leaves;
        leaf = DecodeNode::LEAF | c;
    }
};

// Bits p .. p+n-1 of data as a number, first bit most significant; needs p + n <= 8 * size.
inline std::uint32_t peek(std::span<const std::uint8_t> data, std::uint64_t p, unsigned n) {
    // Takes up to three bytes from byte i as a 24-bit value, with any byte past the end read as
    // zero. Example: p = 13 and n = 12 give i = 1 and a shift of 24 − 5 − 12 = 7, which leaves
    // bits 13 to 24.
    const std::size_t i = static_cast<std::size_t>(p >> 3);
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < data.size()) v |= std::uint32_t{data[i + 1]} << 8;
    if (i + 2 < data.size()) v |= data[i + 2];
    return (v >> (24 - (p & 7) - n)) & ((1u << n) - 1);
}

inline unsigned bit_at(std::span<const std::uint8_t> data, std::uint64_t q) {
    // Bit q counted from the top of each byte, matching the order the encoder writes.
    return (data[static_cast<std::size_t>(q >> 3)] >> (7 - (q & 7))) & 1;
}

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        platform::unicode::append_utf8(out, c);
    }
}

// Decodes one UTF-8 sequence of text already known to be valid.
inline char32_t next_scalar(const unsigned char*& p) {
    // Any lead byte below 0xE0 is taken as two bytes, since valid text never has a continuation
    // byte in this place; nothing is bounds-checked, so the text must end on a sequence boundary.
    const unsigned b0 = *p++;
    if (b0 < 0x80) return b0;
    if (b0 < 0xE0) return (b0 & 0x1F) << 6 | (*p++ & 0x3Fu);
    if (b0 < 0xF0) {
        char32_t c = (b0 & 0x0F) << 12 | (*p++ & 0x3Fu) << 6;
        return c | (*p++ & 0x3Fu);
    }
    char32_t c = (b0 & 0x07) << 18 | (*p++ & 0x3Fu) << 12;
    c |= (*p++ & 0x3Fu) << 6;
    return c | (*p++ & 0x3Fu);
}

struct BitWriter {
    Bytes& out;
    std::uint64_t acc = 0;
    unsigned bits = 0;  // pending bits in the low end of acc, fewer than 8 between calls

    void put(std::uint32_t code, unsigned len) {
        // len ≤ 24 with fewer than 8 bits pending means at most 31 bits matter; higher bits pushed
        // out of acc were already written.
        acc = (acc << len) | code;
        bits += len;
        while (bits >= 8) {
            bits -= 8;
            // The cast keeps only the 8 bits directly above the pending ones.
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    void finish() {
        // Zero padding on the low side: 3 pending bits 101 give 0b10100000.
        if (bits != 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
        bits = 0;
    }
};

}  // namespace

FastDecoder FastDecoder::from_codes(const EncodeTable& codes) {
    FastDecoder d;
    // A complete code has one inner node fewer than it has leaves, so one slot per code point is
    // room enough.
    d.nodes.reserve(codes.patterns.size());
    // The root takes index 0, which is why a link of 0 can mean "no child".
    d.nodes.push_back({});
    TreeBuilder tree{d};
    // MAX_CODE_LEN + 1 marks that no code has been seen yet.
    unsigned min_len = MAX_CODE_LEN + 1;
    for (char32_t c = 0; c < codes.patterns.size(); ++c) {
        const unsigned len = codes.patterns[c].len;
        // No code, or longer than any decoder window or tree depth can hold.
        if (len == 0 || len > MAX_CODE_LEN) continue;
        // Drops any bits above len so that table positions and tree links use only the code
        // itself.
        const std::uint32_t code = codes.patterns[c].code & ((1u << len) - 1);
        min_len = std::min(min_len, len);
        // Example: space's 001 gives first = 0x20 and fills 0x20 to 0x3F, every byte that starts
        // with those three bits.
        if (c < 128 && len <= 8) {
            const std::uint32_t first = code << (8 - len);
            for (std::uint32_t k = 0; k < (1u << (8 - len)); ++k) {
                d.ascii_table[first | k] = {1, static_cast<std::uint8_t>(c),
                                            static_cast<std::uint8_t>(len)};
            }
        }
        // The same fill over 12 bits: a code of len bits takes 2^(12 − len) window entries.
        if (len <= 12) {
            const std::uint32_t first = code << (12 - len);
            for (std::uint32_t k = 0; k < (1u << (12 - len)); ++k) {
                d.window_table[first | k] = {c, static_cast<std::uint8_t>(len)};
            }
        }
        tree.insert(c, code, len);
    }
    d.min_len = min_len > MAX_CODE_LEN ? 0 : min_len;
    // Walks each 12-bit window from the root. A missing child or a leaf ends the walk with node 0,
    // so deep[w] is nonzero only where a code longer than 12 bits can continue. The depth == 0
    // test lets the walk start at the root, which is itself 0.
    for (std::uint32_t w = 0; w < d.deep.size(); ++w) {
        std::uint32_t node = 0;
        for (unsigned depth = 0; depth < 12 && (depth == 0 || node != 0); ++depth) {
            const DecodeNode& n = d.nodes[node];
            const std::uint32_t link = (w >> (11 - depth)) & 1 ? n.one : n.zero;
            node = (link & DecodeNode::LEAF) ? 0 : link;
        }
        d.deep[w] = node;
    }
    return d;
}

const EncodeTable& get_encode_table() {
    // A function-local static is initialised once even when threads race for it; later calls
    // return the same table.
    static const EncodeTable table = load_huffman_codes();
    return table;
}

const AsciiLut& get_ascii_lut() {
    // Reads through get_encode_table, so the first call here also builds the encode table.
    static const AsciiLut lut = [] {
        const EncodeTable& table = get_encode_table();
        AsciiLut l{};
        for (char32_t c = 0; c < l.size(); ++c) {
            if (const BitPattern* p = table.find(c)) l[c] = *p;
        }
        return l;
    }();
    return lut;
}

const FastDecoder& get_fast_decoder() {
    static const FastDecoder decoder = FastDecoder::from_codes(get_encode_table());
    return decoder;
}

std::expected<Encoded, std::string> encode_text(std::string_view text) {
    const EncodeTable& table = get_encode_table();
    const AsciiLut& lut = get_ascii_lut();
    std::string normalised;
    std::string_view s = text;
    // ASCII-only text is already in NFC, so it skips normalisation and the copy.
    if (!std::ranges::all_of(text, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
        auto n = platform::unicode::nfc(text);
        if (!n) {
            return std::unexpected(platform::format(
                "text is not valid UTF-8: {}", platform::unicode::utf8_error(text).value_or("")));
        }
        normalised = std::move(*n);
        s = normalised;
    }
    Encoded out;
    // A capacity guess of 1.5 bytes per input byte; BitWriter grows the vector if the codes need
    // more.
    out.code.reserve(s.size() + s.size() / 2);
    BitWriter w{out.code};
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const char32_t c = next_scalar(p);
        BitPattern bp;
        // ASCII goes through the 128-entry copy instead of the table of 0x110000 patterns.
        if (c < 128) {
            bp = lut[c];
        } else {
            const BitPattern* found = table.find(c);
            if (!found) fatal("huffman_codes.bin missing or codebook lookup table corrupted");
            bp = *found;
        }
        if (bp.len == 0) {
            fatal(platform::format(
                "huffman_codes.bin missing — WqzType::x cannot encode in this build (char {})",
                quoted(c)));
        }
        w.put(bp.code, bp.len);
        ++out.chars;
    }
    // Zero-pads the last partial byte; the count, not an end marker, tells the decoder where to
    // stop.
    w.finish();
    return out;
}

std::expected<Decoded, std::string_view> decode_text_with(const FastDecoder& dec,
                                                          std::span<const std::uint8_t> data,
                                                          std::uint64_t char_count) {
    // Zero characters succeed even with no data and consume nothing.
    if (char_count == 0) return Decoded{};
    if (data.empty()) return std::unexpected(EMPTY_INPUT);
    const std::uint64_t total = std::uint64_t{data.size()} * 8;
    // Example: 3 bytes hold 24 bits, and with min_len 3 at most 8 characters fit, whatever the
    // count says.
    Decoded out;
    // The count comes off the wire: reserve no more than the bits can hold.
    out.text.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(char_count, total / std::max(dec.min_len, 1u))));
    std::uint64_t p = 0;
    for (std::uint64_t i = 0; i < char_count; ++i) {
        // Running out exactly between codes gives UNEXPECTED_END; running out inside a code gives
        // PREMATURE_END below.
        if (p >= total) return std::unexpected(UNEXPECTED_END);
        std::uint32_t c = NO_SYMBOL;
        unsigned len = 0;
        // A table is used only when its whole window lies within the data, so a code near the end
        // is never matched against bits that aren't there.
        if (p + 8 <= total) {
            const AsciiEntry& e = dec.ascii_table[peek(data, p, 8)];
            if (e.present) {
                c = e.character;
                len = e.len;
            }
        }
        std::uint32_t node = 0;
        unsigned steps = 0;
        if (c == NO_SYMBOL && p + 12 <= total) {
            const std::uint32_t w = peek(data, p, 12);
            const WindowEntry& e = dec.window_table[w];
            if (e.code_point != NO_SYMBOL) {
                c = e.code_point;
                len = e.len;
            } else if (dec.deep[w] != 0) {
                node = dec.deep[w];
                steps = 12;
            }
        }
        while (c == NO_SYMBOL) {
            if (p + steps >= total) return std::unexpected(PREMATURE_END);
            const std::uint32_t link =
                bit_at(data, p + steps) ? dec.nodes[node].one : dec.nodes[node].zero;
            ++steps;
            // A link of 0 is a bit path that no code uses.
            if (link == 0) return std::unexpected(INVALID_CODE);
            if (link & DecodeNode::LEAF) {
                c = link & ~DecodeNode::LEAF;
                len = steps;
            } else {
                node = link;
            }
        }
        // A length of 0 would leave p in place and decode the same character again forever.
        if (len == 0) return std::unexpected(INVALID_CODE);
        append_utf8(out.text, c);
        p += len;
    }
    // Counts every byte touched, rounding up: 18 bits use 3 bytes.
    out.consumed = static_cast<std::size_t>((p + 7) / 8);
    return out;
}

std::expected<Decoded, std::string_view> decode_text_with_size(std::span<const std::uint8_t> data,
                                                               std::uint64_t char_count) {
    // These checks return before get_fast_decoder, so a call with nothing to decode doesn't build
    // the decoder.
    if (char_count == 0) return Decoded{};
    if (data.empty()) return std::unexpected(EMPTY_INPUT);
    return decode_text_with(get_fast_decoder(), data, char_count);
}

DecodeResult<std::string> decode_text_with_size(std::span<const std::uint8_t> data,
                                                std::size_t& pos, std::uint64_t chars) {
    // A pos past the end is clamped to an empty span, which fails with EMPTY_INPUT unless chars is
    // 0.
    auto r = decode_text_with_size(data.subspan(std::min(pos, data.size())), chars);
    if (!r)
        return std::unexpected(
            DecodeError::invalid(platform::format("Huffman decode: {}", r.error())));
    // pos moves only on success; an error leaves it where it was.
    pos += r->consumed;
    return std::move(r->text);
}

}  // namespace wqz::text_encoding
