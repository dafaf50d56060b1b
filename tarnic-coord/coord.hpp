#pragma once
// The sphere grid: an icosahedron whose 20 faces pair into 10 diamonds, each with its own (u, v)
// axes from 0 to 1, and `Coord`, a position packed into 64 bits (diamond number in the top four
// bits, the 30-bit u and v indices interleaved below it). Cell keys are prefixes of a `Coord`.
//
// Stored cell ids depend on every bit of these conversions, so each sum and product is formed in
// a fixed order (see coord.cpp) and the tables below are data, not something to re-derive.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "wqz/types/world_coord.hpp"

namespace tarnic_coord {

using Vec3 = std::array<double, 3>;

struct LatLon {
    double lat = 0;  // degrees, north positive
    double lon = 0;  // degrees, east positive
    bool operator==(const LatLon&) const = default;
};

inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr double RAD_TO_DEG = 57.29577951308232;

// Index steps along each diamond axis: 2^30.
inline constexpr int INDEX_BITS = 30;
inline constexpr std::uint32_t INDEX_MAX = (1u << INDEX_BITS) - 1;
inline constexpr std::uint8_t DIAMOND_COUNT = 10;
// The interleaved u and v bits of a Coord, below its diamond number.
inline constexpr std::uint64_t INDEX_BITS_MASK = (std::uint64_t{1} << 60) - 1;

// The icosahedron the grid is defined on is the one world coordinates use.
using wqz::types::world_coord::VERTICES;

// Diamond k is the faces (p0, p1, p2) and (p3, p1, p2); p0 sits at (u, v) = (0, 0), p1 at (1, 0),
// p2 at (0, 1), p3 at (1, 1). Diamonds 4 and 9 list p1 and p2 the other way round from their
// neighbours, so their axes are mirrored; stored cell ids depend on that orientation.
inline constexpr std::array<std::array<std::uint64_t, 4>, DIAMOND_COUNT> DIAMONDS{{
    {0, 1, 2, 6},
    {0, 2, 3, 7},
    {0, 3, 4, 8},
    {0, 4, 5, 9},
    {0, 1, 5, 10},
    {11, 6, 7, 2},
    {11, 7, 8, 3},
    {11, 8, 9, 4},
    {11, 9, 10, 5},
    {11, 6, 10, 1},
}};

struct Face {
    std::uint64_t q0 = 0;
    std::uint64_t q1 = 0;
    std::uint64_t q2 = 0;
    std::uint8_t diamond = 0;
    bool flipped = false;  // q0 is the diamond's p3 corner
    bool operator==(const Face&) const = default;
};

namespace detail {
constexpr std::array<Face, 2 * DIAMOND_COUNT> make_faces() {
    std::array<Face, 2 * DIAMOND_COUNT> faces{};
    for (std::uint8_t k = 0; k < DIAMOND_COUNT; ++k) {
        const auto& d = DIAMONDS[k];
        faces[2 * std::size_t{k}] = {d[0], d[1], d[2], k, false};
        faces[2 * std::size_t{k} + 1] = {d[3], d[1], d[2], k, true};
    }
    return faces;
}
}  // namespace detail

// Face 2k is the p0 half of diamond k, face 2k + 1 its p3 half.
inline constexpr std::array<Face, 2 * DIAMOND_COUNT> FACES = detail::make_faces();

// Moves the low 30 bits of x to the even bit positions 0, 2, ..., 58.
constexpr std::uint64_t spread_bits(std::uint32_t x) {
    std::uint64_t r = x & INDEX_MAX;
    r = (r | (r << 16)) & 0x0000FFFF0000FFFFull;
    r = (r | (r << 8)) & 0x00FF00FF00FF00FFull;
    r = (r | (r << 4)) & 0x0F0F0F0F0F0F0F0Full;
    r = (r | (r << 2)) & 0x3333333333333333ull;
    r = (r | (r << 1)) & 0x5555555555555555ull;
    return r;
}

// Gathers the even bit positions 0, 2, ..., 62 of x into a 32-bit number.
constexpr std::uint32_t compact_bits(std::uint64_t x) {
    x &= 0x5555555555555555ull;
    x = (x | (x >> 1)) & 0x3333333333333333ull;
    x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;
    return static_cast<std::uint32_t>(x);
}

// A grid position: the square of side 2^-30 at indices (u, v) of one diamond; it stands for the
// square's centre. All conversions are pure and allocation-free.
struct Coord {
    std::uint64_t raw = 0;

    static Coord from_lat_lon(double lat, double lon);
    // p need not be of unit length; a zero vector gives Coord 0.
    static Coord from_xyz(const Vec3& p);
    // Chooses only among the faces of the listed diamonds (numbers above 9 are ignored); with
    // no usable entry the point is encoded on face 0.
    static Coord from_lat_lon_in_diamonds(std::span<const std::uint8_t> diamonds, double lat,
                                          double lon);
    // The same choice for a point given as a vector, which need not be of unit length.
    static Coord from_xyz_in_diamonds(std::span<const std::uint8_t> diamonds, const Vec3& p);
    // Projects p onto the plane of face 0..19 and quantises its diamond coordinates, clamping
    // each index into the diamond. A face number above 19 stops the program (platform::fatal).
    static Coord encode_on_face(const Vec3& p, std::size_t face);
    // Refuses a diamond number of 10 to 15 with "diamond ID out of range".
    [[nodiscard]] static std::expected<Coord, std::string> from_raw(std::uint64_t raw);

    // Unit vector and latitude/longitude of the square's centre. A Coord with a diamond number
    // above 9 (only possible by building one from a bad raw value) stops the program
    // (platform::fatal).
    Vec3 to_xyz() const;
    LatLon to_lat_lon() const;

    std::uint8_t diamond() const { return static_cast<std::uint8_t>(raw >> 60); }
    std::uint32_t u() const { return compact_bits((raw & INDEX_BITS_MASK) >> 1); }
    std::uint32_t v() const { return compact_bits(raw & INDEX_BITS_MASK); }

    friend auto operator<=>(const Coord&, const Coord&) = default;
};

// A position as its diamond and its two indices, before they are interleaved into a Coord.
struct GridIndex {
    std::uint8_t diamond = 0;
    std::uint32_t u = 0, v = 0;
    bool operator==(const GridIndex&) const = default;
};

// Coord::from_xyz_in_diamonds of many points, as indices: the faces are chosen in passes over
// the points, which the compiler vectorises. `out` holds at least as many entries as `points`.
void grid_in_diamonds(std::span<const std::uint8_t> diamonds, std::span<const Vec3> points,
                      std::span<GridIndex> out);

// The continuous form: the point at diamond coordinates (u, v), used as given (no clamping).
// A diamond number above 9 stops the program (platform::fatal).
LatLon uv_to_lat_lon(std::uint8_t diamond, double u, double v);
// The same point as a unit vector.
Vec3 uv_to_xyz(std::uint8_t diamond, double u, double v);

}  // namespace tarnic_coord
