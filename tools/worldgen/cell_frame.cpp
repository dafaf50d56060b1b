/*
 * Maps points on the unit sphere into one cell's 256 by 256 texel grid and walks segments across
 * that grid, marking the triangles they pass. The CellFrame constructor fixes the cell's centre
 * and a slightly widened angular radius. touches uses that radius as a cheap cap-against-cap test
 * before any projection. texel projects a point onto the nearer of the diamond's two faces and
 * scales that face's (u, v) into texel units. triangle_at turns a texel point into a triangle
 * index, and draw_segment clips a segment to the square and hands each index it crosses to a
 * callback.
 */
#include "tools/worldgen/cell_frame.hpp"

#include <algorithm>
#include <cmath>

namespace worldgen {
namespace {

using tarnic_coord::FACES;
using tarnic_coord::VERTICES;

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Diamond coordinates (u, v) of p on one face's plane, without quantising or clamping.
std::optional<std::array<double, 2>> face_uv(const Vec3& p, std::size_t face) {
    const auto& f = FACES[face];
    const Vec3& q0 = VERTICES[f.q0];
    Vec3 e1 = sub(VERTICES[f.q1], q0);
    Vec3 e2 = sub(VERTICES[f.q2], q0);
    // n is the face's normal, left unnormalised: it appears in both the numerator and the
    // denominator of t, so only its direction matters.
    Vec3 n = cross(e1, e2);
    double denom = dot(p, n);
    double num = dot(q0, n);
    // The ray from the centre meets the face's plane at t p; far from the face (t large, or the
    // plane behind the centre) the point cannot be drawn into this diamond.
    double t = num / denom;
    // The negated form also rejects a NaN t (p parallel to the plane, so 0/0). A denominator of 0
    // with a non-zero numerator gives an infinite t, which fails the range and is rejected too.
    if (!(t > 0 && t < 3)) return std::nullopt;
    Vec3 d{t * p[0] - q0[0], t * p[1] - q0[1], t * p[2] - q0[2]};
    double g11 = dot(e1, e1);
    double g22 = dot(e2, e2);
    double g12 = dot(e1, e2);
    double r1 = dot(e1, d);
    double r2 = dot(e2, d);
    // Solves the 2 by 2 normal equations of d = a e1 + b e2 by Cramer's rule. Since t p lies on
    // the plane, (a, b) are its exact plane coordinates.
    double det = g22 * g11 - g12 * g12;
    double a = (g22 * r1 - g12 * r2) / det;
    double b = (g11 * r2 - g12 * r1) / det;
    // A flipped face mirrors and swaps the axes: (a, b) = (0.2, 0.1) becomes (0.9, 0.8).
    if (f.flipped) return std::array{1 - b, 1 - a};
    return std::array{a, b};
}

}  // namespace

CellFrame::CellFrame(CellKey k) : key(k) {
    // s is the width of one cell in diamond units. At level 3 it is 1/8, so the cell with iu = 2
    // is centred at u = 2.5/8 = 0.3125.
    double s = std::ldexp(1.0, -static_cast<int>(k.level));
    auto c = tarnic_coord::uv_to_lat_lon(k.diamond(), (k.iu() + 0.5) * s, (k.iv() + 0.5) * s);
    double a = c.lat * tarnic_coord::DEG_TO_RAD;
    double b = c.lon * tarnic_coord::DEG_TO_RAD;
    centre = {std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)};
    double min_dot = 1;
    for (auto corner : k.corners()) {
        double ca = corner.lat * tarnic_coord::DEG_TO_RAD;
        double cb = corner.lon * tarnic_coord::DEG_TO_RAD;
        Vec3 v{std::cos(ca) * std::cos(cb), std::cos(ca) * std::sin(cb), std::sin(ca)};
        min_dot = std::min(min_dot, dot(v, centre));
    }
    // The corners bound a gnomonic square up to a few per cent: widen the cap a little.
    radius = std::acos(std::clamp(min_dot, -1.0, 1.0)) * 1.1 + 1e-9;
}

std::optional<TexelPoint> CellFrame::texel(const Vec3& p) const {
    std::size_t f0 = 2 * std::size_t{key.diamond()};
    auto sum = [](std::size_t face) {
        const auto& f = FACES[face];
        const Vec3& a = VERTICES[f.q0];
        const Vec3& b = VERTICES[f.q1];
        const Vec3& c = VERTICES[f.q2];
        return Vec3{a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]};
    };
    // The sum of a face's vertices points towards its centroid, so the larger dot product picks
    // the face that p leans towards. This holds even for points just outside the cell.
    std::size_t face = dot(sum(f0 + 1), p) > dot(sum(f0), p) ? f0 + 1 : f0;
    auto uv = face_uv(p, face);
    if (!uv) return std::nullopt;
    double cells = std::ldexp(1.0, static_cast<int>(key.level));
    // Example: level 2, iu = 1 and u = 0.3 give x = (1.2 - 1) * 256 = 51.2. A u outside the cell
    // gives x below 0 or above 256.
    double x = ((*uv)[0] * cells - key.iu()) * 256.0;
    double y = ((*uv)[1] * cells - key.iv()) * 256.0;
    return TexelPoint{x, y};
}

