// The pyramid inverse's level walk in AVX2 lanes. Each lane is one texel of the coarser level,
// eight along a row, doing what the scalar walk in pyr.cpp does for that texel: the same 32-bit
// operations in the same order, so the samples are the same bit for bit. Bounds keep every
// step inside 32 bits, where the scalar walk widens: coarser values within +-2^27 (the caller
// checks) and corrections within +-2^20 times a step of at most 255 (checked here).
#include "tarnic-tiles/detail/pyr_wide.hpp"

#include <atomic>

#include "platform/core/check.hpp"

// Built where GCC compiles for x86-64; elsewhere every level takes the scalar walk.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARNIC_TILES_WIDE 1
#include <immintrin.h>
#else
#define TARNIC_TILES_WIDE 0
#endif

namespace tarnic_tiles::pyr::detail {
namespace {

std::atomic<bool> wide_allowed{true};

constexpr std::size_t MAX_SIDE = 128;  // texels per side of level 7, the coarser of level 8

}  // namespace

std::size_t wide_scratch_size() {
    return 2 * (MAX_SIDE + 2) * (MAX_SIDE + 2);
}

void allow_wide_kernel(bool allowed) {
    wide_allowed.store(allowed, std::memory_order_relaxed);
}

}  // namespace tarnic_tiles::pyr::detail

#if TARNIC_TILES_WIDE
#pragma GCC push_options
#pragma GCC target("avx2")
namespace tarnic_tiles::pyr::detail {
namespace {

using V = __m256i;

constexpr std::int32_t CORRECTION_BOUND = 1 << 20;
constexpr std::uint32_t STEP_BOUND = 255;
constexpr std::int32_t NARROW_BOUND = 1 << 27;

inline V load(const std::int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}
inline void store(std::int32_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
}
inline V splat(std::int32_t v) {
    return _mm256_set1_epi32(v);
}

// Unsigned x / d for the magic (2^(32 + S) / d rounded up) of d, S from 33 (d = 3: S = 1,
// d = 12: S = 3), as the compiler divides a 32-bit value by a constant.
template <int S>
inline V divide(V x, V magic) {
    const V even = _mm256_srli_epi64(_mm256_mul_epu32(x, magic), 32 + S);
    const V odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), magic), S);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// floor(n / 12) for n within +-(12 * 2^27 + 6), through the unsigned division of n + 12 * 2^27.
inline V floor12(V n) {
    const V bias = splat(12 * NARROW_BOUND);
    return _mm256_sub_epi32(divide<3>(_mm256_add_epi32(n, bias), splat(-1431655765)),
                            splat(NARROW_BOUND));
}

// -(d / 3) rounded to nearest, ties away: (|d| + 1) / 3 with d's sign turned.
inline V third_back(V d) {
    const V r = divide<1>(_mm256_add_epi32(_mm256_abs_epi32(d), splat(1)), splat(-1431655765));
    return _mm256_sign_epi32(r, _mm256_sub_epi32(_mm256_setzero_si256(), d));
}

// trunc((-x - sgn x) / 2) for x within +-2^30.
inline V half_back(V x) {
    const V r = _mm256_srli_epi32(_mm256_add_epi32(_mm256_abs_epi32(x), splat(1)), 1);
    return _mm256_sign_epi32(r, _mm256_sub_epi32(_mm256_setzero_si256(), x));
}

// The decoder's sibling correction on four predictions p (corner 0, 1, 2, middle) and their
// coefficients q, already multiplied by the step.
inline void correct(const V* q, V* p) {
    const V g = q[0];
    p[0] = _mm256_add_epi32(p[0], g);
    const V k = third_back(g);
    const V j = _mm256_add_epi32(q[1], k);
    p[1] = _mm256_add_epi32(p[1], j);
    const V x = _mm256_sub_epi32(j, _mm256_add_epi32(k, _mm256_add_epi32(k, k)));
    const V c2 = half_back(x);
    const V e2 = _mm256_add_epi32(q[2], c2);
    p[2] = _mm256_add_epi32(p[2], e2);
    p[3] = _mm256_add_epi32(p[3],
                            _mm256_add_epi32(q[3], _mm256_sub_epi32(_mm256_add_epi32(c2, c2), e2)));
}

// Eight rows of eight -> eight columns of eight.
inline void transpose(V* r) {
    const V t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const V t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const V t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const V t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const V t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2);
    const V u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3);
    const V u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6);
    const V u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7);
    const V u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Lane j of a, b, c, d to out[4j .. 4j + 3].
