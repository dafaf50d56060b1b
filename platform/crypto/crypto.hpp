#pragma once
// Ed25519, AEAD ciphers and random bytes over libsodium. sodium_init runs once, on first use.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform::crypto {

using Bytes = std::vector<std::uint8_t>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519SecretKey = std::array<std::uint8_t, 64>;  // seed followed by the public key
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct Ed25519Keypair {
    Ed25519PublicKey public_key;
    Ed25519SecretKey secret_key;
};

// True when the 32 bytes decode as a valid curve point usable as a public key.
bool ed25519_public_key_valid(std::span<const std::uint8_t> public_key);
// Detached signature check; false for any malformed key or signature length.
bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> public_key);
Ed25519Keypair ed25519_keypair();
Ed25519Keypair ed25519_keypair_from_seed(std::span<const std::uint8_t, 32> seed);
Ed25519Signature ed25519_sign(std::span<const std::uint8_t> message,
                              const Ed25519SecretKey& secret_key);

// XChaCha20-Poly1305 IETF: 32-byte key, 24-byte nonce; ciphertext carries the 16-byte tag.
Bytes xchacha20poly1305_encrypt(std::span<const std::uint8_t> plain,
                                std::span<const std::uint8_t> ad,
                                std::span<const std::uint8_t, 24> nonce,
                                std::span<const std::uint8_t, 32> key);
// The same into `out`, which is exactly as long as the ciphertext and its tag: a caller that
// keeps the ciphertext in storage of its own (behind the nonce it is stored with) copies none.
void xchacha20poly1305_encrypt_into(std::span<std::uint8_t> out,
                                    std::span<const std::uint8_t> plain,
                                    std::span<const std::uint8_t> ad,
                                    std::span<const std::uint8_t, 24> nonce,
                                    std::span<const std::uint8_t, 32> key);
[[nodiscard]] std::expected<Bytes, std::string> xchacha20poly1305_decrypt(
    std::span<const std::uint8_t> cipher, std::span<const std::uint8_t> ad,
    std::span<const std::uint8_t, 24> nonce, std::span<const std::uint8_t, 32> key);
// ChaCha20-Poly1305 IETF: 32-byte key, 12-byte nonce.
Bytes chacha20poly1305_encrypt(std::span<const std::uint8_t> plain,
                               std::span<const std::uint8_t> ad,
                               std::span<const std::uint8_t, 12> nonce,
                               std::span<const std::uint8_t, 32> key);
[[nodiscard]] std::expected<Bytes, std::string> chacha20poly1305_decrypt(
    std::span<const std::uint8_t> cipher, std::span<const std::uint8_t> ad,
    std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t, 32> key);

// Bytes from the operating system's random source.
void random_bytes(std::span<std::uint8_t> out);

// The same source drawn ahead, for small values wanted at every write (nonces): one system call
// fills a page of this thread's that serves the requests after it. Each byte is handed out once;
// a child made by fork finds the page wiped, so parent and child never hand out the same bytes.
// A request larger than the page, or a system that cannot wipe pages in a child, draws directly.
void random_bytes_drawn_ahead(std::span<std::uint8_t> out);

}  // namespace platform::crypto
