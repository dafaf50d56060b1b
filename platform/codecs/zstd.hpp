#pragma once
// One-shot zstd over libzstd.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::zstd {

// The largest window a frame may ask for, as a power of two: 8 MiB. Every standard level up to 19
// asks for at most this much whatever the size of the data (the writers here use levels 3 to 9,
// which ask for 2 to 4 MiB, and a frame whose size is known asks for no more than that size),
// while a frame header of a few bytes could otherwise claim 128 MiB or more and have the
// decompressor reserve it.
inline constexpr int MAX_WINDOW_LOG = 23;

// True when the bytes start with the zstd frame magic 28 B5 2F FD.
bool has_frame_magic(std::span<const std::uint8_t> data);

// Decompresses every frame in `data`. Output beyond `max_output` bytes is an error; memory grows
// with the bytes actually produced, never with a size a frame header claims. A frame asking for a
// window beyond MAX_WINDOW_LOG is an error, and so is any frame other than a current (28 B5 2F FD)
// or skippable one.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decompress(
    std::span<const std::uint8_t> data, std::size_t max_output);

// The same bytes pulled a piece at a time, for inputs whose unpacked form is not to be held whole.
// Holds its own context; the input must outlive it.
class Decompressor {
  public:
    Decompressor(std::span<const std::uint8_t> data, std::size_t max_output);
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Fills `out` as far as the data goes; fewer bytes only at the end, 0 after it. Errors as
    // `decompress`; after one, every call fails.
    [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out);
    // Bytes produced so far.
    std::size_t produced() const { return produced_; }

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::size_t produced_ = 0;
    std::size_t max_output_;
};

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, int level);

}  // namespace platform::zstd
