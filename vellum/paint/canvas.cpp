/*
 * Checks canvas and mask sizes, ending the thread with a message on mismatch, and grows the
 * canvas's damage rectangle to a bounding box.
 */
#include "vellum/paint/canvas.hpp"

#include <algorithm>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"

namespace vellum::paint {

Rect Canvas::bounds() const {
    // The product is taken in std::size_t, not in 32-bit arithmetic.
    if (pixels.size() < std::size_t{width} * height) {
        platform::fatal(
            platform::format("canvas of {}×{} holds only {} pixels", width, height, pixels.size()));
    }
    return {0, 0, width, height};
}

void Canvas::add_damage(Rect box) {
    // An empty damage is replaced outright, even by an empty box.
    if (damage.empty()) {
        damage = box;
    } else if (!box.empty()) {
        // Bounding box of both: damage (0,0,10,10) with box (5,5,20,8) becomes (0,0,20,10).
        damage = {std::min(damage.x0, box.x0), std::min(damage.y0, box.y0),
                  std::max(damage.x1, box.x1), std::max(damage.y1, box.y1)};
    }
}

void check_mask(const Canvas& canvas, const AlphaMask* mask) {
    if (mask == nullptr) return;
    if (mask->width != canvas.width || mask->height != canvas.height ||
        mask->data.size() < std::size_t{mask->width} * mask->height) {
        platform::fatal(platform::format("AlphaMask dimensions {}×{} don't match buffer {}×{}",
                                         mask->width, mask->height, canvas.width, canvas.height));
    }
}

}  // namespace vellum::paint
