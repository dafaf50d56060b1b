#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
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

// The texel index of every pixel of the run in its elevation cell.
const std::uint32_t* texel_indices(const Run& run, std::array<std::uint32_t, RUN>& own) {
    if (run.indexed) return run.idx.data();
    for (std::size_t i = 0; i < run.n; ++i)
        own[i] = texel_index(run.u[i], run.v[i], run.dem_at(i).level);
    return own.data();
}

// The texel index of every pixel of the run in its vector cell, read only where there is one.
// Cells of one level have one index: a run in one elevation cell that is also its vector cell's
// level takes the elevation indices.
const std::uint32_t* vector_indices(const Run& run, std::array<std::uint32_t, RUN>& own) {
    if (run.one_vec) {
        const Located v = run.vec[0];
        if (v.entry == nullptr) return own.data();
        if (run.indexed && run.one_dem && run.dem[0].entry != nullptr &&
            run.dem[0].level == v.level)
            return run.idx.data();
        for (std::size_t i = 0; i < run.n; ++i)
            own[i] = texel_index(run.u[i], run.v[i], v.level);
        return own.data();
    }
    for (std::size_t i = 0; i < run.n; ++i) {
        const Located v = run.vec[i];
        own[i] = v.entry == nullptr ? 0 : texel_index(run.u[i], run.v[i], v.level);
    }
    return own.data();
}

// The elevation texels of a run in its located cells. All loads of the run are issued before
// any is used, so their cache misses overlap.
void fetch_texels(const Run& run, const std::uint32_t* idx, std::uint64_t* word) {
    const std::size_t n = run.n;
    if (run.one_dem) {
        const Located d = run.dem[0];
        if (d.entry == nullptr) {
            std::fill(word, word + n, std::uint64_t{tarnic_tiles::ELEV_NO_DATA});
            return;
        }
        const std::uint64_t* texels = d.entry->packed.data();
        for (std::size_t i = 0; i < n; ++i)
            word[i] = texels[idx[i]];
    } else if (run.every_dem) {
        for (std::size_t i = 0; i < n; ++i)
            word[i] = run.dem[i].entry->packed[idx[i]];
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const Located d = run.dem[i];
            word[i] = d.entry == nullptr ? tarnic_tiles::ELEV_NO_DATA : d.entry->packed[idx[i]];
        }
    }
}

bool in_water(const Located& vec, std::uint64_t u, std::uint64_t v) {
    if (vec.entry == nullptr || !vec.entry->water) return false;
    return vec.entry->water->bytes[texel_index(u, v, vec.level)] != 0;
}

// Per-run arrays between the stages.
struct Stages {
    std::array<std::uint64_t, RUN> word;
    std::array<std::uint16_t, RUN> q;                     // each texel's elevation code
    std::array<std::array<std::int16_t, RUN>, 3> normal;  // nx, ny, nz of each texel
    std::array<std::array<float, RUN>, 4> light;          // red, green, blue, sun term
    std::array<float, RUN> tan;
    std::array<float, RUN> contour;       // contour line intensity, 0 where none shows
    std::array<std::int32_t, RUN> major;  // 1 where that line is a major one
    std::array<std::array<float, RUN>, 3> colour;
    // Lit terrain without the elevation tint: each texel's kind (see `flat_kinds`), and the one
    // kind of the whole run, whose colours the light stage then writes itself.
    std::array<std::uint16_t, RUN> kind;
    std::uint16_t one_kind = MIXED;
    static constexpr std::uint16_t MIXED = 0xFFFF;
};

// The texels' elevation codes and normal components, unpacked once for the stages that read
// them. Eight words at a time are four rows of eight 16-bit lanes turned into four columns: three
// rounds of interleaving, where the compiler's own form of the loop shifted and packed each
// component apart. (A word's lanes lie in memory low half first, as on every little-endian
// machine; elsewhere the plain loop does all.)
void normal_stage(std::size_t count, const std::uint64_t* __restrict word,
                  std::uint16_t* __restrict q, std::int16_t* __restrict nx,
                  std::int16_t* __restrict ny, std::int16_t* __restrict nz) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        using Lanes = std::uint16_t __attribute__((vector_size(16)));
        const auto weave = [](Lanes a, Lanes b, bool high) {
            return high ? __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15)
                        : __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
        };
        const auto halves = [](Lanes a, Lanes b, bool high) {
            return high ? __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15)
                        : __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
        };
        for (; i + 8 <= count; i += 8) {
            std::array<Lanes, 4> w;
            std::memcpy(w.data(), word + i, sizeof w);
            // Words i, i + 2 and i + 1, i + 3 side by side, then all four: one component per half.
            const Lanes a0 = weave(w[0], w[1], false), a1 = weave(w[0], w[1], true);
            const Lanes b0 = weave(w[2], w[3], false), b1 = weave(w[2], w[3], true);
            const Lanes qx0 = weave(a0, a1, false), yz0 = weave(a0, a1, true);
            const Lanes qx1 = weave(b0, b1, false), yz1 = weave(b0, b1, true);
            const Lanes out[4] = {halves(qx0, qx1, false), halves(qx0, qx1, true),
                                  halves(yz0, yz1, false), halves(yz0, yz1, true)};
            std::memcpy(q + i, &out[0], sizeof out[0]);
            std::memcpy(nx + i, &out[1], sizeof out[1]);
            std::memcpy(ny + i, &out[2], sizeof out[2]);
            std::memcpy(nz + i, &out[3], sizeof out[3]);
        }
    }
    for (; i < count; ++i) {
        q[i] = static_cast<std::uint16_t>(word[i]);
        nx[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(word[i] >> 16));
        ny[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(word[i] >> 32));
        nz[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(word[i] >> 48));
    }
}

