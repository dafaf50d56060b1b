/*
 * Decodes the non-numeric value kinds (ASCII text, dtype names, size counts, hash, signature, key
 * and MAC byte strings, wrapped data and colours), each reader starting just past its type marker
 * and moving pos forward past what it read. The text kinds share text_kind, which reads an EWE
 * length and then that many 7-bit bytes. The byte-string kinds share byte_string, driven by a
 * ByteFamily table that maps an algorithm letter to a Kind and supplies its error texts. Every
 * length or count read from the input is compared with the remaining bytes before a subspan or
 * copy is made. On failure pos may already have moved past the bytes consumed so far.
 */
#include "wqz/decoding/metadata.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "platform/core/format.hpp"
#include "wqz/decoding/helpers.hpp"
#include "wqz/encoding/big_endian.hpp"
#include "wqz/ewe.hpp"
#include "wqz/types/debug_text.hpp"

namespace wqz::decoding::metadata {
namespace {

using encoding::big_endian::get;
using helpers::remaining;
using types::debug_text::byte_char;

// Reads an EWE length, then exactly that many bytes, refusing any byte of 0x80 or above. For
// example, "a3\x02hi" enters with pos 1; the length "3\x02" gives 2 and moves pos to 3, and "hi"
// moves it to 5. pos moves past the text only when it is accepted; after a length or ASCII failure
// it stands just past the length integer.
[[nodiscard]] DecodeResult<WqzType> text_kind(Input data, std::size_t& pos, Kind kind,
                                              const char* eof_text, const char* ascii_text) {
    auto n = ewe::read_uint(data, pos);
    if (!n) return std::unexpected(n.error());
    // The comparison is made in 64 bits before the cast below, so a length of 2^64-1 is refused as
    // EOF rather than being truncated.
    if (*n > remaining(data, pos)) return std::unexpected(DecodeError::eof(eof_text));
    auto bytes = data.subspan(pos, static_cast<std::size_t>(*n));
    if (std::ranges::any_of(bytes, [](std::uint8_t b) { return b >= 0x80; })) {
        return std::unexpected(DecodeError::invalid(ascii_text));
    }
    pos += bytes.size();
    return WqzType(kind, std::string(bytes.begin(), bytes.end()));
}

using K = Kind;

// One family of byte-string kinds: the letters it reads, the kind of each letter, and the texts
// of its failures. The kinds are listed because the family's kinds need not be adjacent ("hc"
// and "hk" sit among the hashes but are not read).
struct ByteFamily {
    // A letter's position in this string is its index into kinds, so both must have the same
    // length and matching order.
    std::string_view letters;
    std::span<const Kind> kinds;  // kinds[i] is the kind of letters[i]
    // no_letter is used when the input ends before the algorithm letter; too_few is used when the
    // byte count exceeds what remains.
    const char* no_letter;
    const char* too_few;
    const char* unknown;  // followed by the letter
};

// Each array follows the letters string of its family below. For example, 'V' is the ninth hash
// letter and the ninth entry here is hV.
constexpr Kind HASH_KINDS[] = {K::hp, K::hb, K::hs, K::hm, K::hg, K::hP, K::hR, K::hI, K::hV};
constexpr Kind SIGNATURE_KINDS[] = {K::ge, K::gm, K::gp, K::gd, K::gs, K::gf, K::gH, K::gr};
constexpr Kind KEY_KINDS[] = {K::ke, K::kx, K::kp, K::kk, K::kc, K::ka, K::km,
                              K::kf, K::kl, K::kn, K::kh, K::kd, K::kb};
constexpr Kind VERIFY_KEY_KINDS[] = {K::kvf, K::kvs};
constexpr Kind SHARED_SECRET_KINDS[] = {K::ksx, K::ksp, K::ksk, K::ksf,
                                        K::ksn, K::ksl, K::ksh, K::ksm};
constexpr Kind MAC_KINDS[] = {K::mh, K::mp, K::mb, K::mc};

// Letters missing from these strings, such as 'c' and 'k' for hashes, are refused only after their
// bytes are read.
constexpr ByteFamily HASH{"pbsmgPRIV", HASH_KINDS, "Not enough data for hash algorithm",
                          "Not enough data for hash", "Unknown hash algorithm: "};
constexpr ByteFamily SIGNATURE{"empdsfHr", SIGNATURE_KINDS,
                               "Not enough data for signature algorithm",
                               "Not enough data for signature", "Unknown signature algorithm: "};
// 'v' and 's' are missing from the key letters because parse_key diverts them to the verification
// key and shared secret families first.
constexpr ByteFamily KEY{"expkcamflnhdb", KEY_KINDS, "Not enough data for key algorithm",
                         "Not enough data for key", "Unknown key algorithm: "};
constexpr ByteFamily VERIFY_KEY{
    "fs", VERIFY_KEY_KINDS, "Not enough data for verification key algorithm",
    "Not enough data for verification key", "Unknown verification key algorithm: "};
constexpr ByteFamily SHARED_SECRET{
    "xpkfnlhm", SHARED_SECRET_KINDS, "Not enough data for shared secret algorithm",
    "Not enough data for shared secret", "Unknown shared secret algorithm: "};
constexpr ByteFamily MAC{"hpbc", MAC_KINDS, "Not enough data for MAC algorithm",
                         "Not enough data for MAC tag", "Unknown MAC algorithm: "};

// Reads an algorithm letter, an EWE count stored minus one, then that many bytes. For example,
// "ge3\x01\x07\x08" gives letter 'e' and stored count 1, so two bytes [7, 8]. The letter is looked
// up only after its bytes are consumed, so an unknown letter still advances pos past them
// ("hc3\x00\xAB" ends at 5).
[[nodiscard]] DecodeResult<WqzType> byte_string(Input data, std::size_t& pos,
                                                const ByteFamily& family) {
    if (pos >= data.size()) return std::unexpected(DecodeError::eof(family.no_letter));
    std::uint8_t letter = data[pos++];
    auto m = ewe::read_uint(data, pos);
    if (!m) return std::unexpected(m.error());
    // The count is stored minus one, modulo 2^64; judge it before any memory is taken.
    std::uint64_t n = *m + 1;
    // A stored count of 2^64-1 wraps n to 0 and gives an empty string (eight 0xFF bytes after
    // "hp6" read as hp([])). A stored count of 2^64-2 gives n = 2^64-1, which fails here.
    if (n > remaining(data, pos)) return std::unexpected(DecodeError::eof(family.too_few));
    auto bytes = data.subspan(pos, static_cast<std::size_t>(n));
    pos += bytes.size();
    std::size_t i = family.letters.find(static_cast<char>(letter));
    if (i == std::string_view::npos) {
        return std::unexpected(DecodeError::invalid(family.unknown + byte_char(letter)));
    }
    return WqzType::bytes(family.kinds[i], Bytes(bytes.begin(), bytes.end()));
}

// Colour constant letters in kind order rcb .. rcy.
constexpr std::string_view COLOUR_LETTERS = "bcgjklnoqrvwy";

}  // namespace

// Shares its checks with parse_dtype; only the kind and the error texts differ.
DecodeResult<WqzType> parse_ascii(Input data, std::size_t& pos) {
    return text_kind(data, pos, Kind::a, "Not enough data for ASCII text", "value must be ASCII");
}

DecodeResult<WqzType> parse_dtype(Input data, std::size_t& pos) {
    return text_kind(data, pos, Kind::d, "Not enough data for dtype",
                     "dtype must be ASCII (identifiers only)");
}

// The value carries no width of its own. Canonical-form and range errors come from ewe::read_uint
// and leave pos on the size marker.
DecodeResult<WqzType> parse_size(Input data, std::size_t& pos, Kind kind) {
    auto v = ewe::read_uint(data, pos);
    if (!v) return std::unexpected(v.error());
    return WqzType::size(kind, *v);
}

DecodeResult<WqzType> parse_hash(Input data, std::size_t& pos) {
    return byte_string(data, pos, HASH);
}
DecodeResult<WqzType> parse_signature(Input data, std::size_t& pos) {
    return byte_string(data, pos, SIGNATURE);
}
DecodeResult<WqzType> parse_key(Input data, std::size_t& pos) {
    // The byte after 'k' chooses the family. 'v' and 's' are consumed here so the sub-readers
    // start at their own algorithm letter; for example, "kvf3\x00\x07" reaches VERIFY_KEY at 'f'.
    // Any other byte, or none, goes to KEY, which reports a missing letter itself.
    if (pos < data.size() && data[pos] == 'v') return parse_verify_key(data, ++pos);
    if (pos < data.size() && data[pos] == 's') return parse_shared_secret(data, ++pos);
    return byte_string(data, pos, KEY);
}
DecodeResult<WqzType> parse_verify_key(Input data, std::size_t& pos) {
    return byte_string(data, pos, VERIFY_KEY);
}
DecodeResult<WqzType> parse_shared_secret(Input data, std::size_t& pos) {
    return byte_string(data, pos, SHARED_SECRET);
}
DecodeResult<WqzType> parse_mac(Input data, std::size_t& pos) {
    return byte_string(data, pos, MAC);
}

// Reads a raw algorithm byte (checked against no list), an EWE bit count, then enough bytes to
// hold those bits. For example, "v\x01" "3\x0C\x05\x06" has 12 bits, so 12/8 = 1, plus 1 for the
// remainder, gives 2 bytes [5, 6]. Nine bits also need 2 bytes, so "3\x09\x00" fails one byte
// short.
DecodeResult<WqzType> parse_wrapped(Input data, std::size_t& pos) {
    if (pos >= data.size()) {
        return std::unexpected(DecodeError::eof("Not enough data for wrapped data algorithm ID"));
    }
    std::uint8_t algorithm = data[pos++];
    auto bits = ewe::read_uint(data, pos);
    if (!bits) return std::unexpected(bits.error());
    // Rounded up without adding first, so a bit count near 2^64 cannot wrap to a small one.
    std::uint64_t n = *bits / 8 + (*bits % 8 != 0 ? 1 : 0);
    // For 2^64-1 bits, n is 2^61, which no input can hold, so the read fails as EOF.
    if (n > remaining(data, pos)) {
        return std::unexpected(DecodeError::eof("Not enough data for wrapped data"));
    }
    auto bytes = data.subspan(pos, static_cast<std::size_t>(n));
    pos += bytes.size();
    return WqzType(Kind::v, types::wqz_type::Wrapped{algorithm, Bytes(bytes.begin(), bytes.end())});
}

// Reads fixed-size colours whose subtype letter parse_r has already consumed. ra takes 4 raw
// bytes, rp takes one big-endian 16-bit value ("rp\x01\x02" is 0x0102 = 258), and rt takes four
// big-endian 16-bit values.
DecodeResult<WqzType> parse_colour_array(Input data, std::size_t& pos) {
    // The subtype letter was consumed by the dispatch just before pos.
    std::uint8_t sub = pos > 0 && pos <= data.size() ? data[pos - 1] : 0;
    const std::uint8_t* p = data.data() + std::min(pos, data.size());
    std::size_t left = remaining(data, pos);
    switch (sub) {
        case 'a': {
            if (left < 4)
                return std::unexpected(DecodeError::eof("Incomplete ra colour (need 4 bytes)"));
            // pos moves only after the size check passes, so a short colour leaves it just past
            // the subtype letter.
            pos += 4;
            return WqzType(Kind::ra, std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]});
        }
        case 'p': {
            if (left < 2)
                return std::unexpected(DecodeError::eof("Incomplete rp colour (need 2 bytes)"));
            pos += 2;
            return WqzType(Kind::rp, get<std::uint16_t>(p));
        }
        case 't': {
            if (left < 8)
                return std::unexpected(DecodeError::eof("Incomplete rt colour (need 8 bytes)"));
            pos += 8;
            return WqzType(Kind::rt, std::array<std::uint16_t, 4>{
                                         get<std::uint16_t>(p), get<std::uint16_t>(p + 2),
                                         get<std::uint16_t>(p + 4), get<std::uint16_t>(p + 6)});
        }
        default:
            return std::unexpected(
                DecodeError::invalid("Unknown r-prefixed type: r" + byte_char(sub)));
    }
}

// Entered with pos at 'c' because parse_r does not consume it. The check covers both the 'c' and
// the colour letter, so "rc" alone fails.
DecodeResult<WqzType> parse_colour_constant(Input data, std::size_t& pos) {
    if (remaining(data, pos) < 2) {
        return std::unexpected(
            DecodeError::eof("Incomplete colour constant (need 2 more bytes after 'r')"));
    }
    std::uint8_t letter = data[pos + 1];
    // pos moves before the lookup, so an unknown letter such as the one in "rca" still consumes
    // both bytes.
    pos += 2;
    std::size_t i = COLOUR_LETTERS.find(static_cast<char>(letter));
    if (i == std::string_view::npos) {
        return std::unexpected(
            DecodeError::invalid("Unknown colour constant: rc" + byte_char(letter)));
    }
    // The letter's index is added to rcb, which relies on the 13 colour kinds being consecutive.
    // For example, 'w' is index 11 and gives rcb + 11.
    return WqzType(static_cast<Kind>(static_cast<int>(Kind::rcb) + static_cast<int>(i)),
                   std::monostate{});
}

}  // namespace wqz::decoding::metadata
