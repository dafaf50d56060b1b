/*
 * Derives record addresses and per-entry keys with BLAKE3 key derivation and seals values with
 * XChaCha20-Poly1305 behind a random nonce. The older ChaCha20-Poly1305 form is read as a
 * fallback. A key comes from `entry_address`, then `entry_key` on that address, before
 * `encrypt_into` or `decrypt_bytes` uses it.
 */
#include "sabo/sealing.hpp"

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"

namespace sabo {

Address entry_address(std::string_view address_context, std::span<const std::uint8_t> record_key) {
    return platform::blake3::derive_key(address_context, record_key);
}

EntryKey entry_key(std::string_view key_context, const Address& address,
                   std::span<const std::uint8_t, 32> device_key) {
    // The 64 bytes are the address at 0..31 and the device key at 32..63.
    std::array<std::uint8_t, 64> material{};
    std::ranges::copy(address, material.begin());
    std::ranges::copy(device_key, material.begin() + 32);
    return platform::blake3::derive_key(key_context, material);
}

void encrypt_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> value,
                  const EntryKey& key) {
    // A 100-byte value needs an `out` of exactly 140 bytes: 24 nonce, 100 ciphertext, 16 tag.
    if (out.size() != value.size() + SEALED_EXTRA)
        platform::fatal("sabo: a sealed value needs its length plus the nonce and the tag");
    const auto nonce = out.first<NONCE_BYTES>();
    platform::crypto::random_bytes_drawn_ahead(nonce);
    // Sealed straight behind its nonce: a large record is not copied once more to join them.
    platform::crypto::xchacha20poly1305_encrypt_into(out.subspan(NONCE_BYTES), value, {}, nonce,
                                                     key);
}

std::expected<wqz::Bytes, std::string> encrypt_bytes(std::span<const std::uint8_t> value,
                                                     const EntryKey& key) {
    // Sized to match, so the length check in `encrypt_into` passes and this returns no error.
    wqz::Bytes stored(value.size() + SEALED_EXTRA);
    encrypt_into(stored, value, key);
    return stored;
}

std::expected<wqz::Bytes, std::string> decrypt_bytes(std::span<const std::uint8_t> stored,
                                                     const EntryKey& key) {
    // Values under 40 bytes cannot be in the new form and go straight to the legacy try, as do
    // new-form values that fail to open.
    if (stored.size() >= NONCE_BYTES + TAG_BYTES) {
        auto plain = platform::crypto::xchacha20poly1305_decrypt(stored.subspan(NONCE_BYTES), {},
                                                                 stored.first<NONCE_BYTES>(), key);
        if (plain) return std::move(*plain);
    }
    // For example, 27 bytes gives the short error, while 28 to 39 bytes try only the legacy form.
    if (stored.size() < LEGACY_NONCE_BYTES + TAG_BYTES)
        return std::unexpected(platform::format(
            "ciphertext too short: {} bytes (need \u2265 28 for a legacy nonce + tag)",
            stored.size()));
    auto legacy = platform::crypto::chacha20poly1305_decrypt(
        stored.subspan(LEGACY_NONCE_BYTES), {}, stored.first<LEGACY_NONCE_BYTES>(), key);
    if (legacy) return std::move(*legacy);
    return std::unexpected(
        std::string("decrypt failed under both XChaCha and legacy ChaCha formats"));
}

}  // namespace sabo