// Where a located cell holds no data at a pixel, the texel of its nearest coarser resident
// ancestor that does, unpacked into the pixel's slots. Such texels are rare: a scan the compiler
// vectorises tells whether the run has any.
void fill_no_data(const Run& run, const CellMap& cells, std::uint16_t* q, std::int16_t* nx,
                  std::int16_t* ny, std::int16_t* nz) {
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < run.n; ++i)
        any |= q[i] == tarnic_tiles::ELEV_NO_DATA ? 1u : 0u;
    if (any == 0) return;
    for (std::size_t i = 0; i < run.n; ++i) {
        const Located d = run.dem_at(i);
        if (q[i] != tarnic_tiles::ELEV_NO_DATA || d.entry == nullptr) continue;
        const std::uint64_t w = ancestor_texel(run.coord_at(i), run.u[i], run.v[i], d.level, cells);
        normal_stage(1, &w, q + i, nx + i, ny + i, nz + i);
    }
}

// Larger and smaller of x and a bound, the bound when x is NaN: one comparison each, so that the
// vectorised loops use a mask rather than a chain of selects.
float at_least(float x, float lo) {
    return x > lo ? x : lo;
}

// A normal component as a fraction of the unit length.
constexpr float UNIT_NORMAL = 1.0f / 32767.0f;

// The view frame at the pixels of a run: sphere point, east and north vectors.
struct ViewFrame {
    std::array<float, RUN> px, py, pz;
    std::array<std::array<float, RUN>, 3> east, north;
};

// The view frame of `count` pixels of one row from screen column sx0 on (py: the row's sphere
// y), into slots at .. at + count - 1; its own loop, as its square roots and division form a long
// chain per pixel, and a short loop lets the processor overlap many pixels'. Without `Poles` no
// pixel may lie at a pole.
template <bool Poles>
void view_frame(std::size_t count, float sx0, float py, const ShadeParams& s, ViewFrame& v,
                std::size_t at) {
    const float cx = s.centre[0], inv_radius = 1.0f / s.radius;
    const std::array<float, 3> a = s.north_axis;
    for (std::size_t i = 0; i < count; ++i) {
        const float px = (sx0 + static_cast<float>(static_cast<std::int32_t>(i)) - cx) * inv_radius;
        const float pz = std::sqrt(at_least(1.0f - px * px - py * py, 0.0f));
        // East = north axis x sphere point, unit length; at a pole the screen's x axis.
        float ex = a[1] * pz - a[2] * py, ey = a[2] * px - a[0] * pz, ez = a[0] * py - a[1] * px;
        const float len = std::sqrt(ex * ex + ey * ey + ez * ez);
        const float inv_len = 1.0f / len;
        const float ux = ex * inv_len, uy = ey * inv_len, uz = ez * inv_len;
        if constexpr (Poles) {
            const bool pole = len < 0.000001f;
            ex = pole ? 1.0f : ux;
            ey = pole ? 0.0f : uy;
            ez = pole ? 0.0f : uz;
        } else {
            ex = ux;
            ey = uy;
            ez = uz;
        }
        const std::size_t o = at + i;
        v.px[o] = px;
        v.py[o] = py;
        v.pz[o] = pz;
        v.east[0][o] = ex;
        v.east[1][o] = ey;
        v.east[2][o] = ez;
        // North = sphere point x east.
        v.north[0][o] = py * ez - pz * ey;
        v.north[1][o] = pz * ex - px * ez;
        v.north[2][o] = px * ey - py * ex;
    }
}

// The relief light of every pixel of the run: the texel's normal turned into the view frame at
// the pixel's sphere point, through the light's quadratic form per channel, and the sun term
// (with `Sun`). The terms are copied into locals and the arrays passed unaliased so that the
// loop vectorises; one division per pixel (the east vector's length), the other quotients are
// products with reciprocals taken once per run.
template <bool Sun, bool Scaled>
void light_loop(std::size_t count, const ViewFrame& v, const std::int16_t* __restrict nxs,
                const std::int16_t* __restrict nys, const std::int16_t* __restrict nzs,
                const ShadeParams& s, const Rgb& scale, float* __restrict red,
                float* __restrict green, float* __restrict blue, float* __restrict sun) {
    const std::array<float, 3> l = s.light_dir;
    const sh::QuadraticForm k = s.light_form;
    for (std::size_t i = 0; i < count; ++i) {
        const float nx = static_cast<float>(nxs[i]) * UNIT_NORMAL,
                    ny = static_cast<float>(nys[i]) * UNIT_NORMAL,
                    nz = static_cast<float>(nzs[i]) * UNIT_NORMAL;
        const float x = nx * v.east[0][i] + ny * v.north[0][i] + nz * v.px[i],
                    y = nx * v.east[1][i] + ny * v.north[1][i] + nz * v.py[i],
                    z = nx * v.east[2][i] + ny * v.north[2][i] + nz * v.pz[i];
        // The light's quadratic form per channel, nested by the first factor of each term: as
        // many products as the form has coefficients, none shared between channels to keep.
        const auto form = [&](std::size_t c) {
            const float* q = &k[c * 10];
            return at_least(x * (q[0] * x + q[3] * y + q[4] * z + q[6]) +
                                y * (q[1] * y + q[5] * z + q[7]) + z * (q[2] * z + q[8]) + q[9],
                            0.0f);
        };
        if constexpr (Scaled) {
            red[i] = scale[0] * form(0);
            green[i] = scale[1] * form(1);
            blue[i] = scale[2] * form(2);
        } else {
            red[i] = form(0);
            green[i] = form(1);
            blue[i] = form(2);
        }
        if constexpr (Sun) sun[i] = at_least(x * l[0] + y * l[1] + z * l[2], 0.0f);
    }
}

