/*
 * Builds glyph bitmaps for a two-channel texture atlas, coverage then halo, and packs them onto
 * shelves. cut_glyph crops a square rendered canvas to a box centred on the canvas centre, adding
 * a halo from a chamfer distance field when pad is positive. put_glyph places the crop with
 * Atlas::place, copies it, and records its rect and ink box in the table under a GlyphKey.
 * GlyphKey rounds size to sixteenths and angle to size-dependent steps, so near-equal requests
 * share one entry. Whenever place starts the atlas over, every earlier table entry is gone.
 */
#include "tarnic-panel/labels/atlas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnic_panel::labels {
namespace {

// Counts the angle in whole steps, rounded. NaN gives 0, and values beyond int32 saturate.
std::int32_t steps(float angle, float step) {
    const double t = std::round(static_cast<double>(angle) / static_cast<double>(step));
    if (std::isnan(t)) return 0;
    if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(t);
}

constexpr float FAR = std::numeric_limits<float>::max();
constexpr float DIAGONAL = 1.4142135F;

// Two chamfer passes over the canvas: the distance of every texel to the nearest ink texel.
std::vector<float> chamfer(std::span<const std::uint8_t> coverage, std::size_t n) {
    std::vector<float> d(n * n);
    for (std::size_t i = 0; i < n * n; ++i)
        d[i] = coverage[i] >= 128 ? 0.0F : FAR;
    const auto relax = [&](std::size_t i, std::ptrdiff_t dx, std::ptrdiff_t dy, float w) {
        const auto x = static_cast<std::ptrdiff_t>(i % n) + dx;
        const auto y = static_cast<std::ptrdiff_t>(i / n) + dy;
        const auto sn = static_cast<std::ptrdiff_t>(n);
        if (x < 0 || y < 0 || x >= sn || y >= sn) return;
        d[i] = std::min(d[i], d[static_cast<std::size_t>(y * sn + x)] + w);
    };
    for (std::size_t i = 0; i < n * n; ++i) {
        relax(i, -1, 0, 1);
        relax(i, -1, -1, DIAGONAL);
        relax(i, 0, -1, 1);
        relax(i, 1, -1, DIAGONAL);
    }
    for (std::size_t i = n * n; i-- > 0;) {
        relax(i, 1, 0, 1);
        relax(i, 1, 1, DIAGONAL);
        relax(i, 0, 1, 1);
        relax(i, -1, 1, DIAGONAL);
    }
    return d;
}

}  // namespace

