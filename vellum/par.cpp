/*
 * Splits a pixel buffer into rows or fixed-size chunks and hands each one to body through the
 * global pool's parallel_for.
 */
#include "vellum/par.hpp"

#include <algorithm>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"

namespace vellum::par {

void par_rows(std::span<std::uint32_t> buffer, std::size_t width, std::size_t first_row,
              std::size_t end_row, RowBody body) {
    if (first_row >= end_row) return;
    // Comparing against size / width avoids overflowing end_row * width; a 100-pixel buffer of
    // width 10 allows end_row up to 10.
    if (width == 0 || end_row > buffer.size() / width) {
        platform::fatal(platform::format("par_rows: rows {}..{} of width {} exceed a buffer of {}",
                                         first_row, end_row, width, buffer.size()));
    }
    platform::Pool::global().parallel_for(first_row, end_row, [&](std::size_t row) {
        body(row - first_row, buffer.subspan(row * width, width));
    });
}

void par_chunks(std::span<std::uint32_t> buffer, RowBody body) {
    // Rounded up: 10000 pixels make 3 chunks, the last one 10000 - 8192 = 1808 long.
    const std::size_t chunks = (buffer.size() + CHUNK_PIXELS - 1) / CHUNK_PIXELS;
    if (chunks == 0) return;
    platform::Pool::global().parallel_for(0, chunks, [&](std::size_t i) {
        const std::size_t start = i * CHUNK_PIXELS;
        const std::size_t len = std::min(CHUNK_PIXELS, buffer.size() - start);
        body(i, buffer.subspan(start, len));
    });
}

}  // namespace vellum::par
