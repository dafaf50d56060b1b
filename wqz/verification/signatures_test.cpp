/*
 * Tests signature slots, signing and verified reading on small built files. It covers the fixed ke
 * and ge offsets of a signed small file, trust given only for a matching pinned key, refusal of
 * every changed byte and every truncation, the texts for malformed slots, egg lists whose Ed25519
 * anchor alone decides, and the cases sign_file refuses. Files come either from sign_file or from
 * signed_form, which writes a chosen key and signature value into the signed layout; sign_in_place
 * then signs those by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <span>

#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/testing/b3sum.hpp"
#include "wqz/testing/fixtures.hpp"
#include "wqz/verification.hpp"
#include "wqz/wqz_builder.hpp"

namespace wqz::verification {
namespace {

using fixtures::error_of;
using fixtures::prefix;
using ::testing::StartsWith;
using wqz_builder::WqzBuilder;

// In a signed small file each marker has 4 bytes before its payload (52 + 4 = 56, 88 + 4 = 92).
// The 32-byte key payload ends at 56 + 32 = 88, where the signature marker starts.
constexpr std::size_t KE_MARKER = 52;  // right after the 36-byte hp of a small file
constexpr std::size_t KE_PAYLOAD = 56;
constexpr std::size_t SIG_MARKER = 88;
constexpr std::size_t SIG_PAYLOAD = 92;

// A seed of 32 equal bytes makes the keypair, and so every signature, the same on each run.
platform::crypto::Ed25519Keypair keypair(std::uint8_t seed_byte) {
    std::array<std::uint8_t, 32> seed;
    seed.fill(seed_byte);
    return platform::crypto::ed25519_keypair_from_seed(seed);
}

// The build value 4711 in the first section is what the trust test reads back from a verified
// file.
WqzBuilder content() {
    return WqzBuilder::create()
        .add_section("manifest", {{"build", WqzType::u6(4711)}, {"url", WqzType::a("file.bin")}})
        .add_section("notes", {});
}

// value() throws if the build fails, which fails the calling test at once.
Bytes unsigned_file() {
    return content().build().value();
}

// A file in the signed form whose key and signature slot hold what the test says.
Bytes signed_form(Bytes key, WqzType signature) {
    // extra_value places the ke right after hp, and rolling_hash_override puts the given value
    // where the rolling hash would stand. The result has the signed layout without having been
    // signed.
    WqzBuilder b = content();
    b.extra_value = WqzType::bytes(Kind::ke, std::move(key));
    b.rolling_hash_override = std::pair{std::move(signature), Bytes{}};
    auto r = b.build();
    // A failed build is recorded as a test failure and returns an empty file, so the caller's
    // checks fail on it instead of crashing.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Bytes{};
}

Bytes key_bytes(const platform::crypto::Ed25519Keypair& k) {
    return Bytes(k.public_key.begin(), k.public_key.end());
}

// Signs the digest of `file` with the payload [at, at + len) counted as zeros, and writes the
// signature at `sig_at`.
void sign_in_place(Bytes& file, std::size_t at, std::size_t len, std::size_t sig_at,
                   const platform::crypto::Ed25519Keypair& k) {
    // The copy, not the file, is zeroed, so whatever already sits at sig_at stays out of the
    // digest. sig_at may lie inside the zeroed range, as the anchor does inside an egg list.
    Bytes copy = file;
    std::ranges::fill(std::span(copy).subspan(at, len), std::uint8_t{0});
    auto digest = platform::blake3::hash(copy);
    auto sig = platform::crypto::ed25519_sign(digest, k.secret_key);
    std::ranges::copy(sig, std::span(file).subspan(sig_at).begin());
}

TEST(ReadVerified, TrustOnlyWithAPinnedKey) {
    const auto signer = keypair(1);
    const auto other = keypair(2);
    auto signed_file = sign_file(unsigned_file(), signer.secret_key);
    ASSERT_TRUE(signed_file) << signed_file.error();

    auto pinned = read_verified(*signed_file, signer.public_key);
    ASSERT_TRUE(pinned) << pinned.error();
    EXPECT_TRUE(pinned->trusted);
    EXPECT_EQ(pinned->signer, signer.public_key);
    // Reading sections from the verified header shows the content is still reachable after
    // signing.
    auto sections = pinned->header.sections(*signed_file, pinned->header_end);
    ASSERT_TRUE(sections);
    EXPECT_EQ((*sections)[0].fields[0].values[0], WqzType::u6(4711));

    // A valid signature from a key other than the pin is refused, not returned untrusted.
    EXPECT_EQ(error_of(read_verified(*signed_file, other.public_key)), "untrusted signer");

    // Without a pin the signer is reported, but the file is never called trusted.
    auto unpinned = read_verified(*signed_file, std::nullopt);
    ASSERT_TRUE(unpinned) << unpinned.error();
    EXPECT_FALSE(unpinned->trusted);
    EXPECT_EQ(unpinned->signer, signer.public_key);

    // An unsigned file is refused with a pin; without a pin it is accepted, with no signer and not
    // trusted.
    EXPECT_EQ(error_of(read_verified(unsigned_file(), signer.public_key)),
              "expected a signed document from a pinned signer, got an unsigned one");
    auto plain = read_verified(unsigned_file(), std::nullopt);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->trusted);
    EXPECT_FALSE(plain->signer);
}

// Every byte has its lowest and its highest bit flipped. Each change must be refused with and
// without a pin, whether by parsing, the provenance hash or the signature. Every proper prefix of
// the file must be refused as well.
TEST(ReadVerified, AnyChangedByteOrTruncationFails) {
    const auto signer = keypair(3);
    const Bytes file = sign_file(unsigned_file(), signer.secret_key).value();
    for (std::size_t i = 0; i < file.size(); ++i) {
        for (const std::uint8_t x : std::initializer_list<std::uint8_t>{0x01, 0x80}) {
            Bytes copy = file;
            copy[i] ^= x;
            ASSERT_FALSE(read_verified(copy, signer.public_key)) << i << " ^ " << int(x);
            ASSERT_FALSE(read_verified(copy, std::nullopt)) << i << " ^ " << int(x);
        }
    }
    for (std::size_t n = 0; n < file.size(); ++n) {
        ASSERT_FALSE(read_verified(prefix(file, n), signer.public_key)) << n;
    }
}

TEST(SignatureSlots, FoundInSignedFilesAndMalformedOnesRefusedWithTheirTexts) {
    const auto k = keypair(4);
    Bytes file = sign_file(unsigned_file(), k.secret_key).value();
    auto ke = find_header_ke(file);
    ASSERT_TRUE(ke) << ke.error();
    // These positions match the constants at the top of the file. The payload lengths are the
    // key's 32 and the signature's 64.
    EXPECT_EQ(ke->marker_pos, KE_MARKER);
    EXPECT_EQ(ke->payload_pos, KE_PAYLOAD);
    EXPECT_EQ(ke->payload_len, 32u);
    auto ge = find_header_ge(file);
    ASSERT_TRUE(ge) << ge.error();
    EXPECT_EQ(ge->marker_pos, SIG_MARKER);
    EXPECT_EQ(ge->payload_pos, SIG_PAYLOAD);
    EXPECT_EQ(ge->payload_len, 64u);
    EXPECT_FALSE(ge->all_zero);
    EXPECT_EQ(extract_signer_pubkey(file), k.public_key);
    // The signed form has no rolling hash behind hp.
    EXPECT_EQ(error_of(compute_file_hash(file)),
              "No rolling hash placeholder found at position 52. Found byte: 0x6B ('k')");

    const Bytes plain = unsigned_file();
    // An unsigned file has hb at 52, so both finders stop at the 'k' test, each with its own text.
    EXPECT_EQ(error_of(find_header_ke(plain)), "No ke found in header");
    EXPECT_EQ(error_of(find_header_ge(plain)), "No ke found before ge");

    struct Case {
        Bytes file;
        std::string signature_error;  // of verify_file_signature
    };
    const Bytes good_key = key_bytes(k);
    // Each malformed slot must give the same leading text from verify_file_signature and from
    // read_verified, which shows read_verified passes the signature error through. The texts are
    // compared by prefix because debug output or the validator's detail follows.
    const Case cases[] = {
        {signed_form(good_key, WqzType::bytes(Kind::ge, Bytes(64, 0))),
         "Signature is all zeros - file not signed"},
        {signed_form(Bytes(31, 1), WqzType::bytes(Kind::ge, Bytes(64, 1))),
         "Expected 32-byte Ed25519 pubkey, got 31"},
        {signed_form(good_key, WqzType::bytes(Kind::ge, Bytes(63, 1))),
         "Expected 64-byte Ed25519 signature, got 63"},
        {signed_form(good_key, WqzType::bytes(Kind::gs, Bytes(64, 1))),
         "Expected ge type, got gs("},
        // Not a point of the curve (small order): refused, not merely unverified.
        {signed_form(Bytes(32, 0), WqzType::bytes(Kind::ge, Bytes(64, 1))), "Invalid pubkey: "},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(error_of(verify_file_signature(c.file)), StartsWith(c.signature_error));
        EXPECT_THAT(error_of(read_verified(c.file, k.public_key)), StartsWith(c.signature_error));
    }
    // A key without a signature after it counts as unsigned.
    Bytes key_only = signed_form(good_key, WqzType::bytes(Kind::hb, Bytes(32, 0)));
    // The value after ke is an hb, so the 'g' test fails. read_verified treats the file as
    // unsigned because its header has no signature.
    EXPECT_EQ(error_of(find_header_ge(key_only)), "No ge found in header");
    EXPECT_EQ(error_of(read_verified(key_only, k.public_key)),
              "expected a signed document from a pinned signer, got an unsigned one");
}

TEST(SignatureSlots, WrongSignatureAnswersFalse) {
    const auto k = keypair(5);
    // The slot starts as zeros and is then signed by keypair(6). The file is well formed, so
    // verify answers false rather than an error, and read_verified turns that into "bad
    // signature". Signing again with the key stored in ke makes both checks pass.
    Bytes file = signed_form(key_bytes(k), WqzType::bytes(Kind::ge, Bytes(64, 0)));
    sign_in_place(file, SIG_PAYLOAD, 64, SIG_PAYLOAD, keypair(6));  // another key signed it
    EXPECT_EQ(verify_file_signature(file), false);
    EXPECT_EQ(error_of(read_verified(file, k.public_key)), "bad signature");
    EXPECT_EQ(error_of(read_verified(file, std::nullopt)), "bad signature");
    sign_in_place(file, SIG_PAYLOAD, 64, SIG_PAYLOAD, k);
    EXPECT_EQ(verify_file_signature(file), true);
    EXPECT_TRUE(read_verified(file, k.public_key));
}

// An egg list: scheme 0 (the anchor, 64 bytes) and scheme 7 (carried, never checked).
Bytes egg_payload(std::size_t anchor_len, bool with_anchor = true) {
    // The first byte is the egg count, 2 or 1. Each egg here has five bytes before its data, with
    // the length in the second of them, which is why the anchor's data starts at payload + 1 + 5
    // below.
    Bytes p = {std::uint8_t(with_anchor ? 2 : 1)};
    if (with_anchor) {
        p.insert(p.end(), {0, std::uint8_t(anchor_len), 0, 0, 0});
        p.resize(p.size() + anchor_len, 0);
    }
    p.insert(p.end(), {7, 3, 0, 0, 0, 0xAB, 0xCD, 0xEF});
    return p;
}

TEST(EggSignatures, TheEd25519AnchorDecidesAndOtherEggsAreNotChecked) {
    const auto k = keypair(8);
    // With a 64-byte anchor the list is 1 + 5 + 64 + 8 = 78 bytes.
    const std::size_t list_len = egg_payload(64).size();
    Bytes file = signed_form(key_bytes(k), WqzType::bytes(Kind::gm, egg_payload(64)));
    const std::size_t payload = find_header_ge(file).value().payload_pos;
    const std::size_t anchor = payload + 1 + 5;
    // The whole list is zeroed when hashing, as checked_eggs does, and the signature is written
    // into the anchor's data.
    sign_in_place(file, payload, list_len, anchor, k);

    auto eggs = header_eggs(file);
    ASSERT_TRUE(eggs) << eggs.error();
    EXPECT_EQ(eggs->eggs.size(), 2u);
    EXPECT_EQ(eggs->key, k.public_key);
    EXPECT_EQ(verify_file_signature(file), true);
    auto verified = read_verified(file, k.public_key);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->trusted);

    // Eggs of other schemes are not checked.
    Bytes other_egg = file;
    // The last byte of the list is data of the scheme-7 egg. The digest blanks the list and that
    // egg is never checked, so the file still verifies.
    other_egg[payload + list_len - 1] ^= 0xFF;
    EXPECT_TRUE(read_verified(other_egg, k.public_key));
    // A changed anchor does not verify.
    Bytes bad_anchor = file;
    // anchor + 10 lies inside the 64 signature bytes.
    bad_anchor[anchor + 10] ^= 0x01;
    EXPECT_EQ(verify_file_signature(bad_anchor), false);
    EXPECT_EQ(error_of(read_verified(bad_anchor, k.public_key)), "bad signature");

    struct Case {
        Bytes list;
        std::string error;
    };
    Bytes zero_list = egg_payload(64);
    // Zeroing the last three bytes clears the scheme-7 data. The anchor is already zeros, so every
    // egg is zero.
    std::fill(zero_list.end() - 3, zero_list.end(), 0);
    const Case cases[] = {
        {egg_payload(0, false), "header eggs: no Ed25519 anchor"},
        {egg_payload(63), "header eggs: Ed25519 egg is not 64 bytes"},
        {zero_list, "Signature is all zeros - file not signed"},
        {Bytes{2, 0, 1, 0, 0, 0, 9}, "header eggs: egg list: truncated egg"},
    };
    for (const auto& c : cases) {
        Bytes f = signed_form(key_bytes(k), WqzType::bytes(Kind::gm, c.list));
        EXPECT_EQ(error_of(header_eggs(f)), c.error);
        // read_verified gives the same text as header_eggs because it reaches checked_eggs through
        // the gm path.
        EXPECT_EQ(error_of(read_verified(f, k.public_key)), c.error);
    }
}

// A manifest whose address holds "ge3." reads, from those bytes on, as a signature value, and the
// provenance hash counts that run as zeros. A file whose author computed the hashes that way, here
// by hand with b3sum, is read with the author's key.
TEST(ReadVerified, SignatureShapedRunInABodyIsPartOfTheFormat) {
    // The provenance digest is computed with the external b3sum tool, so the test is skipped when
    // that tool is absent.
    if (!platform::fixtures::have_b3sum()) GTEST_SKIP() << "b3sum not found";
    const auto author = keypair(5);
    WqzBuilder b = WqzBuilder::create().add_section(
        "manifest", {{"build", WqzType::u6(4712)},
                     {"url", WqzType::a("https://example.org/image3.tar/releases/"
                                        "tarnic-2027-01-15-x86_64-linux-gnu.tar.zst")}});
    b.extra_value = WqzType::bytes(Kind::ke, key_bytes(author));
    b.rolling_hash_override = std::pair{WqzType::bytes(Kind::ge, Bytes(64, 0)), Bytes{}};
    Bytes file = fixtures::built(b);
    auto hp_marker = std::ranges::search(file, fixtures::bytes("hp3\x1F")).begin();
    ASSERT_NE(hp_marker, file.end());
    // The + 4 skips the searched marker, so hp_at is the start of hp's 32 payload bytes.
    const auto hp_at = static_cast<std::size_t>(hp_marker - file.begin()) + 4;
    auto sig = find_header_ge(file);
    ASSERT_TRUE(sig) << sig.error();
    auto run = std::ranges::search(file, fixtures::bytes("ge3.")).begin();
    ASSERT_NE(run, file.end());
    const auto run_at = static_cast<std::size_t>(run - file.begin()) + 4;
    // The 47-byte run that is counted as zeros must fit inside the file.
    ASSERT_LE(run_at + 47, file.size());

    Bytes counted = file;
    std::fill_n(counted.begin() + static_cast<std::ptrdiff_t>(hp_at), 32, 0);
    std::fill_n(counted.begin() + static_cast<std::ptrdiff_t>(sig->payload_pos), 64, 0);
    const std::string header_only = platform::fixtures::b3sum(counted);
    std::fill_n(counted.begin() + static_cast<std::ptrdiff_t>(run_at), 47, 0);
    const Bytes digest = fixtures::hex(platform::fixtures::b3sum(counted));
    ASSERT_EQ(digest.size(), 32u);
    // The run must change the digest, or the test would not show that the body run is counted as
    // zeros.
    ASSERT_NE(platform::blake3::to_hex(digest), header_only);
    std::ranges::copy(digest, file.begin() + static_cast<std::ptrdiff_t>(hp_at));
    // Signing comes after hp is written, because the signature digest covers hp.
    sign_in_place(file, sig->payload_pos, 64, sig->payload_pos, author);

    auto verified = read_verified(file, author.public_key);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->trusted);
}

TEST(SignFile, RefusesWhatItCannotSignFaithfully) {
    const auto k = keypair(9);
    Bytes modified = unsigned_file();
    // Flipping the last byte breaks the provenance hash, and the is_original text is passed on
    // after "cannot sign: ".
    modified.back() ^= 1;
    EXPECT_THAT(error_of(sign_file(modified, k.secret_key)),
                StartsWith("cannot sign: File has been modified"));

    // Header items the rebuild would not keep (here a header field) are refused.
    WqzBuilder extra = content();
    // A header field is dropped when the file is rebuilt, so the rebuild differs from the input
    // and signing is refused.
    extra.header_fields.push_back(file_format::WqzField{"note", {WqzType::a("x")}});
    EXPECT_THAT(error_of(sign_file(*extra.build(), k.secret_key)),
                StartsWith("cannot sign: the file is not in the form this system writes"));

    auto mismatched = k.secret_key;
    // Byte 40 lies in the public half (bytes 32 to 63), so the key derived from the seed no longer
    // matches it.
    mismatched[40] ^= 1;
    EXPECT_EQ(error_of(sign_file(unsigned_file(), mismatched)),
              "cannot sign: the secret key does not match its public half");

    // A signed file can be signed again by another key.
    const auto next = keypair(10);
    auto first = sign_file(unsigned_file(), k.secret_key);
    ASSERT_TRUE(first);
    // builder_for keeps the existing ke and ge, and sign_file then replaces them with the new key
    // and signature.
    auto second = sign_file(*first, next.secret_key);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(read_verified(*second, next.public_key));
    EXPECT_EQ(error_of(read_verified(*second, k.public_key)), "untrusted signer");
    // Ed25519 signatures are deterministic and the rebuild keeps the creation time, so signing the
    // same input twice gives equal bytes.
    EXPECT_EQ(sign_file(unsigned_file(), k.secret_key), first);  // deterministic
}

}  // namespace
}  // namespace wqz::verification