// Fixed point in sixteenths, truncated: 12.5 becomes 200. Zero, negative values and NaN give 0,
// and very large values saturate.
std::uint32_t sixteenths(float v) {
    const double s = static_cast<double>(v) * 16.0;
    if (!(s > 0)) return 0;
    if (s >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(s);
}

// The angle step shrinks as size grows: 0.125 at size 16. Sizes below 4 all use the step for 4,
// which is 0.5.
float GlyphKey::step(float size) {
    return 2.0F / std::max(size, 4.0F);
}

GlyphKey GlyphKey::of(std::uint32_t ch, std::uint16_t weight, std::uint32_t pad, float size,
                      float slant, float angle) {
    return {ch, sixteenths(size), slant, pad, steps(angle, step(size)), weight};
}

// Each field is folded in with xor, a multiply by a 64-bit odd constant and the high bits shifted
// down. Slant is taken by its bit pattern, and turn goes through uint32 so a negative value does
// not sign-extend.
std::size_t GlyphKeyHash::operator()(const GlyphKey& k) const noexcept {
    std::uint64_t h = k.ch;
    for (std::uint64_t v :
         {std::uint64_t{k.size}, std::uint64_t{std::bit_cast<std::uint32_t>(k.slant)},
          std::uint64_t{k.pad}, std::uint64_t{static_cast<std::uint32_t>(k.turn)},
          std::uint64_t{k.weight}})
        h = (h ^ v) * 0x100000001B3ULL + (h >> 29);
    return static_cast<std::size_t>(h);
}

// A square of FIRST_SIDE texels, two bytes per texel.
Atlas::Atlas() : texels(FIRST_SIDE * FIRST_SIDE * 2, 0) {}

// Shelf packing with a one-texel gap. A glyph that won't fit right of x opens a new shelf below
// the tallest glyph so far; for example, side 256 with x 250 and shelf 20 gives w 10, 261 > 256,
// so the glyph goes to x 0, y 21. When the height won't fit, the side doubles up to MAX_SIDE and
// the atlas starts over empty.
std::pair<std::uint64_t, std::uint64_t> Atlas::place(std::uint64_t w, std::uint64_t h) {
    if (side < x + w + 1) {
        y = y + shelf + 1;
        x = 0;
        shelf = 0;
    }
    if (side < y + h + 1) {
        side = std::min(2 * side, MAX_SIDE);
        texels.assign(side * side * 2, 0);
        table.clear();
        ++revision;
        ++start_overs;
        x = y = shelf = 0;
        if (side <= w) y = 1;
        // If the glyph fits, it opens the first shelf. Otherwise (0, 0) comes back with nothing
        // reserved, and put_glyph clips its copy at the atlas side.
        if (side >= h + 1 + y) {
            x = w + 1;
            shelf = h;
            return {0, y};
        }
        return {0, 0};
    }
    const std::pair<std::uint64_t, std::uint64_t> at{x, y};
    x += w + 1;
    shelf = std::max(shelf, h);
    return at;
}

// Halo alpha for distance d: full up to p − 0.5, none from p + 0.5, and linear between. For
// example, p 2 and d 2.25 give 0.25, which becomes 63.
std::uint8_t halo_byte(float p, float d) {
    const float v = std::clamp(p + 0.5F - d, 0.0F, 1.0F);
    return static_cast<std::uint8_t>(255.0F * v);
}

CutGlyph cut_glyph(std::span<const std::uint8_t> coverage, std::uint64_t side, float pad) {
    const std::size_t n = side;
    const bool halo = pad > 0;
    std::vector<float> d;
    if (halo) d = chamfer(coverage, n);
    // The box holds every texel with coverage or with a halo above zero, that is, distance below
    // pad + 0.5.
    std::size_t x0 = n, y0 = n, x1 = 0, y1 = 0;
    for (std::size_t i = 0; i < n * n; ++i) {
        if (coverage[i] == 0 && !(halo && d[i] < pad + 0.5F)) continue;
        x0 = std::min(x0, i % n);
        x1 = std::max(x1, i % n + 1);
        y0 = std::min(y0, i / n);
        y1 = std::max(y1, i / n + 1);
    }
    // The crop stays symmetric about the canvas centre h, with hx and hy as half extents, so the
    // glyph's origin stays at the crop's centre. An empty canvas keeps half extents of 1.
    const auto h = static_cast<std::ptrdiff_t>(n / 2);
    std::ptrdiff_t hx = 1, hy = 1;
    if (x1 > x0) {
        const auto sx0 = static_cast<std::ptrdiff_t>(x0), sx1 = static_cast<std::ptrdiff_t>(x1);
        const auto sy0 = static_cast<std::ptrdiff_t>(y0), sy1 = static_cast<std::ptrdiff_t>(y1);
        hx = std::max<std::ptrdiff_t>({h - sx0, sx1 - h, 0});
        hy = std::max<std::ptrdiff_t>({h - sy0, sy1 - h, 0});
    }
    CutGlyph g;
    // Width is 2·hx, but no more than h + hx. For example, n 64 with ink in columns 20..40 gives h
    // 32 and hx = max(12, 8) = 12, so w is 24 and the crop covers columns 20..43.
    g.w = static_cast<std::uint64_t>(std::min(h + hx, 2 * hx));
    g.h = static_cast<std::uint64_t>(std::min(h + hy, 2 * hy));
    g.texels.assign(g.w * g.h * 2, 0);
    for (std::uint64_t r = 0; r < g.h; ++r) {
        const std::ptrdiff_t cy = h - hy + static_cast<std::ptrdiff_t>(r);
        for (std::uint64_t c = 0; c < g.w; ++c) {
            const std::ptrdiff_t cx = h - hx + static_cast<std::ptrdiff_t>(c);
            // Crop cells outside the canvas stay zero.
            if (cx < 0 || cy < 0 || cx >= static_cast<std::ptrdiff_t>(n) ||
                cy >= static_cast<std::ptrdiff_t>(n))
                continue;
            const auto i = static_cast<std::size_t>(cy) * n + static_cast<std::size_t>(cx);
            const std::uint8_t cov = coverage[i];
            g.texels[(r * g.w + c) * 2] = cov;
            // The halo is never lower than the coverage, so it also covers the glyph itself.
            // Without pad, channel 1 stays zero.
            if (halo) g.texels[(r * g.w + c) * 2 + 1] = std::max(cov, halo_byte(pad, d[i]));
        }
    }
    return g;
}

void put_glyph(Atlas& atlas, const GlyphKey& key, const CutGlyph& glyph) {
    const auto [px, py] = atlas.place(glyph.w, glyph.h);
    // The copy stops at the atlas side in both directions.
    for (std::uint64_t r = 0; r < glyph.h && py + r < atlas.side; ++r) {
        for (std::uint64_t c = 0; c < glyph.w && px + c < atlas.side; ++c) {
            const std::size_t to = ((py + r) * atlas.side + px + c) * 2;
            const std::size_t from = (r * glyph.w + c) * 2;
            atlas.texels[to] = glyph.texels[from];
            atlas.texels[to + 1] = glyph.texels[from + 1];
        }
    }
    // Atlas positions and sizes are held to 16 bits.
    const auto u16 = [](std::uint64_t v) {
        return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535));
    };
    GlyphRect rect{u16(px), u16(py), u16(glyph.w), u16(glyph.h)};
    // The box of the texels that are not zero, within what was copied.
    const std::uint64_t cols = std::min(glyph.w, atlas.side - std::min(px, atlas.side));
    const std::uint64_t rows = std::min(glyph.h, atlas.side - std::min(py, atlas.side));
    std::uint64_t x0 = cols, y0 = rows, x1 = 0, y1 = 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < cols; ++c) {
            const std::size_t from = (r * glyph.w + c) * 2;
            if (glyph.texels[from] == 0 && glyph.texels[from + 1] == 0) continue;
            x0 = std::min(x0, c);
            x1 = std::max(x1, c + 1);
            y0 = std::min(y0, r);
            y1 = std::max(y1, r + 1);
        }
    }
    // The ink box is set only for a glyph with some ink whose size fit in 16 bits; otherwise the
    // ink fields are not written here.
    if (x1 > x0 && rect.w == glyph.w && rect.h == glyph.h) {
        rect.ink_x = u16(x0);
        rect.ink_y = u16(y0);
        rect.ink_w = u16(x1 - x0);
        rect.ink_h = u16(y1 - y0);
    }
    rect.inked = rect.w == glyph.w && rect.h == glyph.h;
    // Replaces any entry with the same key. revision counts every change of the table, as it does
    // in place.
    atlas.table[key] = rect;
    ++atlas.revision;
}

}  // namespace tarnic_panel::labels
