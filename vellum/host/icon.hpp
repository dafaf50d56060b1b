#pragma once
// The toolkit's small images: the picture in the chrome's orb and the window icon. Icons are wqz
// files whose section "image" holds a field "data": raw RGB bytes in a tensor, or an AV1 still.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wqz/types/tensor.hpp"

namespace vellum::host::icon {

struct IconError {
    enum class Kind : std::uint8_t {
        Message,          // the header reader's text or one of the section texts
        NoImageSection,   // no table-of-contents entry named "image"
        NoData,           // no "data" field, or one without a value
        UnsupportedData,  // neither an unsigned 8-bit tensor nor an AV1 byte value
        BadShape,         // the tensor is not [height, width, 3] filled exactly
        DecoderMessage,   // the AV1 decoder failed
    };
    Kind kind = Kind::Message;
    std::string text;                  // Message, DecoderMessage
    std::vector<std::uint64_t> shape;  // BadShape

    // "bad shape [4, 4]", "decoder: dav1d_send_data: -22", ...
    std::string describe() const;
    bool operator==(const IconError&) const = default;
};

// Plain bytes R, G, B, A per pixel, as the windowing layer takes a window icon.
struct RgbaImage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Pixels are paint colours (straight alpha on top, channels inverted), rows top first; an icon
// always holds exactly width × height of them.
struct Icon {
    std::vector<std::uint32_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] static std::expected<Icon, IconError> from_wqz_bytes(
        std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::expected<Icon, IconError> from_rgb_tensor(
        const wqz::types::tensor::Tensor<std::uint8_t>& tensor);
    [[nodiscard]] static std::expected<Icon, IconError> from_av1(
        std::span<const std::uint8_t> bytes);

    // Alpha scaled by a disc of diameter min(width, height) with a 1.5 px soft edge.
    RgbaImage to_rgba_circular() const;
    // The image the window gets as its icon; nothing for an empty icon, which no windowing layer
    // takes.
    std::optional<RgbaImage> to_window_icon() const;

    bool empty() const { return width == 0 || height == 0; }
};

// A 64 × 64 globe drawn from a rule as an RGB tensor [64, 64, 3], for the toolkit's sheets and
// demos; demo_icon() is the same picture decoded once.
wqz::types::tensor::Tensor<std::uint8_t> demo_icon_tensor();
const Icon& demo_icon();

}  // namespace vellum::host::icon
