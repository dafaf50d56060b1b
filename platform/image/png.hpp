#pragma once
// PNG pictures: the renderer's and the toolkit's frames written for a person to look at, and read
// back by tests that check pixels.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform::image {

// How a 32-bit pixel word is laid out.
enum class Layout : std::uint8_t {
    Xrgb,  // 0x00RRGGBB (the map frame); written opaque, without an alpha channel
    Argb,  // 0xAARRGGBB with straight (not premultiplied) alpha
};

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> argb;  // 0xAARRGGBB, straight alpha, rows top to bottom
};

// Pictures larger than this on either side are refused when reading: a forged header must not
// make the reader allocate gigabytes.
inline constexpr std::uint32_t MAX_SIDE = 16384;

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint32_t> pixels,
    Layout layout);

// Writes through a temporary name and a rename, so a reader never sees half a file.
[[nodiscard]] std::expected<void, std::string> write_png(const std::string& path,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint32_t> pixels,
                                                         Layout layout);

[[nodiscard]] std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<Image, std::string> read_png(const std::string& path);

}  // namespace platform::image
