#pragma once
// The painting target of every primitive, text call and widget.
#include <cstdint>
#include <span>
#include <vector>

namespace vellum {

// A widget id in a hit map; 0 means no widget.
using HitId = std::uint16_t;

}  // namespace vellum

namespace vellum::paint {

// Half-open rectangle [x0, x1) x [y0, y1); empty when either range is.
struct Rect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x0 >= x1 || y0 >= y1; }
    bool operator==(const Rect&) const = default;
};

// Working pixels (row-major, `width` per row) with the damage rectangle the caller owns and
// resets; every primitive widens the damage to the box it may touch before painting.
struct Canvas {
    std::span<std::uint32_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Rect& damage;

    // (0, 0, width, height); ends the calling thread when the pixels are fewer than that.
    Rect bounds() const;
    // Widens the damage to also cover `box`; an empty box leaves a non-empty damage as it is.
    void add_damage(Rect box);
};

// One coverage byte per pixel; must match the canvas it is used with.
struct AlphaMask {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Ends the calling thread unless the mask (when given) has the canvas's size.
void check_mask(const Canvas& canvas, const AlphaMask* mask);

// An optional hit map: one id per canvas pixel, written by the filled pixels of a shape.
struct HitTarget {
    std::span<HitId> ids;
    HitId id = 0;

    void put(std::size_t index) const {
        if (index < ids.size()) ids[index] = id;
    }
};

}  // namespace vellum::paint
