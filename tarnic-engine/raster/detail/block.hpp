#pragma once
// What the frame renderer hands a block: the frame's terms and, for each of the block's rows, the
// columns that lie on the globe (the rest is sky and left to the caller).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnic-engine/raster/detail/overlay.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"
#include "tarnic-engine/raster/grid.hpp"

namespace tarnic_engine::raster::detail {

struct FrameTerms;

// Per block row, the shaded columns first .. end - 1, counted from the block's left edge.
struct RowSpans {
    std::array<std::uint8_t, BLOCK> first{}, end{};
    // Set by `whole` only: every row spans the block, so a run places its rows without reading
    // them (a block that happens to be whole without it takes the general way).
    bool all = false;

    static RowSpans whole(std::size_t width);
    bool empty(std::size_t rows) const;
};

// The cells of each kind that a search from a block corner finds at the frame's depths: asked
// once per corner, they serve the four blocks that share it.
struct CornerCells {
    Located dem, vec;
};
CornerCells corner_cells(const CellMap& cells, const CornerPt& c, std::uint8_t dem_depth,
                         std::uint8_t vec_depth, const CellLevels& levels = {});

// Shades the spans of one block of one diamond (see `render_block_interp`) with the frame's
// terms; `found` holds its corners' cells.
void shade_block(std::span<std::uint32_t> band, std::size_t w, std::size_t x0, std::size_t width,
                 std::size_t rows, std::size_t band_index, const std::array<CornerPt, 4>& corners,
                 const std::array<CornerCells, 4>& found, const FrameTerms& f,
                 std::uint8_t dem_depth, std::uint8_t vec_depth, const RowSpans& spans,
                 ElevRange& range);

// Asks for the frame's lines that a run writes, its row r at to(r), for writing: the words go out
// a run at a time, and each store that missed had to fetch its line first while the next stages
// waited behind it. A row holds at most a block's 32 words, so it meets at most three lines: its
// first word's, the next one, and its last word's (the addresses only asked for, never read).
// Inlined always: GCC drops the calls of a function that only prefetches.
template <class To>
[[gnu::always_inline]] inline void ask_frame_lines(const Run& run, const To& to) {
    static_assert(BLOCK * sizeof(std::uint32_t) <= 2 * 64, "a block's row meets three lines");
    for (std::size_t r = 0; r < run.rows; ++r) {
        const auto a = reinterpret_cast<std::uintptr_t>(to(r));
        const std::size_t bytes = (run.start[r + 1] - run.start[r]) * sizeof(std::uint32_t);
        __builtin_prefetch(reinterpret_cast<const void*>(a), 1);
        __builtin_prefetch(reinterpret_cast<const void*>(a + 64), 1);
        __builtin_prefetch(reinterpret_cast<const void*>(a + bytes - 1), 1);
    }
}

// Shades rows 0 .. rows - 1 of a block a run at a time: `locate(run, j)` fills the run with
// the spans of rows j .. j + run.rows - 1 and returns the row after them; row y's part goes to
// out + y * w + spans.first[y]. The next run is located, and its texels (and the block's image
// texels, where imagery shows) and frame lines asked for, while one is shaded. A template so that
// `locate` is inlined into its loop.
template <class Locate>
void shade_rows(std::size_t rows, const Locate& locate, const FrameTerms& f, BlockScratch& scratch,
                std::uint32_t* out, std::size_t w, const RowSpans& spans, ElevRange& range) {
    if (rows == 0) return;
    std::array<Run, 2> runs;
    std::array<std::size_t, 2> row{};
    BlockReads reads;
    std::size_t j = locate(runs[0], 0);
    // Its image words and texels are asked for while the next run is located: without the words
    // the imagery view's frames took about 2 % longer, without the texels those of the terrain,
    // imagery and Trail views 1 to 3 % longer.
    if (!prefetch_images(runs[0], scratch.images)) prefetch_texels(runs[0]);
    for (std::size_t slot = 0;; slot ^= 1) {
        const bool more = j < rows;
        if (more) {
            row[slot ^ 1] = j;
            j = locate(runs[slot ^ 1], j);
            // The image words first, each pixel's on a line of its own: asked for after the
            // texels and vector bytes, the imagery view's frames took over 1 % longer. A run
            // of one image cell asks for them with its texels in one loop.
            if (!prefetch_images(runs[slot ^ 1], scratch.images)) prefetch_texels(runs[slot ^ 1]);
            prefetch_vectors(runs[slot ^ 1], f, reads);
            ask_frame_lines(runs[slot ^ 1], [&](std::size_t r) {
                const std::size_t y = row[slot ^ 1] + r;
                return out + y * w + spans.first[y];
            });
        }
        const Run& run = runs[slot];
        if (run.n != 0) {
            std::array<std::uint32_t*, RUN_ROWS> to{};
            for (std::size_t r = 0; r < run.rows; ++r) {
                const std::size_t y = row[slot] + r;
                to[r] = out + y * w + spans.first[y];
            }
            shade_run(run, f, scratch, range, to);
        }
        if (!more) return;
    }
}

}  // namespace tarnic_engine::raster::detail
