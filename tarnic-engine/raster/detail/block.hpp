#pragma once
// What the frame renderer hands a block: the frame's terms and, for each of the block's rows, the
// columns that lie on the globe (the rest is sky and left to the caller).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnic-engine/raster/detail/compose.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"
#include "tarnic-engine/raster/frame.hpp"

namespace tarnic_engine::raster::detail {

struct FrameTerms;

// Per block row, the shaded columns first .. end - 1, counted from the block's left edge.
struct RowSpans {
    std::array<std::uint8_t, BLOCK> first{}, end{};

    static RowSpans whole(std::size_t width);
    bool empty(std::size_t rows) const;
};

// Shades the spans of one block of one diamond (see `render_block_interp`) with the frame's
// terms.
void shade_block(std::span<std::uint32_t> band, std::size_t w, std::size_t x0, std::size_t width,
                 std::size_t rows, std::size_t band_index, const std::array<CornerPt, 4>& corners,
                 const FrameTerms& f, std::uint8_t dem_depth, std::uint8_t vec_depth,
                 const RowSpans& spans, ElevRange& range);

// Shades rows 0 .. rows - 1 of a block, row j from `locate(run, j)` into out + j * w +
// spans.first[j]. Row j + 1 is located, and its texels (and the block's image texels, where
// imagery shows) asked for, while row j is shaded. A template so that `locate` is inlined into
// its row loop.
template <class Locate>
void shade_rows(std::size_t rows, const Locate& locate, const FrameTerms& f, BlockScratch& scratch,
                std::uint32_t* out, std::size_t w, const RowSpans& spans, ElevRange& range) {
    std::array<Run, 2> runs;
    locate(runs[0], std::size_t{0});
    for (std::size_t j = 0; j < rows; ++j) {
        if (j + 1 < rows) {
            Run& next = runs[(j + 1) % 2];
            locate(next, j + 1);
            prefetch_texels(next);
            if (f.on.imagery) prefetch_images(next, scratch.images);
        }
        const Run& run = runs[j % 2];
        if (run.n != 0) shade_run(run, f, scratch, range, out + j * w + spans.first[j]);
    }
}

}  // namespace tarnic_engine::raster::detail
