#include "vellum/paint/flatten.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "vellum/par.hpp"
#include "vellum/pixel.hpp"

namespace vellum::paint {
namespace detail {

void under_const_scalar(std::span<std::uint32_t> run, std::uint32_t colour) {
    const std::uint32_t a = colour >> 24;
    if (a == 0) return;
    for (std::uint32_t& p : run)
        p = pixel::paint_under(p, colour, a);
}

void premult_run_scalar(std::span<std::uint32_t> dst, std::span<const std::uint32_t> src) {
    const std::size_t n = std::min(dst.size(), src.size());
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = pixel::premult_under(dst[i], src[i]);
}

namespace {

constexpr std::size_t BLOCK = 8;
constexpr std::uint64_t BOTH_ALPHAS = 0xFF000000FF000000u;

// Eight pixels read as four words of two: all zero, or every alpha byte 255.
struct BlockState {
    bool empty, opaque;
};

BlockState block_state(const std::uint32_t* p) {
    std::uint64_t w[BLOCK / 2];
    std::memcpy(w, p, sizeof w);
    const std::uint64_t any = w[0] | w[1] | w[2] | w[3];
    const std::uint64_t all = w[0] & w[1] & w[2] & w[3];
    return {any == 0, (all & BOTH_ALPHAS) == BOTH_ALPHAS};
}

}  // namespace

void premult_run(std::span<std::uint32_t> dst, std::span<const std::uint32_t> src) {
    // Composed pictures are mostly empty or mostly opaque: an opaque front stays, and under an
    // empty front (e = 256) the rule gives the back pixel itself. Blocks of eight that are all
    // one or the other are settled without the per-channel rule, and a stretch of empty blocks
    // (most of a window under a few outline pixels) is taken over with one copy.
    const std::size_t n = std::min(dst.size(), src.size());
    std::uint32_t* const d = dst.data();
    const std::uint32_t* const s = src.data();
    std::size_t i = 0;
    while (i + BLOCK <= n) {
        BlockState state = block_state(d + i);
        if (state.empty) {
            std::size_t end = i + BLOCK;
            while (end + BLOCK <= n && (state = block_state(d + end)).empty)
                end += BLOCK;
            std::memmove(d + i, s + i, (end - i) * sizeof *d);
            i = end;
            if (i + BLOCK > n) break;  // otherwise `state` is the block at i, not empty
        }
        if (!state.opaque) {
            for (std::size_t k = i; k < i + BLOCK; ++k)
                d[k] = pixel::premult_under(d[k], s[k]);
        }
        i += BLOCK;
    }
    for (; i < n; ++i)
        d[i] = pixel::premult_under(d[i], s[i]);
}

void front_over_run(std::span<std::uint32_t> back, std::span<const std::uint32_t> front) {
    // Fronts are mostly empty (the back stays) or opaque (the front replaces it).
    const std::size_t n = std::min(back.size(), front.size());
    std::uint32_t* const b = back.data();
    const std::uint32_t* const f = front.data();
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        const BlockState state = block_state(f + i);
        if (state.empty) continue;
        if (state.opaque) {
            std::memcpy(b + i, f + i, BLOCK * sizeof *b);
            continue;
        }
        for (std::size_t k = i; k < i + BLOCK; ++k)
            b[k] = pixel::premult_under(f[k], b[k]);
    }
    for (; i < n; ++i)
        b[i] = pixel::premult_under(f[i], b[i]);
}

}  // namespace detail

void under_chunk_const_simd(std::span<std::uint32_t> run, std::uint32_t colour) {
    detail::under_const_scalar(run, colour);
}

void flatten_premult(std::span<std::uint32_t> dst, std::span<const std::uint32_t> src) {
    const std::size_t n = std::min(dst.size(), src.size());
    if (n == 0) return;
    par::par_chunks(dst.first(n), [&](std::size_t i, std::span<std::uint32_t> chunk) {
        detail::premult_run(chunk, src.subspan(i * par::CHUNK_PIXELS, chunk.size()));
    });
}

void flatten_premult_into(std::span<std::uint32_t> out, std::span<const std::uint32_t> front,
                          std::span<const std::uint32_t> back) {
    const std::size_t n = std::min({out.size(), front.size(), back.size()});
    if (n == 0) return;
    par::par_chunks(out.first(n), [&](std::size_t i, std::span<std::uint32_t> chunk) {
        const std::size_t at = i * par::CHUNK_PIXELS;
        const auto f = front.subspan(at, chunk.size());
        const auto b = back.subspan(at, chunk.size());
        constexpr std::size_t B = 8;
        std::size_t k = 0;
        for (; k + B <= chunk.size(); k += B) {
            std::uint32_t any = 0, all = 0xFFFFFFFFu;
            for (std::size_t j = 0; j < B; ++j) {
                any |= f[k + j];
                all &= f[k + j];
            }
            const auto& from = any == 0 ? b : f;
            if (any == 0 || (all >> 24) == 255) {
                std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(k), B,
                            chunk.begin() + static_cast<std::ptrdiff_t>(k));
                continue;
            }
            for (std::size_t j = k; j < k + B; ++j)
                chunk[j] = pixel::premult_under(f[j], b[j]);
        }
        for (; k < chunk.size(); ++k)
            chunk[k] = pixel::premult_under(f[k], b[k]);
    });
}

void flatten(std::span<std::uint32_t> dst, std::span<const std::uint32_t> src, std::uint8_t mode) {
    if (mode == 0) {
        flatten_premult(dst, src);
        return;
    }
    const std::size_t n = std::min(dst.size(), src.size());
    if (n == 0) return;
    par::par_chunks(dst.first(n), [&](std::size_t i, std::span<std::uint32_t> chunk) {
        const std::span<const std::uint32_t> back =
            src.subspan(i * par::CHUNK_PIXELS, chunk.size());
        for (std::size_t k = 0; k < chunk.size(); ++k) {
            chunk[k] = pixel::Blend<std::uint32_t>::under(chunk[k], back[k], mode);
        }
    });
}

}  // namespace vellum::paint
