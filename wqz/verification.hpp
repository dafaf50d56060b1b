#pragma once
// Integrity of wqz files: the provenance hash (hp) and the rolling hash (hb) in the header, the
// signer's Ed25519 key (ke) and signature (ge, or an egg list gm), and verified reading.
// Every operation reads the caller's bytes only; digests are taken over the bytes with chosen
// payloads counted as zeros.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wqz/eggs.hpp"
#include "wqz/file_format.hpp"

namespace wqz::verification {

using Input = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using SecretKey = std::array<std::uint8_t, 64>;  // Ed25519 seed followed by the public key

// ---- hashes ----

// BLAKE3 of the file with the payloads of hp, of an hb directly after it, and of every byte run
// that reads as a signature value counted as zeros.
std::expected<Digest, std::string> compute_provenance_hash(Input file);
std::expected<Bytes, std::string> write_provenance_hash(Bytes file, const Digest& digest);
// Payload position of the hp value whose marker stands at `pos`.
std::expected<std::size_t, std::string> find_hp_value_position(Input bytes, std::size_t pos);

// BLAKE3 of the file with only the hb payload counted as zeros.
std::expected<Digest, std::string> compute_file_hash(Input file);
std::expected<Bytes, std::string> write_file_hash(Bytes file, const Digest& digest);
// Payload position of the hb value whose marker stands at `pos`.
std::expected<std::size_t, std::string> find_hash_value_position(Input bytes, std::size_t pos);

// The rolling hash in the header matches the file.
std::expected<void, std::string> verify_file_hash(Input file);
// The provenance hash in the header matches the file.
std::expected<void, std::string> is_original(Input file);

// Zeroes the payload of every byte run in the buffer that reads as a signature value (gd ge gf
// gm gp gr gs): header, table of contents and section bodies alike. Every writer and checker of a
// provenance hash runs this same scan, so it follows no structure of the file. Bytes it zeroes
// are still covered by the rolling hash and by a signature.
void zero_all_signatures(std::span<std::uint8_t> buffer);

// Moves `pos` past a creation time value when one stands there.
std::expected<void, std::string> skip_optional_creation_time(Input bytes, std::size_t& pos);

// ---- signatures ----

struct SlotLocation {
    std::size_t marker_pos = 0;
    std::size_t payload_pos = 0;
    std::size_t payload_len = 0;
    bool all_zero = false;
};

// The ke value directly after hp.
std::expected<SlotLocation, std::string> find_header_ke(Input file);
// The ge or gm value directly after that ke.
std::expected<SlotLocation, std::string> find_header_ge(Input file);
std::expected<PublicKey, std::string> extract_signer_pubkey(Input file);

struct HeaderEggs {
    std::vector<eggs::Egg> eggs;
    PublicKey key;
    Digest digest;
};
// The egg list after ke, with its Ed25519 anchor verified ("bad signature" when it does not).
std::expected<HeaderEggs, std::string> header_eggs(Input file);

// True when the signature after ke verifies with that key, false when it does not; malformed
// signatures and keys are errors.
std::expected<bool, std::string> verify_file_signature(Input file);

struct VerifiedFile {
    file_format::WqzHeader header;
    std::size_t header_end = 0;
    // The key whose signature verified; none for an unsigned file.
    std::optional<PublicKey> signer;
    // True only when a pinned key was given and the file is signed by exactly that key. Without a
    // pin a file is intact at best, never trusted.
    bool trusted = false;
};

// The decoded header of a file that passes every check; with a pinned key only of a file signed
// by that key.
std::expected<VerifiedFile, std::string> read_verified(Input file,
                                                       const std::optional<PublicKey>& pinned);

// Signs a file this system's builder wrote (unsigned, or signed before): rebuilds it in the signed
// form, the signer's key after hp and an Ed25519 signature after the key, and returns the bytes.
std::expected<Bytes, std::string> sign_file(Input file, const SecretKey& secret_key);

}  // namespace wqz::verification
