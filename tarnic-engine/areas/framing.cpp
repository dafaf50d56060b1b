#include "tarnic-engine/areas/framing.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnic_engine::areas {
namespace {

constexpr unsigned SIDE = 256;

// The corners of the box of texels that a cell's coverage touches, as world points: the lasso
// drawn within coarse cells is what the view is to show, not the cells around it.
void add_covered_corners(const tarnic_tiles::area::ShapeCell& cell, std::vector<Vec3>& out) {
    if (cell.cov.is_empty()) return;
    unsigned x0 = 0, x1 = SIDE, y0 = 0, y1 = SIDE;
    if (!cell.cov.fill()) {
        const std::vector<bool> covered = tarnic_tiles::area::squares(cell.cov);
        x0 = y0 = SIDE;
        x1 = y1 = 0;
        for (unsigned y = 0; y < SIDE; ++y)
            for (unsigned x = 0; x < SIDE; ++x)
                if (covered[y * SIDE + x]) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x + 1);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y + 1);
                }
        if (x1 == 0) return;
    }
    const double s = std::ldexp(1.0, -static_cast<int>(cell.key.level));
    const double u = cell.key.iu() * s, v = cell.key.iv() * s, t = s / SIDE;
    for (const unsigned x : {x0, x1})
        for (const unsigned y : {y0, y1})
            out.push_back(tarnic_coord::uv_to_xyz(cell.key.diamond(), u + x * t, v + y * t));
}

}  // namespace

Camera framing(const Camera& now, std::span<const tarnic_tiles::area::ShapeCell> cells,
               std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return now;
    std::vector<Vec3> corners;
    for (const auto& cell : cells)
        add_covered_corners(cell, corners);
    if (corners.empty()) return now;
    // Their middle; corners that cancel out (an area all around the globe) leave the view's
    // centre where it is.
    Vec3 sum{0, 0, 0};
    for (const Vec3& p : corners)
        for (std::size_t i = 0; i < 3; ++i)
            sum[i] += p[i];
    const double len = std::sqrt(dot(sum, sum));
    const Vec3 mid = len > 1e-9 ? Vec3{sum[0] / len, sum[1] / len, sum[2] / len} : now.forward;
    // The corner farthest from the middle sets the reach in globe radii as the view draws it
    // (the sine of its angle; a hemisphere or more reaches the rim).
    double nearest_cos = 1;
    for (const Vec3& p : corners)
        nearest_cos = std::min(nearest_cos, dot(mid, p));
    const double reach =
        nearest_cos <= 0 ? 1.0 : std::sqrt(std::max(1.0 - nearest_cos * nearest_cos, 0.0));
    const double radius_px = 0.4 * static_cast<double>(std::min(w, h)) / std::max(reach, 1e-12);
    const double zoom =
        std::clamp(radius_px * tarnic_coord::DEG_TO_RAD, Camera::min_zoom(w, h), Camera::MAX_ZOOM);
    const double lat = std::asin(std::clamp(mid[2], -1.0, 1.0)) * tarnic_coord::RAD_TO_DEG;
    const double lon = std::atan2(mid[1], mid[0]) * tarnic_coord::RAD_TO_DEG;
    Camera c = Camera::looking_at(lat, lon, zoom);
    c.rotate_view(now.bearing());
    return c;
}

}  // namespace tarnic_engine::areas
