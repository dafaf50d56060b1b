// Placement of point and area labels: text beside a point, or along the main axis of an area,
// enlarged for large areas and shrunk until it fits inside.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "tarnic-panel/labels/letterer.hpp"

namespace tarnic_panel::labels {
namespace {

// The cap on an area grid's width, height and cell count; a larger grid is refused, so the area
// gets no label.
constexpr std::uint64_t MAX_GRID_CELLS = 4'000'000;

// Nearest integer, halves away from zero, in 32-bit floats; saturated, NaN giving 0.
// Rounded by truncating and looking at the fraction, which is exact inside that range and spares
// a call to roundf for each of the thousands of samples of an area.
std::int32_t grid_coord(float v, float q) {
    const float x = v / q;
    if (std::isnan(x)) return 0;
    // 2147483647.0F rounds to 2^31, so this catches every value too large for int32. The largest
    // float below it, 2147483520, fits, so the cast below is in range.
    if (x >= 2147483647.0F) return std::numeric_limits<std::int32_t>::max();
    if (x <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
    const auto t = static_cast<std::int32_t>(x);
    const float f = x - static_cast<float>(t);
    // For example, 2.4 gives 2, -2.5 gives t = -2 and f = -0.5, so -3, and 2.5 gives 3.
    return f >= 0.5F ? t + 1 : f <= -0.5F ? t - 1 : t;
}

// The samples of an area on a grid of the sample spacing, with an empty border of one cell.
struct AreaGrid {
    // minx and miny are the grid coordinates of the lowest sample, which sits at column and row 1
    // because of the border.
    std::int64_t minx = 0, miny = 0;
    std::uint64_t w = 0, h = 0;
    float q = 1;
    std::vector<std::uint8_t> taken;

    // The cell of a screen point, when inside the grid.
    std::optional<std::size_t> cell(float x, float y) const {
        const std::int64_t c = grid_coord(x, q) - minx + 1, r = grid_coord(y, q) - miny + 1;
        if (c < 0 || r < 0 || c >= static_cast<std::int64_t>(w) ||
            r >= static_cast<std::int64_t>(h))
            return std::nullopt;
        // Row-major: cell (c, r) sits at r * w + c.
        return static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c);
    }
};

std::optional<AreaGrid> area_grid(std::span<const ScreenPoint> samples, float q) {
    AreaGrid g;
    g.q = q;
    std::int64_t maxx = std::numeric_limits<std::int64_t>::min(), maxy = maxx;
    g.minx = g.miny = std::numeric_limits<std::int64_t>::max();
    // Each sample's grid position, found once for both the bounds and the marking.
    std::vector<std::array<std::int32_t, 2>> at;
    at.reserve(samples.size());
    for (const ScreenPoint& p : samples) {
        const auto& [x, y] = at.emplace_back(std::array{grid_coord(p.x, q), grid_coord(p.y, q)});
        g.minx = std::min<std::int64_t>(g.minx, x);
        g.miny = std::min<std::int64_t>(g.miny, y);
        maxx = std::max<std::int64_t>(maxx, x);
        maxy = std::max<std::int64_t>(maxy, y);
    }
    // The span plus one, plus two border cells: grid x 5..9 gives w = 7, with columns 0 and 6
    // empty.
    g.w = static_cast<std::uint64_t>(maxx - g.minx + 3);
    g.h = static_cast<std::uint64_t>(maxy - g.miny + 3);
    // Each side is checked before the product, so w * h stays below 1.6e13 and cannot wrap in 64
    // bits.
    if (g.w > MAX_GRID_CELLS || g.h > MAX_GRID_CELLS || g.w * g.h > MAX_GRID_CELLS)
        return std::nullopt;
    g.taken.assign(g.w * g.h, 0);
    for (const auto& [x, y] : at) {
        g.taken[static_cast<std::size_t>(y - g.miny + 1) * g.w +
                static_cast<std::size_t>(x - g.minx + 1)] = 1;
    }
    return g;
}

// Chamfer distance of every taken cell to the nearest empty one.
std::vector<float> inner_distance(const AreaGrid& g) {
    constexpr float STEP_DIAGONAL = 1.4142135F;
    std::vector<float> d(g.taken.size());
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = g.taken[i] != 0 ? std::numeric_limits<float>::max() : 0.0F;
    const auto w = static_cast<std::int64_t>(g.w), h = static_cast<std::int64_t>(g.h);
    // Taken cells never lie on the grid's empty border, so all their neighbours are inside.
    const auto relax = [&](std::int64_t x, std::int64_t y, std::int64_t dx, std::int64_t dy,
                           float wt) {
        float& v = d[static_cast<std::size_t>(y * w + x)];
        v = std::min(v, d[static_cast<std::size_t>((y + dy) * w + x + dx)] + wt);
    };
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            if (g.taken[static_cast<std::size_t>(y * w + x)] == 0) continue;
            // The forward pass takes the neighbours already visited (left, upper-left, up,
            // upper-right). The backward pass takes the mirrored ones, so each taken cell ends
            // with the shortest distance to an empty cell, counted in steps of 1 and 1.414.
            relax(x, y, -1, 0, 1);
            relax(x, y, -1, -1, STEP_DIAGONAL);
            relax(x, y, 0, -1, 1);
            relax(x, y, 1, -1, STEP_DIAGONAL);
        }
    }
    for (std::int64_t y = h - 1; y >= 0; --y) {
        for (std::int64_t x = w - 1; x >= 0; --x) {
            if (g.taken[static_cast<std::size_t>(y * w + x)] == 0) continue;
            relax(x, y, 1, 0, 1);
            relax(x, y, 1, 1, STEP_DIAGONAL);
            relax(x, y, 0, 1, 1);
            relax(x, y, -1, 1, STEP_DIAGONAL);
        }
    }
    return d;
}

