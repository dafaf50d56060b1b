#include <algorithm>
#include <array>
#include <cmath>

#include "platform/core/numeric.hpp"
#include "tarnic-engine/raster/block.hpp"
#include "tarnic-engine/raster/detail/compose.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"

namespace tarnic_engine::raster::detail {
namespace {

using colour::Rgb;

// Slope bands by the slope angle in degrees: the first band reached.
struct SlopeBand {
    float degrees;
    std::uint8_t r, g, b;
};
constexpr std::array<SlopeBand, 4> BANDS_BY_SLOPE{{
    {45, 150, 40, 200},
    {35, 230, 50, 40},
    {30, 250, 150, 40},
    {25, 250, 220, 60},
}};

// Detail tint by elevation level clamp(L - 8, 0, 6), and for pixels without elevation.
constexpr std::array<std::array<std::uint8_t, 3>, 7> DETAIL_TINTS{{
    {40, 90, 230},
    {40, 160, 230},
    {40, 200, 160},
    {90, 210, 60},
    {220, 220, 40},
    {240, 140, 30},
    {230, 40, 40},
}};
constexpr std::array<std::uint8_t, 3> NO_ELEVATION_TINT{255, 0, 255};

// The elevation texel of the pixel: the located cell's, or when that one holds no data here, the
// nearest coarser resident ancestor's that does. A no-data code when there is none.
std::uint64_t elevation_texel(const Pixel& p, const CellMap& cells) {
    const auto& packed = p.dem.entry->packed;
    const std::uint64_t word = packed[texel_index(p.u, p.v, p.dem.level)];
    if ((word & 0xFFFF) != tarnic_tiles::ELEV_NO_DATA) return word;
    for (int level = p.dem.level - 1; level >= 0; --level) {
        const auto l = static_cast<std::uint8_t>(level);
        const auto it = cells.find({p.coord >> (60 - 2 * level), l});
        if (it == cells.end() || !has_elevation(it->second)) continue;
        const std::uint64_t w = it->second.packed[texel_index(p.u, p.v, l)];
        if ((w & 0xFFFF) != tarnic_tiles::ELEV_NO_DATA) return w;
    }
    return tarnic_tiles::ELEV_NO_DATA;
}

bool in_water(const Pixel& p) {
    if (p.vec.entry == nullptr || !p.vec.entry->water) return false;
    return p.vec.entry->water->bytes[texel_index(p.u, p.v, p.vec.level)] != 0;
}

using Vec3f = std::array<float, 3>;

Vec3f cross(const Vec3f& a, const Vec3f& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The texel's normal in the view frame, from its east, north and up components.
Vec3f view_normal(const Pixel& p, const ShadeParams& s, float nx, float ny, float nz) {
    const float px = (p.sx - s.centre[0]) / s.radius;
    const float py = (s.centre[1] - p.sy) / s.radius;
    const float pz = std::sqrt(std::max(1.0f - px * px - py * py, 0.0f));
    const Vec3f sphere{px, py, pz};
    Vec3f east = cross(s.north_axis, sphere);
    const float len = std::sqrt(east[0] * east[0] + east[1] * east[1] + east[2] * east[2]);
    if (len < 0.000001f) {
        east = {1, 0, 0};  // at a pole
    } else {
        east = {east[0] / len, east[1] / len, east[2] / len};
    }
    const Vec3f north = cross(sphere, east);
    Vec3f n{};
    for (std::size_t i = 0; i < 3; ++i)
        n[i] = (nx * east[i] + ny * north[i] + nz * sphere[i]) / 32767.0f;
    return n;
}

std::uint32_t output(const Rgb& c, const ShadeParams& s, const Pixel& p) {
    const std::uint32_t e = s.display.encode(c, s.tone);
    std::uint32_t r = e & 0xFF, g = e >> 8 & 0xFF, b = e >> 16 & 0xFF;
    if (s.layers[DETAIL] != 0) {
        const auto& tint =
            p.dem.entry == nullptr
                ? NO_ELEVATION_TINT
                : DETAIL_TINTS[static_cast<std::size_t>(std::clamp(p.dem.level - 8, 0, 6))];
        r = (r + tint[0]) >> 1;
        g = (g + tint[1]) >> 1;
        b = (b + tint[2]) >> 1;
    }
    return r << 16 | g << 8 | b;
}

}  // namespace

bool has_elevation(const residency::Entry& e) {
    return !e.packed.empty();
}

bool has_vector_planes(const residency::Entry& e) {
    return e.land || e.line || e.own || e.mvum || e.water;
}

Located find_dem(const CellMap& cells, std::uint64_t coord, std::uint8_t depth) {
    for (int level = depth; level >= 0; --level) {
        const auto it = cells.find({coord >> (60 - 2 * level), static_cast<std::uint8_t>(level)});
        if (it != cells.end() && has_elevation(it->second))
            return {&it->second, static_cast<std::uint8_t>(level)};
    }
    return {};
}

Located find_vec(const CellMap& cells, std::uint64_t coord, std::uint8_t depth) {
    for (int level = depth; level >= 0; --level) {
        const auto it = cells.find({coord >> (60 - 2 * level), static_cast<std::uint8_t>(level)});
        if (it != cells.end() && has_vector_planes(it->second))
            return {&it->second, static_cast<std::uint8_t>(level)};
    }
    return {};
}

Relief relief(const Pixel& p, const ShadeParams& s, const std::array<float, 3>& normal) {
    const Vec3f n = view_normal(p, s, normal[0], normal[1], normal[2]);
    Relief r;
    for (int ch = 0; ch < 3; ++ch)
        r.light[static_cast<std::size_t>(ch)] = std::max(sh::evaluate(s.light_form, ch, n), 0.0f);
    r.sun = std::max(n[0] * s.light_dir[0] + n[1] * s.light_dir[1] + n[2] * s.light_dir[2], 0.0f);
    return r;
}

namespace {

Terrain terrain_stage(const Pixel& p, const ShadeParams& s, const CellMap& cells,
                      ElevRange& range) {
    const bool terrain = s.layers[TERRAIN] != 0;
    const bool raw = s.layers[RAW_ELEVATION] != 0;
    const bool contours = s.layers[CONTOURS] != 0;
    const bool slope = s.layers[SLOPE_BANDS] != 0;
    Terrain t;
    t.colour = linear_rgb(s.terrain_off);
    if (!(terrain || contours || slope || raw)) return t;

    const std::uint64_t word =
        p.dem.entry == nullptr ? tarnic_tiles::ELEV_NO_DATA : elevation_texel(p, cells);
    const auto q = static_cast<std::uint16_t>(word & 0xFFFF);
    if (q == tarnic_tiles::ELEV_NO_DATA) {
        if (terrain || raw) t.colour = linear_rgb(s.no_data);
        return t;
    }
    range.widen(q);

    const float e = static_cast<float>(q) * 0.5f - 11000.0f;
    const float nx = static_cast<float>(static_cast<std::int16_t>(word >> 16));
    const float ny = static_cast<float>(static_cast<std::int16_t>(word >> 32));
    const float nz = static_cast<float>(static_cast<std::int16_t>(word >> 48));

    if (raw) {
        const float f = std::clamp((e - s.stretch_lo) / std::max(s.stretch_hi - s.stretch_lo, 0.5f),
                                   0.0f, 1.0f);
        const float v = std::clamp(std::round(255.0f * f), 0.0f, 255.0f);
        const float grey = LINEAR[static_cast<std::size_t>(v)];
        t.colour = {grey, grey, grey};
    }
    if (terrain) {
        t.lit = true;
        t.normal = {nx, ny, nz};
        if (std::abs(e) < 0.75f && nz > 32750.0f) {
            t.colour = linear_rgb(s.sea);  // flat ground at sea level
            t.sea_level = true;
        } else if (e < 0 && in_water(p)) {
            const float f = 1.0f - 0.64f * std::min(1.0f, e / -6000.0f);
            t.colour = linear_rgb(s.sea);
            for (float& x : t.colour)
                x *= f;
            t.deep = true;
        } else if (s.layers[ELEVATION_TINT] != 0) {
            const std::uint8_t* h = &s.hypso[static_cast<std::size_t>(q >> 4) * 3];
            t.colour = linear_rgb(h[0], h[1], h[2]);
        } else {
            t.colour = linear_rgb(s.flat_ground);
        }
    }

    const float nzf = std::max(nz / 32767.0f, 0.0001f);
    const float tan = std::sqrt(std::max(1.0f - nzf * nzf, 0.0f)) / nzf;
    if (contours && tan >= 0.02f && s.contour_interval > 0) {
        const auto m = platform::numeric::saturating_cast<std::int64_t>(
            platform::numeric::round_half_away(e / s.contour_interval));
        t.major = m % std::max<std::int64_t>(s.contour_every, 1) == 0;
        const float dist = std::abs(e - static_cast<float>(m) * s.contour_interval);
        t.contour =
            std::clamp((t.major ? 1.4f : 1.05f) - dist / (s.metres_per_pixel * tan), 0.0f, 1.0f);
    }
    if (slope) {
        const float degrees = std::atan(tan) * 57.29578f;
        for (const SlopeBand& b : BANDS_BY_SLOPE) {
            if (degrees >= b.degrees) {
                t.has_band = true;
                t.band = linear_rgb(b.r, b.g, b.b);
                break;
            }
        }
    }
    return t;
}

}  // namespace

std::uint32_t shade_pixel(const Pixel& p, const FrameTerms& f, BlockScratch& b, ElevRange& range) {
    const Terrain t = terrain_stage(p, f.shade, f.cells, range);
    return output(compose_rgb(p, t, f, b), f.shade, p);
}

}  // namespace tarnic_engine::raster::detail
