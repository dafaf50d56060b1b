#include "tarnic-panel/labels/detail/raster.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarnic_panel::labels::detail {
namespace {

// A coverage or halo byte as the sampling reads it.
const std::array<float, 256> BYTE_UNIT = [] {
    std::array<float, 256> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(i) / 255.0F;
    return out;
}();

// The pixels [lo, hi) of one axis, clipped to [0, limit); computed wide so far-off points at the
// highest zoom never wrap.
std::pair<std::uint64_t, std::uint64_t> span_of(double lo, double hi, std::uint64_t limit) {
    const auto clip = [&](double v) {
        if (!(v > 0)) return std::uint64_t{0};
        const auto lim = static_cast<double>(limit);
        return v >= lim ? limit : static_cast<std::uint64_t>(v);
    };
    return {clip(std::floor(lo)), clip(std::ceil(hi))};
}

// floor for the atlas positions, which lie well inside the 32-bit range.
float floor_of(float v) {
    if (!(std::abs(v) < 8388608.0F)) return std::floor(v);
    const auto t = static_cast<float>(static_cast<std::int32_t>(v));
    return t > v ? t - 1 : t;
}

bool all_finite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Coverage and halo of the bilinear sample at (iu + au, iv + av), a texel outside the atlas
// counting as nothing (the atlas holds side x side texels, checked when the plan is made).
[[gnu::always_inline]] inline std::array<float, 2> sample(const Atlas& atlas, std::int64_t iu,
                                                          std::int64_t iv, float au, float av) {
    const auto side = static_cast<std::int64_t>(atlas.side);
    const std::uint8_t* texels = atlas.texels.data();
    // At a texel's centre the weights of its neighbours are 0 and the sum gives its own value.
    if (au == 0 && av == 0) {
        if (static_cast<std::uint64_t>(iu) >= atlas.side ||
            static_cast<std::uint64_t>(iv) >= atlas.side)
            return {};
        const std::uint8_t* at = texels + (iv * side + iu) * 2;
        return {BYTE_UNIT[at[0]], BYTE_UNIT[at[1]]};
    }
    std::array<float, 8> t{};  // top left, top right, bottom left, bottom right; two each
    if (static_cast<std::uint64_t>(iu) < atlas.side - 1 &&
        static_cast<std::uint64_t>(iv) < atlas.side - 1) {
        const std::uint8_t* at = texels + (iv * side + iu) * 2;
        const std::uint8_t* below = at + side * 2;
        t = {BYTE_UNIT[at[0]],    BYTE_UNIT[at[1]],    BYTE_UNIT[at[2]],    BYTE_UNIT[at[3]],
             BYTE_UNIT[below[0]], BYTE_UNIT[below[1]], BYTE_UNIT[below[2]], BYTE_UNIT[below[3]]};
    } else {
        for (std::size_t k = 0; k < 4; ++k) {
            const std::int64_t x = iu + static_cast<std::int64_t>(k % 2);
            const std::int64_t y = iv + static_cast<std::int64_t>(k / 2);
            if (x < 0 || y < 0 || x >= side || y >= side) continue;
            const std::uint8_t* p = texels + (y * side + x) * 2;
            t[2 * k] = BYTE_UNIT[p[0]];
            t[2 * k + 1] = BYTE_UNIT[p[1]];
        }
    }
    std::array<float, 2> out{};
    for (std::size_t ch = 0; ch < 2; ++ch)
        out[ch] = (t[ch] * (1 - au) + t[2 + ch] * au) * (1 - av) +
                  (t[4 + ch] * (1 - au) + t[6 + ch] * au) * av;
    return out;
}

// The sample as the rule takes it, for an atlas whose texels may fall short of its side.
std::array<float, 2> sample_plain(const Atlas& atlas, std::int64_t iu, std::int64_t iv, float au,
                                  float av) {
    const auto side = static_cast<std::int64_t>(atlas.side);
    const auto texel = [&](std::int64_t x, std::int64_t y, std::size_t ch) {
        if (x < 0 || y < 0 || x >= side || y >= side) return 0.0F;
        const auto i = static_cast<std::size_t>((y * side + x) * 2);
        if (i + 1 >= atlas.texels.size()) return 0.0F;
        return BYTE_UNIT[atlas.texels[i + ch]];
    };
    std::array<float, 2> out{};
    for (std::size_t ch = 0; ch < 2; ++ch)
        out[ch] = (texel(iu, iv, ch) * (1 - au) + texel(iu + 1, iv, ch) * au) * (1 - av) +
                  (texel(iu, iv + 1, ch) * (1 - au) + texel(iu + 1, iv + 1, ch) * au) * av;
    return out;
}

// The halo under the text, then the text, at their opacities.
[[gnu::always_inline]] inline void shade(std::uint32_t& px, const QuadPlan& p, float text,
                                         float glow) {
    if (text == 1) {
        px = p.text.solid;
        return;
    }
    if (glow > 0) px = glow == 1 ? p.glow.solid : blend(px, p.glow, glow);
    if (text > 0) px = blend(px, p.text, text);
}

[[gnu::always_inline]] inline void shade(std::uint32_t& px, const QuadPlan& p,
                                         std::array<float, 2> s) {
    shade(px, p, s[0] * p.text.alpha, s[1] * p.glow.alpha);
}

// One channel of four pixels blended, as `blend` does it: the byte at `shift`, rounded.
[[gnu::always_inline]] inline __m128i blend_channel(__m128i px, int shift, float scaled, __m128 a,
                                                    __m128 oa) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128 old =
        _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(px, count), _mm_set1_epi32(0xFF)));
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(scaled), a), _mm_mul_ps(old, oa));
    const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0F));
    const __m128i t = _mm_cvttps_epi32(c);
    const __m128i up =
        _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(c, _mm_cvtepi32_ps(t)), _mm_set1_ps(0.5F)));
    return _mm_sll_epi32(_mm_sub_epi32(t, up), count);
}

