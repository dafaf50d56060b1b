// Cell geometry: positions of a cell and of its texel triangles on the sphere.
#include <cmath>
#include <utility>

#include "platform/core/check.hpp"
#include "tarnic-tiles/cell_key.hpp"

namespace tarnic_tiles {
namespace {

constexpr double TEXEL = 0.00390625;  // 2^-8: one texel across a cell
constexpr double THIRD = 0.3333333333333333;
constexpr double TWO_THIRDS = 0.6666666666666666;

unsigned checked_level(std::uint8_t level) {
    if (level > MAX_LEVEL) [[unlikely]]
        platform::fatal("cell level above 30");
    return level;
}

// The side of a level-L cell in diamond coordinates, 2^-L (exact).
double side(std::uint8_t level) {
    return std::ldexp(1.0, -static_cast<int>(level));
}

std::uint64_t path_bits(const CellKey& k) {
    unsigned bits = 2 * checked_level(k.level);
    return k.id & ((std::uint64_t{1} << bits) - 1);
}

// The diamond coordinates of the centroid of the triangle at a memory index. The sample world's
// cells are built from these numbers: their arithmetic stays as it is, to the last bit.
std::pair<double, double> texel_uv(const CellKey& k, std::uint32_t index) {
    double c = (index & 1) != 0 ? TWO_THIRDS : THIRD;
    double x = (index >> 1) & 255;
    double y = index >> 9;
    double s = side(k.level);
    double u = ((x + c) * TEXEL) * s + k.iu() * s;
    double v = ((y + c) * TEXEL) * s + k.iv() * s;
    return {u, v};
}

}  // namespace

CellKey CellKey::containing(tarnic_coord::Coord c, std::uint8_t level) {
    return {c.raw >> (60 - 2 * checked_level(level)), level};
}

std::uint64_t CellKey::raw() const {
    return id << (60 - 2 * checked_level(level));
}

std::uint8_t CellKey::diamond() const {
    return static_cast<std::uint8_t>(id >> (2 * checked_level(level)));
}

std::uint32_t CellKey::iu() const {
    return tarnic_coord::compact_bits(path_bits(*this) >> 1);
}
std::uint32_t CellKey::iv() const {
    return tarnic_coord::compact_bits(path_bits(*this));
}

std::array<LatLon, 4> CellKey::corners() const {
    double s = side(level);
    double cu = iu() * s;
    double cv = iv() * s;
    std::uint8_t d = diamond();
    return {tarnic_coord::uv_to_lat_lon(d, cu, cv), tarnic_coord::uv_to_lat_lon(d, cu + s, cv),
            tarnic_coord::uv_to_lat_lon(d, cu, cv + s),
            tarnic_coord::uv_to_lat_lon(d, cu + s, cv + s)};
}

LatLon CellKey::texel_lat_lon(std::uint32_t index) const {
    const auto [u, v] = texel_uv(*this, index);
    return tarnic_coord::uv_to_lat_lon(diamond(), u, v);
}

tarnic_coord::Vec3 CellKey::texel_xyz(std::uint32_t index) const {
    const auto [u, v] = texel_uv(*this, index);
    return tarnic_coord::uv_to_xyz(diamond(), u, v);
}

std::uint32_t CellKey::triangle_of(tarnic_coord::Coord c) const {
    int shift = 22 - static_cast<int>(level);
    std::uint32_t u = c.u();
    std::uint32_t v = c.v();
    if (shift < 0) return (((v << -shift) & 255) << 9) | (((u << -shift) & 255) << 1);
    std::uint32_t steps = 1u << shift;
    std::uint32_t t = (u & (steps - 1)) + (v & (steps - 1)) >= steps ? 1 : 0;
    return (((v >> shift) & 255) << 9) | (((u >> shift) & 255) << 1) | t;
}

}  // namespace tarnic_tiles
