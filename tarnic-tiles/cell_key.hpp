#pragma once
// Map cells: the quadtree squares of each grid diamond, their keys, names and file names, and the
// geometry of their 256 x 256 texels (each cut on its diagonal into two triangles).
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/base64url.hpp"
#include "tarnic-coord/coord.hpp"
#include "wqz/base.hpp"

namespace tarnic_tiles {

using tarnic_coord::LatLon;

inline constexpr std::uint8_t MAX_LEVEL = 30;

// A cell: `id` holds the diamond number above the level's path of two-bit digits ((u bit << 1) |
// v bit, the coarsest digit highest). Keys order by level, then id.
//
// The accessors need a level of at most 30 (the keys that `from_name` and the grid give); a
// larger one is a programming error that stops the program (platform::fatal).
struct CellKey {
    std::uint64_t id = 0;
    std::uint8_t level = 0;

    // The level-`level` cell containing c.
    static CellKey containing(tarnic_coord::Coord c, std::uint8_t level);

    // The cell's first Coord (its lowest u and v corner): the form names and files store.
    std::uint64_t raw() const;
    std::uint8_t diamond() const;
    // The cell's integer position along u and v at its level.
    std::uint32_t iu() const;
    std::uint32_t iv() const;

    // The wqz values "u" (level) and "wm" (raw), concatenated: 14 bytes.
    wqz::Bytes wqz_bytes() const;
    // base64url of wqz_bytes: 19 characters.
    std::string name() const;
    // The cell's file name: name followed by ".wqz.zst".
    std::string path() const;
    // Accepts a name or a file name; anything that is not a cell of the grid gives nullopt.
    static std::optional<CellKey> from_name(std::string_view text);

    // Latitude/longitude of the corners at (u, v), (u + s, v), (u, v + s), (u + s, v + s).
    std::array<LatLon, 4> corners() const;
    // Latitude/longitude of the centroid of the triangle at a memory index (0..131071).
    LatLon texel_lat_lon(std::uint32_t index) const;
    // The same centroid as a unit vector, without the round trip through angles.
    tarnic_coord::Vec3 texel_xyz(std::uint32_t index) const;
    // Memory index of the triangle of this cell's plane that holds a Coord of the cell: the
    // texel by the corner of the Coord's level-30 square, t = 1 when that corner lies past the
    // texel's diagonal (cells finer than level 22 have texels finer than a Coord step and give
    // the texel at the corner).
    std::uint32_t triangle_of(tarnic_coord::Coord c) const;

    bool operator==(const CellKey&) const = default;
    friend std::strong_ordering operator<=>(const CellKey& a, const CellKey& b) {
        if (auto c = a.level <=> b.level; c != 0) return c;
        return a.id <=> b.id;
    }
};

// Cell names are spelled in unpadded URL-safe Base64.
using platform::base64url;

}  // namespace tarnic_tiles

template <>
struct std::hash<tarnic_tiles::CellKey> {
    std::size_t operator()(const tarnic_tiles::CellKey& k) const noexcept {
        // splitmix64's finaliser: ids of one level differ in their low bits only.
        std::uint64_t x = k.id ^ (std::uint64_t{k.level} << 59);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::size_t>(x ^ (x >> 31));
    }
};
