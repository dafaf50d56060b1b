#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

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

// The texel of the nearest coarser resident ancestor (below `level`) with elevation data at the
// position, or a no-data code when there is none.
std::uint64_t ancestor_texel(std::uint64_t coord, std::uint64_t u, std::uint64_t v,
                             std::uint8_t level, const CellMap& cells) {
    for (int l = level - 1; l >= 0; --l) {
        const auto lv = static_cast<std::uint8_t>(l);
        const auto it = cells.find({coord >> (60 - 2 * l), lv});
        if (it == cells.end() || !has_elevation(it->second)) continue;
        const std::uint64_t w = it->second.packed[texel_index(u, v, lv)];
        if ((w & 0xFFFF) != tarnic_tiles::ELEV_NO_DATA) return w;
    }
    return tarnic_tiles::ELEV_NO_DATA;
}

std::uint16_t q_of(std::uint64_t word) {
    return static_cast<std::uint16_t>(word & 0xFFFF);
}

// The elevation texels of a run: the located cell's, or where that one holds no data, the
// nearest coarser resident ancestor's that does. All loads of the run are issued before any is
// used, so their cache misses overlap.
void fetch_texels(const Run& run, const CellMap& cells, std::uint64_t* word) {
    const std::size_t n = run.n;
    if (run.one_dem) {
        const Located d = run.dem[0];
        if (d.entry == nullptr) {
            std::fill(word, word + n, std::uint64_t{tarnic_tiles::ELEV_NO_DATA});
            return;
        }
        const std::uint64_t* texels = d.entry->packed.data();
        for (std::size_t i = 0; i < n; ++i)
            word[i] = texels[texel_index(run.u[i], run.v[i], d.level)];
        for (std::size_t i = 0; i < n; ++i) {
            if (q_of(word[i]) == tarnic_tiles::ELEV_NO_DATA)
                word[i] = ancestor_texel(run.coord[i], run.u[i], run.v[i], d.level, cells);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Located d = run.dem[i];
        word[i] = d.entry == nullptr ? tarnic_tiles::ELEV_NO_DATA
                                     : d.entry->packed[texel_index(run.u[i], run.v[i], d.level)];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Located d = run.dem[i];
        if (d.entry != nullptr && q_of(word[i]) == tarnic_tiles::ELEV_NO_DATA)
            word[i] = ancestor_texel(run.coord[i], run.u[i], run.v[i], d.level, cells);
    }
}

bool in_water(const Located& vec, std::uint64_t u, std::uint64_t v) {
    if (vec.entry == nullptr || !vec.entry->water) return false;
    return vec.entry->water->bytes[texel_index(u, v, vec.level)] != 0;
}

float normal_part(std::uint64_t word, unsigned shift) {
    return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(word >> shift)));
}

// Per-run arrays between the stages.
struct Stages {
    std::array<std::uint64_t, RUN> word;
    std::array<std::array<float, RUN>, 4> light;  // red, green, blue, sun term
    std::array<float, RUN> tan;
    std::array<std::array<float, RUN>, 3> colour;
};