inline void interleave4(V a, V b, V c, V d, std::int32_t* out) {
    const V ab_lo = _mm256_unpacklo_epi32(a, b);
    const V ab_hi = _mm256_unpackhi_epi32(a, b);
    const V cd_lo = _mm256_unpacklo_epi32(c, d);
    const V cd_hi = _mm256_unpackhi_epi32(c, d);
    const V x0 = _mm256_unpacklo_epi64(ab_lo, cd_lo);
    const V x1 = _mm256_unpackhi_epi64(ab_lo, cd_lo);
    const V x2 = _mm256_unpacklo_epi64(ab_hi, cd_hi);
    const V x3 = _mm256_unpackhi_epi64(ab_hi, cd_hi);
    store(out, _mm256_permute2x128_si256(x0, x1, 0x20));
    store(out + 8, _mm256_permute2x128_si256(x2, x3, 0x20));
    store(out + 16, _mm256_permute2x128_si256(x0, x1, 0x31));
    store(out + 24, _mm256_permute2x128_si256(x2, x3, 0x31));
}

bool corrections_fit(const std::int32_t* q, std::size_t n) {
    V widest = _mm256_setzero_si256();
    for (std::size_t i = 0; i < n; i += 8)
        widest = _mm256_max_epu32(widest, _mm256_abs_epi32(load(q + i)));
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<V*>(lanes), widest);
    std::uint32_t most = 0;
    for (std::uint32_t v : lanes)
        most = v > most ? v : most;
    return most <= static_cast<std::uint32_t>(CORRECTION_BOUND);
}

// The coarser level split by triangle into two planes of (w + 2) x (w + 2), with a frame
// around each: the value one texel past an edge is 2 v(edge) - v(inside), so that a central
// difference across the frame is the doubled one-sided difference of the scalar walk.
// Plane t, row r, column c holds texel (c - 1, r - 1); the frame's corners are never read.
void split(const std::int32_t* prev, std::size_t w, std::int32_t* s) {
    const std::size_t side = w + 2;
    const V odd_even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (std::size_t i = 0; i < w; ++i) {
        const std::int32_t* row = prev + 2 * w * i;
        std::int32_t* even_row = s + (i + 1) * side;
        std::int32_t* odd_row = s + (side + i + 1) * side;
        for (std::size_t j = 0; j < w; j += 8) {
            const V a = _mm256_permutevar8x32_epi32(load(row + 2 * j), odd_even);
            const V b = _mm256_permutevar8x32_epi32(load(row + 2 * j + 8), odd_even);
            store(even_row + 1 + j, _mm256_permute2x128_si256(a, b, 0x20));
            store(odd_row + 1 + j, _mm256_permute2x128_si256(a, b, 0x31));
        }
        even_row[0] = 2 * even_row[1] - even_row[2];
        even_row[w + 1] = 2 * even_row[w] - even_row[w - 1];
        odd_row[0] = 2 * odd_row[1] - odd_row[2];
        odd_row[w + 1] = 2 * odd_row[w] - odd_row[w - 1];
    }
    for (std::size_t t = 0; t < 2; ++t) {
        std::int32_t* plane = s + t * side * side;
        std::int32_t* top = plane;
        std::int32_t* bottom = plane + (w + 1) * side;
        for (std::size_t c = 1; c <= w; c += 8) {
            store(top + c, _mm256_sub_epi32(_mm256_slli_epi32(load(plane + side + c), 1),
                                            load(plane + 2 * side + c)));
            store(bottom + c, _mm256_sub_epi32(_mm256_slli_epi32(load(plane + w * side + c), 1),
                                               load(plane + (w - 1) * side + c)));
        }
    }
}

// Children predictions of eight texels of triangle t: the parent plus the gradient times the
// child centroid's offset in twelfths, floored (see Grid::family).
template <int T>
inline void predict8(const std::int32_t* at, std::size_t side, V* p) {
    const V v = load(at);
    const V gx = _mm256_sub_epi32(load(at + 1), load(at - 1));
    const V gy = _mm256_sub_epi32(load(at + side), load(at - side));
    const V six = splat(6);
    const V gx2 = _mm256_add_epi32(gx, gx);
    const V gy2 = _mm256_add_epi32(gy, gy);
    if constexpr (T == 0) {
        p[0] = _mm256_add_epi32(v, floor12(_mm256_sub_epi32(_mm256_sub_epi32(six, gx), gy)));
        p[1] = _mm256_add_epi32(v, floor12(_mm256_sub_epi32(_mm256_add_epi32(six, gy2), gx)));
        p[2] = _mm256_add_epi32(v, floor12(_mm256_sub_epi32(_mm256_add_epi32(six, gx2), gy)));
    } else {
        p[0] = _mm256_add_epi32(v, floor12(_mm256_add_epi32(_mm256_add_epi32(six, gx), gy)));
        p[1] = _mm256_add_epi32(v, floor12(_mm256_sub_epi32(_mm256_add_epi32(six, gy), gx2)));
        p[2] = _mm256_add_epi32(v, floor12(_mm256_sub_epi32(_mm256_add_epi32(six, gx), gy2)));
    }
    p[3] = v;
}

