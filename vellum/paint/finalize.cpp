#include "vellum/paint/finalize.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "vellum/par.hpp"

namespace vellum::paint::finalize {

namespace {

// finalize_pixel in word arithmetic: every product is at most 255 x 255, so red and blue can be
// multiplied side by side in one word, and four pixels at a time in 16-bit vector lanes (GCC's
// vector extensions: SSE2 on x86-64, NEON on ARM). The backdrop choice stays outside the loop.
using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
using U8x16 = std::uint8_t __attribute__((vector_size(16)));

// Four mask bytes, each widened to a 32-bit lane (two interleaves with zeros).
U32x4 widen_mask(const std::uint8_t* mask) {
    std::uint32_t w;
    std::memcpy(&w, mask, sizeof w);
    const auto b = reinterpret_cast<U8x16>(U32x4{w, 0, 0, 0});
    const auto h = reinterpret_cast<U16x8>(__builtin_shufflevector(
        b, U8x16{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    return reinterpret_cast<U32x4>(__builtin_shufflevector(h, U16x8{}, 0, 8, 1, 9, 2, 10, 3, 11));
}

template <bool OPAQUE>
void finalize_words(const std::uint32_t* frame, const std::uint8_t* mask, std::uint32_t* screen,
                    std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        U32x4 p;
        std::memcpy(&p, frame + i, sizeof p);
        const U32x4 m = widen_mask(mask + i);
        // Low halves hold the products, high halves multiply zeros.
        const auto a = reinterpret_cast<U32x4>(
            (reinterpret_cast<U16x8>(m) * reinterpret_cast<U16x8>(p >> 24)) >> 8);
        const U32x4 inv = ~p;
        const auto rb = reinterpret_cast<U32x4>(
            (reinterpret_cast<U16x8>(inv & 0x00FF00FFu) * reinterpret_cast<U16x8>(a | a << 16)) >>
            8);
        const auto g =
            reinterpret_cast<U32x4>(
                (reinterpret_cast<U16x8>((inv >> 8) & 0xFFu) * reinterpret_cast<U16x8>(a)) >> 8)
            << 8;
        const U32x4 out = (OPAQUE ? U32x4{} + 0xFF000000u : a << 24) | rb | g;
        std::memcpy(screen + i, &out, sizeof out);
    }
    for (; i < n; ++i)
        screen[i] = finalize_pixel(frame[i], mask[i], OPAQUE);
}

#if defined(__x86_64__)
// The same arithmetic eight pixels at a time where the processor has AVX2 (nearly every x86-64
// desktop); the baseline build stays at SSE2. Returns how many pixels it finished. The screen
// (32-byte aligned here) is written with streaming stores: it is megabytes that this thread does
// not read again before the presenter takes them, so fetching its old contents into the cache
// first would only cost memory bandwidth.
template <bool OPAQUE>
[[gnu::target("avx2")]] std::size_t finalize_words_avx2(const std::uint32_t* frame,
                                                        const std::uint8_t* mask,
                                                        std::uint32_t* screen, std::size_t n) {
    const __m256i all = _mm256_set1_epi32(-1);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i red_blue = _mm256_set1_epi32(0x00FF00FF);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame + i));
        const __m256i m =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i)));
        const __m256i a = _mm256_srli_epi16(_mm256_mullo_epi16(m, _mm256_srli_epi32(p, 24)), 8);
        const __m256i inv = _mm256_xor_si256(p, all);
        const __m256i rb =
            _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(inv, red_blue),
                                                 _mm256_or_si256(a, _mm256_slli_epi32(a, 16))),
                              8);
        const __m256i g = _mm256_slli_epi32(
            _mm256_srli_epi16(
                _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(inv, 8), low_byte), a), 8),
            8);
        const __m256i top = OPAQUE ? opaque : _mm256_slli_epi32(a, 24);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(screen + i),
                            _mm256_or_si256(top, _mm256_or_si256(rb, g)));
    }
    // Streamed stores are weakly ordered: they must land before the pool reports the row done.
    _mm_sfence();
    return i;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
}
#endif

template <bool OPAQUE>
void finalize_run(const std::uint32_t* frame, const std::uint8_t* mask, std::uint32_t* screen,
                  std::size_t n) {
    std::size_t done = 0;
#if defined(__x86_64__)
    if (has_avx2()) {
        const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(screen) % 32;
        const std::size_t head = std::min(n, (32 - misaligned) % 32 / sizeof *screen);
        finalize_words<OPAQUE>(frame, mask, screen, head);
        done =
            head + finalize_words_avx2<OPAQUE>(frame + head, mask + head, screen + head, n - head);
    }
#endif
    finalize_words<OPAQUE>(frame + done, mask + done, screen + done, n - done);
}

}  // namespace

void finalize_into_chunk_simd(std::span<const std::uint32_t> frame,
                              std::span<const std::uint8_t> mask, std::span<std::uint32_t> screen) {
    const std::size_t n = std::min({frame.size(), mask.size(), screen.size()});
    if (OPAQUE_BACKDROP.load(std::memory_order_relaxed))
        finalize_run<true>(frame.data(), mask.data(), screen.data(), n);
    else
        finalize_run<false>(frame.data(), mask.data(), screen.data(), n);
}

