#include "tarnic-engine/raster/frame.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "platform/core/pool.hpp"
#include "tarnic-coord/coord.hpp"

namespace tarnic_engine::raster {
namespace {

using tarnic_coord::Coord;

std::size_t ceil_div(std::size_t a, std::size_t b) {
    return (a + b - 1) / b;
}

// Screen point to the sphere: off-disc points are pulled just inside the rim.
tarnic_coord::LatLon sphere_at(const Camera& camera, std::size_t w, std::size_t h, double px,
                               double py) {
    const double r = camera.zoom * 180.0 / 3.141592653589793;
    double u = (px - static_cast<double>(w) / 2.0) / r;
    double v = (static_cast<double>(h) / 2.0 - py) / r;
    const double r2 = u * u + v * v;
    if (r2 >= 1.0) {
        const double k = 0.999999999 / std::sqrt(r2);
        u *= k;
        v *= k;
    }
    const double e = std::sqrt(std::max(0.0, 1.0 - u * u - v * v));
    const auto& a = camera.right;
    const auto& b = camera.up;
    const auto& f = camera.forward;
    const double x = u * a[0] + v * b[0] + e * f[0];
    const double y = u * a[1] + v * b[1] + e * f[1];
    const double z = u * a[2] + v * b[2] + e * f[2];
    return {std::asin(std::clamp(z, -1.0, 1.0)) * tarnic_coord::RAD_TO_DEG,
            std::atan2(y, x) * tarnic_coord::RAD_TO_DEG};
}

// The pixel word of a point without elevation: the no-data colour where terrain is drawn, else
// the terrain-off colour.
std::uint32_t missing_word(const ShadeParams& s) {
    const bool terrain = s.layers[TERRAIN] != 0 || s.layers[RAW_ELEVATION] != 0;
    const Rgba c = terrain ? s.no_data : s.terrain_off;
    const std::uint32_t e =
        s.display.encode({colour::linear(c.r), colour::linear(c.g), colour::linear(c.b)}, s.tone);
    return (e & 0x00FF00u) | (e & 0xFFu) << 16 | (e >> 16 & 0xFFu);
}

void shade_block(std::span<std::uint32_t> band, std::size_t w, std::size_t x0, std::size_t bw,
                 std::size_t rows, std::uint32_t word) {
    for (std::size_t j = 0; j < rows; ++j)
        std::fill_n(band.begin() + static_cast<std::ptrdiff_t>(j * w + x0), bw, word);
}

void paint_sky(std::span<std::uint32_t> frame, std::size_t w, std::size_t h, double radius,
               const ShadeParams& s) {
    const double cx = static_cast<double>(w) / 2.0, cy = static_cast<double>(h) / 2.0;
    if ((static_cast<double>(w) * static_cast<double>(w) +
         static_cast<double>(h) * static_cast<double>(h)) /
            4.0 <=
        radius * radius)
        return;
    const std::uint32_t e = s.display.encode(
        {colour::linear(s.no_data.r), colour::linear(s.no_data.g), colour::linear(s.no_data.b)},
        s.tone);
    const std::uint32_t sky = (e & 0x00FF00u) | (e & 0xFFu) << 16 | (e >> 16 & 0xFFu);
    const double r2 = radius * radius;
    platform::Pool::global().parallel_for(0, h, [&](std::size_t y) {
        const double dy = static_cast<double>(y) + 0.5 - cy;
        std::uint32_t* row = frame.data() + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const double dx = static_cast<double>(x) + 0.5 - cx;
            if (dx * dx + dy * dy > r2) row[x] = sky;
        }
    });
}

}  // namespace

CornerPt corner_at(const Camera& camera, std::size_t w, std::size_t h, double px, double py) {
    const auto p = sphere_at(camera, w, h, px, py);
    const Coord c = Coord::from_lat_lon(std::clamp(p.lat, -89.999, 89.999), p.lon);
    return {std::uint64_t{c.u()} << 16, std::uint64_t{c.v()} << 16, c.diamond()};
}

FrameOutput render_frame(std::span<std::uint32_t> frame, std::size_t w, std::size_t h,
                         const Camera& camera, const CellMap& cells, const ShadeParams& shade,
                         std::uint8_t dem_depth, std::uint8_t vec_depth) {
    (void)cells;
    auto& pool = platform::Pool::global();
    const std::size_t cols = ceil_div(w, BLOCK), rows = ceil_div(h, BLOCK);
    const std::size_t stride = cols + 1;
    std::vector<CornerPt> corners(stride * (rows + 1));
    pool.parallel_for(0, corners.size(), [&](std::size_t i) {
        corners[i] = corner_at(camera, w, h, static_cast<double>(BLOCK * (i % stride)),
                               static_cast<double>(BLOCK * (i / stride)));
    });

    // Under every corner the frame wants the whole ancestry down to the deeper depth.
    FrameOutput out;
    std::unordered_set<CellKey> wanted;
    const int deepest = std::max(dem_depth, vec_depth);
    for (const CornerPt& c : corners) {
        const std::uint64_t k = std::uint64_t{c.diamond} << 60 |
                                tarnic_coord::spread_bits(static_cast<std::uint32_t>(c.u >> 16))
                                    << 1 |
                                tarnic_coord::spread_bits(static_cast<std::uint32_t>(c.v >> 16));
        for (int level = 0; level <= deepest; ++level)
            wanted.insert({k >> (60 - 2 * level), static_cast<std::uint8_t>(level)});
    }
    out.wanted.assign(wanted.begin(), wanted.end());

    const std::uint32_t missing = missing_word(shade);
    std::vector<ElevRange> ranges(rows);
    pool.parallel_for(0, rows, [&](std::size_t r) {
        const std::size_t y0 = r * BLOCK;
        const std::size_t band_rows = std::min(BLOCK, h - y0);
        const auto band = frame.subspan(y0 * w, band_rows * w);
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t x0 = c * BLOCK;
            shade_block(band, w, x0, std::min(BLOCK, w - x0), band_rows, missing);
        }
    });
    for (const ElevRange& r : ranges)
        out.range = ElevRange::merge(out.range, r);

    paint_sky(frame, w, h, camera.zoom * 180.0 / 3.141592653589793, shade);
    return out;
}

}  // namespace tarnic_engine::raster
