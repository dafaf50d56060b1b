#pragma once
// What the frame renderer hands a block: the frame's terms and, for each of the block's rows, the
// columns that lie on the globe (the rest is sky and left to the caller).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/core/pool.hpp"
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

// A block as the frame hands it over: it covers columns x0 .. x0 + width - 1 of `band`, which
// starts at its block row's first pixel row and holds `rows` rows of stride w. Corners: top-left,
// top-right, bottom-left, bottom-right, with their cells in `found`.
struct BlockJob {
    // none: no pixel of it is shaded; interp: its corners lie in one diamond (see
    // `render_block_interp`); seam: they do not.
    enum class Kind : std::uint8_t { none, interp, seam };
    Kind kind = Kind::none;
    std::span<std::uint32_t> band;
    std::size_t w = 0, x0 = 0, width = 0, rows = 0, band_index = 0;
    std::array<CornerPt, 4> corners{};
    std::array<CornerCells, 4> found{};
    RowSpans spans;
    ElevRange* range = nullptr;
};

// Shades blocks lo .. hi - 1 in turn with the frame's terms: `prepare(b, job)` hands over block
// b (filling what of it is not shaded), `seam` shades a block of several diamonds. While the last
// run of a block is shaded, the next block is set up and its first run located and asked for.
void shade_blocks(std::size_t lo, std::size_t hi,
                  platform::FunctionRef<void(std::size_t, BlockJob&)> prepare,
                  platform::FunctionRef<void(const BlockJob&)> seam, const FrameTerms& f,
                  std::uint8_t dem_depth, std::uint8_t vec_depth);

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

// Asks for what a run reads and writes before it is shaded: its image words or texels, its
// vector bytes and the frame lines it writes (its row r at to(r)). The image words first, each
// pixel's on a line of its own: asked for after the texels and vector bytes, the imagery view's
// frames took over 1 % longer. A run of one image cell asks for them with its texels in one loop.
template <class To>
[[gnu::always_inline]] inline void ask_run(Run& run, const FrameTerms& f, BlockScratch& scratch,
                                           BlockReads& reads, const To& to) {
    if (!prefetch_images(run, scratch.images)) prefetch_texels(run);
    prefetch_vectors(run, f, reads);
    ask_frame_lines(run, to);
}

// The two runs that a thread's blocks take in turn: one is located while the other is shaded.
// `ready`: runs[first] holds the next block's first run, located and asked for already, and
// next_row is the row after it.
struct RunPair {
    std::array<Run, 2> runs;
    std::size_t first = 0, next_row = 0;
    bool ready = false;
};

// Shades rows 0 .. rows - 1 of a block a run at a time: `locate(run, j)` fills the run with
// the spans of rows j .. j + run.rows - 1 and returns the row after them; row y's part goes to
// out + y * w + spans.first[y]. The next run is located, and its texels (and the block's image
// texels, where imagery shows) and frame lines asked for, while one is shaded; while the last is,
// `ahead(run, next_row)` may do the same for the next block's first run into the other run of
// `pair` and say whether it did. A template so that `locate` is inlined into its loop.
template <class Locate, class Ahead>
void shade_rows(std::size_t rows, const Locate& locate, const FrameTerms& f, BlockScratch& scratch,
                BlockReads& reads, std::uint32_t* out, std::size_t w, const RowSpans& spans,
                ElevRange& range, RunPair& pair, const Ahead& ahead) {
    if (rows == 0) return;
    std::array<Run, 2>& runs = pair.runs;
    std::array<std::size_t, 2> row{};
    std::size_t slot = pair.first;
    std::size_t j = pair.next_row;
    if (!pair.ready) {
        j = locate(runs[slot], 0);
        // Its image words and texels are asked for while the next run is located: without the
        // words the imagery view's frames took about 2 % longer, without the texels those of the
        // terrain, imagery and Trail views 1 to 3 % longer. Its vector bytes and frame lines too,
        // as for the runs after it: without them (a task's first block and seam blocks come this
        // way) the terrain, imagery and Trail views' frames took some 0.4 % longer.
        ask_run(runs[slot], f, scratch, reads,
                [&](std::size_t r) { return out + r * w + spans.first[r]; });
    }
    pair.ready = false;
    for (;; slot ^= 1) {
        const bool more = j < rows;
        if (more) {
            row[slot ^ 1] = j;
            j = locate(runs[slot ^ 1], j);
            ask_run(runs[slot ^ 1], f, scratch, reads, [&](std::size_t r) {
                const std::size_t y = row[slot ^ 1] + r;
                return out + y * w + spans.first[y];
            });
        } else {
            pair.ready = ahead(runs[slot ^ 1], pair.next_row);
            pair.first = slot ^ 1;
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

// The same for a block by itself.
template <class Locate>
void shade_rows(std::size_t rows, const Locate& locate, const FrameTerms& f, BlockScratch& scratch,
                std::uint32_t* out, std::size_t w, const RowSpans& spans, ElevRange& range) {
    RunPair pair;
    BlockReads reads;
    shade_rows(rows, locate, f, scratch, reads, out, w, spans, range, pair,
               [](Run&, std::size_t&) { return false; });
}

}  // namespace tarnic_engine::raster::detail