void finalize_into_screen(std::span<const std::uint32_t> frame, std::uint32_t frame_width,
                          std::uint32_t frame_height, std::span<const std::uint8_t> mask,
                          const ScreenTarget& target) {
    const std::int64_t sw = target.screen_width;
    if (sw == 0 || target.damage.empty()) return;
    const std::size_t frame_pixels = std::size_t{frame_width} * frame_height;
    if (frame.size() < frame_pixels || mask.size() < frame_pixels) {
        platform::fatal(
            platform::format("finalize: frame of {}×{} with {} pixels and {} mask bytes",
                             frame_width, frame_height, frame.size(), mask.size()));
    }
    const std::int64_t sh = static_cast<std::int64_t>(target.screen.size()) / sw;
    const std::int64_t ox = target.ox;
    const std::int64_t oy = target.oy;
    const Rect& d = target.damage;
    const std::int64_t c0 = std::max<std::int64_t>(d.x0, ox < 0 ? -ox : 0);
    const std::int64_t c1 =
        std::min<std::int64_t>({d.x1, std::max<std::int64_t>(sw - ox, 0), frame_width});
    const std::int64_t r0 = std::max<std::int64_t>(d.y0, oy < 0 ? -oy : 0);
    const std::int64_t r1 =
        std::min<std::int64_t>({d.y1, std::max<std::int64_t>(sh - oy, 0), frame_height});
    if (c0 >= c1 || r0 >= r1) return;
    const auto first_col = static_cast<std::size_t>(c0);
    const auto cols = static_cast<std::size_t>(c1 - c0);
    const auto screen_col = static_cast<std::size_t>(ox + c0);
    par::par_rows(
        target.screen, static_cast<std::size_t>(sw), static_cast<std::size_t>(oy + r0),
        static_cast<std::size_t>(oy + r1), [&](std::size_t index, std::span<std::uint32_t> row) {
            const std::size_t base =
                (static_cast<std::size_t>(r0) + index) * frame_width + first_col;
            std::size_t lo = 0;
            std::size_t hi = cols;
            if (!target.whole_rows) {
                const auto m = mask.subspan(base, cols);
                const auto first = std::ranges::find(m, std::uint8_t{255});
                if (first == m.end()) return;
                lo = static_cast<std::size_t>(first - m.begin());
                hi = cols -
                     static_cast<std::size_t>(
                         std::ranges::find(m.rbegin(), m.rend(), std::uint8_t{255}) - m.rbegin());
            }
            finalize_into_chunk_simd(frame.subspan(base + lo, hi - lo),
                                     mask.subspan(base + lo, hi - lo),
                                     row.subspan(screen_col + lo, hi - lo));
        });
}

void shift_screen_wrap(std::span<std::uint32_t> screen, std::uint32_t width, std::uint32_t height,
                       std::int32_t dx, std::int32_t dy) {
    if (width == 0 || height == 0) return;
    const std::size_t w = width;
    const std::size_t h = height;
    if (screen.size() < w * h) {
        platform::fatal(platform::format("shift of a {}×{} screen holding {} words", width, height,
                                         screen.size()));
    }
    // Right by sx columns and down by sy rows, both taken into [0, size).
    const auto wrap = [](std::int32_t d, std::size_t size) {
        const std::int64_t n = static_cast<std::int64_t>(size);
        return static_cast<std::size_t>(((std::int64_t{d} % n) + n) % n);
    };
    const std::size_t sx = wrap(dx, w);
    const std::size_t sy = wrap(dy, h);
    if (sx == 0 && sy == 0) return;
    std::uint32_t* const base = screen.data();
    const auto row = [&](std::size_t r) { return base + r * w; };
    // A move drag shifts by a few pixels a frame over a monitor-sized buffer: each word is
    // copied once, and only the part that wraps around waits in a side buffer.
    if (sy == 0) {
        const std::size_t keep = std::min(sx, w - sx);
        std::vector<std::uint32_t> side(keep);
        for (std::size_t r = 0; r < h; ++r) {
            std::uint32_t* p = row(r);
            if (sx <= w - sx) {
                std::memcpy(side.data(), p + (w - sx), keep * sizeof *p);
                std::memmove(p + sx, p, (w - sx) * sizeof *p);
                std::memcpy(p, side.data(), keep * sizeof *p);
            } else {
                std::memcpy(side.data(), p, keep * sizeof *p);
                std::memmove(p, p + keep, sx * sizeof *p);
                std::memcpy(p + sx, side.data(), keep * sizeof *p);
            }
        }
        return;
    }
    // Rows move whole between distinct rows, so the column shift rides along in the same copy.
    const auto place = [&](const std::uint32_t* from, std::uint32_t* to) {
        std::memcpy(to + sx, from, (w - sx) * sizeof *to);
        std::memcpy(to, from + (w - sx), sx * sizeof *to);
    };
    if (sy <= h - sy) {
        // Down: the last sy rows wrap to the top; the others go bottom first so that no row is
        // overwritten before it has moved.
        std::vector<std::uint32_t> side(sy * w);
        std::memcpy(side.data(), row(h - sy), side.size() * sizeof *base);
        for (std::size_t r = h; r-- > sy;)
            place(row(r - sy), row(r));
        for (std::size_t r = 0; r < sy; ++r)
            place(side.data() + r * w, row(r));
    } else {
        // Up by the rest: the first rows wrap to the bottom; the others go top first.
        const std::size_t up = h - sy;
        std::vector<std::uint32_t> side(up * w);
        std::memcpy(side.data(), row(0), side.size() * sizeof *base);
        for (std::size_t r = 0; r + up < h; ++r)
            place(row(r + up), row(r));
        for (std::size_t r = 0; r < up; ++r)
            place(side.data() + r * w, row(h - up + r));
    }
}

}  // namespace vellum::paint::finalize
