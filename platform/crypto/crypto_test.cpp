/*
 * Tests the libsodium wrappers: Ed25519 signing, verification, seeding and public-key validation;
 * a table of AEAD ciphers that are round-tripped and then tampered with in every input; and the
 * two random sources, including uniqueness of bytes drawn ahead and their wiping across fork. The
 * AEAD table gives each cipher one shape with a dynamic-extent nonce, so a single loop drives all
 * of them, including the variant that seals into caller storage guarded on both sides.
 */
#include "platform/crypto/crypto.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <vector>

namespace {

namespace c = platform::crypto;

// A view of the string's own bytes with no copy, valid only while `s` is.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A single flipped bit in the message, the signature or the key must each make verification fail.
TEST(Ed25519, SignedMessageVerifiesAndAnyFlipFails) {
    const auto kp = c::ed25519_keypair();
    const c::Bytes msg(bytes_of("manifest digest").begin(), bytes_of("manifest digest").end());
    const auto sig = c::ed25519_sign(msg, kp.secret_key);
    EXPECT_TRUE(c::ed25519_verify(sig, msg, kp.public_key));

    auto bad_msg = msg;
    bad_msg[3] ^= 0x01;
    EXPECT_FALSE(c::ed25519_verify(sig, bad_msg, kp.public_key));
    auto bad_sig = sig;
    bad_sig[10] ^= 0x80;
    EXPECT_FALSE(c::ed25519_verify(bad_sig, msg, kp.public_key));
    auto bad_key = kp.public_key;
    bad_key[0] ^= 0x02;
    EXPECT_FALSE(c::ed25519_verify(sig, msg, bad_key));

    // Malformed lengths are a plain "no", never a read past the end.
    EXPECT_FALSE(c::ed25519_verify(std::span(sig).first(63), msg, kp.public_key));
    EXPECT_FALSE(c::ed25519_verify(sig, msg, std::span(kp.public_key).first(31)));
}

// RFC 8032 test 1: the seed fixes the key pair and, Ed25519 being deterministic, the signature.
TEST(Ed25519, SeedGivesRfcKeyAndSignature) {
    const std::array<std::uint8_t, 32> seed = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60,
                                               0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
                                               0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19,
                                               0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
    // The seed and expected public key are taken from the published test vector the comment above
    // names.
    const auto kp = c::ed25519_keypair_from_seed(seed);
    const std::array<std::uint8_t, 32> pub = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7,
                                              0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
                                              0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25,
                                              0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
    EXPECT_EQ(kp.public_key, pub);
    const auto sig = c::ed25519_sign({}, kp.secret_key);
    // Only the signature's first and last bytes are compared with the vector; the verify call
    // below checks that the signature holds for that key and message.
    EXPECT_EQ(sig[0], 0xe5);
    EXPECT_EQ(sig[63], 0x0b);
    EXPECT_TRUE(c::ed25519_verify(sig, {}, pub));
}

TEST(Ed25519, PublicKeyValidity) {
    const auto kp = c::ed25519_keypair();
    EXPECT_TRUE(c::ed25519_public_key_valid(kp.public_key));

    std::array<std::uint8_t, 32> zeros{};
    std::array<std::uint8_t, 32> not_on_curve{};
    not_on_curve[0] = 2;  // y = 2 has no x on the curve
    std::array<std::uint8_t, 32> non_canonical;
    non_canonical.fill(0xff);
    non_canonical[31] = 0x7f;  // y = 2^255 - 1, not reduced
    struct Case {
        const char* name;
        std::span<const std::uint8_t> key;
    } cases[] = {
        {"all zeros", zeros},
        {"not on the curve", not_on_curve},
        {"non-canonical", non_canonical},
        {"short", std::span(kp.public_key).first(31)},
        {"empty", {}},
    };
    for (const auto& tc : cases)
        EXPECT_FALSE(c::ed25519_public_key_valid(tc.key)) << tc.name;
}

// A uniform shape whose nonce has dynamic extent, so ciphers with 12- and 24-byte nonces fit one
// table; nonce_size records how many bytes each one reads.
struct AeadCase {
    const char* name;
    c::Bytes (*encrypt)(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                        std::span<const std::uint8_t>, std::span<const std::uint8_t, 32>);
    std::expected<c::Bytes, std::string> (*decrypt)(std::span<const std::uint8_t>,
                                                    std::span<const std::uint8_t>,
                                                    std::span<const std::uint8_t>,
                                                    std::span<const std::uint8_t, 32>);
    std::size_t nonce_size;
};

using Span = std::span<const std::uint8_t>;
using Key = std::span<const std::uint8_t, 32>;

// An algorithm in the table's shape: of the nonce given, its first N bytes are used.
template <std::size_t N, auto Encrypt, auto Decrypt>
AeadCase aead(const char* name) {
    // Captureless lambdas convert to the plain function pointers AeadCase holds. first<N>() makes
    // the fixed-extent span the real functions require, so any nonce passed in must be at least N
    // bytes long.
    return {name, [](Span p, Span ad, Span n, Key k) { return Encrypt(p, ad, n.first<N>(), k); },
            [](Span x, Span ad, Span n, Key k) { return Decrypt(x, ad, n.first<N>(), k); }, N};
}

// Sealed into a caller's storage, here between two guard stretches: the ciphertext must be what
// it would be alone and the guards untouched (anything else is given back empty, which fails).
c::Bytes xchacha_into(Span plain, Span ad, Span nonce, Key key) {
    constexpr std::size_t GUARD = 24;
    // For example, a 10-byte plaintext gives a 74-byte buffer, with the ciphertext in bytes 24 to
    // 49 and 0x5A guard bytes on both sides.
    c::Bytes room(GUARD + plain.size() + 16 + GUARD, 0x5A);
    c::xchacha20poly1305_encrypt_into(std::span(room).subspan(GUARD, plain.size() + 16), plain, ad,
                                      nonce.first<24>(), key);
    const auto guard_kept = [](std::span<const std::uint8_t> g) {
        return std::ranges::all_of(g, [](std::uint8_t b) { return b == 0x5A; });
    };
    if (!guard_kept(std::span(room).first(GUARD)) || !guard_kept(std::span(room).last(GUARD)))
        return {};
    const auto guard = static_cast<std::ptrdiff_t>(GUARD);
    // Returns only the middle stretch, so the caller compares it exactly as it would the output of
    // the allocating variant.
    return {room.begin() + guard, room.end() - guard};
}

const AeadCase AEAD_CASES[] = {
    aead<24, c::xchacha20poly1305_encrypt, c::xchacha20poly1305_decrypt>("xchacha20poly1305"),
    aead<12, c::chacha20poly1305_encrypt, c::chacha20poly1305_decrypt>("chacha20poly1305"),
    {"xchacha20poly1305 into a caller's storage", xchacha_into,
     [](Span x, Span ad, Span n, Key k) {
         return c::xchacha20poly1305_decrypt(x, ad, n.first<24>(), k);
     },
     24},
};

TEST(Aead, RoundTripAndEveryTamperFails) {
    // A 24-byte nonce serves every case; the 12-byte cipher reads only its first 12 bytes.
    std::array<std::uint8_t, 32> key;
    std::array<std::uint8_t, 24> nonce;
    c::random_bytes(key);
    c::random_bytes(nonce);
    const auto ad = bytes_of("record key");
    for (const auto& tc : AEAD_CASES) {
        SCOPED_TRACE(tc.name);
        // With empty text the sealed value is the 16-byte tag alone, so every flip and truncation
        // below falls on the tag.
        for (std::string_view text : {std::string_view(""), std::string_view("saved view")}) {
            const auto plain = bytes_of(text);
            const auto sealed = tc.encrypt(plain, ad, nonce, key);
            ASSERT_EQ(sealed.size(), plain.size() + 16);
            const auto opened = tc.decrypt(sealed, ad, nonce, key);
            ASSERT_TRUE(opened.has_value()) << opened.error();
            EXPECT_EQ(*opened, c::Bytes(plain.begin(), plain.end()));

            auto flipped = sealed;
            // For the empty plaintext, byte 0 is a tag byte; for the other text it is a ciphertext
            // byte.
            flipped[0] ^= 1;
            EXPECT_FALSE(tc.decrypt(flipped, ad, nonce, key));
            EXPECT_FALSE(tc.decrypt(sealed, bytes_of("other key"), nonce, key));
            auto other_nonce = nonce;
            other_nonce[tc.nonce_size - 1] ^= 1;  // the last byte the cipher uses
            EXPECT_FALSE(tc.decrypt(sealed, ad, other_nonce, key));
            auto other_key = key;
            other_key[31] ^= 1;
            EXPECT_FALSE(tc.decrypt(sealed, ad, nonce, other_key));
            EXPECT_FALSE(tc.decrypt(std::span(sealed).first(sealed.size() - 1), ad, nonce, key));
            // Fifteen bytes is one short of the tag, which reaches the early length check in
            // aead_open rather than authentication.
            EXPECT_FALSE(tc.decrypt(std::span(sealed).first(15), ad, nonce, key));
            EXPECT_FALSE(tc.decrypt({}, ad, nonce, key));
        }
    }
}

TEST(Random, FillsBuffers) {
    std::array<std::uint8_t, 64> a{}, b{};
    c::random_bytes(a);
    c::random_bytes(b);
    // Two independent 64-byte draws being equal would point to a source returning fixed output.
    EXPECT_NE(a, b);
    c::random_bytes({});  // empty request is harmless
}

TEST(Random, BytesDrawnAheadAreHandedOutOnce) {
    // Enough requests of mixed sizes to run through the page several times, and one larger than
    // the page: no 16-byte piece comes out twice.
    std::set<std::array<std::uint8_t, 16>> seen;
    std::vector<std::uint8_t> out;
    for (std::size_t n = 0; n < 1200; ++n) {
        // Sizes cycle through 16, 32 and 48, averaging 32 bytes, so the 1200 requests consume
        // about 38400 bytes, roughly nine page refills. Request 600 asks for 5120 bytes, more than
        // the 4088-byte page, and so takes the direct path.
        out.assign(n == 600 ? 16 * 320 : 16 * (1 + n % 3), 0);
        c::random_bytes_drawn_ahead(out);
        for (std::size_t at = 0; at < out.size(); at += 16) {
            std::array<std::uint8_t, 16> piece{};
            std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(at), 16, piece.begin());
            // A repeated 128-bit piece from a working random source is practically impossible, so
            // any duplicate means a byte range was handed out twice.
            ASSERT_TRUE(seen.insert(piece).second) << "request " << n;
        }
    }
    // An empty request returns before the thread's page is touched.
    c::random_bytes_drawn_ahead({});
}

TEST(Random, AForkedChildNeverRepeatsItsParentsBytes) {
    std::array<std::uint8_t, 24> first{}, parent{}, child{};
    // Filling the page before the fork means that, without the wipe, the child would inherit 4064
    // unused bytes identical to the parent's.
    c::random_bytes_drawn_ahead(first);  // the page holds bytes drawn ahead now
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Without the wipe this would return the same bytes as the parent's next request, both
        // starting at offset 24.
        c::random_bytes_drawn_ahead(child);
        const bool sent =
            write(pipe_ends[1], child.data(), child.size()) == static_cast<ssize_t>(child.size());
        // _exit leaves without running the test framework's exit handling or other atexit work in
        // the child.
        _exit(sent ? 0 : 1);
    }
    c::random_bytes_drawn_ahead(parent);
    ASSERT_EQ(read(pipe_ends[0], child.data(), child.size()), static_cast<ssize_t>(child.size()));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_NE(child, parent);
    // The child must also not repeat bytes the parent handed out before the fork.
    EXPECT_NE(child, first);
}

}  // namespace
