/*
 * Computes, writes and checks the integrity values near the start of a wqz header: the hp and hb
 * hash slots, the ke key and the ge or gm signature value. Each operation walks from past the
 * magic over version, backward version, header length, optional file length and optional creation
 * time to where hp stands, then parses value by value. Digests are BLAKE3 over the file with
 * chosen payloads read as zeros: hp ignores itself, a directly following hb and every
 * signature-like run anywhere; hb ignores only itself; a signature ignores only its own payload.
 * Since the hb and signature digests cover hp's bytes, hp must be filled before either is
 * computed.
 */
#include "wqz/verification.hpp"

#include <algorithm>
#include <string_view>

#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/core/format.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/ewe.hpp"
#include "wqz/types/debug_text.hpp"

namespace wqz::verification {
namespace {

using decoding::parse::parse;
using file_format::WqzHeader;

constexpr std::size_t kHashLen = 32;
constexpr std::size_t kSignatureLen = 64;

// [begin, end) of bytes that count as zeros in a digest.
struct Range {
    std::size_t begin;
    std::size_t end;
};

// BLAKE3 of `data` with the bytes of `zeros` counted as zeros, without copying the data.
Digest hash_with_zeros(Input data, std::vector<Range> zeros) {
    // One shared block of zeros is fed in chunks of at most 4096 bytes, so a range of any length
    // needs no allocation; a 10000-byte range goes in as 4096, 4096 and 1808.
    static constexpr std::array<std::uint8_t, 4096> kZeros{};
    // Sorting by begin lets one forward cursor handle ranges given in any order.
    std::ranges::sort(zeros, {}, &Range::begin);
    platform::blake3::Hasher hasher;
    std::size_t pos = 0;
    for (auto [begin, end] : zeros) {
        // Clamping to pos folds overlaps: [2,6) then [4,8) zeroes 2..6 and then only 6..8, so no
        // byte is fed twice; ranges past the data end are cut to it or skipped.
        begin = std::max(begin, pos);
        end = std::min(end, data.size());
        if (begin >= end) continue;
        hasher.update(data.subspan(pos, begin - pos));
        for (std::size_t left = end - begin; left > 0;) {
            std::size_t n = std::min(left, kZeros.size());
            hasher.update(std::span(kZeros.data(), n));
            left -= n;
        }
        pos = end;
    }
    // The tail after the last range; with no ranges this is the plain digest of data.
    hasher.update(data.subspan(pos));
    return hasher.finalize();
}

const Bytes* payload_of(const WqzType& v) {
    return v.get_if<Bytes>();
}
std::size_t payload_len(const WqzType& v) {
    const Bytes* b = payload_of(v);
    // A value whose payload is not bytes counts as length 0, which every 32-byte check below then
    // refuses.
    return b ? b->size() : 0;
}

// At least four bytes must be present before comparing against file_format::kMagic.
bool has_magic(Input data) {
    return data.size() >= 4 &&
           std::equal(std::begin(file_format::kMagic), std::end(file_format::kMagic), data.begin());
}

std::string decode_text(const DecodeError& e) {
    return e.to_string();
}

// The two families of words for the walk from the magic to hp.
struct WalkWords {
    const char* version;
    const char* backward;
    const char* header_length;
    const char* file_length;
};
constexpr WalkWords kHashWords{"Failed to parse version: ", "Failed to parse backward compat: ",
                               "Failed to parse header length: ", "Failed to parse file length: "};
constexpr WalkWords kSlotWords{"version: ", "backward: ", "header_len: ", "file_len: "};

// Steps past version, backward version, header length, file length and creation time; the
// cursor then stands where hp should be. The caller has checked size and magic.
std::expected<std::size_t, std::string> walk_to_hp(Input data, const WalkWords& words) {
    // Starts just past the four bytes has_magic looks at; parse advances pos past each value it
    // reads.
    std::size_t pos = 4;
    // These three are mandatory; each failure gets its prefix from words, so the hash and slot
    // callers report the same error in their own wording.
    for (const char* what : {words.version, words.backward, words.header_length}) {
        if (auto v = parse(data, pos); !v) return std::unexpected(what + decode_text(v.error()));
    }
    // The file length is read only when the next byte is 'l'; otherwise the cursor stays put.
    if (pos < data.size() && data[pos] == 'l') {
        if (auto v = parse(data, pos); !v) {
            return std::unexpected(words.file_length + decode_text(v.error()));
        }
    }
    if (auto r = skip_optional_creation_time(data, pos); !r) return std::unexpected(r.error());
    return pos;
}

std::expected<std::size_t, std::string> hash_walk(Input data, bool check_magic) {
    // Three bytes or fewer are refused before the walk; the writers pass check_magic false and
    // skip the magic test.
    if (data.size() <= 3) return std::unexpected("File too small to be valid WQZ");
    if (check_magic && !has_magic(data)) return std::unexpected("Invalid WQZ magic number");
    return walk_to_hp(data, kHashWords);
}

// Ends past hp rather than on it, where find_header_ke expects ke; hp is parsed but its kind is
// not checked.
std::expected<std::size_t, std::string> slot_walk(Input data) {
    if (!has_magic(data)) return std::unexpected("Invalid WQZ magic");
    auto pos = walk_to_hp(data, kSlotWords);
    if (!pos) return pos;
    // parse advances *pos, so the position returned is the byte after hp.
    if (auto hp = parse(data, *pos); !hp) return std::unexpected("hp: " + decode_text(hp.error()));
    return pos;
}

std::string placeholder_missing(const char* which, Input data, std::size_t pos) {
    // Reads data[pos] unguarded; expect_h calls this only after its bounds check.
    std::uint8_t b = data[pos];
    return platform::format("No {} placeholder found at position {}. Found byte: 0x{:02X} ('{}')",
                            which, pos, b, types::debug_text::byte_char(b));
}

// The cursor must stand on an 'h' inside the file.
std::expected<void, std::string> expect_h(const char* which, Input data, std::size_t pos) {
    // Bounds come before the byte test so placeholder_missing can read data[pos].
    if (pos >= data.size()) {
        return std::unexpected(
            platform::format("Pointer {} beyond file size {}", pos, data.size()));
    }
    if (data[pos] != 'h') return std::unexpected(placeholder_missing(which, data, pos));
    return {};
}

struct Payload {
    std::size_t pos;
    std::size_t len;
};

// The payload of the value of `kind` at `pos`; `read_error` and `kind_error` are its words.
std::expected<Payload, std::string> find_payload(Input bytes, std::size_t pos, Kind kind,
                                                 const char* read_error, const char* kind_error) {
    std::size_t cursor = pos;
    auto v = parse(bytes, cursor);
    if (!v) {
        return std::unexpected(
            platform::format("{} at position {}: {}", read_error, pos, decode_text(v.error())));
    }
    if (v->kind != kind) return std::unexpected(kind_error);
    std::size_t len = payload_len(*v);
    // The payload is taken as the last len bytes of the encoded value: a value parsed at 10 that
    // ends at cursor 44 with a 32-byte payload gives {12, 32}; a non-bytes value gives len 0 at
    // the value's end.
    return Payload{cursor - len, len};
}

std::expected<Payload, std::string> find_hp(Input bytes, std::size_t pos) {
    return find_payload(bytes, pos, Kind::hp, "Failed to parse hp hash",
                        "Expected BLAKE3 provenance hash type (hp)");
}

std::expected<Payload, std::string> find_hb(Input bytes, std::size_t pos) {
    return find_payload(bytes, pos, Kind::hb, "Failed to parse hash",
                        "Expected BLAKE3 hash type (hb)");
}

// Refuses a slot that does not hold exactly one digest, so a write never runs past it.
std::expected<Bytes, std::string> fill_slot(Bytes file, std::expected<Payload, std::string> slot,
                                            const Digest& digest) {
    if (!slot) return std::unexpected(slot.error());
    // Checking the slot's own length keeps the 32-byte copy inside the value whatever the parser
    // reported.
    if (slot->len != kHashLen) {
        return std::unexpected(
            platform::format("Invalid hash size: expected 32 bytes, found {}", slot->len));
    }
    // Only the copy passed in by value is changed and returned; on any refusal it is dropped.
    std::ranges::copy(digest, file.begin() + static_cast<std::ptrdiff_t>(slot->pos));
    return file;
}

bool is_signature_letter(std::uint8_t c) {
    // True for the seven letters that may follow 'g' in a signature marker.
    return std::string_view("defmprs").find(static_cast<char>(c)) != std::string_view::npos;
}

// Payload spans of every run of bytes, anywhere in `data`, that reads as a signature value. Writer
// and checker of a provenance hash must agree on every byte, so the scan knows no structure: it
// tries each position that starts with a signature marker and skips past whatever it zeroes.
std::vector<Range> signature_payloads(Input data) {
    std::vector<Range> out;
    std::size_t pos = 0;
    // The size check keeps size() - 1 from wrapping on an empty buffer; the last byte can never
    // start a two-byte marker.
    while (data.size() >= 2 && pos < data.size() - 1) {
        if (data[pos] != 'g' || !is_signature_letter(data[pos + 1])) {
            ++pos;
            continue;
        }
        // Reads the value as the value reader does, without copying its payload.
        std::size_t end = pos + 2;
        auto m = ewe::read_uint(data, end);
        const std::uint64_t len = m ? *m + 1 : 0;  // stored minus one, modulo 2^64
        // A failed length read or a payload running past the buffer means no value starts here, so
        // the scan moves one byte on: with 100 bytes, end 10 and a stored 99, len 100 exceeds the
        // 90 left and is skipped. A stored 2^64-1 wraps to len 0, an empty range, and the scan
        // resumes after the length field.
        if (!m || len > data.size() - end) {
            ++pos;
            continue;
        }
        end += static_cast<std::size_t>(len);
        out.push_back({end - len, end});
        // Jumping past the payload keeps marker-like bytes inside a found signature from starting
        // another range.
        pos = end;
    }
    return out;
}

// Reads the 32-byte hash of `kind` at pos and gives the bytes its payload spans; `wrong_kind` is
// the refusal when another value stands there.
std::expected<Range, std::string> read_hash(Input file, std::size_t& pos, Kind kind,
                                            const char* wrong_kind) {
    // pos moves past the hash; the range returned is its last 32 bytes, ending where the value
    // ends.
    auto h = parse(file, pos);
    if (!h) return std::unexpected("Failed to parse hash: " + decode_text(h.error()));
    if (h->kind != kind) return std::unexpected(wrong_kind);
    if (payload_len(*h) != kHashLen) {
        return std::unexpected(
            platform::format("Invalid hash size: expected 32 bytes, found {}", payload_len(*h)));
    }
    return Range{pos - kHashLen, pos};
}

}  // namespace

std::expected<void, std::string> skip_optional_creation_time(Input bytes, std::size_t& pos) {
    // No creation time (end of input or any byte but 'e') is not an error and leaves pos
    // unchanged.
    if (pos >= bytes.size() || bytes[pos] != 'e') return {};
    if (auto v = parse(bytes, pos); !v) {
        return std::unexpected("creation_time: " + decode_text(v.error()));
    }
    return {};
}

// ---- provenance hash ----

std::expected<std::size_t, std::string> find_hp_value_position(Input bytes, std::size_t pos) {
    auto p = find_hp(bytes, pos);
    if (!p) return std::unexpected(p.error());
    return p->pos;
}

std::expected<Digest, std::string> compute_provenance_hash(Input file) {
    // The magic is required here; the cursor then stands on hp, which must start with 'h'.
    auto cursor = hash_walk(file, true);
    if (!cursor) return std::unexpected(cursor.error());
    std::size_t pos = *cursor;
    if (auto ok = expect_h("provenance hash", file, pos); !ok) return std::unexpected(ok.error());
    // read_hash leaves pos on the byte right after hp.
    auto hp = read_hash(file, pos, Kind::hp, "Expected BLAKE3 provenance hash (hp)");
    if (!hp) return std::unexpected(hp.error());
    std::vector<Range> zeros{*hp};
    // A rolling hash right after hp is filled after hp is, so it must not count.
    if (pos < file.size() && file[pos] == 'h') {
        auto hb = parse(file, pos);
        if (!hb) return std::unexpected("Failed to parse rolling hash: " + decode_text(hb.error()));
        // An 'h' value that is not a 32-byte hb is parsed and passed over without being zeroed, so
        // its bytes stay in the digest.
        if (hb->kind == Kind::hb && payload_len(*hb) == kHashLen) {
            zeros.push_back({pos - kHashLen, pos});
        }
    }
    // The scan runs over the bytes with both hashes already zeroed: a digest's own bytes may
    // read as the start of a signature value, and must not decide what else counts.
    Bytes copy(file.begin(), file.end());
    for (auto [begin, end] : zeros) {
        std::fill(copy.begin() + static_cast<std::ptrdiff_t>(begin),
                  copy.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
    }
    // Zeroing happens on the copy only; the caller's bytes are never changed.
    zero_all_signatures(copy);
    return platform::blake3::hash(copy);
}

std::expected<Bytes, std::string> write_provenance_hash(Bytes file, const Digest& digest) {
    // No magic check here; filling hp leaves the hp digest unchanged, as compute_provenance_hash
    // zeroes hp, but changes the hb and signature digests, which cover hp's bytes.
    auto cursor = hash_walk(file, false);
    if (!cursor) return std::unexpected(cursor.error());
    if (auto ok = expect_h("provenance hash", file, *cursor); !ok) {
        return std::unexpected(ok.error());
    }
    auto slot = find_hp(file, *cursor);
    return fill_slot(std::move(file), std::move(slot), digest);
}

void zero_all_signatures(std::span<std::uint8_t> buffer) {
    // Every range is found before any byte is zeroed, so zeroing cannot change what the scan sees.
    for (auto [begin, end] : signature_payloads(buffer)) {
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(begin),
                  buffer.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
    }
}

// ---- rolling hash ----

std::expected<std::size_t, std::string> find_hash_value_position(Input bytes, std::size_t pos) {
    auto p = find_hb(bytes, pos);
    if (!p) return std::unexpected(p.error());
    return p->pos;
}

namespace {
// Steps 1 to 4 of the rolling-hash operations: the position of the hb marker.
std::expected<std::size_t, std::string> rolling_hash_marker(Input file, bool check_magic) {
    // hp is parsed without checking its kind or size; a value starting 'g' between hp and hb is
    // passed over, and hb must follow.
    auto cursor = hash_walk(file, check_magic);
    if (!cursor) return cursor;
    std::size_t pos = *cursor;
    if (auto hp = parse(file, pos); !hp) {
        return std::unexpected("Failed to parse provenance hash: " + decode_text(hp.error()));
    }
    if (pos < file.size() && file[pos] == 'g') {
        if (auto g = parse(file, pos); !g) {
            return std::unexpected("Failed to parse signature: " + decode_text(g.error()));
        }
    }
    if (auto ok = expect_h("rolling hash", file, pos); !ok) return std::unexpected(ok.error());
    return pos;
}
}  // namespace

std::expected<Digest, std::string> compute_file_hash(Input file) {
    auto marker = rolling_hash_marker(file, true);
    if (!marker) return std::unexpected(marker.error());
    std::size_t pos = *marker;
    auto hb = read_hash(file, pos, Kind::hb, "Expected BLAKE3 rolling hash (hb)");
    if (!hb) return std::unexpected(hb.error());
    // Only hb's payload counts as zeros; hp and any signature before hb are covered as stored.
    return hash_with_zeros(file, {*hb});
}

std::expected<Bytes, std::string> write_file_hash(Bytes file, const Digest& digest) {
    // No magic check, as for write_provenance_hash; find_hb re-parses from the marker and checks
    // the kind.
    auto marker = rolling_hash_marker(file, false);
    if (!marker) return std::unexpected(marker.error());
    auto slot = find_hb(file, *marker);
    return fill_slot(std::move(file), std::move(slot), digest);
}

std::expected<void, std::string> verify_file_hash(Input file) {
    // The digest comes first, so a walk failure is reported before any header decode.
    auto digest = compute_file_hash(file);
    if (!digest) return std::unexpected(digest.error());
    auto decoded = WqzHeader::decode(file);
    if (!decoded) return std::unexpected(decoded.error());
    const auto& stored = decoded->header.rolling_hash;
    // The header's rolling hash must be an hb of exactly 32 bytes before the comparison.
    if (!stored || stored->kind != Kind::hb) {
        return std::unexpected("Missing rolling hash (hb) in header");
    }
    const Bytes* bytes = payload_of(*stored);
    if (!bytes || bytes->size() != kHashLen) {
        return std::unexpected(platform::format(
            "Invalid rolling hash size: expected 32 bytes, found {}", payload_len(*stored)));
    }
    if (!std::ranges::equal(*bytes, *digest)) {
        return std::unexpected("Rolling hash verification failed: file has been modified");
    }
    return {};
}

std::expected<void, std::string> is_original(Input file) {
    auto digest = compute_provenance_hash(file);
    if (!digest) return std::unexpected(digest.error());
    auto decoded = WqzHeader::decode(file);
    if (!decoded) return std::unexpected(decoded.error());
    const Bytes* stored = payload_of(decoded->header.provenance_hash);
    // A stored provenance hash whose payload is not bytes reads as a mismatch, not as a separate
    // error.
    if (!stored || !std::ranges::equal(*stored, *digest)) {
        return std::unexpected("File has been modified - provenance hash does not match content");
    }
    return {};
}

// ---- signatures ----

namespace {

SlotLocation slot_of(const WqzType& v, std::size_t marker, std::size_t end) {
    const Bytes* b = payload_of(v);
    std::size_t len = b ? b->size() : 0;
    // An absent or empty payload counts as all zero.
    bool zero = !b || std::ranges::all_of(*b, [](std::uint8_t x) { return x == 0; });
    return {marker, end - len, len, zero};
}

std::expected<PublicKey, std::string> key_of(Input file) {
    auto slot = find_header_ke(file);
    if (!slot) return std::unexpected(slot.error());
    // Only the length is checked; curve validity is left to check_point, so extract_signer_pubkey
    // can return a key that is not a curve point.
    if (slot->payload_len != 32) {
        return std::unexpected(
            platform::format("Expected 32-byte Ed25519 pubkey, got {}", slot->payload_len));
    }
    PublicKey key;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(slot->payload_pos), 32, key.begin());
    return key;
}

std::expected<void, std::string> check_point(const PublicKey& key) {
    if (!platform::crypto::ed25519_public_key_valid(key)) {
        return std::unexpected("Invalid pubkey: not a valid Ed25519 curve point");
    }
    return {};
}

}  // namespace

std::expected<SlotLocation, std::string> find_header_ke(Input file) {
    auto cursor = slot_walk(file);
    if (!cursor) return std::unexpected(cursor.error());
    std::size_t pos = *cursor;
    // ke must be the value immediately after hp.
    if (pos >= file.size() || file[pos] != 'k') return std::unexpected("No ke found in header");
    const std::size_t marker = pos;
    auto ke = parse(file, pos);
    if (!ke) return std::unexpected("ke: " + decode_text(ke.error()));
    if (ke->kind != Kind::ke) {
        return std::unexpected(platform::format("Expected ke type, got {}", ke->debug()));
    }
    return slot_of(*ke, marker, pos);
}

std::expected<SlotLocation, std::string> find_header_ge(Input file) {
    auto cursor = slot_walk(file);
    if (!cursor) return std::unexpected(cursor.error());
    std::size_t pos = *cursor;
    // The value after hp must start with 'k'; it is parsed but its kind is not checked before the
    // 'g' value.
    if (pos >= file.size() || file[pos] != 'k') return std::unexpected("No ke found before ge");
    if (auto ke = parse(file, pos); !ke) return std::unexpected("ke: " + decode_text(ke.error()));
    if (pos >= file.size() || file[pos] != 'g') return std::unexpected("No ge found in header");
    const std::size_t marker = pos;
    auto ge = parse(file, pos);
    if (!ge) return std::unexpected("ge: " + decode_text(ge.error()));
    // gm is accepted alongside ge, so callers check which kind they got.
    if (ge->kind != Kind::ge && ge->kind != Kind::gm) {
        return std::unexpected(platform::format("Expected ge type, got {}", ge->debug()));
    }
    return slot_of(*ge, marker, pos);
}

std::expected<PublicKey, std::string> extract_signer_pubkey(Input file) {
    return key_of(file);
}

std::expected<HeaderEggs, std::string> header_eggs(Input file) {
    auto key = key_of(file);
    if (!key) return std::unexpected(key.error());
    auto slot = find_header_ge(file);
    if (!slot) return std::unexpected(slot.error());
    auto list = eggs::eggs_from_bytes(file.subspan(slot->payload_pos, slot->payload_len));
    if (!list) return std::unexpected("header eggs: " + list.error());
    // An empty egg list also counts as all zero and is refused.
    bool all_zero = std::ranges::all_of(*list, [](const eggs::Egg& e) {
        return std::ranges::all_of(e.bytes, [](std::uint8_t b) { return b == 0; });
    });
    if (all_zero) return std::unexpected("Signature is all zeros - file not signed");
    // The whole ge payload, every egg included, counts as zeros, so the signed digest covers ke,
    // hp and hb but no egg bytes.
    Digest digest =
        hash_with_zeros(file, {{slot->payload_pos, slot->payload_pos + slot->payload_len}});
    // The anchor is the first egg whose scheme is 0; the other eggs are returned but not verified
    // here.
    auto anchor = std::ranges::find(*list, std::uint8_t{0}, &eggs::Egg::scheme);
    if (anchor == list->end()) return std::unexpected("header eggs: no Ed25519 anchor");
    if (anchor->bytes.size() != kSignatureLen) {
        return std::unexpected("header eggs: Ed25519 egg is not 64 bytes");
    }
    if (auto ok = check_point(*key); !ok) return std::unexpected(ok.error());
    // The Ed25519 message is the 32-byte digest, not the file bytes.
    if (!platform::crypto::ed25519_verify(anchor->bytes, digest, *key)) {
        // verify_file_signature matches this exact text to tell a wrong signature from a malformed
        // file; both must change together.
        return std::unexpected("bad signature");
    }
    return HeaderEggs{std::move(*list), *key, digest};
}

std::expected<bool, std::string> verify_file_signature(Input file) {
    auto decoded = WqzHeader::decode(file);
    // Only a decoded header whose signature is gm takes the egg path; a failed decode falls
    // through to the 64-byte check, whose own parsing reports any error.
    if (decoded && decoded->header.signature && decoded->header.signature->kind == Kind::gm) {
        auto eggs = header_eggs(file);
        if (eggs) return true;
        if (eggs.error() == "bad signature") return false;
        return std::unexpected(eggs.error());
    }
    auto key = key_of(file);
    if (!key) return std::unexpected(key.error());
    auto slot = find_header_ge(file);
    if (!slot) return std::unexpected(slot.error());
    // A gm reaching this path from a failed decode is held to the same 64-byte rule.
    if (slot->payload_len != kSignatureLen) {
        return std::unexpected(
            platform::format("Expected 64-byte Ed25519 signature, got {}", slot->payload_len));
    }
    // A 64-byte run of zeros is refused as unsigned rather than verified.
    if (slot->all_zero) return std::unexpected("Signature is all zeros - file not signed");
    // Only the 64 signature bytes count as zeros: a signature at 120 hashes bytes 120..184 as
    // zeros and everything else as stored.
    Digest digest = hash_with_zeros(file, {{slot->payload_pos, slot->payload_pos + kSignatureLen}});
    if (auto ok = check_point(*key); !ok) return std::unexpected(ok.error());
    return platform::crypto::ed25519_verify(file.subspan(slot->payload_pos, kSignatureLen), digest,
                                            *key);
}

std::expected<VerifiedFile, std::string> read_verified(Input file,
                                                       const std::optional<PublicKey>& pinned) {
    auto decoded = WqzHeader::decode(file);
    if (!decoded) return std::unexpected(decoded.error());
    // Signed and unsigned files alike must match their provenance hash before anything else is
    // checked.
    if (auto ok = is_original(file); !ok) return std::unexpected(ok.error());
    // signer starts empty and trusted false; only a pinned match below sets trusted.
    VerifiedFile out{std::move(decoded->header), decoded->header_end, std::nullopt, false};
    // A signature without a key, or a key without a signature, is treated as unsigned.
    if (!out.header.signature || !out.header.signer_pubkey) {
        if (pinned) {
            return std::unexpected(
                "expected a signed document from a pinned signer, got an unsigned one");
        }
        // hb is checked only when present, and only on this unsigned path.
        if (out.header.rolling_hash) {
            if (auto ok = verify_file_hash(file); !ok) return std::unexpected(ok.error());
        }
        return out;
    }
    auto verified = verify_file_signature(file);
    if (!verified) return std::unexpected(verified.error());
    // A signature that parses but does not verify gives the same text as the egg path.
    if (!*verified) return std::unexpected("bad signature");
    auto signer = extract_signer_pubkey(file);
    if (!signer) return std::unexpected(signer.error());
    out.signer = *signer;
    // Without a pin the signer is reported but trusted stays false.
    if (pinned) {
        if (*signer != *pinned) return std::unexpected("untrusted signer");
        out.trusted = true;
    }
    return out;
}

}  // namespace wqz::verification
