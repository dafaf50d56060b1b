#pragma once
// A 64-bit sphere position on the 20 faces of an icosahedron: value = (row * N + column) * 20 +
// face, each face cut into N^2 small triangles (see world_coord.cpp for the lattice).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wqz/types/kind.hpp"

namespace wqz::types::world_coord {

// Largest n with 20 * n^2 <= 2^bits: the lattice size of a coordinate of that many bits.
constexpr std::uint64_t lattice_size(unsigned bits) {
    const u128 limit = u128{1} << bits;
    std::uint64_t lo = 0;
    std::uint64_t hi = std::uint64_t{1} << 32;
    while (lo < hi) {  // largest n in [lo, hi] with 20 n^2 <= limit
        const std::uint64_t mid = lo + (hi - lo + 1) / 2;
        if (u128{20} * mid * mid <= limit) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

// Lattice size of the full-precision (64-bit) coordinate.
inline constexpr std::uint64_t FULL_N = lattice_size(64);

using Direction = std::array<double, 3>;

// The icosahedron of the format, unit radius. Vertex 0 is the north pole, 1..5 the northern ring
// (longitudes 0, 72, 144, -144, -72), 6..10 the southern ring (36, 108, 180, -108, -36), 11 the
// south pole. These are the exact doubles every writer uses, not something to re-derive; vertex 8
// has y exactly 0. The map's sphere grid is built on the same table.
inline constexpr std::array<Direction, 12> VERTICES{{
    {0.0, 0.0, 1.0},
    {0.8944271909999159, 0.0, 0.4472135954999579},
    {0.27639320225002106, 0.8506508083520399, 0.4472135954999579},
    {-0.7236067977499788, 0.5257311121191337, 0.4472135954999579},
    {-0.723606797749979, -0.5257311121191335, 0.4472135954999579},
    {0.27639320225002084, -0.85065080835204, 0.4472135954999579},
    {0.7236067977499789, 0.5257311121191336, -0.4472135954999579},
    {-0.27639320225002095, 0.85065080835204, -0.4472135954999579},
    {-0.8944271909999159, 0.0, -0.4472135954999579},
    {-0.2763932022500211, -0.8506508083520399, -0.4472135954999579},
    {0.7236067977499788, -0.5257311121191338, -0.4472135954999579},
    {0.0, 0.0, -1.0},
}};

struct WorldCoord {
    std::uint64_t value = 0;
    bool operator==(const WorldCoord&) const = default;

    // Latitude and longitude in degrees; NaN gives the value 0.
    static WorldCoord from_lat_lon(double latitude, double longitude);
    // The payload of "w3" ... "w7": `width_digit` is the marker's digit and `bytes` runs from the
    // payload's start to the end of the input. Coarse widths give the full-precision coordinate
    // of their small triangle's centre. Nothing when the digit is unknown or bytes are missing.
    static std::optional<WorldCoord> from_wire(std::uint8_t width_digit,
                                               std::span<const std::uint8_t> bytes);
    // Seven words of the word list joined by single spaces; the same value always gives the
    // same words.
    std::string to_words() const;
};

// The packed value of the direction (x, y, z) at lattice size n (any length but zero; NaN or a
// zero vector gives 0).
std::uint64_t pack_direction_on_faces(std::uint64_t n, double x, double y, double z);
// The unit direction to the centre of the small triangle that `value` names at lattice size n
// (n >= 1). Values past the last triangle give some direction; they name no triangle.
Direction triangle_centre_direction(std::uint64_t n, std::uint64_t value);

// The 3177 words whose positions are the digits of to_words.
std::span<const std::string_view> word_list();

// Appends the whole value, marker included ("w6" and 8 bytes).
void append_value(Bytes& out, const WorldCoord& coord);
void append_debug(std::string& out, const WorldCoord& coord);

}  // namespace wqz::types::world_coord
