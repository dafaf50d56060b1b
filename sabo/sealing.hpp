#pragma once
// Where a record lives and how it is sealed: its address is derived from its key, its value is
// encrypted under a key derived from that address and the device key.
//
// A stored value is a 24-byte random nonce, then the record encrypted with XChaCha20-Poly1305
// (no associated data) and its 16-byte tag: 40 bytes more than the record. An older form, a
// 12-byte nonce with ChaCha20-Poly1305, still reads; nothing writes it.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "wqz/base.hpp"

namespace sabo {

using Address = std::array<std::uint8_t, 32>;
using EntryKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t NONCE_BYTES = 24;
inline constexpr std::size_t LEGACY_NONCE_BYTES = 12;
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr std::size_t SEALED_EXTRA = NONCE_BYTES + TAG_BYTES;

// BLAKE3 key derivation of the record key's bytes under the entry-address context.
Address entry_address(std::string_view address_context, std::span<const std::uint8_t> record_key);

// BLAKE3 key derivation of the address followed by the device key under the entry-key context.
EntryKey entry_key(std::string_view key_context, const Address& address,
                   std::span<const std::uint8_t, 32> device_key);

// Seals `value` into `out`, exactly SEALED_EXTRA bytes longer: the stored form `encrypt_bytes`
// gives, in storage of the caller's.
void encrypt_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> value,
                  const EntryKey& key);
[[nodiscard]] std::expected<wqz::Bytes, std::string> encrypt_bytes(
    std::span<const std::uint8_t> value, const EntryKey& key);
// The record, or "ciphertext too short: ..." / "decrypt failed under both ...".
[[nodiscard]] std::expected<wqz::Bytes, std::string> decrypt_bytes(
    std::span<const std::uint8_t> stored, const EntryKey& key);

}  // namespace sabo