// The relief light of every pixel of the run: the texel's normal turned into the view frame at
// the pixel's sphere point, through the light's quadratic form per channel, and the sun term.
// The terms are copied into locals and the arrays passed unaliased so that the loop vectorises.
void light_stage(std::size_t count, const float* __restrict sx, float sy,
                 const std::uint64_t* __restrict word, const ShadeParams& s, float* __restrict red,
                 float* __restrict green, float* __restrict blue, float* __restrict sun) {
    const float cx = s.centre[0], radius = s.radius;
    const float py = (s.centre[1] - sy) / radius;
    const std::array<float, 3> a = s.north_axis, l = s.light_dir;
    const sh::QuadraticForm form = s.light_form;
    for (std::size_t i = 0; i < count; ++i) {
        const float nx = normal_part(word[i], 16), ny = normal_part(word[i], 32),
                    nz = normal_part(word[i], 48);
        const float px = (sx[i] - cx) / radius;
        const float pz = std::sqrt(std::max(1.0f - px * px - py * py, 0.0f));
        // East = north axis x sphere point, unit length; at a pole the screen's x axis.
        float ex = a[1] * pz - a[2] * py, ey = a[2] * px - a[0] * pz, ez = a[0] * py - a[1] * px;
        const float len = std::sqrt(ex * ex + ey * ey + ez * ez);
        const bool pole = len < 0.000001f;
        const float ux = ex / len, uy = ey / len, uz = ez / len;
        ex = pole ? 1.0f : ux;
        ey = pole ? 0.0f : uy;
        ez = pole ? 0.0f : uz;
        // North = sphere point x east.
        const float ox = py * ez - pz * ey, oy = pz * ex - px * ez, oz = px * ey - py * ex;
        const sh::Vec3f n{(nx * ex + ny * ox + nz * px) / 32767.0f,
                          (nx * ey + ny * oy + nz * py) / 32767.0f,
                          (nx * ez + ny * oz + nz * pz) / 32767.0f};
        red[i] = std::max(sh::evaluate(form, 0, n), 0.0f);
        green[i] = std::max(sh::evaluate(form, 1, n), 0.0f);
        blue[i] = std::max(sh::evaluate(form, 2, n), 0.0f);
        sun[i] = std::max(n[0] * l[0] + n[1] * l[1] + n[2] * l[2], 0.0f);
    }
}

// The tangent of every texel's slope angle.
void slope_stage(std::size_t count, const std::uint64_t* __restrict word, float* __restrict tan) {
    for (std::size_t i = 0; i < count; ++i) {
        const float nzf = std::max(normal_part(word[i], 48) / 32767.0f, 0.0001f);
        tan[i] = std::sqrt(std::max(1.0f - nzf * nzf, 0.0f)) / nzf;
    }
}

struct Switches {
    bool terrain, raw, contours, slope;
    bool texel() const { return terrain || contours || slope || raw; }
};

