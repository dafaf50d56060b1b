#pragma once
// Hover and press tints of widgets, painted straight into the screen buffer from the frame.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vellum/paint/canvas.hpp"

namespace vellum::paint {

namespace detail {
constexpr std::uint8_t sqrt_brighten(std::uint32_t i) {
    // round(sqrt(i / 255) · 255) = round(sqrt(255 i)); the root of an integer never ends in .5.
    const std::uint32_t v = 255 * i;
    std::uint32_t s = 0;
    while ((s + 1) * (s + 1) <= v)
        ++s;
    return static_cast<std::uint8_t>(4 * v >= (2 * s + 1) * (2 * s + 1) ? s + 1 : s);
}
constexpr std::array<std::uint8_t, 256> make_sqrt_brighten_lut() {
    std::array<std::uint8_t, 256> lut{};
    for (std::uint32_t i = 0; i < 256; ++i)
        lut[i] = sqrt_brighten(i);
    return lut;
}
}  // namespace detail

// Entry i = round(sqrt(i / 255) · 255).
inline constexpr std::array<std::uint8_t, 256> SQRT_BRIGHTEN_LUT = detail::make_sqrt_brighten_lut();

// The frame (working pixels) at origin (ox, oy) of the screen, with its hit map.
struct OverlaySource {
    std::span<const std::uint32_t> frame;
    std::uint32_t frame_width = 0, frame_height = 0;
    std::span<const HitId> hits;
};

struct OverlayScreen {
    std::span<std::uint32_t> screen;
    std::uint32_t screen_width = 0;
    std::int32_t ox = 0, oy = 0;
};

// Writes the pixels of every tinted widget (overlay word not 0), and of every widget tinted in
// the last call (memory byte 1), into the screen: brightened when bit 24 of its word is set,
// otherwise the plain colour less the word's bytes (saturating at 0). `areas` may bound the
// search per id. The memory is one byte per overlay word and is updated for the next call.
void apply_overlay(const OverlaySource& source, const OverlayScreen& target,
                   std::span<const std::uint32_t> overlays,
                   std::span<const std::optional<Rect>> areas, std::span<std::uint8_t> memory);

}  // namespace vellum::paint