// Four pixels, each blended at its own opacity where it is above 0 and `on` is set, lane for
// lane as `blend`; the others stay as they are.
[[gnu::always_inline]] inline __m128i blend_lanes(__m128i px, const Paint& paint, __m128 a,
                                                  __m128 on) {
    const __m128 mask = _mm_and_ps(on, _mm_cmpgt_ps(a, _mm_setzero_ps()));
    if (_mm_movemask_ps(mask) == 0) return px;
    const __m128 oa = _mm_sub_ps(_mm_set1_ps(1.0F), a);
    const __m128i out = _mm_or_si128(_mm_or_si128(blend_channel(px, 0, paint.scaled[0], a, oa),
                                                  blend_channel(px, 8, paint.scaled[1], a, oa)),
                                     blend_channel(px, 16, paint.scaled[2], a, oa));
    const __m128i m = _mm_castps_si128(mask);
    return _mm_or_si128(_mm_and_si128(m, out), _mm_andnot_si128(m, px));
}

// The halo, then the text, into four pixels in a row where `on` is set.
[[gnu::always_inline]] inline void shade_lanes(std::uint32_t* px, const QuadPlan& p, __m128 text,
                                               __m128 glow, __m128 on) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    v = blend_lanes(v, p.glow, glow, on);
    v = blend_lanes(v, p.text, text, on);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), v);
}

// Where a pixel's centre falls in the atlas along one axis of an upright quad.
struct Axis {
    std::uint64_t at = 0;  // column or row
    std::int64_t i = 0;    // the first texel
    float f = 0;           // the weight of the second
};

// The texel position of local coordinate l on an axis of half extent `half` whose atlas range
// is [lo, hi); none outside the quad or where both texels lie outside the ink.
bool axis_of(float l, float half, float lo, float hi, float side, std::int64_t ink0,
             std::int64_t ink1, Axis& out) {
    if (std::abs(l) > half) return false;
    const float t = ((l / half) * 0.5F + 0.5F) * (hi - lo) + lo;
    const float tt = t * side - 0.5F;
    const float ft = floor_of(tt);
    out.i = static_cast<std::int64_t>(ft);
    out.f = tt - ft;
    return out.i + 1 >= ink0 && out.i < ink1;
}

