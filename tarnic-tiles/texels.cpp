// Elevation texels for shading: the elevation code and the surface normal of every triangle in
// one 64-bit record.
#include <algorithm>
#include <cmath>

#include "platform/core/check.hpp"
#include "platform/core/numeric.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/cell.hpp"

namespace tarnic_tiles {
namespace {

constexpr double METRES_PER_DEGREE = 111320.0;
constexpr double DEG_TO_RAD = 0.017453292519943295;

// A longitude difference taken the short way round, so that a cell at the antimeridian sees a
// step of a texel, not of nearly 360 degrees.
double lon_delta(double to, double from) {
    double d = to - from;
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

// Ground metres per texel step along x (H east, J north) and along y (G east, I north).
struct Frame {
    double h = 0, j = 0, g = 0, i = 0, inv = 0;
};

Frame frame_of(std::uint64_t id, std::uint8_t level) {
    const CellKey key{id, level};
    const double s = std::ldexp(1.0, -static_cast<int>(level));
    const double cu = key.iu() * s + s * 0.5;
    const double cv = key.iv() * s + s * 0.5;
    const auto d = key.diamond();
    const auto p0 = tarnic_coord::uv_to_lat_lon(d, cu, cv);
    const auto pu = tarnic_coord::uv_to_lat_lon(d, cu + s / 256, cv);
    const auto pv = tarnic_coord::uv_to_lat_lon(d, cu, cv + s / 256);
    const double k = std::cos(p0.lat * DEG_TO_RAD) * METRES_PER_DEGREE;
    Frame f;
    f.h = lon_delta(pu.lon, p0.lon) * k;
    f.j = (pu.lat - p0.lat) * METRES_PER_DEGREE;
    f.g = lon_delta(pv.lon, p0.lon) * k;
    f.i = (pv.lat - p0.lat) * METRES_PER_DEGREE;
    const double det = f.h * f.i - f.j * f.g;
    f.inv = std::abs(det) > 1e-9 ? 1.0 / det : 0.0;
    return f;
}

// Central difference, one-sided where a neighbour has no data, 0 where neither has.
float difference(float minus, float here, float plus) {
    const bool m = !std::isnan(minus);
    const bool p = !std::isnan(plus);
    if (m && p) return (plus - minus) * 0.5f;
    if (p) return plus - here;
    if (m) return here - minus;
    return 0.0f;
}

// Limited to the 16-bit range and truncated toward zero; a NaN (from infinite elevations) is 0.
std::uint64_t component(double v) {
    return static_cast<std::uint16_t>(platform::numeric::saturating_cast<std::int16_t>(v));
}

}  // namespace

std::vector<std::uint64_t> DemPlanes::pack_texels(std::uint64_t id, std::uint8_t level) const {
    platform::check(elev.size() == PLANE_SAMPLES && apron.size() == APRON_SAMPLES,
                    "elevation planes must hold 131072 samples and 2048 apron samples");
    platform::check(level <= MAX_LEVEL, "cell level must be at most 30");
    const Frame f = frame_of(id, level);
    std::vector<std::uint64_t> out(PLANE_SAMPLES);
    const float* e = elev.data();
    const float* a = apron.data();
    for (std::size_t y = 0; y < 256; ++y) {
        for (std::size_t x = 0; x < 256; ++x) {
            for (std::size_t t = 0; t < 2; ++t) {
                const std::size_t i = (y << 9) | (x << 1) | t;
                const float h = e[i];
                if (std::isnan(h)) {
                    out[i] = TEXEL_NO_DATA;
                    continue;
                }
                const float left = x > 0 ? e[i - 2] : a[t * 256 + y];
                const float right = x < 255 ? e[i + 2] : a[512 + t * 256 + y];
                const float up = y > 0 ? e[i - 512] : a[1024 + t * 256 + x];
                const float down = y < 255 ? e[i + 512] : a[1536 + t * 256 + x];
                const double dx = difference(left, h, right);
                const double dy = difference(up, h, down);
                const double gx = (f.i * dx - f.j * dy) * f.inv;
                const double gy = (f.h * dy - f.g * dx) * f.inv;
                const double n = 1.0 / std::sqrt(gx * gx + 1.0 + gy * gy);
                const double nz = n * 32767.0;
                const double nx = (-gx) * n * 32767.0;
                const double ny = (-gy) * n * 32767.0;
                out[i] = quantize_elev(h) | component(nx) << 16 | component(ny) << 32 |
                         component(nz) << 48;
            }
        }
    }
    return out;
}

}  // namespace tarnic_tiles
