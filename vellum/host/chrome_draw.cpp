// The orb, the button strip, its hit rows and its symbols.
#include <algorithm>
#include <cstdlib>

#include "vellum/host/chrome.hpp"
#include "vellum/pixel.hpp"

namespace vellum::host::chrome {
namespace {

using i64 = std::int64_t;

// Puts colour under the pixel at (x, y) with coverage a; positions off the target, zero coverage
// and indices past a short span are all skipped, so callers may pass any coordinates.
void paint_at(Target t, i64 x, i64 y, std::uint32_t colour, std::uint32_t a) {
    if (x < 0 || y < 0 || x >= t.width || y >= t.height || a == 0) return;
    const std::size_t i = static_cast<std::size_t>(y) * t.width + static_cast<std::size_t>(x);
    if (i < t.pixels.size()) t.pixels[i] = pixel::paint_under(t.pixels[i], colour, a);
}

// Applies f to each of the three low bytes and masks each result to 8 bits; the top byte of the
// result is left 0.
std::uint32_t map_channels(std::uint32_t colour, auto f) {
    std::uint32_t out = 0;
    for (std::uint32_t shift = 0; shift < 24; shift += 8) {
        out |= (f((colour >> shift) & 0xFF) & 0xFF) << shift;
    }
    return out;
}

// The strip's left end, or nothing when the strip does not fit.
std::optional<std::uint32_t> strip_left(const Target& t, std::uint32_t s) {
    // The strip is 3.5 strip heights wide: s = 62 gives 217, so on a 1280-wide target it starts at
    // 1063. A strip that fills the whole width counts as not fitting.
    const std::uint64_t strip = 7ull * s / 2;
    if (t.width <= 1 || t.height <= 1 || s >= t.height || strip > t.width) return std::nullopt;
    const std::uint32_t x0 = t.width - static_cast<std::uint32_t>(strip);
    if (x0 == 0) return std::nullopt;
    return x0;
}

}  // namespace

void draw_app_icon(Target t, std::span<HitId> hits, HitId id, std::int32_t cx, std::int32_t cy,
                   std::int32_t p, const icon::Icon* icon, bool rim, std::uint32_t rim_colour,
                   std::uint32_t dim, bool contrast) {
    if (p <= 1) return;
    // An icon without pixels is no icon: sampling it would read nothing.
    if (icon != nullptr && icon->empty()) icon = nullptr;
    // q is the rim's outer radius and m is two less: p = 34 gives q = 36 and m = 34, so the box
    // spans cy - 36 to cy + 36 inclusive.
    const i64 P = p, q = P + P / 32 + 1, m = P + P / 32 - 1;
    const i64 y0 = std::max<i64>(cy - q, 0), y1 = std::min<i64>(cy + m + 3, t.height);
    const i64 x0 = std::max<i64>(cx - q, 0), x1 = std::min<i64>(cx + m + 3, t.width);
    // Both ramps are about one pixel wide in squared distance, since r² grows by about 2r per
    // pixel near radius r.
    const i64 disc_ramp = 2 * P - 3, rim_ramp = 2 * m + 3;
    // e turns dim 255 into 256, so full dimming lands exactly on grey 128.
    const std::uint32_t e = dim + (dim >> 7);
    for (i64 y = y0; y < y1; ++y) {
        for (i64 x = x0; x < x1; ++x) {
            const i64 d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            // The hit map gets id over the whole disc of radius q, whether or not anything is
            // painted there.
            if (d2 <= q * q && !hits.empty()) {
                const std::size_t i =
                    static_cast<std::size_t>(y) * t.width + static_cast<std::size_t>(x);
                if (i < hits.size()) hits[i] = id;
            }
            const i64 inside = (P - 1) * (P - 1) - d2;
            std::uint32_t coverage = 0;
            if (inside >= 1) {
                coverage = inside >= disc_ramp
                               ? 255u
                               : static_cast<std::uint32_t>(inside * 255 / disc_ramp);
            }
            if (coverage >= 1) {
                std::uint32_t colour;
                if (icon != nullptr) {
                    // Samples at pixel centres, mapping the disc's 2P-wide square onto the icon; a
                    // 1 × 1 icon gives its one pixel everywhere.
                    const i64 col = ((2 * (x - cx + P) + 1) * icon->width) / (4 * P);
                    const i64 row = ((2 * (y - cy + P) + 1) * icon->height) / (4 * P);
                    const std::size_t i =
                        static_cast<std::size_t>(std::clamp<i64>(row, 0, icon->height - 1)) *
                            icon->width +
                        static_cast<std::size_t>(std::clamp<i64>(col, 0, icon->width - 1));
                    colour = i < icon->pixels.size() ? icon->pixels[i] : 0xFF7F7F7Fu;
                } else {
                    colour = rim && rim_colour != 0 ? rim_colour : 0xFF7F7F7Fu;
                }
                if (contrast) {
                    // Each channel becomes 1.5c - 127, floored at 0: 255 stays 255, 200 becomes
                    // 173, 100 becomes 23, and 85 or less becomes 0.
                    colour = map_channels(colour, [](std::uint32_t c) {
                        const std::int32_t v =
                            static_cast<std::int32_t>(c) - (127 - static_cast<std::int32_t>(c / 2));
                        return static_cast<std::uint32_t>(std::max(v, 0));
                    });
                }
                if (dim > 0) {
                    // Blends toward 128 by e / 256: dim 128 gives e = 129 and turns 255 into (255
                    // × 127 + 129 × 128) >> 8 = 191.
                    colour = map_channels(
                        colour, [e](std::uint32_t c) { return (c * (256 - e) + e * 128) >> 8; });
                }
                paint_at(t, x, y, colour, coverage);
            }
            // The rim is painted after the disc, so it lies behind it; it shows only where the
            // disc's coverage falls short of full and fades out toward radius q.
            if (rim && coverage < 255) {
                const i64 j = q * q - d2;
                if (j > 0) {
                    const std::uint32_t a =
                        j >= rim_ramp ? 255u : static_cast<std::uint32_t>(j * 255 / rim_ramp);
                    paint_at(t, x, y, rim_colour, a);
                }
            }
        }
    }
}

void draw_orb_press_glow(Target t, std::int32_t cx, std::int32_t cy, std::int32_t p) {
    const i64 r0 = std::max<i64>(i64{cy} - 2 * i64{p}, 0);
    const i64 r1 = std::min<i64>(i64{cy} + 2 * i64{p} + 1, t.height);
    // The glow rows run from cy - 2p to cy + 2p, clipped to the target; fewer than two rows or a
    // zero width leave the target unchanged.
    if (r1 - r0 < 2 || t.width == 0) return;
    const std::size_t w = t.width, rows = static_cast<std::size_t>(r1 - r0);
    // The disc of radius p starts at 176 in a mask as wide as the target, and the passes below
    // spread it outward.
    std::vector<std::uint8_t> mask(w * rows, 0);
    const i64 c0 = std::max<i64>(i64{cx} - p, 0), c1 = std::min<i64>(i64{cx} + p + 1, t.width);
    for (std::size_t r = 0; r < rows; ++r) {
        const i64 dy = r0 + static_cast<i64>(r) - cy;
        for (i64 c = c0; c < c1; ++c) {
            if (i64{p} * p >= (c - cx) * (c - cx) + dy * dy)
                mask[r * w + static_cast<std::size_t>(c)] = 176;
        }
    }
    // Raises v, never lowers it, to a weighted mean of itself and its neighbour: weight 3 with
    // shift 2 turns a 0 beside 176 into 132, then 99, then 74; weight 1 with shift 1 halves the
    // value per pixel.
    auto spread = [](std::uint8_t& v, std::uint8_t prev, unsigned weight, unsigned shift) {
        v = static_cast<std::uint8_t>(std::max<unsigned>(v, (weight * prev + v) >> shift));
    };
    for (std::size_t i = 1; i < mask.size(); ++i)
        spread(mask[i], mask[i - 1], 3, 2);
    for (std::size_t i = mask.size() - 1; i-- > 0;)
        spread(mask[i], mask[i + 1], 3, 2);
    for (std::size_t c = 0; c < w; ++c) {
        for (std::size_t r = 1; r < rows; ++r)
            spread(mask[r * w + c], mask[(r - 1) * w + c], 1, 1);
    }
    for (std::size_t c = 0; c < w; ++c) {
        for (std::size_t r = rows - 1; r-- > 0;)
            spread(mask[r * w + c], mask[(r + 1) * w + c], 1, 1);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            const std::uint32_t g = mask[r * w + c];
            const std::size_t i = (static_cast<std::size_t>(r0) + r) * w + c;
            if (g == 0 || i >= t.pixels.size()) continue;
            const std::uint32_t px = t.pixels[i], a = px >> 24;
            if (a == 255) continue;
            // Unions glow and alpha as g + a - g·a/255, rounded: a = 0 with g = 176 gives 176; a =
            // 128 gives 128 + 176 - 88 = 216. The colour bytes are kept.
            const std::uint32_t na = a + g - ((g * a + 255) >> 8);
            t.pixels[i] = (px & 0x00FFFFFFu) | (na << 24);
        }
    }
}