// A quad at its rasterised angle: the local coordinates are the pixel's offsets themselves, so
// the sampling of each column and each row is worked out once.
void draw_upright(const QuadPlan& p, const Scene& s, std::span<std::uint32_t> frame,
                  std::uint64_t lo, std::uint64_t hi, std::vector<Axis>& cols) {
    const auto& q = *p.q;
    const auto side = static_cast<float>(s.atlas->side);
    cols.clear();
    for (std::uint64_t col = p.c0; col < p.c1; ++col) {
        Axis a{col};
        const float px = static_cast<float>(col) + 0.5F - q[0];
        if (axis_of(px, q[2], q[8], q[10], side, p.ix0, p.ix1, a)) cols.push_back(a);
    }
    if (cols.empty()) return;
    // Snapped to whole pixels, the columns sample consecutive texels at their centres: a row of
    // the glyph is read as it lies in the atlas.
    const std::size_t n = cols.size();
    bool run = cols[0].i >= 0 && cols[n - 1].i < static_cast<std::int64_t>(s.atlas->side);
    for (std::size_t k = 0; run && k < n; ++k)
        run = cols[k].f == 0 && cols[k].at == cols[0].at + k &&
              cols[k].i == cols[0].i + static_cast<std::int64_t>(k);
    const __m128 text_alpha = _mm_set1_ps(p.text.alpha), glow_alpha = _mm_set1_ps(p.glow.alpha);
    const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1)), unit = _mm_set1_ps(255.0F);
    for (std::uint64_t row = std::max(p.r0, lo); row < std::min(p.r1, hi); ++row) {
        Axis r{row};
        const float py = static_cast<float>(row) + 0.5F - q[1];
        if (!axis_of(py, q[3], q[9], q[11], side, p.iy0, p.iy1, r)) continue;
        std::uint32_t* line = frame.data() + row * s.w;
        std::size_t k = 0;
        if (run && r.f == 0 && r.i >= 0 && r.i < static_cast<std::int64_t>(s.atlas->side)) {
            const std::uint8_t* texels =
                s.atlas->texels.data() +
                (r.i * static_cast<std::int64_t>(s.atlas->side) + cols[0].i) * 2;
            std::uint32_t* out = line + cols[0].at;
            for (; k + 4 <= n; k += 4) {
                std::uint64_t eight = 0;
                std::memcpy(&eight, texels + k * 2, 8);
                const __m128i bytes = _mm_unpacklo_epi8(
                    _mm_cvtsi64_si128(static_cast<std::int64_t>(eight)), _mm_setzero_si128());
                const __m128 a = _mm_div_ps(
                    _mm_cvtepi32_ps(_mm_unpacklo_epi16(bytes, _mm_setzero_si128())), unit);
                const __m128 b = _mm_div_ps(
                    _mm_cvtepi32_ps(_mm_unpackhi_epi16(bytes, _mm_setzero_si128())), unit);
                const __m128 cover = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 halo = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
                shade_lanes(out + k, p, _mm_mul_ps(cover, text_alpha), _mm_mul_ps(halo, glow_alpha),
                            all);
            }
        }
        for (; k < n; ++k)
            shade(line[cols[k].at], p, sample(*s.atlas, cols[k].i, r.i, cols[k].f, r.f));
    }
}

// The values of x for which a x + b lies within [lo, hi], narrowing [from, to].
void narrow(double a, double b, double lo, double hi, double& from, double& to) {
    if (std::abs(a) < 1e-6) {
        if (b < lo || b > hi) to = -std::numeric_limits<double>::infinity();
        return;
    }
    double x0 = (lo - b) / a, x1 = (hi - b) / a;
    if (x0 > x1) std::swap(x0, x1);
    from = std::max(from, x0);
    to = std::min(to, x1);
}

// The eight bytes a bilinear sample reads, in two words of two texels each (coverage, halo):
// the texel and the one right of it, then the two below; texels outside the atlas are 0.
[[gnu::always_inline]] inline void texel_words(const Atlas& atlas, std::int64_t iu, std::int64_t iv,
                                               std::uint32_t& top, std::uint32_t& bottom) {
    const auto side = static_cast<std::int64_t>(atlas.side);
    const std::uint8_t* texels = atlas.texels.data();
    if (static_cast<std::uint64_t>(iu) < atlas.side - 1 &&
        static_cast<std::uint64_t>(iv) < atlas.side - 1) {
        const std::uint8_t* at = texels + (iv * side + iu) * 2;
        std::memcpy(&top, at, 4);
        std::memcpy(&bottom, at + side * 2, 4);
        return;
    }
    std::array<std::uint8_t, 8> b{};
    for (std::size_t k = 0; k < 4; ++k) {
        const std::int64_t x = iu + static_cast<std::int64_t>(k % 2);
        const std::int64_t y = iv + static_cast<std::int64_t>(k / 2);
        if (x < 0 || y < 0 || x >= side || y >= side) continue;
        b[2 * k] = texels[(y * side + x) * 2];
        b[2 * k + 1] = texels[(y * side + x) * 2 + 1];
    }
    std::memcpy(&top, b.data(), 4);
    std::memcpy(&bottom, b.data() + 4, 4);
}