// The terrain stage of pixel i from the stages' arrays: base colour, light, contour and band.
Terrain terrain_one(const Run& run, std::size_t i, const ShadeParams& s, const Switches& on,
                    const Stages& st, ElevRange& range) {
    Terrain t;
    t.colour = linear_rgb(s.terrain_off);
    if (!on.texel()) return t;

    const std::uint64_t word = st.word[i];
    const std::uint16_t q = q_of(word);
    if (q == tarnic_tiles::ELEV_NO_DATA) {
        if (on.terrain || on.raw) t.colour = linear_rgb(s.no_data);
        return t;
    }
    range.widen(q);

    const float e = static_cast<float>(q) * 0.5f - 11000.0f;
    const float nz = normal_part(word, 48);
    if (on.raw) {
        const float f = std::clamp((e - s.stretch_lo) / std::max(s.stretch_hi - s.stretch_lo, 0.5f),
                                   0.0f, 1.0f);
        const float v = std::clamp(std::round(255.0f * f), 0.0f, 255.0f);
        const float grey = LINEAR[static_cast<std::size_t>(v)];
        t.colour = {grey, grey, grey};
    }
    if (on.terrain) {
        t.lit = true;
        t.relief = {{st.light[0][i], st.light[1][i], st.light[2][i]}, st.light[3][i]};
        if (std::abs(e) < 0.75f && nz > 32750.0f) {
            t.colour = linear_rgb(s.sea);  // flat ground at sea level
            t.sea_level = true;
        } else if (e < 0 && in_water(run.vec_at(i), run.u[i], run.v[i])) {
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

    if (on.contours && st.tan[i] >= 0.02f && s.contour_interval > 0) {
        const float tan = st.tan[i];
        const auto m = platform::numeric::saturating_cast<std::int64_t>(
            platform::numeric::round_half_away(e / s.contour_interval));
        t.major = m % std::max<std::int64_t>(s.contour_every, 1) == 0;
        const float dist = std::abs(e - static_cast<float>(m) * s.contour_interval);
        t.contour =
            std::clamp((t.major ? 1.4f : 1.05f) - dist / (s.metres_per_pixel * tan), 0.0f, 1.0f);
    }
    if (on.slope) {
        const float degrees = std::atan(st.tan[i]) * 57.29578f;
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

// Display encoding of the run's colours into frame words (red in bits 16..23).
void encode_stage(std::size_t count, const float* __restrict red, const float* __restrict green,
                  const float* __restrict blue, const ShadeParams& s,
                  std::uint32_t* __restrict out) {
    const colour::Display display = s.display;
    // One loop per tone setting: a choice fixed for the loop does not vectorise.
    const auto each = [&](auto tone) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t e = display.encode(red[i], green[i], blue[i], tone.value);
            out[i] = (e & 0xFF) << 16 | (e & 0xFF00) | (e >> 16 & 0xFF);
        }
    };
    if (s.tone) {
        each(std::true_type{});
    } else {
        each(std::false_type{});
    }
}

// Each channel averaged with the detail tint of the elevation cell's level.
void detail_stage(const Run& run, std::uint32_t* out) {
    for (std::size_t i = 0; i < run.n; ++i) {
        const Located d = run.dem_at(i);
        const auto& tint =
            d.entry == nullptr
                ? NO_ELEVATION_TINT
                : DETAIL_TINTS[static_cast<std::size_t>(std::clamp(d.level - 8, 0, 6))];
        const std::uint32_t w = out[i];
        out[i] = ((w >> 16 & 0xFF) + tint[0]) >> 1 << 16 | ((w >> 8 & 0xFF) + tint[1]) >> 1 << 8 |
                 ((w & 0xFF) + tint[2]) >> 1;
    }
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

void prefetch_texels(const Run& run) {
    for (std::size_t i = 0; i < run.n; ++i) {
        const Located d = run.dem_at(i);
        if (d.entry != nullptr)
            __builtin_prefetch(d.entry->packed.data() + texel_index(run.u[i], run.v[i], d.level));
    }
}

void shade_run(const Run& run, const FrameTerms& f, BlockScratch& b, ElevRange& range,
               std::uint32_t* out) {
    const ShadeParams& s = f.shade;
    const Switches on{s.layers[TERRAIN] != 0, s.layers[RAW_ELEVATION] != 0, s.layers[CONTOURS] != 0,
                      s.layers[SLOPE_BANDS] != 0};
    Stages st;
    if (on.texel()) {
        fetch_texels(run, f.cells, st.word.data());
        if (on.terrain)
            light_stage(run.n, run.sx.data(), run.sy, st.word.data(), s, st.light[0].data(),
                        st.light[1].data(), st.light[2].data(), st.light[3].data());
        if (on.contours || on.slope) slope_stage(run.n, st.word.data(), st.tan.data());
    }
    for (std::size_t i = 0; i < run.n; ++i) {
        const Terrain t = terrain_one(run, i, s, on, st, range);
        const Rgb c = compose_rgb(run.pixel(i), t, f, b);
        for (std::size_t ch = 0; ch < 3; ++ch)
            st.colour[ch][i] = c[ch];
    }
    encode_stage(run.n, st.colour[0].data(), st.colour[1].data(), st.colour[2].data(), s, out);
    if (s.layers[DETAIL] != 0) detail_stage(run, out);
}

std::uint32_t shade_pixel(const Pixel& p, const FrameTerms& f, BlockScratch& b, ElevRange& range) {
    Run run;
    run.n = 1;
    run.sy = p.sy;
    run.one_dem = run.one_vec = true;
    run.sx[0] = p.sx;
    run.coord[0] = p.coord;
    run.u[0] = p.u;
    run.v[0] = p.v;
    run.dem[0] = p.dem;
    run.vec[0] = p.vec;
    std::uint32_t out = 0;
    shade_run(run, f, b, range, &out);
    return out;
}

}  // namespace tarnic_engine::raster::detail
