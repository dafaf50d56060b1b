#pragma once
// A soft drop shadow traced around the window content's outline in the screen buffer.
#include <cstdint>
#include <span>

namespace vellum::paint::shadow {

// Raises the alpha of one screen pixel by strength s, keeping its colour bytes.
constexpr std::uint32_t shade(std::uint32_t p, std::uint32_t s) {
    const std::uint32_t a = p >> 24;
    const std::uint32_t raised = a + (((256 - a) * s) >> 8);
    return (p & 0x00FFFFFFu) | ((raised > 255 ? 255 : raised) << 24);
}

// A ray from (x, y) stepping (+1, +1), the strength falling by d / 256 a step, until it is 0 or
// the next pixel leaves the buffer.
void cast_shadow_ray(std::span<std::uint32_t> screen, std::uint32_t width, std::uint32_t x,
                     std::uint32_t y, std::uint32_t strength, std::uint32_t decay);
// The same stepping (-1, -1).
void cast_shadow_ray_ul(std::span<std::uint32_t> screen, std::uint32_t width, std::uint32_t x,
                        std::uint32_t y, std::uint32_t strength, std::uint32_t decay);

// Shadow of strength s0 to the lower right of the content inside the window rectangle, and of
// s0 / 2 to its upper left, each fading by decay / 256 per diagonal pixel. Needs 1 <= decay <= 255.
void paint_shadow(std::span<std::uint32_t> screen, std::uint32_t screen_width, std::int32_t x,
                  std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t decay,
                  std::uint32_t s0);

}  // namespace vellum::paint::shadow