// The direction of the area's main axis: along it when the area is elongated, else level; never
// upside down.
float axis_angle(const AreaGrid& g) {
    double n = 0, mc = 0, mr = 0;
    for (std::size_t y = 0, i = 0; y < g.h; ++y) {
        for (std::size_t x = 0; x < g.w; ++x, ++i) {
            if (g.taken[i] == 0) continue;
            n += 1;
            mc += static_cast<double>(x);
            mr += static_cast<double>(y);
        }
    }
    // n is at least 1 when called from area, since every sample marks a cell.
    mc /= n;
    mr /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t y = 0, i = 0; y < g.h; ++y) {
        for (std::size_t x = 0; x < g.w; ++x, ++i) {
            if (g.taken[i] == 0) continue;
            const double c = static_cast<double>(x) - mc, r = static_cast<double>(y) - mr;
            sxx += c * c;
            syy += r * r;
            sxy += c * r;
        }
    }
    // l1 and l2 are the eigenvalues of the taken cells' covariance; l2 is held above zero so that
    // a one-cell-wide strip does not divide by zero.
    const double root = std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy);
    const double l1 = 0.5 * (sxx + syy + root);
    const double l2 = std::max(0.5 * (sxx + syy - root), 1e-9);
    // The area is treated as elongated only when its spread along the main axis exceeds four times
    // the spread across it. A horizontal row has sxy = 0 and sxx > syy, giving 0; a vertical bar
    // gives atan2(0, negative) / 2, which is pi / 2.
    float a = l1 / l2 > 4 ? static_cast<float>(0.5 * std::atan2(2 * sxy, sxx - syy)) : 0.0F;
    if (a > 1.5707964F) {
        a -= std::numbers::pi_v<float>;
    } else if (a < -1.5707964F) {
        a += std::numbers::pi_v<float>;
    }
    return a;
}

}  // namespace

// The size is passed in on its own because area may shrink the text below the style's size.
Kept kept_of(const Named& named, std::vector<Glyph> glyphs, const Style& st, float size) {
    Kept k;
    k.text = named.text;
    k.ref = named.ref;
    k.rank = named.rank;
    k.kind = named.kind;
    k.glyphs = std::move(glyphs);
    k.colour = st.colour;
    k.size = size;
    k.weight = st.weight;
    return k;
}

