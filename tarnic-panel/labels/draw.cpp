// The shown Lettering re-projected to the current view: which label lies under a tap, and the
// route and the labels drawn in software into the map frame.
#include <algorithm>
#include <cmath>

#include "platform/core/pool.hpp"
#include "tarnic-panel/labels/labeller.hpp"
#include "vellum/theme.hpp"

namespace tarnic_panel::labels {
namespace {

using tarnic_engine::Camera;

struct Xy {
    double x = 0, y = 0;
};

// Far-side points land on a circle of four globe radii, off the disc.
Xy project(const Camera& c, std::uint64_t w, std::uint64_t h, double lat, double lon) {
    constexpr double RAD = 0.017453292519943295;
    const double p = lat * RAD, l = lon * RAD;
    const double v[3] = {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
    const auto dot = [&](const tarnic_engine::Vec3& a) {
        return a[0] * v[0] + a[1] * v[1] + a[2] * v[2];
    };
    const double k = c.zoom * 180 / 3.141592653589793;
    double r = k * dot(c.right), u = k * dot(c.up);
    if (dot(c.forward) < 0) {
        const double len = std::hypot(r, u);
        if (len < 1e-6) {
            r = 0;
            u = 4 * k;
        } else {
            r *= 4 * k / len;
            u *= 4 * k / len;
        }
    }
    return {static_cast<double>(w) / 2 + r, static_cast<double>(h) / 2 - u};
}

std::array<float, 4> display(const Rgba& c) {
    const std::uint32_t packed = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
    const std::uint32_t shown = vellum::theme::wqz(packed);
    return {static_cast<float>(shown >> 16 & 0xFF) / 255.0f,
            static_cast<float>(shown >> 8 & 0xFF) / 255.0f,
            static_cast<float>(shown & 0xFF) / 255.0f, static_cast<float>(c[3]) / 255.0f};
}

std::array<float, 2> turn(std::array<float, 2> d, float t) {
    const float c = std::cos(t), s = std::sin(t);
    return {d[0] * c - d[1] * s, d[0] * s + d[1] * c};
}

// The pixels [lo, hi) of one axis, clipped to [0, limit); computed wide so far-off points at the
// highest zoom never wrap.
std::pair<std::uint64_t, std::uint64_t> pixel_span(double lo, double hi, std::uint64_t limit) {
    const auto clip = [&](double v) {
        if (!(v > 0)) return std::uint64_t{0};
        const auto lim = static_cast<double>(limit);
        return v >= lim ? limit : static_cast<std::uint64_t>(v);
    };
    return {clip(std::floor(lo)), clip(std::ceil(hi))};
}

// The nearest integer, halves away from zero, clamped to a byte: truncating and looking at the
// fraction gives what roundf gives without a call per channel of every pixel.
std::uint32_t channel_byte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    const auto t = static_cast<std::uint32_t>(v);
    return v - static_cast<float>(t) >= 0.5f ? t + 1 : t;
}

void blend(std::uint32_t& px, const std::array<float, 4>& colour, float a) {
    std::uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const int shift = 16 - 8 * k;
        const auto old = static_cast<float>(px >> shift & 0xFF);
        out |= channel_byte(colour[static_cast<std::size_t>(k)] * 255.0f * a + old * (1 - a))
               << shift;
    }
    px = out;
}

// floor for the atlas positions, which lie well inside the 32-bit range.
float floor_of(float v) {
    if (!(std::abs(v) < 8388608.0f)) return std::floor(v);
    const auto t = static_cast<float>(static_cast<std::int32_t>(v));
    return t > v ? t - 1 : t;
}

float text_size(const GlyphKey& key) {
    return static_cast<float>(key.size) / 16.0f;
}

// The glyph quads into the rows [row_lo, row_hi) of the frame, in order.
void draw_quads(std::span<const std::array<float, 20>> quads, const Atlas& atlas,
                std::span<std::uint32_t> frame, std::uint64_t w, std::uint64_t row_lo,
                std::uint64_t row_hi) {
    const auto side = static_cast<std::int64_t>(atlas.side);
    // Coverage and halo of one texel; a texel outside the atlas counts as nothing.
    const auto texel = [&](std::int64_t x, std::int64_t y) {
        if (x < 0 || y < 0 || x >= side || y >= side) return std::array<float, 2>{};
        const auto i = static_cast<std::size_t>((y * side + x) * 2);
        if (i + 1 >= atlas.texels.size()) return std::array<float, 2>{};
        return std::array<float, 2>{static_cast<float>(atlas.texels[i]) / 255.0f,
                                    static_cast<float>(atlas.texels[i + 1]) / 255.0f};
    };
    for (const auto& q : quads) {
        const float hwid = q[2], hhei = q[3], r = q[4];
        const float cr = std::cos(r), sr = std::sin(r);
        // Only pixels within the turned quad's own box can pass the test below: a pixel of slack
        // on each side of that box, within the box the quad's radius gives.
        const double radius = std::hypot(double{hwid}, double{hhei}) + 1;
        const double ex = std::min(double{hwid * std::abs(cr) + hhei * std::abs(sr)} + 1, radius);
        const double ey = std::min(double{hwid * std::abs(sr) + hhei * std::abs(cr)} + 1, radius);
        const auto [c0, c1] = pixel_span(double{q[0]} - ex, double{q[0]} + ex, w);
        const auto [r0, r1] = pixel_span(double{q[1]} - ey, double{q[1]} + ey, row_hi);
        const std::array<float, 4> text{q[12], q[13], q[14], q[15]},
            glow{q[16], q[17], q[18], q[19]};
        for (std::uint64_t row = std::max(r0, row_lo); row < r1; ++row) {
            for (std::uint64_t col = c0; col < c1; ++col) {
                const float px = static_cast<float>(col) + 0.5f - q[0];
                const float py = static_cast<float>(row) + 0.5f - q[1];
                const float lx = px * cr + py * sr, ly = py * cr - px * sr;
                if (std::abs(lx) > hwid || std::abs(ly) > hhei) continue;
                const float u = ((lx / hwid) * 0.5f + 0.5f) * (q[10] - q[8]) + q[8];
                const float v = ((ly / hhei) * 0.5f + 0.5f) * (q[11] - q[9]) + q[9];
                const float tu = u * static_cast<float>(side) - 0.5f;
                const float tv = v * static_cast<float>(side) - 0.5f;
                const float fu = floor_of(tu), fv = floor_of(tv);
                const float au = tu - fu, av = tv - fv;
                const auto iu = static_cast<std::int64_t>(fu), iv = static_cast<std::int64_t>(fv);
                const auto t00 = texel(iu, iv), t10 = texel(iu + 1, iv);
                const auto t01 = texel(iu, iv + 1), t11 = texel(iu + 1, iv + 1);
                const auto sample = [&](std::size_t ch) {
                    return (t00[ch] * (1 - au) + t10[ch] * au) * (1 - av) +
                           (t01[ch] * (1 - au) + t11[ch] * au) * av;
                };
                std::uint32_t& p = frame[row * w + col];
                if (const float a = sample(1) * glow[3]; a > 0) blend(p, glow, a);
                if (const float a = sample(0) * text[3]; a > 0) blend(p, text, a);
            }
        }
    }
}

}  // namespace

