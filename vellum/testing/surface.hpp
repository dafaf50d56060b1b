#pragma once
// A canvas for tests with its own pixels, hit ids and damage, and questions about what was painted.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vellum/paint/canvas.hpp"

namespace vellum::testing {

// The canvas points into the surface itself, so a surface is never copied.
struct Surface {
    std::uint32_t width, height;
    std::vector<std::uint32_t> pixels;
    std::vector<HitId> hits;
    paint::Rect damage{};
    paint::Canvas canvas;

    Surface(std::uint32_t w, std::uint32_t h);
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
    std::uint32_t alpha(std::uint32_t x, std::uint32_t y) const { return at(x, y) >> 24; }
    HitId hit(std::uint32_t x, std::uint32_t y) const { return hits[y * width + x]; }
    // How many pixels are not 0.
    std::size_t painted() const;
    // How many pixels carry the hit id `id`.
    std::size_t count(HitId id) const;
    // The columns and rows holding painted pixels; x1 == 0 when none.
    paint::Rect ink() const;
};

}  // namespace vellum::testing