// Whether some pixel of a row may lie at a pole, where its east vector is shorter than 10^-6.
// Such a pixel's sphere point p lies that close to the line of the north axis a, so its y lies
// about as close to (a.p) a_y, and |a.p| is |p| give or take as little: |p_y| is |a_y| |p|.
// |p| is 1 on the disc and at most the row's largest sqrt(px^2 + py^2) past its rim. Every
// bound is widened far beyond the rounding, and an axis not of unit length is never trusted.
bool may_meet_pole(float py, float px_first, float px_last, const std::array<float, 3>& a) {
    const float length2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    if (!(std::abs(length2 - 1.0f) < 0.001f)) return true;
    const float reach =
        std::sqrt(std::max({1.0f, px_first * px_first + py * py, px_last * px_last + py * py}));
    const float y = std::abs(py), ay = std::abs(a[1]);
    return y > ay * 0.998f - 0.0001f && y < ay * reach * 1.002f + 0.0001f;
}

// The view frame of one row of a run; rows that meet no pole without the pole's case.
void row_frame(std::size_t count, float sx0, float sy, const ShadeParams& s, ViewFrame& v,
               std::size_t at) {
    if (count == 0) return;
    const float inv_radius = 1.0f / s.radius;
    const float py = (s.centre[1] - sy) * inv_radius;
    const float last = static_cast<float>(static_cast<std::int32_t>(count - 1));
    if (may_meet_pole(py, (sx0 - s.centre[0]) * inv_radius, (sx0 + last - s.centre[0]) * inv_radius,
                      s.north_axis)) {
        view_frame<true>(count, sx0, py, s, v, at);
    } else {
        view_frame<false>(count, sx0, py, s, v, at);
    }
}

// The relief light of a run, the sun term only `with_sun`; with a `scale`, each channel's light
// times it into `out` (a colour times its light, as `times_light` gives it), else the light.
void light_stage(const Run& run, const std::int16_t* nxs, const std::int16_t* nys,
                 const std::int16_t* nzs, const ShadeParams& s, bool with_sun, const Rgb* scale,
                 const std::array<float*, 4>& out) {
    if (run.n == 0) return;
    ViewFrame v;
    for (std::size_t r = 0; r < run.rows; ++r) {
        row_frame(run.start[r + 1] - run.start[r], run.sx0[r],
                  run.sy + static_cast<float>(static_cast<std::int32_t>(r)), s, v, run.start[r]);
    }
    const Rgb none{};
    if (scale != nullptr) {
        light_loop<false, true>(run.n, v, nxs, nys, nzs, s, *scale, out[0], out[1], out[2], out[3]);
    } else if (with_sun) {
        light_loop<true, false>(run.n, v, nxs, nys, nzs, s, none, out[0], out[1], out[2], out[3]);
    } else {
        light_loop<false, false>(run.n, v, nxs, nys, nzs, s, none, out[0], out[1], out[2], out[3]);
    }
}

// The tangent of the slope angle of a texel by its normal's z code, for every code from 0 up
// (each lower code gives what 0 does). A table built once, as a square root and a division per
// pixel held up the other stages' divisions and roots.
struct SlopeTangents {
    std::array<float, 32768> of;
    SlopeTangents() {
        for (std::size_t nz = 0; nz < of.size(); ++nz) {
            const float nzf =
                at_least(static_cast<float>(static_cast<std::int32_t>(nz)) * UNIT_NORMAL, 0.0001f);
            of[nz] = std::sqrt(at_least(1.0f - nzf * nzf, 0.0f)) / nzf;
        }
    }
};

// The tangent of every texel's slope angle.
void slope_stage(std::size_t count, const std::int16_t* __restrict nzs, float* __restrict tan) {
    static const SlopeTangents table;
    const float* __restrict of = table.of.data();
    for (std::size_t i = 0; i < count; ++i)
        tan[i] = of[nzs[i] > 0 ? nzs[i] : 0];
}

struct Switches {
    bool terrain, raw, contours, slope;
    bool contour_lines;  // contours on and an interval to draw them at
    bool flat;           // terrain on without the elevation tint: see `flat_kinds`
    bool texel() const { return terrain || contours || slope || raw; }
};