float turned(const Lettering& l, const Camera& camera, std::uint64_t w, std::uint64_t h) {
    if (!l.anchors) return 0;
    const auto& a = *l.anchors;
    const Xy pa = project(camera, w, h, a[2][0], a[2][1]);
    const Xy pb = project(camera, w, h, a[3][0], a[3][1]);
    const double now = std::atan2(pb.y - pa.y, pb.x - pa.x);
    const double then = std::atan2(a[1][1] - a[0][1], a[1][0] - a[0][0]);
    return static_cast<float>(now - then);
}

const Laid* hit(const Lettering& l, const Camera& camera, std::uint64_t w, std::uint64_t h, float x,
                float y) {
    const float t = turned(l, camera, w, h);
    for (const Laid& laid : l.laid) {
        const Xy at = project(camera, w, h, laid.at[0], laid.at[1]);
        for (const LaidGlyph& g : laid.glyphs) {
            const auto off = laid.turns ? turn(g.offset, t) : g.offset;
            const auto it = l.atlas->table.find(g.key);
            const float radius = it != l.atlas->table.end() ? it->second.h / 2.0f : 8.0f;
            const double cx = at.x + double{off[0]}, cy = at.y + double{off[1]};
            if (std::hypot(double{x} - cx, double{y} - cy) <= double{radius}) return &laid;
        }
    }
    return nullptr;
}

std::vector<std::array<float, 12>> segments(const Lettering& l, const Camera& camera,
                                            std::uint64_t w, std::uint64_t h) {
    std::vector<std::array<float, 12>> out;
    if (l.route.size() < 2) return out;
    std::vector<Xy> pts;
    for (const auto& [lat, lon] : l.route)
        pts.push_back(project(camera, w, h, lat, lon));
    for (const auto& [half, slot] : {std::pair{l.casing / 2, 10}, std::pair{l.line / 2, 9}}) {
        const auto c = display(l.colours[static_cast<std::size_t>(slot)]);
        for (std::size_t i = 0; i + 1 < pts.size(); ++i)
            out.push_back({static_cast<float>(pts[i].x), static_cast<float>(pts[i].y),
                           static_cast<float>(pts[i + 1].x), static_cast<float>(pts[i + 1].y), half,
                           0, 0, 0, c[0], c[1], c[2], c[3]});
    }
    return out;
}

