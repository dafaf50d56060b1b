/*
 * Finds the signer's Ed25519 key (ke) and the signature (ge, or an egg list gm) that directly
 * follow hp in a wqz header, and checks the signature against a digest of the file with the
 * signature payload counted as zeros. Both slot finders start from slot_walk, which walks the
 * fixed header words to just past hp; find_header_ge then parses over ke to reach the value after
 * it. verify_signature_given chooses the egg-list path (checked_eggs) or the single 64-byte ge
 * path from the decoded header. read_verified adds the provenance check, unsigned-file handling
 * and the pin comparison on top. Only a signature that is well formed but does not verify becomes
 * false or "bad signature"; everything else is an error text.
 */
#include "wqz/verification/signatures.hpp"

#include <algorithm>

#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "platform/crypto/crypto.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/verification/detail/walk.hpp"

namespace wqz::verification {
namespace {

using decoding::parse::parse;
using file_format::WqzHeader;
using namespace detail;

// Returns the offset just past the hp value, where a signed file keeps its ke. The magic is
// checked first, walk errors pass through TRY unchanged, and an hp that does not parse gets the
// "hp: " prefix.
[[nodiscard]] std::expected<std::size_t, std::string> slot_walk(Input data) {
    if (!has_magic(data)) return std::unexpected("Invalid WQZ magic");
    std::size_t pos = TRY(walk_to_hp(data, SLOT_WORDS));
    // parse moves pos past the hp value on success, so the returned offset is where the next
    // header value begins.
    if (auto hp = parse(data, pos); !hp) return std::unexpected("hp: " + decode_text(hp.error()));
    return pos;
}

// Builds the slot from the marker offset and the end offset that parse left. The payload is taken
// as the last len bytes before end: for the ge of a signed small file, end 156 minus 64 gives
// payload_pos 92. A value without a payload gets length 0 and counts as all zero.
SlotLocation slot_of(const WqzType& v, std::size_t marker, std::size_t end) {
    const Bytes* b = payload_of(v);
    std::size_t len = b ? b->size() : 0;
    bool zero = !b || std::ranges::all_of(*b, [](std::uint8_t x) { return x == 0; });
    return {marker, end - len, len, zero};
}

// Copies the ke payload. Any length other than 32 is refused before the copy, so copy_n never
// reads past the payload.
[[nodiscard]] std::expected<PublicKey, std::string> key_of(Input file) {
    const SlotLocation slot = TRY(find_header_ke(file));
    if (slot.payload_len != 32) {
        return std::unexpected(
            platform::format("Expected 32-byte Ed25519 pubkey, got {}", slot.payload_len));
    }
    PublicKey key;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(slot.payload_pos), 32, key.begin());
    return key;
}

// A key that is not a valid Ed25519 point is reported as an error, so it never reaches
// ed25519_verify and never yields a plain false.
[[nodiscard]] std::expected<void, std::string> check_point(const PublicKey& key) {
    if (!platform::crypto::ed25519_public_key_valid(key)) {
        return std::unexpected("Invalid pubkey: not a valid Ed25519 curve point");
    }
    return {};
}

}  // namespace

// The 'k' test before parsing separates an unsigned file, whose next value is hb, from a ke that
// is malformed. marker is saved before parse moves pos to the end of the value.
std::expected<SlotLocation, std::string> find_header_ke(Input file) {
    std::size_t pos = TRY(slot_walk(file));
    if (pos >= file.size() || file[pos] != 'k') return std::unexpected("No ke found in header");
    const std::size_t marker = pos;
    auto ke = parse(file, pos);
    if (!ke) return std::unexpected("ke: " + decode_text(ke.error()));
    if (ke->kind != Kind::ke) {
        return std::unexpected(platform::format("Expected ke type, got {}", ke->debug()));
    }
    return slot_of(*ke, marker, pos);
}

// Walks like find_header_ke, then parses over ke without checking its kind and expects a 'g' value
// right after it. Both ge and gm are accepted, so callers still check the kind or the length.
std::expected<SlotLocation, std::string> find_header_ge(Input file) {
    std::size_t pos = TRY(slot_walk(file));
    if (pos >= file.size() || file[pos] != 'k') return std::unexpected("No ke found before ge");
    if (auto ke = parse(file, pos); !ke) return std::unexpected("ke: " + decode_text(ke.error()));
    if (pos >= file.size() || file[pos] != 'g') return std::unexpected("No ge found in header");
    const std::size_t marker = pos;
    auto ge = parse(file, pos);
    if (!ge) return std::unexpected("ge: " + decode_text(ge.error()));
    if (ge->kind != Kind::ge && ge->kind != Kind::gm) {
        return std::unexpected(platform::format("Expected ge type, got {}", ge->debug()));
    }
    return slot_of(*ge, marker, pos);
}

std::expected<PublicKey, std::string> extract_signer_pubkey(Input file) {
    return key_of(file);
}