// The grey of a texel's elevation in the raw stretch.
[[gnu::always_inline]] inline Rgb raw_grey(float e, const ShadeParams& s) {
    const float f =
        std::clamp((e - s.stretch_lo) / std::max(s.stretch_hi - s.stretch_lo, 0.5f), 0.0f, 1.0f);
    const float v = std::clamp(std::round(255.0f * f), 0.0f, 255.0f);
    const float grey = LINEAR[static_cast<std::size_t>(v)];
    return {grey, grey, grey};
}

// The colour of lit terrain before the light: sea at sea level, deep water where the pixel lies
// in water below sea level (`water()` is asked only then), else the elevation tint or flat
// ground. Which of them is one byte: with two flags the compiler copied both in one 16-bit
// load from their two separate byte stores, which the processor cannot forward, and every pixel
// waited for the stores to reach the cache.
struct LitBase {
    enum Kind : std::uint8_t { GROUND, SEA_LEVEL, DEEP };
    Rgb colour;
    Kind kind = GROUND;
};

constexpr float elevation_of(std::uint16_t q) {
    return static_cast<float>(q) * 0.5f - 11000.0f;
}

// A texel lies at sea level when its elevation is within 0.75 m of zero and it faces straight up
// (a normal z code above 32750). Within 0.75 m of zero lie exactly the codes of -0.5, 0 and
// 0.5 m. Both conditions are always evaluated, on the codes' own 16 bits, so that pixel loops
// stay free of branches and vectorise eight to a vector.
constexpr std::uint16_t BELOW_SEA = 21999;
static_assert(elevation_of(BELOW_SEA - 1) == -1.0f && elevation_of(BELOW_SEA) == -0.5f &&
              elevation_of(BELOW_SEA + 2) == 0.5f && elevation_of(BELOW_SEA + 3) == 1.0f);
[[gnu::always_inline]] inline bool at_sea_level(std::uint16_t q, std::int16_t nz) {
    return (static_cast<std::uint16_t>(q - BELOW_SEA) <= 2) & (nz > 32750);
}

template <class Water>
[[gnu::always_inline]] inline LitBase lit_base(std::uint16_t q, float e, std::int16_t nz,
                                               const ShadeParams& s, const Palette& pal,
                                               Water water) {
    if (at_sea_level(q, nz)) return {pal.sea, LitBase::SEA_LEVEL};
    if (e < 0 && water()) {
        const float f = 1.0f - 0.64f * std::min(1.0f, e / -6000.0f);
        LitBase b{pal.sea, LitBase::DEEP};
        for (float& x : b.colour)
            x *= f;
        return b;
    }
    if (s.layers[ELEVATION_TINT] != 0) {
        const std::uint8_t* h = &s.hypso[static_cast<std::size_t>(q >> 4) * 3];
        return {linear_rgb(h[0], h[1], h[2])};
    }
    return {pal.flat_ground};
}

// The slope band a slope of tangent `tan` reaches, if any.
[[gnu::always_inline]] inline bool slope_band(float tan, Rgb& band) {
    const float degrees = std::atan(tan) * 57.29578f;
    for (const SlopeBand& b : BANDS_BY_SLOPE) {
        if (degrees >= b.degrees) {
            band = linear_rgb(b.r, b.g, b.b);
            return true;
        }
    }
    return false;
}

// The terrain stage of pixel i from the stages' arrays: base colour, light, contour and band.
// Inlined into the pixel loops so that the hand-over stays in registers.
[[gnu::always_inline]] inline Terrain terrain_one(const Run& run, std::size_t i,
                                                  const ShadeParams& s, const Palette& pal,
                                                  const Switches& on, const Stages& st,
                                                  ElevRange& range) {
    Terrain t;
    t.colour = pal.terrain_off;
    if (!on.texel()) return t;

    const std::uint16_t q = st.q[i];
    if (q == tarnic_tiles::ELEV_NO_DATA) {
        if (on.terrain || on.raw) t.colour = pal.no_data;
        return t;
    }
    range.widen(q);

    const float e = elevation_of(q);
    if (on.raw) t.colour = raw_grey(e, s);
    if (on.terrain) {
        t.lit = true;
        t.relief = {{st.light[0][i], st.light[1][i], st.light[2][i]}, st.light[3][i]};
        const LitBase base = lit_base(q, e, st.normal[2][i], s, pal,
                                      [&] { return in_water(run.vec_at(i), run.u[i], run.v[i]); });
        t.colour = base.colour;
        t.sea_level = base.kind == LitBase::SEA_LEVEL;
        t.deep = base.kind == LitBase::DEEP;
    }
    if (on.contour_lines) {
        t.contour = st.contour[i];
        t.major = st.major[i] != 0;
    }
    if (on.slope) t.has_band = slope_band(st.tan[i], t.band);
    return t;
}