struct Corners {
    __m128 v[4];  // NOLINT(modernize-avoid-c-arrays): std::array drops the vector's alignment
};

// The four texels of four pixels as values 0..1, one vector per texel and channel: top left
// coverage, top left halo, top right coverage, top right halo.
[[gnu::always_inline]] inline void texels_of(__m128i words, Corners& out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(words, zero), hi = _mm_unpackhi_epi8(words, zero);
    const __m128 unit = _mm_set1_ps(255.0F);
    __m128 p0 = _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), unit);
    __m128 p1 = _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), unit);
    __m128 p2 = _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), unit);
    __m128 p3 = _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), unit);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    out.v[0] = p0;
    out.v[1] = p1;
    out.v[2] = p2;
    out.v[3] = p3;
}

// floor for lanes within the 32-bit range, as floor_of.
[[gnu::always_inline]] inline __m128 floor_lanes(__m128 v) {
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), _mm_set1_ps(1.0F)));
}

// One axis of four pixels: the first texel, the weight of the second, and whether the pixel
// lies within the quad and can reach the ink along this axis.
struct Lanes {
    __m128i i;
    __m128 f, on;
};

// What one axis of a turned quad shares: its half extent, atlas range and side, and the texels
// of its ink.
struct AxisShape {
    __m128 half, lo, range, side;
    __m128i first, end;

    AxisShape(float h, float l, float hi, float sd, std::int64_t ink0, std::int64_t ink1)
        : half(_mm_set1_ps(h)),
          lo(_mm_set1_ps(l)),
          range(_mm_set1_ps(hi - l)),
          side(_mm_set1_ps(sd)) {
        constexpr std::int64_t FAR = std::int64_t{1} << 30;
        first = _mm_set1_epi32(static_cast<std::int32_t>(std::clamp(ink0, -FAR, FAR)));
        end = _mm_set1_epi32(static_cast<std::int32_t>(std::clamp(ink1, -FAR, FAR)));
    }
};

[[gnu::always_inline]] inline Lanes lanes_of(__m128 l, const AxisShape& a) {
    const __m128 point5 = _mm_set1_ps(0.5F);
    const __m128 magnitude = _mm_and_ps(l, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 t = _mm_add_ps(
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_div_ps(l, a.half), point5), point5), a.range), a.lo);
    const __m128 tt = _mm_sub_ps(_mm_mul_ps(t, a.side), point5);
    const __m128 ft = floor_lanes(tt);
    Lanes out{_mm_cvttps_epi32(ft), _mm_sub_ps(tt, ft), _mm_cmple_ps(magnitude, a.half)};
    // i + 1 >= first and i < end
    const __m128i reach =
        _mm_andnot_si128(_mm_cmplt_epi32(_mm_add_epi32(out.i, _mm_set1_epi32(1)), a.first),
                         _mm_cmplt_epi32(out.i, a.end));
    out.on = _mm_and_ps(out.on, _mm_castsi128_ps(reach));
    return out;
}

