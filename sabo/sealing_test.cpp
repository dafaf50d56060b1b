/*
 * Tests the sealing functions against values computed outside this code, the stored layout, the
 * legacy fallback and the exact error strings. Every key comes from `key_for`. It derives the
 * address and entry key under contexts built from the lumo purposes, with one fixed device key, so
 * tests differ only in record key.
 */
#include "sabo/sealing.hpp"

#include <gtest/gtest.h>

#include "lumo/naming.hpp"
#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"

namespace sabo {
namespace {

const std::string ADDRESS_CONTEXT = lumo::derive_context(lumo::ENTRY_ADDRESS_PURPOSE, "tarnic");
const std::string KEY_CONTEXT = lumo::derive_context(lumo::ENTRY_KEY_PURPOSE, "tarnic");

wqz::Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

EntryKey key_for(std::string_view record_key) {
    const lumo::DeviceKey device{7, 7, 7};
    return entry_key(KEY_CONTEXT, entry_address(ADDRESS_CONTEXT, bytes_of(record_key)), device);
}

// Computed with `b3sum --derive-key`, not with this code: addresses and keys of existing vaults.
TEST(Sealing, AddressesAndKeysArePinned) {
    EXPECT_EQ(platform::blake3::to_hex(entry_address(ADDRESS_CONTEXT, {})),
              "2095de3ed2815ec6941abfe538ba77835218dc18d6f48553ad5b89ff05595c12");
    EXPECT_EQ(platform::blake3::to_hex(entry_address(ADDRESS_CONTEXT, bytes_of("view"))),
              "099f4bb3a541ee5fb79fb0b14fe35d6269ce27046fa150428feb5a1254575c19");
    EXPECT_EQ(platform::blake3::to_hex(entry_key(KEY_CONTEXT, Address{}, lumo::DeviceKey{})),
              "db98383143ce01c9fa802e9f1d59b242a4ff922e710951c125d0169c8c0dfc3f");
}

TEST(Sealing, RoundTripsAndStoresFortyBytesMore) {
    const EntryKey key = key_for("a");
    // The sizes run from an empty record, whose stored form is just the 40 bytes of nonce and tag,
    // up to one of 100000 bytes.
    for (std::size_t n : {0u, 1u, 27u, 4096u, 100000u}) {
        wqz::Bytes value(n);
        for (std::size_t i = 0; i < n; ++i)
            value[i] = static_cast<std::uint8_t>(i * 31);
        auto stored = encrypt_bytes(value, key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), n + 40);
        // The nonce, then exactly what the cipher gives for the record under it.
        const std::span<const std::uint8_t> nonce(stored->data(), NONCE_BYTES);
        // Re-encrypting with the stored nonce and comparing shows the layout is the nonce, then
        // ciphertext and tag, with nothing between.
        EXPECT_EQ(wqz::Bytes(stored->begin() + NONCE_BYTES, stored->end()),
                  platform::crypto::xchacha20poly1305_encrypt(value, {}, nonce.first<NONCE_BYTES>(),
                                                              key));
        auto plain = decrypt_bytes(*stored, key);
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(*plain, value);
    }
    // Fresh nonces: the same record never gives the same stored bytes twice.
    EXPECT_NE(*encrypt_bytes(bytes_of("same"), key), *encrypt_bytes(bytes_of("same"), key));
}

TEST(Sealing, LegacyFormReadsBack) {
    const EntryKey key = key_for("legacy");
    // "" and "short" give 28 and 33 stored bytes, under 40, so only the legacy path runs; the long
    // text passes 40, so the XChaCha try fails first and the fallback must still open it.
    for (std::string_view text : {"", "short", "a record longer than the newer form's nonce"}) {
        const std::array<std::uint8_t, 12> nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const auto sealed =
            platform::crypto::chacha20poly1305_encrypt(bytes_of(text), {}, nonce, key);
        wqz::Bytes stored(nonce.begin(), nonce.end());
        stored.insert(stored.end(), sealed.begin(), sealed.end());
        ASSERT_EQ(stored.size(), text.size() + 28);
        auto plain = decrypt_bytes(stored, key);
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(*plain, bytes_of(text));
    }
}

TEST(Sealing, RefusesShortDamagedAndMovedValues) {
    const EntryKey key = key_for("k");
    // 27 bytes is one under the legacy minimum of a 12-byte nonce plus a 16-byte tag.
    auto too_short = decrypt_bytes(wqz::Bytes(27, 0), key);
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error(),
              "ciphertext too short: 27 bytes (need \u2265 28 for a legacy nonce + tag)");

    const std::string both = "decrypt failed under both XChaCha and legacy ChaCha formats";
    // 28 zero bytes are too short for the new form, so the failing legacy try alone produces the
    // combined message.
    EXPECT_EQ(decrypt_bytes(wqz::Bytes(28, 0), key).error(), both);
    auto stored = *encrypt_bytes(bytes_of("record"), key);
    // Under another address the entry key differs: a value moved there does not open.
    EXPECT_EQ(decrypt_bytes(stored, key_for("other")).error(), both);
    // "record" is 6 bytes, so byte 30 is the first tag byte after the 24 nonce bytes and 6
    // ciphertext bytes; one flipped bit fails both forms.
    stored[30] ^= 1;
    EXPECT_EQ(decrypt_bytes(stored, key).error(), both);
}

}  // namespace
}  // namespace sabo