// Lit terrain without the elevation tint is sea where a texel lies at sea level facing straight
// up, else flat ground, times the light; the missing colour without data. The kind of each texel
// of a run into `kind` (0 flat ground, 1 sea, 2 or 3 no data), widening `range`; the run's one
// kind if all its texels have data and one kind, as most runs do, else Stages::MIXED.
std::uint16_t flat_kinds(std::size_t n, const std::uint16_t* __restrict qs,
                         const std::int16_t* __restrict nzs, ElevRange& range,
                         std::uint16_t* __restrict kind) {
    // Written as arithmetic on 0 / 1 in the texels' own 16 bits, so that the loop has no branch
    // to stop it from vectorising. The no-data code is the largest, so the lowest code of the run
    // needs no test for it.
    static_assert(tarnic_tiles::ELEV_NO_DATA == 65535);
    std::uint16_t lo = range.lo, hi = range.hi, any = 0, every = 3;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t q = qs[i];
        const auto none = static_cast<std::uint16_t>(q == tarnic_tiles::ELEV_NO_DATA);
        const auto sea = static_cast<std::uint16_t>(at_sea_level(q, nzs[i]));
        kind[i] = static_cast<std::uint16_t>(sea + 2 * none);
        any = static_cast<std::uint16_t>(any | kind[i]);
        every = static_cast<std::uint16_t>(every & kind[i]);
        lo = std::min(lo, q);
        hi = std::max(hi, static_cast<std::uint16_t>(q & (none - 1)));
    }
    range.lo = lo;
    range.hi = hi;
    return any == every && any < 2 ? any : Stages::MIXED;
}

// The colours of a run of mixed kinds from its kinds and light, in passes the compiler vectorises.
void flat_colours(std::size_t n, const std::uint16_t* __restrict kind, const Palette& pal,
                  const Rgb& missing, const std::array<std::array<float, RUN>, 4>& light,
                  std::array<std::array<float, RUN>, 3>& colour) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const float sea = pal.sea[ch], flat = pal.flat_ground[ch], none = missing[ch];
        const float* __restrict l = light[ch].data();
        float* __restrict c = colour[ch].data();
        for (std::size_t i = 0; i < n; ++i) {
            const float lit = (kind[i] == 1 ? sea : flat) * l[i];
            c[i] = kind[i] >= 2 ? none : lit;
        }
    }
}

// Every pixel of a run blended towards its contour line's colour by its intensity, as
// `contour_blend` does, where a line shows; in passes the compiler vectorises. The weight of a
// pixel without a line (or with a NaN intensity) is 0, and a blend by 0 leaves its colour as it
// is, so the channels' passes need not ask.
void contour_blend_stage(std::size_t n, const float* __restrict contour,
                         const std::int32_t* __restrict major, const Palette& pal,
                         std::array<std::array<float, RUN>, 3>& colour) {
    const float minor_alpha = pal.contour.alpha, major_alpha = pal.index_contour.alpha;
    std::array<float, RUN> weight;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = contour[i] * (major[i] != 0 ? major_alpha : minor_alpha);
        weight[i] = contour[i] > 0.0f ? f : 0.0f;
    }
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const float minor_target = pal.contour.rgb[ch], major_target = pal.index_contour.rgb[ch];
        float* __restrict c = colour[ch].data();
        for (std::size_t i = 0; i < n; ++i) {
            const float target = major[i] != 0 ? major_target : minor_target;
            c[i] = c[i] + weight[i] * (target - c[i]);
        }
    }
}

// Each colour of a run times its light, channel by channel.
void times_light(std::size_t n, Stages& st) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
        float* __restrict c = st.colour[ch].data();
        const float* __restrict l = st.light[ch].data();
        for (std::size_t i = 0; i < n; ++i)
            c[i] *= l[i];
    }
}

// Slope bands and contour lines over a run's lit colours, pixel by pixel.
void slope_and_contour_blend(std::size_t n, const Switches& on, Stages& st, const Palette& pal) {
    for (std::size_t i = 0; i < n; ++i) {
        if (st.q[i] == tarnic_tiles::ELEV_NO_DATA) continue;
        Rgb c{st.colour[0][i], st.colour[1][i], st.colour[2][i]};
        Rgb band;
        if (slope_band(st.tan[i], band)) blend(c, band, 0.45f);
        if (on.contour_lines && st.contour[i] > 0) {
            Terrain t;
            t.contour = st.contour[i];
            t.major = st.major[i] != 0;
            contour_blend(c, t, pal);
        }
        for (std::size_t ch = 0; ch < 3; ++ch)
            st.colour[ch][i] = c[ch];
    }
}

// The pixels of a run without a cell still loading show the loading pattern (see `plain_stage`).
void loading_stage(const Run& run, const FrameTerms& f, BlockScratch& b,
                   std::array<std::array<float, RUN>, 3>& colour) {
    if (!f.on.relief || run.every_dem) return;
    for (std::size_t i = 0; i < run.n; ++i) {
        if (run.dem_at(i).entry != nullptr) continue;
        const std::uint64_t coord = run.coord_at(i);
        if (still_loading(coord, f, b)) {
            const auto k = loading_pattern(
                f.shade.detail_depth, static_cast<std::uint8_t>(coord >> 60), run.u[i], run.v[i]);
            const Rgb c = linear_rgb(k[0], k[1], k[2]);
            for (std::size_t ch = 0; ch < 3; ++ch)
                colour[ch][i] = c[ch];
        }
    }
}