std::vector<std::array<float, 20>> glyphs(const Lettering& l, const Camera& camera, std::uint64_t w,
                                          std::uint64_t h) {
    std::vector<std::array<float, 20>> out;
    const Atlas& atlas = *l.atlas;
    if (l.laid.empty() || atlas.table.empty()) return out;
    const float t = turned(l, camera, w, h);
    const auto halo = display(l.colours[8]);
    const double fw = static_cast<double>(w), fh = static_cast<double>(h);
    const double k = camera.zoom * 180 / 3.141592653589793;
    const auto side = static_cast<float>(atlas.side);
    for (const Laid& laid : l.laid) {
        const Xy a = project(camera, w, h, laid.at[0], laid.at[1]);
        if (a.x < -fw || a.y > 2 * fh || a.x > 2 * fw || a.y < -fh ||
            (a.x - fw / 2) * (a.x - fw / 2) + (a.y - fh / 2) * (a.y - fh / 2) > k * k)
            continue;
        const auto text = display(l.colours[std::min<std::size_t>(laid.colour, 10)]);
        const std::array<float, 4> glow = laid.halo ? halo : std::array<float, 4>{};
        for (const LaidGlyph& g : laid.glyphs) {
            const auto it = atlas.table.find(g.key);
            if (it == atlas.table.end()) continue;
            const GlyphRect& r = it->second;
            const auto off = laid.turns ? turn(g.offset, t) : g.offset;
            const float angle = laid.turns ? g.angle + t : g.angle;
            const float residual = angle - g.key.angle(text_size(g.key));
            double cx = a.x + double{off[0]}, cy = a.y + double{off[1]};
            if (std::abs(residual) < 0.001f) {
                cx = std::round(cx - r.w / 2.0) + r.w / 2.0;
                cy = std::round(cy - r.h / 2.0) + r.h / 2.0;
            }
            out.push_back({static_cast<float>(cx),
                           static_cast<float>(cy),
                           r.w / 2.0f,
                           r.h / 2.0f,
                           residual,
                           0,
                           0,
                           0,
                           r.x / side,
                           r.y / side,
                           (r.x + r.w) / side,
                           (r.y + r.h) / side,
                           text[0],
                           text[1],
                           text[2],
                           text[3],
                           glow[0],
                           glow[1],
                           glow[2],
                           glow[3]});
        }
    }
    return out;
}

void draw_cpu(const Lettering& l, std::span<std::uint32_t> frame, const Camera& camera,
              std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0 || frame.size() / w < h) return;
    for (const auto& s : segments(l, camera, w, h)) {
        const double x0 = s[0], y0 = s[1], x1 = s[2], y1 = s[3], hw = s[4];
        const auto [c0, c1] = pixel_span(std::min(x0, x1) - hw - 1, std::max(x0, x1) + hw + 1, w);
        const auto [r0, r1] = pixel_span(std::min(y0, y1) - hw - 1, std::max(y0, y1) + hw + 1, h);
        const double dx = x1 - x0, dy = y1 - y0, dd = std::max(dx * dx + dy * dy, 1e-6);
        const std::array<float, 4> colour{s[8], s[9], s[10], s[11]};
        for (std::uint64_t row = r0; row < r1; ++row) {
            for (std::uint64_t col = c0; col < c1; ++col) {
                const double px = static_cast<double>(col) + 0.5,
                             py = static_cast<double>(row) + 0.5;
                const double f = std::clamp(((px - x0) * dx + (py - y0) * dy) / dd, 0.0, 1.0);
                const double dist = std::hypot(px - (x0 + f * dx), py - (y0 + f * dy));
                const auto a = static_cast<float>(std::clamp(hw - dist + 0.5, 0.0, 1.0)) * s[11];
                if (a > 0) blend(frame[row * w + col], colour, a);
            }
        }
    }
    // The glyphs in bands of rows on the pool: every pixel still gets its quads in order.
    const auto quads = glyphs(l, camera, w, h);
    constexpr std::uint64_t BAND = 16;
    const Atlas& atlas = *l.atlas;
    const auto band = [&](std::size_t b) {
        const std::uint64_t lo = b * BAND;
        draw_quads(quads, atlas, frame, w, lo, std::min(h, lo + BAND));
    };
    platform::Pool::global().parallel_for(0, static_cast<std::size_t>((h + BAND - 1) / BAND), band);
}

}  // namespace tarnic_panel::labels
