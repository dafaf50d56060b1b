#include "vellum/paint/shadow.hpp"

#include <algorithm>
#include <cstddef>

namespace vellum::paint::shadow {
namespace {

// A diagonal ray stepping (step, step). With `spare_opaque`, opaque pixels are passed over
// unshaded: where the screen edge cuts the window, the outline trace starts rays inside the
// content, which would otherwise cast the shadow across the window itself.
void cast_ray(std::span<std::uint32_t> screen, std::uint32_t width, std::uint32_t x,
              std::uint32_t y, std::uint32_t strength, std::uint32_t decay, int step,
              bool spare_opaque) {
    if (width == 0) return;
    const std::size_t height = screen.size() / width;
    if (x >= width || y >= height) return;
    std::size_t px = x;
    std::size_t py = y;
    std::uint32_t s = strength;
    while (s > 0) {
        std::uint32_t& p = screen[py * width + px];
        if (!spare_opaque || (p >> 24) < 254) p = shade(p, s);
        s = (s * decay) >> 8;
        if (step > 0 ? px + 1 >= width || py + 1 >= height : px == 0 || py == 0) break;
        px = step > 0 ? px + 1 : px - 1;
        py = step > 0 ? py + 1 : py - 1;
    }
}

struct Pos {
    std::int64_t x, y;
};

// The screen with the content box [x0, x1) x [y0, y1) inside it; every walk stays in the box.
struct Tracer {
    std::span<std::uint32_t> screen;
    std::uint32_t width;
    std::int64_t x0, y0, x1, y1;
    std::uint32_t decay, s0;

    std::uint32_t alpha(Pos p) const {
        return screen[static_cast<std::size_t>(p.y) * width + static_cast<std::size_t>(p.x)] >> 24;
    }
    bool transparent(Pos p) const { return alpha(p) == 0; }
    bool opaque(Pos p) const { return alpha(p) >= 254; }
    bool in_box(Pos p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }

    // Steps by (dx, dy) while the pixel satisfies `keep` and the next one is in the box.
    template <class Keep>
    Pos walk(Pos p, std::int64_t dx, std::int64_t dy, Keep keep) const {
        while (keep(p) && in_box({p.x + dx, p.y + dy}))
            p = {p.x + dx, p.y + dy};
        return p;
    }
    Pos through_transparent(Pos p, std::int64_t dx, std::int64_t dy) const {
        return walk(p, dx, dy, [&](Pos q) { return transparent(q); });
    }
    Pos through_opaque(Pos p, std::int64_t dx, std::int64_t dy) const {
        return walk(p, dx, dy, [&](Pos q) { return opaque(q); });
    }
    void down_right(Pos p) const {
        cast_ray(screen, width, static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y),
                 s0, decay, 1, true);
    }
    void up_left(Pos p) const {
        cast_ray(screen, width, static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y),
                 s0 >> 1, decay, -1, true);
    }
};

// Walks from `start` by (dx, dy) to the first pixel that is not transparent; none when the walk
// leaves the box first.
bool find_outline(const Tracer& t, Pos start, std::int64_t dx, std::int64_t dy, Pos& found) {
    for (Pos p = start; t.in_box(p); p = {p.x + dx, p.y + dy}) {
        if (!t.transparent(p)) {
            found = p;
            return true;
        }
    }
    return false;
}

// Right and bottom edges: the strong shadow falling to the lower right.
void lower_right(const Tracer& t, Pos a, std::int64_t mid_row, std::int64_t mid_col) {
    t.down_right(a);
    std::int64_t col = a.x;
    std::int64_t row = a.y + 1;
    for (; row <= mid_row && row < t.y1; ++row) {
        const Pos p = t.through_opaque({col, row}, 1, 1);
        t.down_right(p);
        col = p.x;
    }
    Pos p{col, row - 1};
    for (; row < t.y1; ++row) {
        p = t.through_transparent({col, row}, -1, -1);
        t.down_right(p);
        col = p.x;
        if (t.x1 - 1 - p.x > t.y1 - 1 - p.y) {
            ++row;
            break;
        }
    }
    for (; row < t.y1; ++row)
        t.down_right(t.through_transparent({col, row}, -1, -1));
    for (std::int64_t c = col - 1; c >= mid_col && c >= t.x0; --c) {
        t.down_right(t.through_transparent({c, t.y1 - 1}, -1, -1));
    }
}