// The terrain path of a run without overlays (see `plain_run`), what `terrain_one` and the
// overlay stage's terrain path give pixel by pixel, done in passes over the run: the base colours,
// the light (the same one product per channel; an unlit pixel's light is set to 1, which changes
// nothing), the slope bands and contours where they show, and the loading pattern. Leaves the
// colours in st.colour.
void plain_stage(const Run& run, const FrameTerms& f, BlockScratch& b, const Switches& on,
                 Stages& st, ElevRange& range) {
    const ShadeParams& s = f.shade;
    const Palette& pal = f.palette;
    const std::size_t n = run.n;
    auto& colour = st.colour;
    const auto put = [&](std::size_t i, const Rgb& c) {
        for (std::size_t ch = 0; ch < 3; ++ch)
            colour[ch][i] = c[ch];
    };
    if (!on.texel()) {
        for (std::size_t i = 0; i < n; ++i)
            put(i, pal.terrain_off);
    } else if (on.flat) {
        // The light stage wrote the colours of a run of one kind.
        if (st.one_kind == Stages::MIXED)
            flat_colours(n, st.kind.data(), pal, pal.no_data, st.light, colour);
    } else {
        const Rgb& missing = on.terrain || on.raw ? pal.no_data : pal.terrain_off;
        // Widened in registers: through the reference each pixel would wait on the last store.
        ElevRange seen = range;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t q = st.q[i];
            if (q == tarnic_tiles::ELEV_NO_DATA) {
                put(i, missing);
                for (std::size_t ch = 0; ch < 3; ++ch)
                    st.light[ch][i] = 1.0f;
                continue;
            }
            seen.widen(q);
            const float e = elevation_of(q);
            if (on.terrain) {
                put(i, lit_base(q, e, st.normal[2][i], s, pal, [] { return false; }).colour);
            } else {
                put(i, on.raw ? raw_grey(e, s) : pal.terrain_off);
            }
        }
        range = seen;
        if (on.terrain) times_light(n, st);
    }
    if (on.texel() && on.slope) {
        slope_and_contour_blend(n, on, st, pal);
    } else if (on.texel() && on.contour_lines) {
        contour_blend_stage(n, st.contour.data(), st.major.data(), pal, colour);
    }
    loading_stage(run, f, b, colour);
}

// The overlay stage over terrain for a run that no imagery and no user layer reaches, what
// `terrain_one` and `compose_rgb` give pixel by pixel, in passes over the run: the terrain's
// base colour, the land cover, the light (1 for an unlit pixel, which changes nothing), slope
// bands and contours, the other vector planes, and the loading pattern. Leaves the colours in
// st.colour.
void overlay_stage(const Run& run, const FrameTerms& f, BlockScratch& b, const Switches& on,
                   Stages& st, ElevRange& range) {
    const ShadeParams& s = f.shade;
    const Palette& pal = f.palette;
    const std::size_t n = run.n;
    auto& colour = st.colour;
    std::array<std::uint32_t, RUN> own;
    const std::uint32_t* at = vector_indices(run, own);
    std::array<bool, RUN> deep;
    ElevRange seen = range;
    for (std::size_t i = 0; i < n; ++i) {
        const Terrain t = terrain_one(run, i, s, pal, on, st, seen);
        for (std::size_t ch = 0; ch < 3; ++ch)
            colour[ch][i] = t.colour[ch];
        if (!t.lit) {
            for (std::size_t ch = 0; ch < 4; ++ch)
                st.light[ch][i] = 1.0f;
        }
        deep[i] = t.deep;
    }
    range = seen;
    land_cover_pass(run, at, f, colour);
    times_light(n, st);
    if (on.slope) {
        slope_and_contour_blend(n, on, st, pal);
    } else if (on.contour_lines) {
        contour_blend_stage(n, st.contour.data(), st.major.data(), pal, colour);
    }
    planes_pass(run, at, deep.data(), st.light[3].data(), f, colour);
    loading_stage(run, f, b, colour);
}

// Whether the overlay stage has nothing to add to any pixel of the run besides the loading
// pattern: no vector cell, no imagery for the block and no user layer.
bool plain_run(const Run& run, const FrameTerms& f, const BlockScratch& b) {
    if (!terrain_only(f, b.images)) return false;
    const std::size_t n = run.one_vec ? 1 : run.n;
    for (std::size_t i = 0; i < n; ++i) {
        if (run.vec[i].entry != nullptr) return false;
    }
    return true;
}

