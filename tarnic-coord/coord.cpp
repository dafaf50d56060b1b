#include "tarnic-coord/coord.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "platform/core/check.hpp"
#include "tarnic-coord/face_grid.hpp"

namespace tarnic_coord {
namespace {

constexpr double STEP = 9.313225746154785e-10;  // 2^-30

[[noreturn]] void bad_diamond() {
    platform::fatal("diamond ID out of range");
}

double face_dot(std::size_t i, const Vec3& p) {
    return (FACE_SUMS.x[i] * p[0] + FACE_SUMS.y[i] * p[1]) + FACE_SUMS.z[i] * p[2];
}

GridIndex indices(const Vec3& p, const FaceGeometry& g) {
    GridIndex i{static_cast<std::uint8_t>(g.diamond_bits >> 60), 0, 0};
    grid_on_face(p[0], p[1], p[2], g, g.flipped, i.u, i.v);
    return i;
}

Coord encode(const Vec3& p, const FaceGeometry& g) {
    const GridIndex i = indices(p, g);
    return Coord{g.diamond_bits | (spread_bits(i.u) << 1) | spread_bits(i.v)};
}

// The faces of the listed diamonds (numbers above 9 ignored) in table order, which is the order
// in which ties are decided; their count.
std::size_t faces_of(std::span<const std::uint8_t> diamonds,
                     std::array<std::size_t, FACE_COUNT>& out) {
    std::uint32_t allowed = 0;
    for (std::uint8_t d : diamonds)
        allowed |= d < DIAMOND_COUNT ? 1u << d : 0u;
    std::size_t count = 0;
    while (allowed != 0) {
        const auto first = 2 * static_cast<std::size_t>(std::countr_zero(allowed));
        allowed &= allowed - 1;
        out[count++] = first;
        out[count++] = first + 1;
    }
    return count;
}

Vec3 unit_from_lat_lon(double lat, double lon) {
    double a = lat * DEG_TO_RAD;
    double b = lon * DEG_TO_RAD;
    double sa = std::sin(a);
    double ca = std::cos(a);
    double sb = std::sin(b);
    double cb = std::cos(b);
    return {cb * ca, ca * sb, sa};
}

// The point of diamond coordinates (u, v): the two faces are flat triangles projected from the
// sphere's centre. A point on the shared edge u + v = 1 takes the p0 side; NaN takes the p3 side.
Vec3 diamond_point(std::uint8_t diamond, double u, double v) {
    if (diamond >= DIAMOND_COUNT) [[unlikely]]
        bad_diamond();
    const auto& corners = DIAMONDS[diamond];
    const Vec3& p0 = VERTICES[corners[0]];
    const Vec3& p1 = VERTICES[corners[1]];
    const Vec3& p2 = VERTICES[corners[2]];
    const Vec3& p3 = VERTICES[corners[3]];
    Vec3 p;
    if (1.0 >= u + v) {
        double w = (1.0 - u) - v;
        for (std::size_t i = 0; i < 3; ++i)
            p[i] = (w * p0[i] + u * p1[i]) + v * p2[i];
    } else {
        double m = (u + v) - 1.0;
        double cv = 1.0 - v;
        double cu = 1.0 - u;
        for (std::size_t i = 0; i < 3; ++i)
            p[i] = (m * p3[i] + cv * p1[i]) + cu * p2[i];
    }
    double len = std::sqrt((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]);
    return {p[0] / len, p[1] / len, p[2] / len};
}

LatLon lat_lon_of(const Vec3& p) {
    return {std::asin(p[2]) * RAD_TO_DEG, std::atan2(p[1], p[0]) * RAD_TO_DEG};
}

}  // namespace

Coord Coord::from_lat_lon(double lat, double lon) {
    return from_xyz(unit_from_lat_lon(lat, lon));
}

Coord Coord::from_xyz(const Vec3& p) {
    std::array<double, FACE_COUNT> dots;
    for (std::size_t i = 0; i < FACE_COUNT; ++i)
        dots[i] = face_dot(i, p);
    // Strictly greater: the first of equal faces wins and a NaN dot never does.
    double best = -std::numeric_limits<double>::infinity();
    std::size_t face = 0;
    for (std::size_t i = 0; i < FACE_COUNT; ++i) {
        bool better = dots[i] > best;
        best = better ? dots[i] : best;
        face = better ? i : face;
    }
    return encode(p, FACE_GEOMETRY[face]);
}

Coord Coord::from_lat_lon_in_diamonds(std::span<const std::uint8_t> diamonds, double lat,
                                      double lon) {
    return from_xyz_in_diamonds(diamonds, unit_from_lat_lon(lat, lon));
}

Coord Coord::from_xyz_in_diamonds(std::span<const std::uint8_t> diamonds, const Vec3& p) {
    GridIndex g;
    grid_in_diamonds(diamonds, {&p, 1}, {&g, 1});
    return Coord{std::uint64_t{g.diamond} << 60 | spread_bits(g.u) << 1 | spread_bits(g.v)};
}

void grid_in_diamonds(std::span<const std::uint8_t> diamonds, std::span<const Vec3> points,
                      std::span<GridIndex> out) {
    // Visiting the allowed diamonds in ascending order keeps the table order of the faces, so
    // ties go to the same face as in the unrestricted choice.
    std::array<std::size_t, FACE_COUNT> faces;
    const std::size_t count = faces_of(diamonds, faces);
    constexpr std::size_t CHUNK = 64;
    for (std::size_t lo = 0; lo < points.size(); lo += CHUNK) {
        const std::size_t n = std::min(CHUNK, points.size() - lo);
        const Vec3* p = points.data() + lo;
        std::array<double, CHUNK> best;
        std::array<std::uint64_t, CHUNK> face;
        std::fill_n(best.begin(), n, -std::numeric_limits<double>::infinity());
        std::fill_n(face.begin(), n, 0);
        // Face by face over all the points: the same comparisons in the same order per point.
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t f = faces[k];
            const double sx = FACE_SUMS.x[f], sy = FACE_SUMS.y[f], sz = FACE_SUMS.z[f];
            for (std::size_t i = 0; i < n; ++i) {
                const double dot = (sx * p[i][0] + sy * p[i][1]) + sz * p[i][2];
                const bool better = dot > best[i];
                best[i] = better ? dot : best[i];
                face[i] = better ? f : face[i];
            }
        }
        for (std::size_t i = 0; i < n; ++i)
            out[lo + i] = indices(p[i], FACE_GEOMETRY[face[i]]);
    }
}

Coord Coord::encode_on_face(const Vec3& p, std::size_t face) {
    if (face >= FACE_COUNT) platform::fatal("face number out of range");
    return encode(p, FACE_GEOMETRY[face]);
}

std::expected<Coord, std::string> Coord::from_raw(std::uint64_t raw) {
    if (raw >= 0xA000000000000000ull) return std::unexpected("diamond ID out of range");
    return Coord{raw};
}

Vec3 Coord::to_xyz() const {
    double u = (static_cast<double>(this->u()) + 0.5) * STEP;
    double v = (static_cast<double>(this->v()) + 0.5) * STEP;
    return diamond_point(diamond(), u, v);
}

LatLon Coord::to_lat_lon() const {
    return lat_lon_of(to_xyz());
}

LatLon uv_to_lat_lon(std::uint8_t diamond, double u, double v) {
    return lat_lon_of(diamond_point(diamond, u, v));
}

Vec3 uv_to_xyz(std::uint8_t diamond, double u, double v) {
    return diamond_point(diamond, u, v);
}

}  // namespace tarnic_coord