void draw_strip_hairlines(Target t, std::uint32_t s, float, std::span<const CornerRow>,
                          std::uint32_t colour) {
    const auto x0 = strip_left(t, s);
    if (!x0) return;
    const std::uint32_t a = colour >> 24;
    // Separators at x0, x0 + s/4 + s and x0 + s/4 + 2s: s = 62 and x0 = 1063 give 1063, 1140 and
    // 1202. The bottom line then goes on row s - 1.
    for (const std::uint32_t x : {*x0, *x0 + s / 4 + s, *x0 + s / 4 + 2 * s}) {
        for (std::uint32_t y = 0; y < s; ++y)
            paint_at(t, x, y, colour, a);
    }
    for (std::uint32_t x = *x0; x < t.width; ++x)
        paint_at(t, x, s - 1, colour, a);
}

void draw_strip_bg(Target t, std::span<const HitId>, std::uint32_t s, float,
                   std::span<const CornerRow>) {
    // A fixed opaque fill; because it is painted under, it stays behind hairlines drawn earlier.
    // The hits and corner arguments are not used.
    const auto x0 = strip_left(t, s);
    if (!x0) return;
    for (std::uint32_t y = 0; y < s; ++y) {
        for (std::uint32_t x = *x0; x < t.width; ++x)
            paint_at(t, x, y, 0xFFDFE2E2u, 255);
    }
}

