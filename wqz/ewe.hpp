#pragma once
// EWE integers: a size marker "3".."7" and 1, 2, 4, 8 or 16 big-endian bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "wqz/decoding/traits.hpp"
#include "wqz/types/kind.hpp"

namespace wqz::ewe {

struct Raw {
    std::uint8_t marker;
    std::span<const std::uint8_t> bytes;
};

// Reads one marker and the bytes it announces; on failure pos stays at the marker.
[[nodiscard]] DecodeResult<Raw> read_raw(std::span<const std::uint8_t> data, std::size_t& pos);
// Narrowest-form unsigned / signed 64-bit readers; on failure pos stays at the marker.
[[nodiscard]] DecodeResult<std::uint64_t> read_uint(std::span<const std::uint8_t> data,
                                                    std::size_t& pos);
[[nodiscard]] DecodeResult<std::int64_t> read_int(std::span<const std::uint8_t> data,
                                                  std::size_t& pos);

// Narrowest-form writers ("3" to "6"); they append to `out`.
void write_uint(Bytes& out, std::uint64_t value);
// The most bytes one narrowest-form unsigned number takes: its marker and eight bytes.
inline constexpr std::size_t MAX_UINT_BYTES = 9;
// The same bytes as `write_uint`, at the start of `out`, for a writer that holds no byte vector;
// returns how many it took.
std::size_t write_uint(std::span<std::uint8_t, MAX_UINT_BYTES> out, std::uint64_t value);
void write_int(Bytes& out, std::int64_t value);

}  // namespace wqz::ewe
