// Elevation texels for shading: the elevation code and the surface normal of every triangle in
// one 64-bit record.
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/core/check.hpp"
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

// Central difference, one-sided where a neighbour has no data, 0 where neither has. Written
// without branches so that a row of them vectorises.
float difference(float minus, float here, float plus) {
    const bool m = minus == minus;  // not NaN
    const bool p = plus == plus;
    const float both = (plus - minus) * 0.5f;
    const float from_here = p ? plus - here : here - minus;
    return m && p ? both : (m || p) ? from_here : 0.0f;
}

// A normal component times 32767, truncated toward zero; |v| stays within 32767 for finite
// slopes, and a NaN (from infinite elevations) gives 0.
std::int32_t component(double v) {
    const double limited = v == v ? std::clamp(v, -32768.0, 32767.0) : 0.0;
    return static_cast<std::int32_t>(limited);
}

std::uint64_t field(std::int32_t v) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
}

constexpr std::size_t ROW = 512;  // samples of a texel row, both triangles side by side

}  // namespace

std::vector<std::uint64_t> DemPlanes::pack_texels(std::uint64_t id, std::uint8_t level) const {
    std::vector<std::uint64_t> out(PLANE_SAMPLES);
    pack_texels(id, level, out);
    return out;
}

// Built for the baseline instruction set and for AVX2, which the loader takes where the
// processor has it: the same IEEE operations in the same order (no fused multiply-add, see
// CMakeLists.txt), twice the lanes, the same records bit for bit.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target_clones("avx2", "default")]]
#endif
void DemPlanes::pack_texels(std::uint64_t id, std::uint8_t level,
                            std::span<std::uint64_t> out) const {
    platform::check(elev.size() == PLANE_SAMPLES && apron.size() == APRON_SAMPLES,
                    "elevation planes must hold 131072 samples and 2048 apron samples");
    platform::check(out.size() == PLANE_SAMPLES, "texel records must hold 131072 samples");
    platform::check(level <= MAX_LEVEL, "cell level must be at most 30");
    const Frame f = frame_of(id, level);
    const float* a = apron.data();
    // One texel row at a time: neighbours gathered first (the apron at the edges), then the
    // slopes and normals in straight loops the compiler can vectorise.
    std::array<float, ROW> left{}, right{}, up{}, down{};
    std::array<std::int32_t, ROW> nx{}, ny{}, nz{};
    for (std::size_t y = 0; y < 256; ++y) {
        const std::size_t start = y * ROW;
        const float* row = elev.data() + start;
        // Straight copies of the neighbouring samples; the apron only at the row's ends and in
        // the first and last rows.
        left[0] = a[y];
        left[1] = a[256 + y];
        std::copy(row, row + ROW - 2, left.begin() + 2);
        std::copy(row + 2, row + ROW, right.begin());
        right[ROW - 2] = a[512 + y];
        right[ROW - 1] = a[768 + y];
        if (y > 0) {
            std::copy(row - ROW, row, up.begin());
        } else {
            for (std::size_t k = 0; k < ROW; ++k)
                up[k] = a[1024 + (k & 1) * 256 + (k >> 1)];
        }
        if (y < 255) {
            std::copy(row + ROW, row + 2 * ROW, down.begin());
        } else {
            for (std::size_t k = 0; k < ROW; ++k)
                down[k] = a[1536 + (k & 1) * 256 + (k >> 1)];
        }
        for (std::size_t k = 0; k < ROW; ++k) {
            const double dx = difference(left[k], row[k], right[k]);
            const double dy = difference(up[k], row[k], down[k]);
            const double gx = (f.i * dx - f.j * dy) * f.inv;
            const double gy = (f.h * dy - f.g * dx) * f.inv;
            const double n = 1.0 / std::sqrt(gx * gx + 1.0 + gy * gy);
            nz[k] = component(n * 32767.0);
            nx[k] = component((-gx) * n * 32767.0);
            ny[k] = component((-gy) * n * 32767.0);
        }
        std::uint64_t* dst = out.data() + y * ROW;
        for (std::size_t k = 0; k < ROW; ++k) {
            const float h = row[k];
            dst[k] = std::isnan(h) ? TEXEL_NO_DATA
                                   : quantize_elev(h) | field(nx[k]) << 16 | field(ny[k]) << 32 |
                                         field(nz[k]) << 48;
        }
    }
}

}  // namespace tarnic_tiles