// A turned quad: each row visits only the pixels whose centres can fall within the turned box of
// the glyph's ink (with a tenth of a pixel to spare for rounding), four at a time, each tested
// and sampled in the lanes as the rule takes one pixel.
void draw_turned(const QuadPlan& p, const Scene& s, std::span<std::uint32_t> frame,
                 std::uint64_t lo, std::uint64_t hi) {
    const auto& q = *p.q;
    const float hwid = q[2], hhei = q[3], cr = p.cr, sr = p.sr;
    const auto side = static_cast<float>(s.atlas->side);
    constexpr double SLACK = 0.1;
    // A texel column i is sampled from local x near i - rx - hwid + 0.5 (likewise rows).
    const double rx = double{q[8]} * double{side}, ry = double{q[9]} * double{side};
    const double hw = hwid, hh = hhei;
    const double ax0 = std::max(-hw, static_cast<double>(p.ix0) - 0.5 - rx - hw),
                 ax1 = std::min(hw, static_cast<double>(p.ix1) + 0.5 - rx - hw),
                 ay0 = std::max(-hh, static_cast<double>(p.iy0) - 0.5 - ry - hh),
                 ay1 = std::min(hh, static_cast<double>(p.iy1) + 0.5 - ry - hh);
    const __m128 crv = _mm_set1_ps(cr), srv = _mm_set1_ps(sr);
    const __m128 one = _mm_set1_ps(1.0F);
    const AxisShape across(hwid, q[8], q[10], side, p.ix0, p.ix1);
    const AxisShape down(hhei, q[9], q[11], side, p.iy0, p.iy1);
    for (std::uint64_t row = std::max(p.r0, lo); row < std::min(p.r1, hi); ++row) {
        const float py = static_cast<float>(row) + 0.5F - q[1];
        const float pysr = py * sr, pycr = py * cr;
        double from = -std::numeric_limits<double>::infinity(), to = -from;
        narrow(cr, pysr, ax0 - SLACK, ax1 + SLACK, from, to);
        narrow(-double{sr}, pycr, ay0 - SLACK, ay1 + SLACK, from, to);
        if (!(from <= to)) continue;
        const double cx = q[0];
        auto [c0, c1] = span_of(from + cx - 0.5 - 0.01, to + cx - 0.5 + 0.01 + 1, s.w);
        c0 = std::max(c0, p.c0);
        c1 = std::min(c1, p.c1);
        std::uint32_t* line = frame.data() + row * s.w;
        const __m128i end = _mm_set1_epi32(static_cast<std::int32_t>(c1));
        for (std::uint64_t col = c0; col < c1; col += 4) {
            const __m128i cols = _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(col)),
                                               _mm_setr_epi32(0, 1, 2, 3));
            const __m128 px =
                _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(cols), _mm_set1_ps(0.5F)), _mm_set1_ps(q[0]));
            const __m128 lx = _mm_add_ps(_mm_mul_ps(px, crv), _mm_set1_ps(pysr));
            const __m128 ly = _mm_sub_ps(_mm_set1_ps(pycr), _mm_mul_ps(px, srv));
            const Lanes u = lanes_of(lx, across);
            const Lanes v = lanes_of(ly, down);
            const __m128 lanes =
                _mm_and_ps(_mm_and_ps(u.on, v.on), _mm_castsi128_ps(_mm_cmplt_epi32(cols, end)));
            const int on = _mm_movemask_ps(lanes);
            if (on == 0) continue;
            alignas(16) std::array<std::int32_t, 4> iu{}, iv{};
            _mm_store_si128(reinterpret_cast<__m128i*>(iu.data()), u.i);
            _mm_store_si128(reinterpret_cast<__m128i*>(iv.data()), v.i);
            alignas(16) std::array<std::uint32_t, 4> top{}, bottom{};
            for (std::size_t k = 0; k < 4; ++k)
                if ((on >> k & 1) != 0) texel_words(*s.atlas, iu[k], iv[k], top[k], bottom[k]);
            Corners t{}, b{};
            texels_of(_mm_load_si128(reinterpret_cast<const __m128i*>(top.data())), t);
            texels_of(_mm_load_si128(reinterpret_cast<const __m128i*>(bottom.data())), b);
            const __m128 ou = _mm_sub_ps(one, u.f), ov = _mm_sub_ps(one, v.f);
            const auto mix = [&](std::size_t ch) {
                return _mm_add_ps(
                    _mm_mul_ps(_mm_add_ps(_mm_mul_ps(t.v[ch], ou), _mm_mul_ps(t.v[2 + ch], u.f)),
                               ov),
                    _mm_mul_ps(_mm_add_ps(_mm_mul_ps(b.v[ch], ou), _mm_mul_ps(b.v[2 + ch], u.f)),
                               v.f));
            };
            const __m128 text = _mm_mul_ps(mix(0), _mm_set1_ps(p.text.alpha));
            const __m128 glow = _mm_mul_ps(mix(1), _mm_set1_ps(p.glow.alpha));
            if (col + 4 <= s.w) {
                shade_lanes(line + col, p, text, glow, lanes);
                continue;
            }
            alignas(16) std::array<float, 4> texts{}, glows{};
            _mm_store_ps(texts.data(), text);
            _mm_store_ps(glows.data(), glow);
            for (std::size_t k = 0; k < 4; ++k)
                if ((on >> k & 1) != 0) shade(line[col + k], p, texts[k], glows[k]);
        }
    }
}

