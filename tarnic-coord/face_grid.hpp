#pragma once
// The arithmetic that turns a point on the sphere into grid indices on a chosen face, for callers
// that run it over many points in loops of their own: inline, so that each compiles it for the
// instruction set of its loop (vector lanes change no result: every operation rounds as it would
// one point at a time).
#include <array>
#include <cstddef>
#include <cstdint>

#include "tarnic-coord/coord.hpp"

namespace tarnic_coord {

inline constexpr std::size_t FACE_COUNT = FACES.size();

// Everything about a face that does not depend on the point, worked out at build time with
// exactly the operations (and order) that a per-call computation would use, so the results
// are bit-identical to computing them on every call.
struct FaceGeometry {
    Vec3 q0;
    Vec3 e1;
    Vec3 e2;
    Vec3 n;
    double num;  // Q0 . n
    double g11;
    double g22;
    double g12;
    double det;
    std::uint64_t diamond_bits;  // diamond number << 60
    bool flipped;
};

namespace detail {

constexpr FaceGeometry make_geometry(const Face& f) {
    const Vec3& q0 = VERTICES[f.q0];
    const Vec3& q1 = VERTICES[f.q1];
    const Vec3& q2 = VERTICES[f.q2];
    FaceGeometry g{};
    g.q0 = q0;
    g.e1 = {q1[0] - q0[0], q1[1] - q0[1], q1[2] - q0[2]};
    g.e2 = {q2[0] - q0[0], q2[1] - q0[1], q2[2] - q0[2]};
    const Vec3& e1 = g.e1;
    const Vec3& e2 = g.e2;
    g.n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
           e1[0] * e2[1] - e1[1] * e2[0]};
    g.num = (q0[0] * g.n[0] + q0[1] * g.n[1]) + q0[2] * g.n[2];
    g.g11 = (e1[0] * e1[0] + e1[1] * e1[1]) + e1[2] * e1[2];
    g.g22 = (e2[0] * e2[0] + e2[1] * e2[1]) + e2[2] * e2[2];
    g.g12 = (e1[0] * e2[0] + e1[1] * e2[1]) + e1[2] * e2[2];
    g.det = g.g22 * g.g11 - g.g12 * g.g12;
    g.diamond_bits = std::uint64_t{f.diamond} << 60;
    g.flipped = f.flipped;
    return g;
}

}  // namespace detail

inline constexpr std::array<FaceGeometry, FACE_COUNT> FACE_GEOMETRY = [] {
    std::array<FaceGeometry, FACE_COUNT> out{};
    for (std::size_t i = 0; i < FACE_COUNT; ++i)
        out[i] = detail::make_geometry(FACES[i]);
    return out;
}();

// The unnormalised vertex sums that pick a face, one array per axis so that the dot products of
// many points with one face vectorise: a point lies on the face of the largest dot product.
struct FaceSums {
    std::array<double, FACE_COUNT> x, y, z;
};
inline constexpr FaceSums FACE_SUMS = [] {
    FaceSums s{};
    for (std::size_t i = 0; i < FACE_COUNT; ++i) {
        const Vec3& a = VERTICES[FACES[i].q0];
        const Vec3& b = VERTICES[FACES[i].q1];
        const Vec3& c = VERTICES[FACES[i].q2];
        s.x[i] = (a[0] + b[0]) + c[0];
        s.y[i] = (a[1] + b[1]) + c[1];
        s.z[i] = (a[2] + b[2]) + c[2];
    }
    return s;
}();

// Truncation toward zero with saturation, then a clamp into the diamond: NaN and everything
// below 1 step give 0, everything at or past the far edge the last index. The value is below
// 2^30 by then, so a 32-bit conversion (which vector units have) gives it exactly.
[[gnu::always_inline]] inline std::uint32_t quantise(double coord) {
    double x = coord * 1073741824.0;  // 2^30
    x = x > 0.0 ? x : 0.0;
    x = x < double{INDEX_MAX} ? x : double{INDEX_MAX};
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(x));
}

// The indices u and v of the point (x, y, z) on face g: the point projected from the sphere's
// centre onto the face's plane, in the face's edge coordinates. `flipped` is the face's flag
// (g.flipped), given apart so that a vector loop over points of several faces can hold it per
// point: a flag fixed for the loop does not vectorise.
[[gnu::always_inline]] inline void grid_on_face(double x, double y, double z, const FaceGeometry& g,
                                                bool flipped, std::uint32_t& u, std::uint32_t& v) {
    const Vec3& n = g.n;
    const double t = g.num / ((x * n[0] + y * n[1]) + z * n[2]);
    const double d0 = t * x - g.q0[0], d1 = t * y - g.q0[1], d2 = t * z - g.q0[2];
    const double r1 = (g.e1[0] * d0 + g.e1[1] * d1) + g.e1[2] * d2;
    const double r2 = (g.e2[0] * d0 + g.e2[1] * d1) + g.e2[2] * d2;
    const double a = (g.g22 * r1 - g.g12 * r2) / g.det;
    const double b = (g.g11 * r2 - g.g12 * r1) / g.det;
    u = quantise(flipped ? 1.0 - b : a);
    v = quantise(flipped ? 1.0 - a : b);
}

}  // namespace tarnic_coord
