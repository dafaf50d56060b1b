#pragma once
// Turning the working frame into premultiplied ARGB screen pixels, and moving the screen buffer
// during a window drag.
#include <atomic>
#include <cstdint>
#include <span>

#include "vellum/paint/canvas.hpp"

namespace vellum::paint {

// Set while the window is maximised: finishing then writes every window pixel opaque.
inline std::atomic<bool> OPAQUE_BACKDROP{false};
// Layer repaints since the last frame; the frame producer resets it.
inline std::atomic<std::uint64_t> RASTERIZE_OPS{0};

}  // namespace vellum::paint

namespace vellum::paint::finalize {

// Where the frame goes: the screen words (screen_width per row), the frame's signed origin on
// the screen, the frame's damaged part, and whether whole damaged rows are finished (otherwise
// only each row's run between its first and last fully inside mask byte).
struct ScreenTarget {
    std::span<std::uint32_t> screen;
    std::uint32_t screen_width = 0;
    std::int32_t ox = 0, oy = 0;
    Rect damage;
    bool whole_rows = true;
};

// One working pixel through a mask byte into a premultiplied ARGB word with plain colour.
constexpr std::uint32_t finalize_pixel(std::uint32_t p, std::uint8_t m, bool opaque_backdrop) {
    const std::uint32_t a = (m * (p >> 24)) >> 8;
    std::uint32_t out = (opaque_backdrop ? 255u : a) << 24;
    for (std::uint32_t shift = 0; shift < 24; shift += 8) {
        out |= (((255 - ((p >> shift) & 0xFF)) * a) >> 8) << shift;
    }
    return out;
}

// Finishes a run of frame pixels with its mask bytes into a run of screen pixels (equal lengths).
void finalize_into_chunk_simd(std::span<const std::uint32_t> frame,
                              std::span<const std::uint8_t> mask, std::span<std::uint32_t> screen);

void finalize_into_screen(std::span<const std::uint32_t> frame, std::uint32_t frame_width,
                          std::uint32_t frame_height, std::span<const std::uint8_t> mask,
                          const ScreenTarget& target);

// Rotates the screen's content by dx columns and dy rows with wrap-around.
void shift_screen_wrap(std::span<std::uint32_t> screen, std::uint32_t width, std::uint32_t height,
                       std::int32_t dx, std::int32_t dy);

}  // namespace vellum::paint::finalize