template <bool UNIT_STEP>
void walk_level(std::size_t w, const std::int32_t* s, const std::int32_t* q, std::uint32_t m,
                std::int32_t* rec) {
    const std::size_t side = w + 2;
    const V step = splat(static_cast<std::int32_t>(m));
    for (std::size_t i = 0; i < w; ++i) {
        const std::int32_t* even = s + (i + 1) * side + 1;
        const std::int32_t* odd = even + side * side;
        const std::int32_t* row_q = q + 8 * w * i;
        std::int32_t* out0 = rec + 8 * w * i;
        std::int32_t* out1 = out0 + 4 * w;
        for (std::size_t j = 0; j < w; j += 8) {
            V c[8];
            for (std::size_t k = 0; k < 8; ++k)
                c[k] = load(row_q + 8 * (j + k));
            transpose(c);
            if constexpr (!UNIT_STEP) {
                for (V& v : c)
                    v = _mm256_mullo_epi32(v, step);
            }
            V f0[4], f1[4];
            predict8<0>(even + j, side, f0);
            predict8<1>(odd + j, side, f1);
            correct(c, f0);
            correct(c + 4, f1);
            // Children of (x = j, y = i): see Grid::family for their places.
            interleave4(f0[0], f0[3], f0[2], f1[2], out0 + 4 * j);
            interleave4(f0[1], f1[1], f1[3], f1[0], out1 + 4 * j);
        }
    }
}

// Eight values of a block: lane t's low bits start at bit offsets[t] of `data`.
inline void eight_values(const std::uint8_t* data, V offsets, __m128i k, __m128i rest,
                         const std::uint8_t* counts, std::int32_t* out) {
    const V big_endian = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                          2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const V bytes = _mm256_i32gather_epi32(reinterpret_cast<const int*>(data),
                                           _mm256_srli_epi32(offsets, 3), 1);
    const V word = _mm256_sllv_epi32(_mm256_shuffle_epi8(bytes, big_endian),
                                     _mm256_and_si256(offsets, splat(7)));
    const V high = _mm256_sll_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(counts))), k);
    const V z = _mm256_or_si256(high, _mm256_srl_epi32(word, rest));
    const V sign = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(z, splat(1)));
    store(out, _mm256_xor_si256(_mm256_srli_epi32(z, 1), sign));
}

}  // namespace

void block_values_wide(const std::uint8_t* data, unsigned at, unsigned k,
                       const std::uint8_t* counts, std::int32_t* out) {
    const V first = _mm256_add_epi32(splat(static_cast<std::int32_t>(at)),
                                     _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                        splat(static_cast<std::int32_t>(k))));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(k));
    const __m128i rest = _mm_cvtsi32_si128(static_cast<int>(32 - k));
    eight_values(data, first, shift, rest, counts, out);
    eight_values(data, _mm256_add_epi32(first, splat(static_cast<std::int32_t>(8 * k))), shift,
                 rest, counts + 8, out + 8);
}

bool rebuild_level_wide(int level, const std::int32_t* prev, const std::int32_t* q, std::uint32_t m,
                        std::int32_t* rec, std::int32_t* scratch) {
    if (level < 4 || level > 8 || m > STEP_BOUND || !wide_kernel()) return false;
    const std::size_t w = std::size_t{1} << (level - 1);
    if (!corrections_fit(q, 8 * w * w)) return false;
    split(prev, w, scratch);
    if (m == 1) {
        walk_level<true>(w, scratch, q, m, rec);
    } else {
        walk_level<false>(w, scratch, q, m, rec);
    }
    return true;
}

}  // namespace tarnic_tiles::pyr::detail
#pragma GCC pop_options

namespace tarnic_tiles::pyr::detail {

bool wide_kernel() {
    static const bool present = __builtin_cpu_supports("avx2") != 0;
    return present && wide_allowed.load(std::memory_order_relaxed);
}

}  // namespace tarnic_tiles::pyr::detail

#else

namespace tarnic_tiles::pyr::detail {

bool wide_kernel() {
    return false;
}

void block_values_wide(const std::uint8_t*, unsigned, unsigned, const std::uint8_t*,
                       std::int32_t*) {
    platform::fatal("the wide pyramid kernel is not built here");
}

bool rebuild_level_wide(int, const std::int32_t*, const std::int32_t*, std::uint32_t, std::int32_t*,
                        std::int32_t*) {
    return false;
}

}  // namespace tarnic_tiles::pyr::detail

#endif
