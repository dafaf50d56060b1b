// World coordinates. A face A B C is cut by the lattice spanned by A->B (rows) and A->C
// (columns) at step 1/N. Each lattice parallelogram splits into a lower triangle (fractional
// parts summing below 1) and an upper one; a lower triangle is stored as (row, column), the upper
// triangle of parallelogram (row, column) as (N-1-row, N-1-column). Pairs with row + column < N
// are thus lower triangles and the others upper ones, and every pair in [0, N)^2 is used once.
//
// The arithmetic below is the format's definition: the vertex table holds the exact doubles
// every writer uses, and the order of operations is part of the result (this file is compiled
// without floating-point contraction).
#include "wqz/types/world_coord.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/core/format.hpp"
#include "wqz/encoding/big_endian.hpp"

namespace wqz::types::world_coord {
namespace {

static_assert(lattice_size(8) == 3 && lattice_size(16) == 57 && lattice_size(32) == 14654);
static_assert(FULL_N == 960383883);

using Vec = Direction;

// clang-format off
// Vertices A, B, C of each face.
constexpr std::uint8_t FACES[20][3] = {
    {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 1, 5},
    {1, 2, 6}, {2, 3, 7}, {3, 4, 8}, {4, 5, 9}, {1, 5, 10},
    {2, 6, 7}, {3, 7, 8}, {4, 8, 9}, {5, 9, 10}, {1, 6, 10},
    {6, 7, 11}, {7, 8, 11}, {8, 9, 11}, {9, 10, 11}, {6, 10, 11},
};
// clang-format on

constexpr std::size_t FACE_COUNT = 20;

double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec sub(const Vec& a, const Vec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// What the projection needs of a face, computed once in the order the format prescribes.
struct Face {
    Vec a, b, c;
    Vec centroid;
    Vec e1, e2;
    double n_dot_a;  // (e1 x e2) . A
    Vec normal;
    double d00, d01, d11, den;
};

const std::array<Face, FACE_COUNT>& faces() {
    static const std::array<Face, FACE_COUNT> table = [] {
        std::array<Face, FACE_COUNT> out{};
        for (std::size_t f = 0; f < FACE_COUNT; ++f) {
            Face& face = out[f];
            face.a = VERTICES[FACES[f][0]];
            face.b = VERTICES[FACES[f][1]];
            face.c = VERTICES[FACES[f][2]];
            for (std::size_t i = 0; i < 3; ++i) {
                face.centroid[i] = (face.a[i] + face.b[i] + face.c[i]) / 3.0;
            }
            face.e1 = sub(face.b, face.a);
            face.e2 = sub(face.c, face.a);
            face.normal = cross(face.e1, face.e2);
            face.n_dot_a = dot(face.normal, face.a);
            face.d00 = dot(face.e1, face.e1);
            face.d01 = dot(face.e1, face.e2);
            face.d11 = dot(face.e2, face.e2);
            face.den = face.d00 * face.d11 - face.d01 * face.d01;
        }
        return out;
    }();
    return table;
}

// The face whose centroid is nearest; the lowest number wins a tie, and NaN scores keep face 0.
std::size_t nearest_face(const Vec& p) {
    const auto& table = faces();
    std::size_t best = 0;
    double best_score = dot(p, table[0].centroid);
    for (std::size_t f = 1; f < FACE_COUNT; ++f) {
        const double score = dot(p, table[f].centroid);
        if (score > best_score) {
            best = f;
            best_score = score;
        }
    }
    return best;
}

double clamp_unit(double x) {
    if (std::isnan(x)) return 0.0;
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

// floor(x) as an index: below 0 counts as 0, beyond the u64 range as its largest value.
std::uint64_t floor_index(double floored) {
    if (!(floored > 0.0)) return 0;
    if (floored >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(floored);
}

}  // namespace

std::uint64_t pack_direction_on_faces(std::uint64_t n, double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    const Vec p = {x / length, y / length, z / length};
    const std::size_t f = nearest_face(p);
    const Face& face = faces()[f];

    const double s = face.n_dot_a / dot(face.normal, p);
    const Vec q = sub({s * p[0], s * p[1], s * p[2]}, face.a);
    const double d20 = dot(q, face.e1);
    const double d21 = dot(q, face.e2);
    const double v = clamp_unit((face.d11 * d20 - face.d01 * d21) / face.den);
    const double w = clamp_unit((face.d00 * d21 - face.d01 * d20) / face.den);

    // A point beyond edge B C goes back onto it, half the excess taken from each weight.
    const double k = std::max(v + w - 1.0, 0.0) * 0.5;
    const double nd = static_cast<double>(n);
    const double big_l = (v - k) * nd;
    const double big_k = (w - k) * nd;
    const double floor_l = std::floor(big_l);
    const double floor_k = std::floor(big_k);
    std::uint64_t row = std::min(n - 1, floor_index(floor_l));
    std::uint64_t column = std::min(n - 1, floor_index(floor_k));
    if ((big_l - floor_l) + (big_k - floor_k) >= 1.0 && row + column + 1 < n) {
        row = n - 1 - row;
        column = n - 1 - column;
    }
    // Wraps only for n beyond the full lattice size, which no caller passes.
    return (row * n + column) * FACE_COUNT + static_cast<std::uint64_t>(f);
}

Direction triangle_centre_direction(std::uint64_t n, std::uint64_t value) {
    const Face& face = faces()[value % FACE_COUNT];
    const std::uint64_t index = value / FACE_COUNT;
    // Signed: a value past the last triangle has row >= n and must not wrap.
    const auto row = static_cast<std::int64_t>(index / n);
    const auto column = static_cast<std::int64_t>(index % n);
    const auto last = static_cast<std::int64_t>(n) - 1;
    const double nd = static_cast<double>(n);
    double v = 0;
    double w = 0;
    if (row + column < static_cast<std::int64_t>(n)) {
        v = (static_cast<double>(row) + 0.3333333333333333) / nd;
        w = (static_cast<double>(column) + 0.3333333333333333) / nd;
    } else {
        v = (static_cast<double>(last - row) + 0.6666666666666666) / nd;
        w = (static_cast<double>(last - column) + 0.6666666666666666) / nd;
    }
    const double u = 1.0 - v - w;
    Vec p{};
    for (std::size_t i = 0; i < 3; ++i)
        p[i] = face.c[i] * w + (face.b[i] * v + face.a[i] * u);
    const double length = std::sqrt(dot(p, p));
    return {p[0] / length, p[1] / length, p[2] / length};
}

WorldCoord WorldCoord::from_lat_lon(double latitude, double longitude) {
    constexpr double PI = 3.141592653589793;
    const double lat = latitude * PI / 180.0;
    const double lon = longitude * PI / 180.0;
    const double x = std::cos(lon) * std::cos(lat);
    const double y = std::cos(lat) * std::sin(lon);
    const double z = std::sin(lat);
    return {pack_direction_on_faces(FULL_N, x, y, z)};
}

namespace {

std::uint64_t read_be(std::span<const std::uint8_t> bytes, std::size_t count) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < count; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

}  // namespace

std::optional<WorldCoord> WorldCoord::from_wire(std::uint8_t width_digit,
                                                std::span<const std::uint8_t> bytes) {
    if (width_digit < '3' || width_digit > '7') return std::nullopt;
    const std::size_t width = std::size_t{1} << (width_digit - '3');
    if (bytes.size() < width) return std::nullopt;
    if (width >= 8) return WorldCoord{read_be(bytes, 8)};  // "w7" leaves its last 8 bytes unused
    const std::uint64_t coarse = read_be(bytes, width);
    const Direction p =
        triangle_centre_direction(lattice_size(static_cast<unsigned>(8 * width)), coarse);
    return WorldCoord{pack_direction_on_faces(FULL_N, p[0], p[1], p[2])};
}

std::string WorldCoord::to_words() const {
    constexpr std::uint64_t BASE = 3177;
    constexpr std::uint64_t SPREAD = 177092;
    // X < 3177^7 for every v, so seven base-3177 digits hold it; X div SPREAD gives v back.
    u128 x = u128{value} * SPREAD + value % SPREAD;
    const auto words = word_list();
    std::string out;
    for (int i = 0; i < 7; ++i) {
        if (i > 0) out += ' ';
        out += words[static_cast<std::size_t>(x % BASE)];
        x /= BASE;
    }
    return out;
}

void append_value(Bytes& out, const WorldCoord& coord) {
    out.push_back('w');
    out.push_back('6');
    encoding::big_endian::put(out, coord.value);
}

void append_debug(std::string& out, const WorldCoord& coord) {
    out += platform::format("WorldCoord({})", coord.value);
}

}  // namespace wqz::types::world_coord