namespace {

// Why an egg list was refused: callers tell a signature that does not verify (an answer about
// the file) from a list they cannot judge (an error).
struct EggsError {
    enum class Kind : std::uint8_t { bad_signature, unreadable };
    // Defaults to unreadable, so an error built without a kind is never taken for a verdict about
    // the file.
    Kind kind = Kind::unreadable;
    std::string text;
};

std::unexpected<EggsError> unreadable(std::string text) {
    return std::unexpected(EggsError{EggsError::Kind::unreadable, std::move(text)});
}

// The steps run in this order: find the key and the gm slot, decode the list, reject an all-zero
// list as unsigned, then hash with the whole list payload counted as zeros. Because of that, every
// egg is blanked in the digest, not just the anchor. The anchor is the first egg of scheme 0 and
// must be SIGNATURE_LEN bytes. Eggs of other schemes are returned but never checked. Only a failed
// verify becomes bad_signature.
[[nodiscard]] std::expected<HeaderEggs, EggsError> checked_eggs(Input file) {
    auto key = key_of(file);
    if (!key) return unreadable(key.error());
    auto slot = find_header_ge(file);
    if (!slot) return unreadable(slot.error());
    auto list = eggs::eggs_from_bytes(file.subspan(slot->payload_pos, slot->payload_len));
    if (!list) return unreadable("header eggs: " + list.error());
    // An empty list also counts as all zero, because all_of over an empty range is true.
    bool all_zero = std::ranges::all_of(*list, [](const eggs::Egg& e) {
        return std::ranges::all_of(e.bytes, [](std::uint8_t b) { return b == 0; });
    });
    if (all_zero) return unreadable("Signature is all zeros - file not signed");
    Digest digest =
        hash_with_zeros(file, {{slot->payload_pos, slot->payload_pos + slot->payload_len}});
    auto anchor = std::ranges::find(*list, std::uint8_t{0}, &eggs::Egg::scheme);
    if (anchor == list->end()) return unreadable("header eggs: no Ed25519 anchor");
    if (anchor->bytes.size() != SIGNATURE_LEN) {
        return unreadable("header eggs: Ed25519 egg is not 64 bytes");
    }
    if (auto ok = check_point(*key); !ok) return unreadable(ok.error());
    if (!platform::crypto::ed25519_verify(anchor->bytes, digest, *key)) {
        return std::unexpected(EggsError{EggsError::Kind::bad_signature, "bad signature"});
    }
    return HeaderEggs{std::move(*list), *key, digest};
}

}  // namespace

// The error kind is dropped here, so callers see a failed verify only as the text "bad signature".
std::expected<HeaderEggs, std::string> header_eggs(Input file) {
    auto eggs = checked_eggs(file);
    if (!eggs) return std::unexpected(std::move(eggs.error().text));
    return std::move(*eggs);
}

namespace {

// verify_file_signature on the header decoded from `file`, or none when it did not decode.
[[nodiscard]] std::expected<bool, std::string> verify_signature_given(Input file,
                                                                      const WqzHeader* header) {
    // Only a header whose signature decoded as gm takes the egg-list path. With no decoded header
    // (null) or with a plain ge, the path below reads the slots again from the raw bytes.
    if (header && header->signature && header->signature->kind == Kind::gm) {
        auto eggs = checked_eggs(file);
        if (eggs) return true;
        if (eggs.error().kind == EggsError::Kind::bad_signature) return false;
        return std::unexpected(std::move(eggs.error().text));
    }
    const PublicKey key = TRY(key_of(file));
    const SlotLocation slot = TRY(find_header_ge(file));
    // The length is checked before the zero test, so a ge of the wrong length is an error even
    // when all its bytes are zero.
    if (slot.payload_len != SIGNATURE_LEN) {
        return std::unexpected(
            platform::format("Expected 64-byte Ed25519 signature, got {}", slot.payload_len));
    }
    if (slot.all_zero) return std::unexpected("Signature is all zeros - file not signed");
    // The digest counts the 64 signature bytes as zeros, which matches how signing hashes the file
    // while the slot is still empty.
    Digest digest = hash_with_zeros(file, {{slot.payload_pos, slot.payload_pos + SIGNATURE_LEN}});
    // The key is validated only after the slot checks. A file with both a bad slot and a bad key
    // therefore reports the slot error.
    TRY(check_point(key));
    return platform::crypto::ed25519_verify(file.subspan(slot.payload_pos, SIGNATURE_LEN), digest,
                                            key);
}

}  // namespace

// A header that fails to decode is not an error here. It passes nullptr, and the raw-slot path
// decides.
std::expected<bool, std::string> verify_file_signature(Input file) {
    auto decoded = WqzHeader::decode(file);
    return verify_signature_given(file, decoded ? &decoded->header : nullptr);
}

// The file must first match its provenance hash. A header lacking either the signature or the key
// counts as unsigned: it is refused when a key is pinned, and otherwise accepted after the
// rolling-hash check, if it has one. A signed file must verify, its key is reported as signer, and
// trusted is set only when that key equals the pin.
std::expected<VerifiedFile, std::string> read_verified(Input file,
                                                       const std::optional<PublicKey>& pinned) {
    auto decoded = TRY(WqzHeader::decode(file));
    // The header is decoded once, here; the checks below read it instead of decoding it again.
    TRY(is_original_given(file, decoded.header));
    VerifiedFile out{std::move(decoded.header), decoded.header_end, std::nullopt, false};
    if (!out.header.signature || !out.header.signer_pubkey) {
        if (pinned) {
            return std::unexpected(
                "expected a signed document from a pinned signer, got an unsigned one");
        }
        if (out.header.rolling_hash) {
            TRY(verify_file_hash_given(file, out.header));
        }
        return out;
    }
    // Passing the decoded header sends a gm signature to the anchor check. A false answer becomes
    // the "bad signature" error.
    if (!TRY(verify_signature_given(file, &out.header))) return std::unexpected("bad signature");
    const PublicKey signer = TRY(extract_signer_pubkey(file));
    out.signer = signer;
    if (pinned) {
        if (signer != *pinned) return std::unexpected("untrusted signer");
        out.trusted = true;
    }
    return out;
}

}  // namespace wqz::verification