// A quad with values the shortcuts cannot reason about, drawn as the rule says.
void draw_plain(const QuadPlan& p, const Scene& s, std::span<std::uint32_t> frame, std::uint64_t lo,
                std::uint64_t hi) {
    const auto& q = *p.q;
    const float hwid = q[2], hhei = q[3], cr = p.cr, sr = p.sr;
    const auto side = static_cast<float>(s.atlas->side);
    for (std::uint64_t row = std::max(p.r0, lo); row < std::min(p.r1, hi); ++row) {
        for (std::uint64_t col = p.c0; col < p.c1; ++col) {
            const float px = static_cast<float>(col) + 0.5F - q[0];
            const float py = static_cast<float>(row) + 0.5F - q[1];
            const float lx = px * cr + py * sr, ly = py * cr - px * sr;
            if (std::abs(lx) > hwid || std::abs(ly) > hhei) continue;
            const float u = ((lx / hwid) * 0.5F + 0.5F) * (q[10] - q[8]) + q[8];
            const float v = ((ly / hhei) * 0.5F + 0.5F) * (q[11] - q[9]) + q[9];
            const float tu = u * side - 0.5F, tv = v * side - 0.5F;
            // Where the float-to-integer conversion is undefined the sample is NaN: no ink.
            if (!std::isfinite(tu) || !std::isfinite(tv)) continue;
            const float fu = floor_of(tu), fv = floor_of(tv);
            const auto iu = static_cast<std::int64_t>(fu), iv = static_cast<std::int64_t>(fv);
            shade(frame[row * s.w + col], p, sample_plain(*s.atlas, iu, iv, tu - fu, tv - fv));
        }
    }
}

void draw_segment(const SegmentPlan& g, const Scene& s, std::span<std::uint32_t> frame,
                  std::uint64_t lo, std::uint64_t hi) {
    // A touched pixel's centre lies within hw + 0.5 of the segment: within `reach` of it
    // across and along the row.
    const double reach = g.hw + 2;
    for (std::uint64_t row = std::max(g.r0, lo); row < std::min(g.r1, hi); ++row) {
        const double py = static_cast<double>(row) + 0.5;
        double ta = 0, tb = 1;
        if (std::abs(g.dy) > 1e-12) {
            ta = (py - reach - g.y0) / g.dy;
            tb = (py + reach - g.y0) / g.dy;
            if (ta > tb) std::swap(ta, tb);
            ta = std::max(ta, 0.0);
            tb = std::min(tb, 1.0);
            if (!(ta <= tb)) continue;
        } else if (!(std::abs(py - g.y0) <= reach)) {
            continue;
        }
        const double xa = g.x0 + ta * g.dx, xb = g.x0 + tb * g.dx;
        const auto [c0, c1] =
            span_of(std::min(xa, xb) - reach - 0.5, std::max(xa, xb) + reach, s.w);
        std::uint32_t* line = frame.data() + row * s.w;
        for (std::uint64_t col = std::max(c0, g.c0); col < std::min(c1, g.c1); ++col) {
            const double px = static_cast<double>(col) + 0.5;
            const double f = std::clamp(((px - g.x0) * g.dx + (py - g.y0) * g.dy) / g.dd, 0.0, 1.0);
            const double ex = px - (g.x0 + f * g.dx), ey = py - (g.y0 + f * g.dy);
            const double d2 = ex * ex + ey * ey;
            if (d2 > g.bare) continue;
            float a = g.alpha;
            if (!(d2 < g.full))
                a = static_cast<float>(std::clamp(g.hw - std::hypot(ex, ey) + 0.5, 0.0, 1.0)) *
                    g.alpha;
            if (a > 0) line[col] = a == 1 ? g.paint.solid : blend(line[col], g.paint, a);
        }
    }
}

