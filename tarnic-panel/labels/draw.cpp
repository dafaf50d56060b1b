// The shown Lettering re-projected to the current view: which label lies under a tap, and the
// route and the labels drawn in software into the map frame.
#include <algorithm>
#include <cmath>

#include "platform/core/pool.hpp"
#include "tarnic-panel/labels/detail/raster.hpp"
#include "tarnic-panel/labels/labeller.hpp"
#include "vellum/theme.hpp"

namespace tarnic_panel::labels {
namespace {

using tarnic_engine::Camera;

// A point in frame pixels, x growing to the right and y growing down from the top-left corner.
struct Xy {
    double x = 0, y = 0;
};

// Far-side points land on a circle of four globe radii, off the disc.
Xy project(const Camera& c, std::uint64_t w, std::uint64_t h, double lat, double lon) {
    // Degrees to radians.
    constexpr double RAD = 0.017453292519943295;
    const double p = lat * RAD, l = lon * RAD;
    // Unit vector of the point on the sphere: x toward latitude 0 and longitude 0, z toward the
    // north pole.
    const double v[3] = {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
    const auto dot = [&](const tarnic_engine::Vec3& a) {
        return a[0] * v[0] + a[1] * v[1] + a[2] * v[2];
    };
    // k turns the unit dot products into pixels (zoom pixels per degree times 180/pi degrees per
    // radian), so the globe's disc has radius k. For example, zoom 2 gives k ≈ 114.6.
    const double k = c.zoom * 180 / 3.141592653589793;
    double r = k * dot(c.right), u = k * dot(c.up);
    // A negative forward component means the point is on the far hemisphere. Its offset keeps its
    // direction but is stretched to 4k, outside the disc of radius k. A point straight behind the
    // centre has no direction, so it is put straight above the centre.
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
    // Screen y runs downward, so the up component is subtracted.
    return {static_cast<double>(w) / 2 + r, static_cast<double>(h) / 2 - u};
}

// Packs the first three channels as 0xRRGGBB (first channel in the top byte), passes them through
// vellum::theme::wqz, and returns the result as floats from 0 to 1. The fourth channel is kept as
// given, only scaled.
std::array<float, 4> display(const Rgba& c) {
    const std::uint32_t packed = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
    const std::uint32_t shown = vellum::theme::wqz(packed);
    return {static_cast<float>(shown >> 16 & 0xFF) / 255.0f,
            static_cast<float>(shown >> 8 & 0xFF) / 255.0f,
            static_cast<float>(shown & 0xFF) / 255.0f, static_cast<float>(c[3]) / 255.0f};
}

// A turn by an angle, its cosine and sine taken once for all the offsets it turns.
struct Turn {
    float c = 1, s = 0;

    explicit Turn(float t) : c(std::cos(t)), s(std::sin(t)) {}
    // Rotates d by the angle. Because screen y points down, a positive angle turns clockwise on
    // the screen.
    std::array<float, 2> operator()(std::array<float, 2> d) const {
        return {d[0] * c - d[1] * s, d[0] * s + d[1] * c};
    }
};

// Whether (dx, dy) lies within r, as hypot(dx, dy) <= r: the square settles all but the points
// within a millionth of the circle.
bool within(double dx, double dy, double r) {
    // The squares settle the case without a square root. The relative margin of 1e-6 sends the
    // borderline points to hypot, so the answer is exactly hypot's. For r = 8, any d2 above
    // 64.000064 is outside.
    const double d2 = dx * dx + dy * dy, r2 = r * r;
    if (d2 > r2 * (1 + 1e-6)) return false;
    if (d2 < r2 * (1 - 1e-6)) return true;
    return std::hypot(dx, dy) <= r;
}

// key.size counts sixteenths of a unit, so a size of 256 gives 16.
float text_size(const GlyphKey& key) {
    return static_cast<float>(key.size) / 16.0f;
}

}  // namespace

// anchors[0] and [1] are screen points and [2] and [3] are their geo positions when the labels
// were laid. The result is how far the direction between the re-projected geo points has turned
// from the original screen direction. It is the plain difference of two atan2 values, so it lies
// between -2π and 2π, and it is 0 without anchors.
float turned(const Lettering& l, const Camera& camera, std::uint64_t w, std::uint64_t h) {
    if (!l.anchors) return 0;
    const auto& a = *l.anchors;
    const Xy pa = project(camera, w, h, a[2][0], a[2][1]);
    const Xy pb = project(camera, w, h, a[3][0], a[3][1]);
    const double now = std::atan2(pb.y - pa.y, pb.x - pa.x);
    const double then = std::atan2(a[1][1] - a[0][1], a[1][0] - a[0][0]);
    return static_cast<float>(now - then);
}

// Returns the first label in l.laid order that has any glyph whose circle holds (x, y). The circle
// is centred on the glyph's centre, with its offset turned for labels that turn. Its radius is
// half the atlas rectangle's height, or 8 pixels if the glyph is not in the atlas. Returns null if
// no glyph matches.
const Laid* hit(const Lettering& l, const Camera& camera, std::uint64_t w, std::uint64_t h, float x,
                float y) {
    const Turn turn(turned(l, camera, w, h));
    for (const Laid& laid : l.laid) {
        const Xy at = project(camera, w, h, laid.at[0], laid.at[1]);
        for (const LaidGlyph& g : laid.glyphs) {
            const auto off = laid.turns ? turn(g.offset) : g.offset;
            const auto it = l.atlas->table.find(g.key);
            const float radius = it != l.atlas->table.end() ? it->second.h / 2.0f : 8.0f;
            const double cx = at.x + double{off[0]}, cy = at.y + double{off[1]};
            if (within(double{x} - cx, double{y} - cy, double{radius})) return &laid;
        }
    }
    return nullptr;
}

std::vector<std::array<float, 12>> segments(const Lettering& l, const Camera& camera,
                                            std::uint64_t w, std::uint64_t h) {
    std::vector<std::array<float, 12>> out;
    // Fewer than two route points make no segment.
    if (l.route.size() < 2) return out;
    std::vector<Xy> pts;
    for (const auto& [lat, lon] : l.route)
        pts.push_back(project(camera, w, h, lat, lon));
    // All casing segments (half width casing/2, colour slot 10) come first, then all line segments
    // (slot 9), so the line is drawn over the casing. Each record holds x0, y0, x1, y1, the half
    // width, three zeros, and then r, g, b, a.
    for (const auto& [half, slot] : {std::pair{l.casing / 2, 10}, std::pair{l.line / 2, 9}}) {
        const auto c = display(l.colours[static_cast<std::size_t>(slot)]);
        for (std::size_t i = 0; i + 1 < pts.size(); ++i)
            out.push_back({static_cast<float>(pts[i].x), static_cast<float>(pts[i].y),
                           static_cast<float>(pts[i + 1].x), static_cast<float>(pts[i + 1].y), half,
                           0, 0, 0, c[0], c[1], c[2], c[3]});
    }
    return out;
}

namespace {

// The glyph quads with the atlas rectangle of each.
std::vector<std::array<float, 20>> quads_of(const Lettering& l, const Camera& camera,
                                            std::uint64_t w, std::uint64_t h,
                                            std::vector<GlyphRect>* rects) {
    std::vector<std::array<float, 20>> out;
    const Atlas& atlas = *l.atlas;
    // No quads come out when there are no labels or the atlas table is empty.
    if (l.laid.empty() || atlas.table.empty()) return out;
    const float t = turned(l, camera, w, h);
    const Turn turn(t);
    const auto halo = display(l.colours[8]);
    const double fw = static_cast<double>(w), fh = static_cast<double>(h);
    const double k = camera.zoom * 180 / 3.141592653589793;
    const auto side = static_cast<float>(atlas.side);
    for (const Laid& laid : l.laid) {
        const Xy a = project(camera, w, h, laid.at[0], laid.at[1]);
        // Skips anchors outside a box three frames wide around the frame, and anchors farther than
        // k from the frame centre. The far-side points that project places at 4k all fall into
        // this second case.
        if (a.x < -fw || a.y > 2 * fh || a.x > 2 * fw || a.y < -fh ||
            (a.x - fw / 2) * (a.x - fw / 2) + (a.y - fh / 2) * (a.y - fh / 2) > k * k)
            continue;
        // Colour indices above 10 all use slot 10.
        const auto text = display(l.colours[std::min<std::size_t>(laid.colour, 10)]);
        // A label without a halo gets an all-zero glow, so its glow opacity is 0.
        const std::array<float, 4> glow = laid.halo ? halo : std::array<float, 4>{};
        for (const LaidGlyph& g : laid.glyphs) {
            const auto it = atlas.table.find(g.key);
            if (it == atlas.table.end()) continue;
            const GlyphRect& r = it->second;
            const auto off = laid.turns ? turn(g.offset) : g.offset;
            const float angle = laid.turns ? g.angle + t : g.angle;
            // Residual is the turn still left to apply beyond the angle already drawn into the
            // glyph's atlas image.
            const float residual = angle - g.key.angle(text_size(g.key));
            double cx = a.x + double{off[0]}, cy = a.y + double{off[1]};
            // With almost no residual, the quad's top-left corner is snapped to a whole pixel, so
            // pixel centres fall on texel centres. For example, cx = 100.3 and w = 7 give
            // round(96.8) + 3.5 = 100.5.
            if (std::abs(residual) < 0.001f) {
                cx = std::round(cx - r.w / 2.0) + r.w / 2.0;
                cy = std::round(cy - r.h / 2.0) + r.h / 2.0;
            }
            // rects stays parallel to the quads: one entry per quad pushed, and only when a vector
            // is given.
            if (rects) rects->push_back(r);
            // Layout: centre, half extents, residual, three zeros, the atlas rectangle as
            // fractions of the side, the text rgba, then the glow rgba.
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

}  // namespace

std::vector<std::array<float, 20>> glyphs(const Lettering& l, const Camera& camera, std::uint64_t w,
                                          std::uint64_t h) {
    return quads_of(l, camera, w, h, nullptr);
}

void draw_cpu(const Lettering& l, std::span<std::uint32_t> frame, const Camera& camera,
              std::uint64_t w, std::uint64_t h) {
    // Nothing is drawn into an empty frame or one with fewer than w × h pixels. Dividing by w
    // avoids overflow in w × h.
    if (w == 0 || h == 0 || frame.size() / w < h) return;
    // The route, then the glyphs, in bands of rows on the pool: every pixel still gets its
    // records in order.
    const auto lines = segments(l, camera, w, h);
    std::vector<GlyphRect> rects;
    const auto quads = quads_of(l, camera, w, h, &rects);
    // The quads and rects are passed together, matched index by index as quads_of built them.
    const detail::Scene scene = detail::plan(lines, quads, rects, *l.atlas, w, h);
    platform::Pool::global().parallel_for(
        0, scene.bands.size(), [&](std::size_t b) { detail::draw_band(scene, frame, b); });
}

}  // namespace tarnic_panel::labels