void paint_button_hit_row_scan(std::span<const std::uint32_t> pixels,
                               std::span<const std::uint8_t> mask, std::span<HitId> hits,
                               std::uint32_t width, std::uint32_t x, Direction direction, HitId id,
                               std::uint32_t y0, std::uint32_t y1, std::uint32_t xmin,
                               std::uint32_t xend) {
    if (x >= xend || xmin > x || width == 0 || y0 >= y1) return;
    // A pixel is open when it lies inside all three spans, is below full alpha and has a mask byte
    // of at least 128, so an opaque hairline ends the scan.
    auto open = [&](std::size_t i) {
        return i < pixels.size() && i < mask.size() && i < hits.size() && (pixels[i] >> 24) < 255 &&
               mask[i] >= 128;
    };
    for (std::uint32_t y = y0; y < y1; ++y) {
        const std::size_t row = std::size_t{y} * width;
        if (x >= width || !open(row + x)) continue;
        hits[row + x] = id;
        std::uint32_t prev_alpha = pixels[row + x] >> 24;
        std::uint32_t c = x;
        // Left walks down to xmin and Right walks up to min(xend, width) - 1, so a scan never
        // leaves its row.
        while (direction == Direction::Left ? c > xmin : c + 1 < std::min(xend, width)) {
            c = direction == Direction::Left ? c - 1 : c + 1;
            const std::size_t i = row + c;
            // Alpha may not fall below the previous pixel's: starting from x = 6 with an opaque
            // pixel at 12, ids land on columns 6 to 11.
            if (!open(i) || (pixels[i] >> 24) < prev_alpha) break;
            hits[i] = id;
            prev_alpha = pixels[i] >> 24;
        }
    }
}

void draw_minimize_symbol(Target t, std::int32_t cx, std::int32_t cy, std::int32_t k,
                          std::uint32_t bar, std::uint32_t) {
    // k = 15 gives K = 16, a half-thickness of a = 5 and a flat half-length of L = 12, with the
    // bar K / 2 = 8 rows below centre.
    const i64 K = k + 1, a = K / 4 + 1, L = 3 * K / 4, a4 = a * a * a * a;
    const i64 my = cy + K / 2;
    for (i64 dy = -a; dy <= a; ++dy) {
        for (i64 dx = -K; dx <= K; ++dx) {
            // Past the flat middle the ends round off as the quartic e⁴ + dy⁴ ≤ a⁴; dividing by
            // 4a³, the quartic's slope at the boundary, keeps the ramp about one pixel wide.
            const i64 e = std::max<i64>(std::abs(dx) - L, 0);
            const i64 v = e * e * e * e + dy * dy * dy * dy;
            if (v > a4) continue;
            const i64 cov = std::min<i64>((a4 - v) * 256 / (4 * a * a * a), 255);
            if (cov >= 1) paint_at(t, cx + dx, my + dy, bar, static_cast<std::uint32_t>(cov));
        }
    }
}

