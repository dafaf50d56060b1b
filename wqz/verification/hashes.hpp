#pragma once
// The two hashes of a wqz file: the provenance hash (hp), which stays the same when signatures
// and the rolling hash are filled in, and the rolling hash (hb) over every other byte. The builder
// fills both; the signature checks build on them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "wqz/base.hpp"

namespace wqz::verification {

using Input = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

// BLAKE3 of the file with the payloads of hp, of an hb directly after it, and of every byte run
// that reads as a signature value counted as zeros.
[[nodiscard]] std::expected<Digest, std::string> compute_provenance_hash(Input file);
[[nodiscard]] std::expected<Bytes, std::string> write_provenance_hash(Bytes file,
                                                                      const Digest& digest);
// Payload position of the hp value whose marker stands at `pos`.
[[nodiscard]] std::expected<std::size_t, std::string> find_hp_value_position(Input bytes,
                                                                             std::size_t pos);

// BLAKE3 of the file with only the hb payload counted as zeros.
[[nodiscard]] std::expected<Digest, std::string> compute_file_hash(Input file);
[[nodiscard]] std::expected<Bytes, std::string> write_file_hash(Bytes file, const Digest& digest);
// Payload position of the hb value whose marker stands at `pos`.
[[nodiscard]] std::expected<std::size_t, std::string> find_hash_value_position(Input bytes,
                                                                               std::size_t pos);

// The rolling hash in the header matches the file.
[[nodiscard]] std::expected<void, std::string> verify_file_hash(Input file);
// The provenance hash in the header matches the file.
[[nodiscard]] std::expected<void, std::string> is_original(Input file);

// Zeroes the payload of every byte run in the buffer that reads as a signature value (gd ge gf
// gm gp gr gs): header, table of contents and section bodies alike. Every writer and checker of a
// provenance hash runs this same scan, so it follows no structure of the file. Bytes it zeroes
// are still covered by the rolling hash and by a signature.
void zero_all_signatures(std::span<std::uint8_t> buffer);

// Moves `pos` past a creation time value when one stands there.
[[nodiscard]] std::expected<void, std::string> skip_optional_creation_time(Input bytes,
                                                                           std::size_t& pos);

}  // namespace wqz::verification