// A segment with values the shortcuts cannot reason about, drawn as the rule says.
void draw_segment_plain(const SegmentPlan& g, const Scene& s, std::span<std::uint32_t> frame,
                        std::uint64_t lo, std::uint64_t hi) {
    for (std::uint64_t row = std::max(g.r0, lo); row < std::min(g.r1, hi); ++row) {
        for (std::uint64_t col = g.c0; col < g.c1; ++col) {
            const double px = static_cast<double>(col) + 0.5, py = static_cast<double>(row) + 0.5;
            const double f = std::clamp(((px - g.x0) * g.dx + (py - g.y0) * g.dy) / g.dd, 0.0, 1.0);
            const double dist = std::hypot(px - (g.x0 + f * g.dx), py - (g.y0 + f * g.dy));
            const auto a = static_cast<float>(std::clamp(g.hw - dist + 0.5, 0.0, 1.0)) * g.alpha;
            if (a > 0) frame[row * s.w + col] = blend(frame[row * s.w + col], g.paint, a);
        }
    }
}

SegmentPlan segment_plan(const std::array<float, 12>& r, std::uint64_t w, std::uint64_t h) {
    SegmentPlan g;
    g.x0 = r[0];
    g.y0 = r[1];
    g.x1 = r[2];
    g.y1 = r[3];
    g.hw = r[4];
    g.alpha = r[11];
    g.paint = paint_of({r[8], r[9], r[10], r[11]});
    std::tie(g.c0, g.c1) =
        span_of(std::min(g.x0, g.x1) - g.hw - 1, std::max(g.x0, g.x1) + g.hw + 1, w);
    std::tie(g.r0, g.r1) =
        span_of(std::min(g.y0, g.y1) - g.hw - 1, std::max(g.y0, g.y1) + g.hw + 1, h);
    g.dx = g.x1 - g.x0;
    g.dy = g.y1 - g.y0;
    g.dd = std::max(g.dx * g.dx + g.dy * g.dy, 1e-6);
    // A computed distance is within a few parts in 1e16 of the true one; these bounds leave a
    // millionth.
    const double outer = g.hw + 0.5, inner = g.hw - 0.5;
    g.bare = outer > 0 ? outer * outer * (1 + 1e-6) : -1;
    g.full = inner > 0 ? inner * inner * (1 - 1e-6) : -1;
    return g;
}

QuadPlan quad_plan(const std::array<float, 20>& q, const GlyphRect& rect, const Atlas& atlas,
                   std::uint64_t w, std::uint64_t h) {
    QuadPlan p;
    p.q = &q;
    const float hwid = q[2], hhei = q[3], r = q[4];
    p.cr = std::cos(r);
    p.sr = std::sin(r);
    // Only pixels within the turned quad's own box can pass its test: a pixel of slack on each
    // side of that box, within the box the quad's radius gives.
    const double radius = std::hypot(double{hwid}, double{hhei}) + 1;
    const double ex = std::min(double{hwid * std::abs(p.cr) + hhei * std::abs(p.sr)} + 1, radius);
    const double ey = std::min(double{hwid * std::abs(p.sr) + hhei * std::abs(p.cr)} + 1, radius);
    std::tie(p.c0, p.c1) = span_of(double{q[0]} - ex, double{q[0]} + ex, w);
    std::tie(p.r0, p.r1) = span_of(double{q[1]} - ey, double{q[1]} + ey, h);
    p.text = paint_of({q[12], q[13], q[14], q[15]});
    p.glow = paint_of({q[16], q[17], q[18], q[19]});
    const auto side = atlas.side;
    const bool sane = all_finite(std::span(q).first(5)) && all_finite(std::span(q).subspan(8, 4)) &&
                      hwid > 0 && hhei > 0 && side > 0 && side <= Atlas::MAX_SIDE &&
                      atlas.texels.size() >= side * side * 2 && w < (std::uint64_t{1} << 24);
    if (!sane) return p;
    p.way = p.cr == 1 && p.sr == 0 ? QuadWay::UPRIGHT : QuadWay::TURNED;
    if (rect.inked) {
        p.ix0 = std::int64_t{rect.x} + rect.ink_x;
        p.iy0 = std::int64_t{rect.y} + rect.ink_y;
        p.ix1 = p.ix0 + rect.ink_w;
        p.iy1 = p.iy0 + rect.ink_h;
    } else {
        p.ix0 = p.iy0 = std::numeric_limits<std::int32_t>::min();
        p.ix1 = p.iy1 = std::numeric_limits<std::int32_t>::max();
    }
    return p;
}

