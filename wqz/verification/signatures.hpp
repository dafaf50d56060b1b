#pragma once
// The signer's Ed25519 key (ke) and signature (ge, or an egg list gm) of a wqz file, verified
// reading with an optional pinned key, and signing of files this system built.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "wqz/eggs.hpp"
#include "wqz/file_format.hpp"
#include "wqz/verification/hashes.hpp"

namespace wqz::verification {

using PublicKey = std::array<std::uint8_t, 32>;
using SecretKey = std::array<std::uint8_t, 64>;  // Ed25519 seed followed by the public key

struct SlotLocation {
    std::size_t marker_pos = 0;
    std::size_t payload_pos = 0;
    std::size_t payload_len = 0;
    bool all_zero = false;
};

// The ke value directly after hp.
[[nodiscard]] std::expected<SlotLocation, std::string> find_header_ke(Input file);
// The ge or gm value directly after that ke.
[[nodiscard]] std::expected<SlotLocation, std::string> find_header_ge(Input file);
[[nodiscard]] std::expected<PublicKey, std::string> extract_signer_pubkey(Input file);

struct HeaderEggs {
    std::vector<eggs::Egg> eggs;
    PublicKey key;
    Digest digest;
};
// The egg list after ke, with its Ed25519 anchor verified ("bad signature" when it does not).
[[nodiscard]] std::expected<HeaderEggs, std::string> header_eggs(Input file);

// True when the signature after ke verifies with that key, false when it does not; malformed
// signatures and keys are errors.
[[nodiscard]] std::expected<bool, std::string> verify_file_signature(Input file);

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
[[nodiscard]] std::expected<VerifiedFile, std::string> read_verified(
    Input file, const std::optional<PublicKey>& pinned);

// Signs a file this system's builder wrote (unsigned, or signed before): rebuilds it in the signed
// form, the signer's key after hp and an Ed25519 signature after the key, and returns the bytes.
[[nodiscard]] std::expected<Bytes, std::string> sign_file(Input file, const SecretKey& secret_key);

}  // namespace wqz::verification
