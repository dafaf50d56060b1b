#pragma once
// BLAKE3 over the reference C implementation (compiled from Debian's librust-blake3-dev sources).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::blake3 {

using Hash = std::array<std::uint8_t, 32>;

// Unkeyed 32-byte hash of `data`.
Hash hash(std::span<const std::uint8_t> data);

// The hash of each of `inputs`, all of one length of at most MANY_MAX bytes, into `out` (one per
// input): the same as `hash` of each, computed side by side. One hash of a few kilobytes fills
// at most as many lanes of the processor's vector unit as it has chunks (four for 4 KB); many at
// once fill them all.
inline constexpr std::size_t MANY_MAX = 4096;
void hash_many(std::span<const std::uint8_t* const> inputs, std::size_t length,
               std::span<Hash> out);

// Key derivation mode: derive_key(context, material) as `b3sum --derive-key CONTEXT`.
Hash derive_key(std::string_view context, std::span<const std::uint8_t> material);

// Incremental hasher; copyable so a running state can be forked.
class Hasher {
  public:
    Hasher();
    static Hasher for_derive_key(std::string_view context);
    Hasher(const Hasher& other);
    Hasher& operator=(const Hasher& other);
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    ~Hasher();

    Hasher& update(std::span<const std::uint8_t> data);
    Hasher& update(std::string_view text);
    Hash finalize() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lowercase hexadecimal of any byte string.
std::string to_hex(std::span<const std::uint8_t> bytes);
// The bytes of an even count of hexadecimal digits (either case); nullopt for anything else.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);

}  // namespace platform::blake3
