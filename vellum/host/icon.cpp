/*
 * Builds icons from the image section of a wqz file, which holds either an RGB byte tensor or an
 * AV1 still wrapped with algorithm 'a', and turns them back into RGBA pictures. Pixels are stored
 * packed, with 0xFF in the top byte and each colour channel inverted as 255 - c; to_rgba_circular
 * undoes the inversion. Each failure returns an IconError whose kind selects the text that
 * describe() gives.
 */
#include "vellum/host/icon.hpp"

#include <algorithm>
#include <cmath>

#include "platform/av1/av1.hpp"
#include "platform/core/format.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/file_format.hpp"

namespace vellum::host::icon {
namespace {

using Kind = IconError::Kind;

IconError message(std::string text) {
    return {Kind::Message, std::move(text), {}};
}
IconError bare(Kind kind) {
    return {kind, {}, {}};
}

// The value of the first "data" field among the section's first `count` fields at pos.
[[nodiscard]] std::expected<wqz::WqzType, IconError> data_value(std::span<const std::uint8_t> bytes,
                                                                std::size_t pos,
                                                                std::uint64_t count) {
    // Parses at most count fields. A parse failure becomes a message, a data field without values
    // ends the search, and finding none gives NoData.
    for (std::uint64_t i = 0; i < count; ++i) {
        auto field = wqz::file_format::WqzField::parse(bytes, pos);
        if (!field) return std::unexpected(message("field parse: " + field.error()));
        if (field->name != "data") continue;
        if (field->values.empty()) break;
        return std::move(field->values.front());
    }
    return std::unexpected(bare(Kind::NoData));
}

// Each channel is inverted: (255, 0, 0) gives 0xFF00FFFF.
std::uint32_t paint_pixel(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xFF000000u | (255 - r) << 16 | (255 - g) << 8 | (255 - b);
}

// One stored channel of a colour c in 0..1: 255 - 255c clamped, truncated.
std::uint32_t stored_channel(float c) {
    // For example, c = 0.2 gives 204, and c = 1.2 clamps to 0.
    return static_cast<std::uint32_t>(std::clamp(255.0f - 255.0f * c, 0.0f, 255.0f));
}

}  // namespace

std::string IconError::describe() const {
    switch (kind) {
        case Kind::Message:
            return text;
        case Kind::NoImageSection:
            return "no image section";
        case Kind::NoData:
            return "no data";
        case Kind::UnsupportedData:
            return "unsupported data";
        case Kind::BadShape:
            return "bad shape " + wqz::types::tensor::shape_text(shape);
        case Kind::DecoderMessage:
            return "decoder: " + text;
    }
    // Reached only for a kind outside the listed ones.
    return text;
}

// Finds the table entry named image, checks that its offset lies inside the bytes, skips an
// optional '>' and requires '['. Unless the next byte is '(', three values are parsed and dropped.
// An entry count of 0 gives NoData.
std::expected<Icon, IconError> Icon::from_wqz_bytes(std::span<const std::uint8_t> bytes) {
    auto decoded = wqz::file_format::WqzHeader::decode(bytes);
    if (!decoded) return std::unexpected(message(decoded.error()));
    const auto& toc = decoded->header.fields;
    const auto entry =
        std::ranges::find(toc, std::string_view("image"), &wqz::file_format::HeaderField::name);
    if (entry == toc.end()) return std::unexpected(bare(Kind::NoImageSection));

    if (entry->offset >= bytes.size()) {
        return std::unexpected(message(platform::format(
            "image section offset {} beyond file length {}", entry->offset, bytes.size())));
    }
    std::size_t pos = static_cast<std::size_t>(entry->offset);
    // The offset check keeps pos inside the bytes here. After the skip it may reach the end, which
    // reads as 0 and fails the '[' test.
    if (bytes[pos] == '>') ++pos;
    const std::uint8_t open = pos < bytes.size() ? bytes[pos] : 0;
    if (open != '[') {
        return std::unexpected(
            message(platform::format("expected '[' at section start, got byte {:02x}", open)));
    }
    ++pos;
    if (pos < bytes.size() && bytes[pos] != '(') {
        for (const char* what : {"section name: ", "section n: ", "section b: "}) {
            auto value = wqz::decoding::parse::parse(bytes, pos);
            if (!value) return std::unexpected(message(what + value.error().debug()));
        }
    }
    if (entry->count == 0) return std::unexpected(bare(Kind::NoData));
    auto value = data_value(bytes, pos, entry->count);
    if (!value) return std::unexpected(std::move(value.error()));

    // A u8 tensor goes to from_rgb_tensor and a wrapped AV1 payload goes to from_av1; any other
    // value is unsupported.
    if (value->kind == wqz::Kind::t_u3) {
        if (const auto* tensor = value->tensor_if<std::uint8_t>()) return from_rgb_tensor(*tensor);
    }
    if (value->kind == wqz::Kind::v) {
        const auto* wrapped = value->get_if<wqz::types::wqz_type::Wrapped>();
        if (wrapped != nullptr && wrapped->algorithm == 'a') return from_av1(wrapped->data);
    }
    return std::unexpected(bare(Kind::UnsupportedData));
}

// Expects shape [height, width, 3] with a data length equal to the product. For example, {64, 64,
// 3} with 12288 bytes gives 4096 pixels.
std::expected<Icon, IconError> Icon::from_rgb_tensor(
    const wqz::types::tensor::Tensor<std::uint8_t>& tensor) {
    const auto& shape = tensor.shape;
    const auto product = wqz::types::tensor::shape_product(shape);
    // A shape that overflows or disagrees with the data would leave the icon with fewer pixels
    // than width × height, and every reader of it would run off the end.
    if (shape.size() != 3 || shape[2] != 3 || !product || *product != tensor.data.size() ||
        shape[0] > UINT32_MAX || shape[1] > UINT32_MAX) {
        return std::unexpected(IconError{Kind::BadShape, {}, shape});
    }
    Icon icon;
    icon.height = static_cast<std::uint32_t>(shape[0]);
    icon.width = static_cast<std::uint32_t>(shape[1]);
    icon.pixels.reserve(tensor.data.size() / 3);
    for (std::size_t i = 0; i + 2 < tensor.data.size(); i += 3) {
        icon.pixels.push_back(paint_pixel(tensor.data[i], tensor.data[i + 1], tensor.data[i + 2]));
    }
    return icon;
}

// Chroma is read at half resolution in both directions, one sample per 2 × 2 block. Luma 0.5 with
// both chroma at 0.5 gives r = b = 0.5 and g = (2 - 1) / 2 = 0.5, each stored as 127.
std::expected<Icon, IconError> Icon::from_av1(std::span<const std::uint8_t> bytes) {
    auto picture = platform::av1::decode_still(bytes);
    if (!picture) return std::unexpected(IconError{Kind::DecoderMessage, picture.error(), {}});
    const auto& p = *picture;
    Icon icon;
    icon.width = p.width;
    icon.height = p.height;
    icon.pixels.resize(std::size_t{p.width} * p.height);
    for (std::size_t y = 0; y < p.height; ++y) {
        for (std::size_t x = 0; x < p.width; ++x) {
            const std::size_t c = (y / 2) * p.uv_stride + x / 2;
            const float luma = static_cast<float>(p.y[y * p.y_stride + x]) / 255.0f;
            const float cb = static_cast<float>(p.u[c]) / 255.0f;
            const float cr = static_cast<float>(p.v[c]) / 255.0f;
            const float r = luma + 2.0f * (cr - 0.5f);
            const float b = luma + 2.0f * (cb - 0.5f);
            const float g = (4.0f * luma - r - b) / 2.0f;
            icon.pixels[y * p.width + x] =
                0xFF000000u | stored_channel(r) << 16 | stored_channel(g) << 8 | stored_channel(b);
        }
    }
    return icon;
}

// Alpha is the stored alpha times a coverage m that falls from 1 to 0 over the last 1.5 pixels
// inside the inscribed circle. For 64 × 64, the centre is 31.5 and the radius 32. Corner pixel (0,
// 0) lies 44.5 away and becomes transparent, while (31, 0) lies about 31.5 away and gets alpha 84.
RgbaImage Icon::to_rgba_circular() const {
    RgbaImage out{{}, width, height};
    // Converts only as many pixels as both the vector and width × height allow.
    const std::size_t count = std::min(pixels.size(), std::size_t{width} * height);
    out.bytes.resize(count * 4);
    const float cx = static_cast<float>(width - 1) * 0.5f;
    const float cy = static_cast<float>(height - 1) * 0.5f;
    const float radius = static_cast<float>(std::min(width, height)) * 0.5f;
    for (std::size_t i = 0; i < count; ++i) {
        const float dx = static_cast<float>(i % width) - cx;
        const float dy = static_cast<float>(i / width) - cy;
        const float m = std::clamp((radius - std::sqrt(dx * dx + dy * dy)) / 1.5f, 0.0f, 1.0f);
        const std::uint32_t p = pixels[i];
        out.bytes[4 * i] = static_cast<std::uint8_t>(255 - ((p >> 16) & 0xFF));
        out.bytes[4 * i + 1] = static_cast<std::uint8_t>(255 - ((p >> 8) & 0xFF));
        out.bytes[4 * i + 2] = static_cast<std::uint8_t>(255 - (p & 0xFF));
        out.bytes[4 * i + 3] =
            static_cast<std::uint8_t>(std::clamp(static_cast<float>(p >> 24) * m, 0.0f, 255.0f));
    }
    return out;
}

std::optional<RgbaImage> Icon::to_window_icon() const {
    // Returns nothing when empty() reports true.
    if (empty()) return std::nullopt;
    return to_rgba_circular();
}

}  // namespace vellum::host::icon