void draw_maximize_symbol(Target t, std::int32_t cx, std::int32_t cy, std::int32_t k,
                          std::uint32_t rim, std::uint32_t fill, std::uint32_t) {
    // r = 4R / 5, at least 1: k = 15 gives R = 16 and r = 12. The rim lies between the two quartic
    // boundaries.
    const i64 R = k + 1, r = std::max<i64>((4 * i64{k} + 4) / 5, 1);
    const i64 R4 = R * R * R * R, r4 = r * r * r * r;
    for (i64 dy = -R; dy <= R; ++dy) {
        for (i64 dx = -R; dx <= R; ++dx) {
            const i64 v = dx * dx * dx * dx + dy * dy * dy * dy;
            if (v > R4) continue;
            if (v >= r4) {
                const i64 a = std::min<i64>((R4 - v) * 256 / (4 * R * R * R), 255);
                if (a >= 1) paint_at(t, cx + dx, cy + dy, rim, static_cast<std::uint32_t>(a));
                continue;
            }
            // Inside r, tt mixes fill over rim across about one pixel; at the centre it is 64r,
            // which is 768 for r = 12, so the cap gives pure fill.
            const std::uint32_t tt =
                static_cast<std::uint32_t>(std::min<i64>((r4 - v) * 256 / (4 * r * r * r), 256));
            std::uint32_t colour = 0;
            for (std::uint32_t shift = 0; shift < 24; shift += 8) {
                const std::uint32_t f = (fill >> shift) & 0xFF, m = (rim >> shift) & 0xFF;
                colour |= (((f * tt + m * (256 - tt)) >> 8) & 0xFF) << shift;
            }
            paint_at(t, cx + dx, cy + dy, colour, 255);
        }
    }
}

void draw_close_symbol(Target t, std::int32_t cx, std::int32_t cy, std::int32_t k,
                       std::uint32_t stroke, std::uint32_t) {
    // k = 15 gives K = 16, L = 21 and w = 5; coordinates are doubled pixel centres around the
    // corner point (cx, cy), so X and Y are always odd.
    const i64 K = k + 1, L = (4 * i64{k} + 4) / 3, w = std::max<i64>(K / 3, 1);
    // D is twice the squared doubled distance to the stroke, so coverage is full within w - 1
    // doubled units and zero past w + 1.
    const i64 full = 2 * (w - 1) * (w - 1), none = 2 * (w + 1) * (w + 1);
    for (i64 y = cy - K; y <= cy + K; ++y) {
        for (i64 x = cx - K; x <= cx + K; ++x) {
            const i64 X = 2 * (x - cx) + 1, Y = 2 * (y - cy) + 1;
            // The stroke of this quadrant: along X = Y when both have one sign, else X = -Y.
            const bool main_diagonal = (X > 0) == (Y > 0);
            const i64 along = main_diagonal ? std::abs(X + Y) : std::abs(X - Y);
            i64 D;
            // Pixel (60, 60) about the centre (50, 50) has X = Y = 21, so along = 42 = 2L and D =
            // 0, giving full coverage at the stroke's end.
            if (along <= 2 * L) {
                const i64 across = main_diagonal ? X - Y : X + Y;
                D = across * across;
            } else {
                // Beyond the end: distance from the end point, giving a round cap.
                const i64 ex = X > 0 ? L : -L;
                const i64 ey = main_diagonal ? ex : -ex;
                D = 2 * ((X - ex) * (X - ex) + (Y - ey) * (Y - ey));
            }
            i64 cov;
            if (D <= full) {
                cov = 255;
            } else if (D > none) {
                continue;
            } else {
                cov = std::min<i64>((none - D) * 256 / (none - full), 255);
            }
            if (cov >= 1) paint_at(t, x, y, stroke, static_cast<std::uint32_t>(cov));
        }
    }
}

}  // namespace vellum::host::chrome
