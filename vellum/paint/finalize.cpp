#include "vellum/paint/finalize.hpp"

#include <algorithm>
#include <cstddef>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "vellum/par.hpp"

namespace vellum::paint::finalize {

namespace {

// finalize_pixel with the red and blue products side by side in one word: each product is at
// most 255 x 255, so neither spills into the other's half. Written as plain word arithmetic
// with the backdrop choice outside the loop, the compiler turns it into vector code.
template <bool OPAQUE>
void finalize_words(const std::uint32_t* frame, const std::uint8_t* mask, std::uint32_t* screen,
                    std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = frame[i];
        const std::uint32_t a = (std::uint32_t{mask[i]} * (p >> 24)) >> 8;
        const std::uint32_t inv = ~p;
        const std::uint32_t rb = (((inv & 0x00FF00FFu) * a) >> 8) & 0x00FF00FFu;
        const std::uint32_t g = (((inv & 0x0000FF00u) * a) >> 8) & 0x0000FF00u;
        screen[i] = (OPAQUE ? 0xFF000000u : a << 24) | rb | g;
    }
}

}  // namespace

void finalize_into_chunk_simd(std::span<const std::uint32_t> frame,
                              std::span<const std::uint8_t> mask, std::span<std::uint32_t> screen) {
    const std::size_t n = std::min({frame.size(), mask.size(), screen.size()});
    if (OPAQUE_BACKDROP.load(std::memory_order_relaxed))
        finalize_words<true>(frame.data(), mask.data(), screen.data(), n);
    else
        finalize_words<false>(frame.data(), mask.data(), screen.data(), n);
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
    const std::size_t total = w * height;
    if (screen.size() < total) {
        platform::fatal(platform::format("shift of a {}×{} screen holding {} words", width, height,
                                         screen.size()));
    }
    const std::int64_t sx = dx % std::int64_t{width};
    const std::int64_t sy = dy % std::int64_t{height};
    if (sx != 0) {
        // Right by sx is left by width - sx.
        const auto left = static_cast<std::size_t>(sx > 0 ? std::int64_t{width} - sx : -sx);
        for (std::size_t r = 0; r < height; ++r) {
            const auto row = screen.begin() + static_cast<std::ptrdiff_t>(r * w);
            std::rotate(row, row + static_cast<std::ptrdiff_t>(left),
                        row + static_cast<std::ptrdiff_t>(w));
        }
    }
    if (sy != 0) {
        const auto up = static_cast<std::size_t>(sy > 0 ? std::int64_t{height} - sy : -sy);
        std::rotate(screen.begin(), screen.begin() + static_cast<std::ptrdiff_t>(up * w),
                    screen.begin() + static_cast<std::ptrdiff_t>(total));
    }
}

}  // namespace vellum::paint::finalize