void add_to_bands(Scene& s, std::uint64_t r0, std::uint64_t r1, std::uint64_t c0, std::uint64_t c1,
                  std::uint32_t item) {
    if (r0 >= r1 || c0 >= c1) return;
    for (std::uint64_t b = r0 / BAND_ROWS; b <= (r1 - 1) / BAND_ROWS; ++b)
        s.bands[b].push_back(item);
}

}  // namespace

std::uint32_t blend(std::uint32_t px, const Paint& paint, float a) {
    const __m128i zero = _mm_setzero_si128();
    __m128i old = _mm_cvtsi32_si128(static_cast<int>(px & 0xFFFFFFU));
    old = _mm_unpacklo_epi16(_mm_unpacklo_epi8(old, zero), zero);
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(paint.scaled.data()), _mm_set1_ps(a)),
                                _mm_mul_ps(_mm_cvtepi32_ps(old), _mm_set1_ps(1 - a)));
    // To the nearest integer, halves away from zero: max gives 0 for NaN and below, and the
    // fraction left by truncating decides.
    const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0F));
    const __m128i t = _mm_cvttps_epi32(c);
    const __m128 fraction = _mm_sub_ps(c, _mm_cvtepi32_ps(t));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5F)));
    const __m128i n = _mm_sub_epi32(t, up);
    const __m128i n16 = _mm_packs_epi32(n, n);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(n16, n16)));
}

Paint paint_of(const std::array<float, 4>& rgba) {
    Paint p;
    p.scaled = {rgba[2] * 255.0F, rgba[1] * 255.0F, rgba[0] * 255.0F, 0};
    p.alpha = rgba[3];
    p.solid = blend(0, p, 1);
    return p;
}

Scene plan(std::span<const std::array<float, 12>> segments,
           std::span<const std::array<float, 20>> quads, std::span<const GlyphRect> rects,
           const Atlas& atlas, std::uint64_t w, std::uint64_t h) {
    Scene s;
    s.atlas = &atlas;
    s.w = w;
    s.h = h;
    s.bands.resize(static_cast<std::size_t>((h + BAND_ROWS - 1) / BAND_ROWS));
    s.segments.reserve(segments.size());
    for (const auto& r : segments) {
        const auto& g = s.segments.emplace_back(segment_plan(r, w, h));
        add_to_bands(s, g.r0, g.r1, g.c0, g.c1, static_cast<std::uint32_t>(s.segments.size() - 1));
    }
    s.quads.reserve(quads.size());
    for (std::size_t i = 0; i < quads.size(); ++i) {
        const auto& p = s.quads.emplace_back(quad_plan(quads[i], rects[i], atlas, w, h));
        add_to_bands(s, p.r0, p.r1, p.c0, p.c1, static_cast<std::uint32_t>(segments.size() + i));
    }
    return s;
}

void draw_band(const Scene& scene, std::span<std::uint32_t> frame, std::size_t band) {
    const std::uint64_t lo = band * BAND_ROWS, hi = std::min(scene.h, lo + BAND_ROWS);
    std::vector<Axis> cols;
    for (const std::uint32_t item : scene.bands[band]) {
        if (item < scene.segments.size()) {
            const SegmentPlan& g = scene.segments[item];
            const bool plain = !std::isfinite(g.x0) || !std::isfinite(g.y0) ||
                               !std::isfinite(g.x1) || !std::isfinite(g.y1) ||
                               !std::isfinite(g.hw) || !std::isfinite(g.dd);
            if (plain)
                draw_segment_plain(g, scene, frame, lo, hi);
            else
                draw_segment(g, scene, frame, lo, hi);
            continue;
        }
        const QuadPlan& p = scene.quads[item - scene.segments.size()];
        switch (p.way) {
            case QuadWay::UPRIGHT:
                draw_upright(p, scene, frame, lo, hi, cols);
                break;
            case QuadWay::TURNED:
                draw_turned(p, scene, frame, lo, hi);
                break;
            case QuadWay::PLAIN:
                draw_plain(p, scene, frame, lo, hi);
                break;
        }
    }
}

}  // namespace tarnic_panel::labels::detail
