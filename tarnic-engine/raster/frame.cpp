#include "tarnic-engine/raster/frame.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "platform/core/pool.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/raster/block.hpp"
#include "tarnic-engine/raster/detail/compose.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"

namespace tarnic_engine::raster {
namespace {

using tarnic_coord::Coord;

std::size_t ceil_div(std::size_t a, std::size_t b) {
    return (a + b - 1) / b;
}

// Screen point to latitude and longitude through the camera's own mapping (off-disc points are
// pulled just inside the rim), converted to degrees by multiplying.
tarnic_coord::LatLon sphere_at(const Camera& camera, std::size_t w, std::size_t h, double px,
                               double py) {
    const Vec3 p = camera.screen_point(w, h, px, py);
    return {std::asin(std::clamp(p[2], -1.0, 1.0)) * tarnic_coord::RAD_TO_DEG,
            std::atan2(p[1], p[0]) * tarnic_coord::RAD_TO_DEG};
}

// Seam block: every pixel is located exactly, restricted to the diamonds of the block's corners.
void shade_seam_block(std::span<std::uint32_t> band, std::size_t w, std::size_t h, std::size_t x0,
                      std::size_t width, std::size_t rows, std::size_t band_index,
                      const std::array<CornerPt, 4>& corners, const Camera& camera,
                      const detail::FrameTerms& f, std::uint8_t dem_depth, std::uint8_t vec_depth,
                      ElevRange& range) {
    std::array<std::uint8_t, 4> diamonds{};
    for (std::size_t i = 0; i < 4; ++i)
        diamonds[i] = corners[i].diamond;
    std::sort(diamonds.begin(), diamonds.end());
    const auto last = std::unique(diamonds.begin(), diamonds.end());
    const std::span<const std::uint8_t> candidates(diamonds.begin(), last);
    // Seam pixels are few: each looks its imagery up in the cell map.
    detail::BlockScratch scratch;
    detail::Run run;
    run.n = width;
    for (std::size_t j = 0; j < rows; ++j) {
        const std::size_t y = band_index * BLOCK + j;
        const double py = static_cast<double>(y) + 0.5;
        run.sy = static_cast<float>(py);
        for (std::size_t i = 0; i < width; ++i) {
            const double px = static_cast<double>(x0 + i) + 0.5;
            const auto ll = sphere_at(camera, w, h, px, py);
            const Coord c = Coord::from_lat_lon_in_diamonds(candidates, ll.lat, ll.lon);
            run.coord[i] = c.raw;
            run.u[i] = std::uint64_t{c.u()} << 16;
            run.v[i] = std::uint64_t{c.v()} << 16;
            run.sx[i] = static_cast<float>(px);
            run.dem[i] = detail::find_dem(f.cells, c.raw, dem_depth);
            run.vec[i] = detail::find_vec(f.cells, c.raw, vec_depth);
        }
        detail::shade_run(run, f, scratch, range, band.data() + j * w + x0);
    }
}

void paint_sky(std::span<std::uint32_t> frame, std::size_t w, std::size_t h, double radius,
               const ShadeParams& s, platform::Pool& pool) {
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
    pool.parallel_for(0, h, [&](std::size_t y) {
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
                         std::uint8_t dem_depth, std::uint8_t vec_depth, const UserView& user,
                         platform::Pool& pool) {
    if (w == 0 || h == 0 || frame.size() < w * h) return {};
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

    const detail::FrameTerms terms(cells, shade, user);
    std::vector<ElevRange> ranges(rows);
    pool.parallel_for(0, rows, [&](std::size_t r) {
        const std::size_t y0 = r * BLOCK;
        const std::size_t band_rows = std::min(BLOCK, h - y0);
        const auto band = frame.subspan(y0 * w, band_rows * w);
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t x0 = c * BLOCK;
            const std::array<CornerPt, 4> quad{corners[r * stride + c], corners[r * stride + c + 1],
                                               corners[(r + 1) * stride + c],
                                               corners[(r + 1) * stride + c + 1]};
            const std::size_t width = std::min(BLOCK, w - x0);
            const bool one_diamond = quad[0].diamond == quad[1].diamond &&
                                     quad[0].diamond == quad[2].diamond &&
                                     quad[0].diamond == quad[3].diamond;
            if (one_diamond) {
                detail::shade_block(band, w, x0, width, band_rows, r, quad, terms, dem_depth,
                                    vec_depth, ranges[r]);
            } else {
                shade_seam_block(band, w, h, x0, width, band_rows, r, quad, camera, terms,
                                 dem_depth, vec_depth, ranges[r]);
            }
        }
    });
    for (const ElevRange& r : ranges)
        out.range = ElevRange::merge(out.range, r);

    paint_sky(frame, w, h, camera.scale(), shade, pool);
    return out;
}

}  // namespace tarnic_engine::raster