// Bottom-left start B: the strong shadow along the left half of the bottom edge, then the faint
// one up the left edge and along the left half of the top edge.
void from_bottom_left(const Tracer& t, Pos b, std::int64_t mid_row, std::int64_t mid_col) {
    t.down_right(b);
    std::int64_t row = b.y;
    for (std::int64_t c = b.x + 1; c <= mid_col && c < t.x1; ++c) {
        const Pos p = t.through_opaque({c, row}, 1, 1);
        t.down_right(p);
        row = p.y;
    }
    t.up_left(b);
    std::int64_t col = b.x;
    std::int64_t r = b.y - 1;
    for (; r >= mid_row && r >= t.y0; --r) {
        const Pos p = t.through_opaque({col, r}, -1, -1);
        t.up_left(p);
        col = p.x;
    }
    for (; r >= t.y0; --r) {
        const Pos p = t.through_transparent({col, r}, 1, 1);
        t.up_left(p);
        col = p.x;
        if (p.x - t.x0 > p.y - t.y0) {
            --r;
            break;
        }
    }
    for (; r >= t.y0; --r)
        t.up_left(t.through_transparent({col, r}, 1, 1));
    for (std::int64_t c = col + 1; c <= mid_col && c < t.x1; ++c) {
        t.up_left(t.through_transparent({c, t.y0}, 1, 1));
    }
}

// From the top-right start A leftwards: the faint shadow along the right half of the top edge.
void top_right(const Tracer& t, Pos a, std::int64_t mid_col) {
    t.up_left(a);
    std::int64_t row = a.y;
    for (std::int64_t c = a.x - 1; c >= mid_col && c >= t.x0; --c) {
        const Pos p = t.through_opaque({c, row}, -1, -1);
        t.up_left(p);
        row = p.y;
    }
}

}  // namespace

void cast_shadow_ray(std::span<std::uint32_t> screen, std::uint32_t width, std::uint32_t x,
                     std::uint32_t y, std::uint32_t strength, std::uint32_t decay) {
    cast_ray(screen, width, x, y, strength, decay, 1, false);
}

void cast_shadow_ray_ul(std::span<std::uint32_t> screen, std::uint32_t width, std::uint32_t x,
                        std::uint32_t y, std::uint32_t strength, std::uint32_t decay) {
    cast_ray(screen, width, x, y, strength, decay, -1, false);
}

void paint_shadow(std::span<std::uint32_t> screen, std::uint32_t screen_width, std::int32_t x,
                  std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t decay,
                  std::uint32_t s0) {
    if (decay < 1 || decay > 255 || screen_width == 0 || width < 1 || height < 1) return;
    const std::int64_t w = screen_width;
    const std::int64_t hs = static_cast<std::int64_t>(screen.size()) / w;
    const Tracer t{screen,
                   screen_width,
                   std::max<std::int64_t>(x, 0),
                   std::max<std::int64_t>(y, 0),
                   std::min(std::max<std::int64_t>(std::int64_t{x} + width, 0), w),
                   std::min(std::max<std::int64_t>(std::int64_t{y} + height, 0), hs),
                   decay,
                   std::min(s0, 255u)};
    if (t.x0 >= t.x1 || t.y0 + 1 >= t.y1) return;
    const std::int64_t mid_row = (t.y0 + t.y1) >> 1;
    const std::int64_t mid_col = (t.x0 + t.x1) >> 1;
    Pos a{};
    if (!find_outline(t, {t.x1 - 1, t.y0 + 1}, -1, 1, a)) return;
    lower_right(t, a, mid_row, mid_col);
    Pos b{};
    if (find_outline(t, {t.x0, t.y1 - 2}, 1, -1, b)) from_bottom_left(t, b, mid_row, mid_col);
    top_right(t, a, mid_col);
}

}  // namespace vellum::paint::shadow
