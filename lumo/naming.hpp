#pragma once
// How a device's vault is named and how its records are addressed and keyed: every name, address
// and key of the vault is a BLAKE3 key derivation under one of three context texts.
//
// THESE LABELS NEVER CHANGE. The contexts built from them decide the vault's file name, the
// address of every record and the key every record is encrypted under: a change would make every
// existing vault unfindable and every record in it unreadable. New purposes get new labels.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumo {

using DeviceKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view VERSION_LABEL = "vault v1";
inline constexpr std::string_view VAULT_NAME_PURPOSE = "file name";
inline constexpr std::string_view ENTRY_ADDRESS_PURPOSE = "entry address";
inline constexpr std::string_view ENTRY_KEY_PURPOSE = "entry key";

// "{context name} {version label} {purpose}", e.g. "tarnic vault v1 file name".
std::string derive_context(std::string_view purpose, std::string_view context_name);

// The 43-character vault name: unpadded URL-safe Base64 of the key derived from the device key
// under the vault-name context. One way: the name reveals nothing of the key.
std::string device_vault_path_name(std::string_view context_name,
                                   std::span<const std::uint8_t, 32> device_key);

}  // namespace lumo