bool CellFrame::touches(const Vec3& cap_centre, double cap_radius) const {
    // Two caps can meet only if the angle between their centres is at most the sum of their radii.
    // A true answer means they may touch; it is not a proof that they overlap.
    double angle = std::acos(std::clamp(dot(centre, cap_centre), -1.0, 1.0));
    return angle <= radius + cap_radius;
}

std::optional<std::uint32_t> triangle_at(TexelPoint p) {
    // The negated form also rejects NaN coordinates. 256 itself counts as outside, so a point on
    // the far edge has no triangle.
    if (!(p[0] >= 0 && p[0] < 256 && p[1] >= 0 && p[1] < 256)) return std::nullopt;
    double fx = std::floor(p[0]);
    double fy = std::floor(p[1]);
    auto x = static_cast<std::uint32_t>(fx);
    auto y = static_cast<std::uint32_t>(fy);
    // Each texel is split along its anti-diagonal: fractions summing to 1 or more give t = 1.
    // Example: (10.7, 3.4) gives x 10, y 3 and a fraction sum of 1.1, so the index is 3*512 + 20 +
    // 1 = 1557.
    std::uint32_t t = (p[0] - fx) + (p[1] - fy) >= 1 ? 1 : 0;
    return (y << 9) | (x << 1) | t;
}

void draw_segment(TexelPoint a, TexelPoint b, bool whole_texels,
                  platform::FunctionRef<void(std::uint32_t)> mark) {
    // Cut the segment to the cell's square (Liang-Barsky), so a long segment costs only its
    // length inside the cell.
    double t0 = 0;
    double t1 = 1;
    double dx = b[0] - a[0];
    double dy = b[1] - a[1];
    auto clip = [&](double p, double q) {
        // A p of 0 means the segment runs parallel to this edge; it survives only if it lies on
        // the inner side (q >= 0).
        if (p == 0) return q >= 0;
        double r = q / p;
        // An entering edge raises t0 and a leaving edge lowers t1; once t0 would pass t1, nothing
        // of the segment is left inside.
        if (p < 0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    constexpr double lo = 0;
    constexpr double hi = 256;
    if (!clip(-dx, a[0] - lo) || !clip(dx, hi - a[0]) || !clip(-dy, a[1] - lo) ||
        !clip(dy, hi - a[1]))
        return;
    TexelPoint p{a[0] + t0 * dx, a[1] + t0 * dy};
    TexelPoint q{a[0] + t1 * dx, a[1] + t1 * dy};
    double len = std::hypot(q[0] - p[0], q[1] - p[1]);
    // Three steps per texel of clipped length, plus one, and the loop samples both ends. A clipped
    // length of 2 gives 7 steps and 8 samples.
    auto steps = static_cast<std::size_t>(std::ceil(len * 3)) + 1;
    std::int64_t last_x = -1;
    std::int64_t last_y = -1;
    for (std::size_t i = 0; i <= steps; ++i) {
        double t = static_cast<double>(i) / static_cast<double>(steps);
        TexelPoint s{p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])};
        auto tri = triangle_at(s);
        // A sample at exactly 256, such as a clipped end on the far edge, has no triangle and is
        // skipped.
        if (!tri) continue;
        if (!whole_texels) {
            mark(*tri);
            continue;
        }
        auto x = static_cast<std::int64_t>(std::floor(s[0]));
        auto y = static_cast<std::int64_t>(std::floor(s[1]));
        if (x == last_x && y == last_y) continue;
        // last_x starts at -1, so the first texel is never treated as a diagonal step.
        if (last_x >= 0 && x != last_x && y != last_y) {
            // A diagonal step: take the texel beside it too, keeping the chain edge-connected.
            auto side = static_cast<std::uint32_t>((last_y << 9) | (x << 1));
            mark(side);
            mark(side | 1);
        }
        auto base = static_cast<std::uint32_t>((y << 9) | (x << 1));
        mark(base);
        mark(base | 1);
        last_x = x;
        last_y = y;
    }
}

}  // namespace worldgen
