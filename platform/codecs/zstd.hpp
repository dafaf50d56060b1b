#pragma once
// One-shot zstd over libzstd.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform::zstd {

// True when the bytes start with the zstd frame magic 28 B5 2F FD.
bool has_frame_magic(std::span<const std::uint8_t> data);

// Decompresses every frame in `data`. Output beyond `max_output` bytes is an error; memory grows
// with the bytes actually produced, never with a size a frame header claims.
std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> data,
                                                                 std::size_t max_output);

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, int level);

}  // namespace platform::zstd
