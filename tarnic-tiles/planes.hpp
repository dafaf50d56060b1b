#pragma once
// The 131072-sample planes a cell carries, kept in memory in row order and on disk in the
// triangle order of tri_order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <vector>

#include "tarnic-tiles/detail/plane_size.hpp"
#include "tarnic-tiles/tri_order.hpp"
#include "wqz/types/wqz_type.hpp"

namespace tarnic_tiles {

// Samples per plane: two triangles for each of 256 x 256 texels. Memory index of texel (x, y),
// triangle t: (y << 9) | (x << 1) | t.
inline constexpr std::size_t PLANE_SAMPLES = tri_order::SIZE;

// Elevation code: q stands for q * 0.5 - 11000 metres; 65535 is "no data" and only NaN gives it.
inline constexpr std::uint16_t ELEV_NO_DATA = 65535;
// Inline: packing the texels of a cell asks it for every sample, in a loop it lets vectorise.
inline std::uint16_t quantize_elev(float metres) {
    if (metres != metres) return ELEV_NO_DATA;  // NaN
    float q = (metres + 11000.0f) * 2.0f;
    q = q < 0.0f ? 0.0f : q;
    q = 65534.0f < q ? 65534.0f : q;
    return static_cast<std::uint16_t>(q);
}

// A coverage plane in memory order; 0 means not covered. Default: all zero.
struct CovCell {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(PLANE_SAMPLES);

    bool is_empty() const;
    bool operator==(const CovCell&) const = default;
};

// Disk order -> a new plane in memory order. Takes exactly 131072 samples. Written row by row,
// two texels of a row from two runs of four disk samples (see tri_order::pairs).
template <std::ranges::contiguous_range R>
std::vector<std::ranges::range_value_t<R>> disk_to_mem(const R& disk) {
    detail::check_plane_size(std::ranges::size(disk));
    const auto& pairs = tri_order::pairs();
    const auto* in = std::ranges::data(disk);
    std::vector<std::ranges::range_value_t<R>> plane(PLANE_SAMPLES);
    for (std::size_t y = 0; y < 128; ++y) {
        auto* row0 = plane.data() + 2 * y * 512;
        auto* row1 = row0 + 512;
        for (std::size_t x = 0; x < 128; ++x) {
            const auto* a = in + pairs[y * 128 + x][0];
            const auto* b = in + pairs[y * 128 + x][1];
            row0[4 * x] = a[0];
            row0[4 * x + 1] = a[3];
            row0[4 * x + 2] = a[2];
            row0[4 * x + 3] = b[2];
            row1[4 * x] = a[1];
            row1[4 * x + 1] = b[1];
            row1[4 * x + 2] = b[3];
            row1[4 * x + 3] = b[0];
        }
    }
    return plane;
}

// Memory order -> a new list in disk order. Takes exactly 131072 samples.
template <std::ranges::contiguous_range R>
std::vector<std::ranges::range_value_t<R>> mem_to_disk(const R& plane) {
    detail::check_plane_size(std::ranges::size(plane));
    const auto& order = tri_order::table();
    const auto* in = std::ranges::data(plane);
    std::vector<std::ranges::range_value_t<R>> disk(PLANE_SAMPLES);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        disk[i] = in[order[i]];
    return disk;
}

// A stored byte plane (kinds v_u3, t_u3 of any shape, or t_u0) of exactly 131072 elements, in
// memory order; any other kind or count gives nullopt.
std::optional<std::vector<std::uint8_t>> plane_u8_mem(const wqz::WqzType& value);

}  // namespace tarnic_tiles