// Display encoding of the run's colours into frame words (red in bits 16..23).
void encode_stage(std::size_t count, const float* __restrict red, const float* __restrict green,
                  const float* __restrict blue, const ShadeParams& s,
                  std::uint32_t* __restrict out) {
    const colour::Display display = s.display;
    // One loop per tone setting: a choice fixed for the loop does not vectorise.
    const auto each = [&](auto tone) {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = display.frame_word(red[i], green[i], blue[i], tone.value);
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

float contour_at(float e, float tan, const ShadeParams& s, bool& major) {
    const auto m = platform::numeric::saturating_cast<std::int64_t>(
        platform::numeric::round_half_away(e / s.contour_interval));
    major = m % std::max<std::int64_t>(s.contour_every, 1) == 0;
    const float dist = std::abs(e - static_cast<float>(m) * s.contour_interval);
    return std::clamp((major ? 1.4f : 1.05f) - dist / (s.metres_per_pixel * tan), 0.0f, 1.0f);
}

void contour_stage(std::size_t n, const std::uint16_t* __restrict qs, const float* __restrict tans,
                   const ShadeParams& s, float* __restrict contour,
                   std::int32_t* __restrict major) {
    const float interval = s.contour_interval, mpp = s.metres_per_pixel;
    // Elevations lie within -11000 .. 21767.5 m, so with an interval of at least 0.5 m the
    // quotient x stays within +-43536: x minus its truncation is exact, and so is the rounding
    // built from it. m is a major line when every divides it; m times the rounded reciprocal of
    // every lies within 0.01 of the quotient, so its nearest whole number times every gives m
    // back exactly when every divides m (both products are exact), without a second division.
    if (!(interval >= 0.5f && std::isfinite(interval))) {
        for (std::size_t i = 0; i < n; ++i) {
            bool m = false;
            const bool on = tans[i] >= 0.02f && qs[i] != tarnic_tiles::ELEV_NO_DATA;
            contour[i] = on ? contour_at(elevation_of(qs[i]), tans[i], s, m) : 0.0f;
            major[i] = on && m;
        }
        return;
    }
    const float every = static_cast<float>(std::max<std::uint32_t>(s.contour_every, 1));
    const float per_line = 1.0f / every;
    for (std::size_t i = 0; i < n; ++i) {
        const float e = elevation_of(qs[i]);
        const float x = e / interval;
        const float whole = static_cast<float>(static_cast<std::int32_t>(x));
        const float frac = x - whole;
        const float m = whole + (frac >= 0.5f ? 1.0f : 0.0f) - (frac <= -0.5f ? 1.0f : 0.0f);
        const float per = m * per_line;
        const float line =
            static_cast<float>(static_cast<std::int32_t>(per + (per < 0 ? -0.5f : 0.5f)));
        const bool is_major = line * every == m;
        const float dist = std::abs(e - m * interval);
        const float v = std::clamp((is_major ? 1.4f : 1.05f) - dist / (mpp * tans[i]), 0.0f, 1.0f);
        const bool on = tans[i] >= 0.02f && qs[i] != tarnic_tiles::ELEV_NO_DATA;
        contour[i] = on ? v : 0.0f;
        major[i] = on && is_major ? 1 : 0;
    }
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

// Whether `at` lies on another cache line than the last one asked for, which it then becomes.
// For planes of bytes: neighbouring pixels' bytes mostly share a line, and the test saves most of
// the requests.
bool new_line(const void* at, std::uintptr_t& line) {
    const std::uintptr_t l = reinterpret_cast<std::uintptr_t>(at) / 64;
    if (l == line) return false;
    line = l;
    return true;
}

// Every pixel's texel is asked for. A texel row lies 4 KiB from the next, and along many screen
// rows neighbouring pixels' texels lie in different rows; where they share a line, asking for it
// again joins the request in flight, which costs less than looking for the shared line.
void prefetch_texels(const Run& run) {
    if (run.one_dem && run.dem[0].entry == nullptr) return;
    std::array<std::uint32_t, RUN> own;
    const std::uint32_t* idx = texel_indices(run, own);
    if (run.one_dem) {
        const std::uint64_t* texels = run.dem[0].entry->packed.data();
        for (std::size_t i = 0; i < run.n; ++i)
            __builtin_prefetch(texels + idx[i]);
        return;
    }
    for (std::size_t i = 0; i < run.n; ++i) {
        const Located d = run.dem[i];
        if (d.entry != nullptr) __builtin_prefetch(d.entry->packed.data() + idx[i]);
    }
}

void prefetch_images(const Run& run, const BlockImages& images) {
    if (images.per_pixel || images.count == 0) return;
    // The four bands lie apart and alike: a new line in the first is one in each.
    std::uintptr_t line = 0;
    for (std::size_t k = 0; k < run.n; ++k) {
        const BlockImages::Ref* ref = images.ref_at(run.u[k], run.v[k]);
        if (ref == nullptr) continue;
        const std::uint32_t i = texel_index(run.u[k], run.v[k], ref->level);
        if (!new_line(ref->bands[0] + i, line)) continue;
        for (const std::uint8_t* band : ref->bands)
            __builtin_prefetch(band + i);
    }
}

namespace {

// At most: class and coverage of the line, land, ownership and motor vehicle use planes, and
// the water coverage.
constexpr std::size_t MOST_PLANES = 9;
using PlaneStarts = std::array<const std::uint8_t*, MOST_PLANES>;

// The byte planes of a vector cell that the overlay stage reads with the frame's layers, into
// `out`; their count.
std::size_t planes_read(const residency::Entry& e, const OverlaySwitches& on, PlaneStarts& out) {
    std::size_t n = 0;
    const auto add = [&](const std::vector<std::uint8_t>& plane) {
        if (plane.size() == tarnic_tiles::PLANE_SAMPLES) out[n++] = plane.data();
    };
    const auto add_classes = [&](const std::optional<residency::ClassCell>& c) {
        if (!c) return;
        add(c->class_);
        add(c->cov);
    };
    if (on.lines || on.boundaries) add_classes(e.line);
    if (e.water) add(e.water->bytes);
    if (on.land_cover) add_classes(e.land);
    if (on.ownership) add_classes(e.own);
    if (on.motor_vehicle_use) add_classes(e.mvum);
    return n;
}

}  // namespace

void prefetch_vectors(const Run& run, const FrameTerms& f) {
    if (run.one_vec && run.vec[0].entry == nullptr) return;
    std::array<std::uint32_t, RUN> own;
    const std::uint32_t* at = vector_indices(run, own);
    const residency::Entry* cell = nullptr;
    PlaneStarts planes{};
    std::size_t count = 0;
    std::uintptr_t line = 0;
    for (std::size_t k = 0; k < run.n; ++k) {
        const residency::Entry* e = run.vec_at(k).entry;
        if (e == nullptr) continue;
        if (e != cell) {
            cell = e;
            count = planes_read(*cell, f.on, planes);
        }
        // The planes lie apart and alike: a new line in the first is one in each.
        if (count == 0 || !new_line(planes[0] + at[k], line)) continue;
        for (std::size_t p = 0; p < count; ++p)
            __builtin_prefetch(planes[p] + at[k]);
    }
}

void shade_run(const Run& run, const FrameTerms& f, BlockScratch& b, ElevRange& range,
               const std::array<std::uint32_t*, RUN_ROWS>& out) {
    const ShadeParams& s = f.shade;
    const bool contours = s.layers[CONTOURS] != 0;
    const bool terrain = s.layers[TERRAIN] != 0;
    const Switches on{terrain,
                      s.layers[RAW_ELEVATION] != 0,
                      contours,
                      s.layers[SLOPE_BANDS] != 0,
                      contours && s.contour_interval > 0,
                      terrain && s.layers[ELEVATION_TINT] == 0};
    // The sun term is read only by the overlay stage.
    const bool plain = plain_run(run, f, b);
    Stages st;
    if (on.texel()) {
        std::array<std::uint32_t, RUN> own;
        fetch_texels(run, texel_indices(run, own), st.word.data());
        normal_stage(run.n, st.word.data(), st.q.data(), st.normal[0].data(), st.normal[1].data(),
                     st.normal[2].data());
        fill_no_data(run, f.cells, st.q.data(), st.normal[0].data(), st.normal[1].data(),
                     st.normal[2].data());
        // Flat terrain of one kind takes its colours straight from the light stage.
        const Rgb* scale = nullptr;
        if (plain && on.flat) {
            st.one_kind =
                flat_kinds(run.n, st.q.data(), st.normal[2].data(), range, st.kind.data());
            if (st.one_kind != Stages::MIXED)
                scale = st.one_kind == 0 ? &f.palette.flat_ground : &f.palette.sea;
        }
        const auto channel = [&](std::size_t ch) {
            return scale != nullptr ? st.colour[ch].data() : st.light[ch].data();
        };
        if (on.terrain)
            light_stage(run, st.normal[0].data(), st.normal[1].data(), st.normal[2].data(), s,
                        !plain, scale, {channel(0), channel(1), channel(2), st.light[3].data()});
        if (on.contour_lines || on.slope) slope_stage(run.n, st.normal[2].data(), st.tan.data());
        if (on.contour_lines)
            contour_stage(run.n, st.q.data(), st.tan.data(), s, st.contour.data(), st.major.data());
    }
    if (plain) {
        plain_stage(run, f, b, on, st, range);
    } else if (terrain_only(f, b.images)) {
        overlay_stage(run, f, b, on, st, range);
    } else {
        for (std::size_t i = 0; i < run.n; ++i) {
            const Terrain t = terrain_one(run, i, s, f.palette, on, st, range);
            const Rgb c = compose_rgb(run.pixel(i), t, f, b);
            for (std::size_t ch = 0; ch < 3; ++ch)
                st.colour[ch][i] = c[ch];
        }
    }
    // A run of one row is encoded in place; the rows of a longer one are copied to theirs.
    std::array<std::uint32_t, RUN> words;
    std::uint32_t* to = run.rows == 1 ? out[0] : words.data();
    encode_stage(run.n, st.colour[0].data(), st.colour[1].data(), st.colour[2].data(), s, to);
    if (s.layers[DETAIL] != 0) detail_stage(run, to);
    if (run.rows == 1) return;
    for (std::size_t r = 0; r < run.rows; ++r)
        std::copy_n(words.data() + run.start[r], run.start[r + 1] - run.start[r], out[r]);
}

std::uint32_t shade_pixel(const Pixel& p, const FrameTerms& f, BlockScratch& b, ElevRange& range) {
    Run run;
    run.n = run.start[1] = 1;
    run.sy = p.sy;
    run.one_dem = run.one_vec = true;
    run.every_dem = p.dem.entry != nullptr;
    run.sx0[0] = p.sx;
    run.coord[0] = p.coord;
    run.u[0] = p.u;
    run.v[0] = p.v;
    run.dem[0] = p.dem;
    run.vec[0] = p.vec;
    std::uint32_t out = 0;
    shade_run(run, f, b, range, {&out});
    return out;
}

}  // namespace tarnic_engine::raster::detail
