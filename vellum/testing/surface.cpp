/*
 * Builds a test surface whose canvas writes into the surface's own pixels and damage; pixels and
 * hits are sized to width · height. The queries count non-zero pixels, count hit ids and find the
 * bounding box of the painted pixels.
 */
#include "vellum/testing/surface.hpp"

#include <algorithm>

namespace vellum::testing {

Surface::Surface(std::uint32_t w, std::uint32_t h)
    : width(w),
      height(h),
      pixels(std::size_t{w} * h),
      hits(pixels.size()),
      canvas{pixels, w, h, damage} {}

std::size_t Surface::painted() const {
    return pixels.size() - static_cast<std::size_t>(std::ranges::count(pixels, 0u));
}

std::size_t Surface::count(HitId id) const {
    return static_cast<std::size_t>(std::ranges::count(hits, id));
}

paint::Rect Surface::ink() const {
    // Starts inverted so that the first painted pixel sets every edge; with none painted, x1 stays
    // 0.
    paint::Rect r{width, height, 0, 0};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (at(x, y) == 0) continue;
            r = {std::min(r.x0, x), std::min(r.y0, y), std::max(r.x1, x + 1),
                 std::max(r.y1, y + 1)};
        }
    }
    return r;
}

}  // namespace vellum::testing