std::optional<Kept> Letterer::point(const Named& named, const std::u32string& label, ScreenPoint at,
                                    const Room& room, float base) {
    const Style st = style(named.kind);
    const float s = st.factor * base, p = look[3] * base;
    std::vector<float> adv;
    float w = 0;
    for (char32_t c : label)
        w += adv.emplace_back(advance(c, st.weight, s));
    // Kinds 70 and up get a bullet, 68 and 69 a triangle, and the rest no marker.
    const std::uint8_t marker = named.kind >= 70 ? BULLET : named.kind >= 68 ? TRIANGLE : NO_MARKER;
    std::vector<ScreenPoint> spots;
    if (marker != NO_MARKER) {
        // With a marker, the spots tried are right of it, left of it, then centred above and
        // below. Without one, the text is centred on the point, then above, then below. The first
        // spot that passes wins.
        spots = {{at.x + 0.55F * s, at.y},
                 {at.x - 0.55F * s - w, at.y},
                 {at.x - w / 2, at.y - 1.05F * s},
                 {at.x - w / 2, at.y + 1.05F * s}};
    } else {
        spots = {
            {at.x - w / 2, at.y}, {at.x - w / 2, at.y - 1.1F * s}, {at.x - w / 2, at.y + 1.1F * s}};
    }
    for (const ScreenPoint& spot : spots) {
        std::vector<Glyph> glyphs;
        float pen = spot.x;
        for (std::size_t i = 0; i < label.size(); ++i) {
            // Each glyph is placed at the middle of its advance.
            glyphs.push_back({label[i], pen + 0.5F * adv[i], spot.y, 0});
            pen += adv[i];
        }
        auto boxes = glyph_boxes(glyphs, s, p);
        if (marker != NO_MARKER)
            boxes.push_back({at.x - 0.4F * s, at.y - 0.4F * s, at.x + 0.4F * s, at.y + 0.4F * s});
        if (!room.free(boxes) || !on_disc(at) || !on_disc(anchor_of(glyphs))) continue;
        Kept k = kept_of(named, std::move(glyphs), st, s);
        k.marker_at = at;
        k.marker = marker;
        return k;
    }
    return std::nullopt;
}

std::optional<Kept> Letterer::area(const Named& named, const std::u32string& label,
                                   std::span<const ScreenPoint> samples, float spacing,
                                   const Room& room, float base) {
    // Fewer than 4 samples give no label.
    if (samples.size() < 4) return std::nullopt;
    const Style st = style(named.kind);
    const float s0 = st.factor * base, p = look[3] * base;
    const auto grid = area_grid(samples, spacing);
    if (!grid) return std::nullopt;
    const std::vector<float> dist = inner_distance(*grid);
    // max_element returns the first of equal maxima, so ties go to the lowest row, then the lowest
    // column.
    const auto best = static_cast<std::size_t>(std::ranges::max_element(dist) - dist.begin());
    const float q = grid->q;
    // Drops the border offset and adds back minx or miny. Times q, this gives the screen position
    // of the deepest cell's centre.
    const float cx =
        static_cast<float>(static_cast<std::int64_t>(best % grid->w) + grid->minx - 1) * q;
    const float cy =
        static_cast<float>(static_cast<std::int64_t>(best / grid->w) + grid->miny - 1) * q;
    const float depth = dist[best] * q;
    const float a = axis_angle(*grid);
    const float ca = std::cos(a), sa = std::sin(a);
    // Grows with depth up to twice the style size: s0 = 16 with depth 48 gives 24, and depth 96 or
    // more gives 32.
    float size = std::max(s0 * (1 + std::min(depth / (6 * s0), 1.0F)), s0);
    // Each retry shrinks by 8% of s0, but by at least 0.5 pixels, until below 0.8 s0. With s0 = 16
    // that is steps of 1.28 down to 12.8.
    const float smallest = 0.8F * s0, step = std::max(0.08F * s0, 0.5F);
    std::vector<float> adv;
    float w = 0;
    for (;;) {
        adv.clear();
        w = 0;
        for (char32_t c : label)
            w += adv.emplace_back(advance(c, st.weight, size));
        bool fits = true;
        // Probes nine points from -w/2 to w/2 in eighths along the axis, each at three offsets
        // across it. Every probe must fall on a taken cell, or the size shrinks.
        for (int i = 0; i <= 8 && fits; ++i) {
            const float u = w * (static_cast<float>(i) * 0.125F - 0.5F);
            for (const float v : {-0.4F * size, 0.0F, 0.4F * size}) {
                const auto c = grid->cell(cx + u * ca - v * sa, cy + u * sa + v * ca);
                if (!c || grid->taken[*c] == 0) {
                    fits = false;
                    break;
                }
            }
        }
        if (fits) break;
        size -= step;
        if (size < smallest) return std::nullopt;
    }
    std::vector<Glyph> glyphs;
    // The text is centred on (cx, cy) and laid along the axis angle a.
    float pen = -w / 2;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const float t = pen + 0.5F * adv[i];
        glyphs.push_back({label[i], cx + t * ca, cy + t * sa, a});
        pen += adv[i];
    }
    // A clash here is not retried at a smaller size; the area simply gets no label.
    if (!room.free(glyph_boxes(glyphs, size, p)) || !on_disc(anchor_of(glyphs)))
        return std::nullopt;
    Kept k = kept_of(named, std::move(glyphs), st, size);
    // Only area labels take the style's slant here.
    k.slant = st.slant;
    return k;
}

}  // namespace tarnic_panel::labels
