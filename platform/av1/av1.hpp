#pragma once
// AV1 still pictures: one coded packet in, one 8-bit 4:2:0 picture out (the toolkit's icons).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform::av1 {

// One decoded picture: 8-bit luma at full size and the two chroma planes at half size in both
// directions (halves rounded up), each row `stride` bytes apart.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> y, u, v;
    std::size_t y_stride = 0;
    std::size_t uv_stride = 0;
};

// Pictures with more pixels than this are refused by the decoder itself, before it allocates:
// a forged sequence header must not make it reserve gigabytes.
inline constexpr std::uint32_t MAX_PIXELS = 4096u * 4096u;

// Decodes the first picture of `bytes`. Failures are texts naming the failing decoder step and
// its code ("dav1d_send_data: -22"), "missing Y plane" and the like, or the picture's format when
// it is not 8-bit 4:2:0. A packet that holds no frame ends as "dav1d_get_picture: -11" once the
// decoder has drained, without waiting for anything more.
[[nodiscard]] std::expected<Picture, std::string> decode_still(std::span<const std::uint8_t> bytes);

}  // namespace platform::av1
