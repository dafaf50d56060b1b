/*
 * Builds the BLAKE3 key-derivation context texts and derives the vault's file name from a device
 * key by encoding the key derived under the vault-name context.
 */
#include "lumo/naming.hpp"

#include "platform/core/base64url.hpp"
#include "platform/core/format.hpp"
#include "platform/crypto/blake3.hpp"

namespace lumo {

std::string derive_context(std::string_view purpose, std::string_view context_name) {
    return platform::format("{} {} {}", context_name, VERSION_LABEL, purpose);
}

std::string device_vault_path_name(std::string_view context_name,
                                   std::span<const std::uint8_t, 32> device_key) {
    // The purpose in the context keeps this derivation apart from the entry-address and entry-key
    // ones, so one device key gives each of them an unrelated value.
    const auto derived =
        platform::blake3::derive_key(derive_context(VAULT_NAME_PURPOSE, context_name), device_key);
    return platform::base64url(derived);
}

}  // namespace lumo
