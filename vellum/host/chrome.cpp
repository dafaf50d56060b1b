// The chrome's geometry, and the window outline with its mask.
#include "vellum/host/chrome.hpp"

#include <algorithm>
#include <cmath>

#include "platform/core/pool.hpp"
#include "vellum/pixel.hpp"

namespace vellum::host::chrome {
namespace {

void paint_at(Target t, std::uint32_t x, std::uint32_t y, std::uint32_t colour, std::uint32_t a) {
    if (x >= t.width || y >= t.height || a == 0) return;
    const std::size_t i = std::size_t{y} * t.width + x;
    if (i < t.pixels.size()) t.pixels[i] = pixel::paint_under(t.pixels[i], colour, a);
}

void set_mask(std::span<std::uint8_t> mask, const Target& t, std::uint32_t x, std::uint32_t y,
              std::uint8_t m) {
    if (x >= t.width || y >= t.height) return;
    const std::size_t i = std::size_t{y} * t.width + x;
    if (i < mask.size()) mask[i] = m;
}

// Where a corner sits: its origin pixel and the direction its lines and insets run in.
struct Placement {
    std::int64_t ox, oy;  // the corner pixel of the window
    std::int64_t sx, sy;  // +1 or -1 away from that pixel
};

}  // namespace

std::uint32_t unit(const Viewport& viewport) {
    return static_cast<std::uint32_t>(std::ceil(viewport.span * viewport.scale * 0.03125f));
}

float strip_height(const Viewport& viewport) {
    return static_cast<float>(2 * unit(viewport));
}

Edge get_resize_edge(const Viewport& viewport, float x, float y) {
    const float b = strip_height(viewport) * 0.25f;
    const float w = static_cast<float>(viewport.w), h = static_cast<float>(viewport.h);
    if (y < b && x < b) return Edge::TopLeft;
    if (y < b && x > w - b) return Edge::TopRight;
    if (y < b) return Edge::Top;
    if (y > h - b && x < b) return Edge::BottomLeft;
    if (y > h - b && x > w - b) return Edge::BottomRight;
    if (y > h - b) return Edge::Bottom;
    if (x < b) return Edge::Left;
    if (x > w - b) return Edge::Right;
    return Edge::None;
}

void draw_window_edges_and_mask(Target frame, std::span<HitId>, std::span<std::uint8_t> mask,
                                const Corner& outer, const Corner& inner, std::uint32_t colour_a,
                                std::uint32_t colour_b) {
    const std::uint32_t w = frame.width, h = frame.height;
    if (w == 0 || h == 0) return;
    const std::uint32_t go = outer.size(), gi = inner.size();
    const std::uint32_t aa = colour_a >> 24, ab = colour_b >> 24;
    if (w < go + gi + 2 || h < go + gi + 2) {
        for (std::uint32_t x = 0; x < w; ++x)
            paint_at(frame, x, 0, colour_a, aa);
        for (std::uint32_t y = 0; y < h; ++y)
            paint_at(frame, 0, y, colour_a, aa);
        for (std::uint32_t x = 0; x < w; ++x)
            paint_at(frame, x, h - 1, colour_b, ab);
        for (std::uint32_t y = 0; y < h; ++y)
            paint_at(frame, w - 1, y, colour_b, ab);
        return;
    }
    for (std::uint32_t x = go; x < w - gi; ++x)
        paint_at(frame, x, 0, colour_a, aa);
    // The side edges put one pixel on each row, and each of those rows is a cache miss of its
    // own (the frame was just cleared): they are painted in bands of rows on the pool, so the
    // misses overlap. With both corner shapes present no side pixel lies on the bottom row, so
    // the order of the two steps does not matter.
    const auto sides = [&](std::size_t lo, std::size_t hi) {
        for (auto y = static_cast<std::uint32_t>(lo); y < hi; ++y) {
            if (y >= go && y < h - gi) paint_at(frame, 0, y, colour_a, aa);
            if (y >= gi && y < h - go) paint_at(frame, w - 1, y, colour_b, ab);
        }
    };
    if (go > 0 && gi > 0) {
        platform::Pool::global().parallel_for_ranges(std::min(go, gi), h - std::min(go, gi), 64,
                                                     sides);
        for (std::uint32_t x = gi; x < w - go; ++x)
            paint_at(frame, x, h - 1, colour_b, ab);
    } else {
        for (std::uint32_t y = go; y < h - gi; ++y)
            paint_at(frame, 0, y, colour_a, aa);
        for (std::uint32_t x = gi; x < w - go; ++x)
            paint_at(frame, x, h - 1, colour_b, ab);
        for (std::uint32_t y = gi; y < h - go; ++y)
            paint_at(frame, w - 1, y, colour_b, ab);
    }

    const std::int64_t W = w, H = h;
    struct CornerUse {
        const Corner& shape;
        Placement at;
        int kind;  // 0 top-left (a), 1 bottom-right (b), 2 top-right, 3 bottom-left (split)
    };
    const CornerUse corners[4] = {{outer, {0, 0, 1, 1}, 0},
                                  {outer, {W - 1, H - 1, -1, -1}, 1},
                                  {inner, {W - 1, 0, -1, 1}, 2},
                                  {inner, {0, H - 1, 1, -1}, 3}};
    for (const CornerUse& c : corners) {
        const std::uint32_t s = c.shape.straight;
        const std::uint32_t g = c.shape.size();
        auto to_x = [&](std::int64_t local) {
            return static_cast<std::uint32_t>(c.at.ox + c.at.sx * local);
        };
        auto to_y = [&](std::int64_t local) {
            return static_cast<std::uint32_t>(c.at.oy + c.at.sy * local);
        };
        for (std::uint32_t ly = 0; ly < s; ++ly) {
            for (std::uint32_t lx = 0; lx < s; ++lx)
                set_mask(mask, frame, to_x(lx), to_y(ly), 0);
        }
        // The colour of a pixel at local (lx, ly): the split corners take a on the side of the
        // diagonal next to the top or left edge.
        auto colour_at = [&](std::uint32_t lx, std::uint32_t ly) {
            switch (c.kind) {
                case 0:
                    return colour_a;
                case 1:
                    return colour_b;
                case 2:
                    return ly <= lx ? colour_a : colour_b;  // top edge above the diagonal
                default:
                    return lx <= ly ? colour_a : colour_b;  // left edge beside it
            }
        };
        for (std::size_t i = 0; i < c.shape.rows.size(); ++i) {
            const CornerRow& row = c.shape.rows[i];
            if (row.inset >= g) continue;
            const std::uint32_t line = s + static_cast<std::uint32_t>(i);
            for (int across = 0; across < 2; ++across) {
                // across 0: the line is a row and the inset runs along it; 1: mirrored.
                auto put = [&](std::uint32_t inset, std::uint8_t m, bool paint,
                               std::uint32_t alpha) {
                    const std::uint32_t lx = across == 0 ? inset : line;
                    const std::uint32_t ly = across == 0 ? line : inset;
                    set_mask(mask, frame, to_x(lx), to_y(ly), m);
                    if (paint) {
                        const std::uint32_t colour = colour_at(lx, ly);
                        paint_at(frame, to_x(lx), to_y(ly), colour, alpha);
                    }
                };
                for (std::uint32_t k = 0; k < row.inset; ++k)
                    put(k, 0, false, 0);
                const std::uint32_t own =
                    colour_at(across == 0 ? row.inset : line, across == 0 ? line : row.inset) >> 24;
                put(row.inset, row.inner, true, own);
                put(row.inset + 1u, 255, true, 255u - row.inner);
            }
        }
    }
}

}  // namespace vellum::host::chrome
