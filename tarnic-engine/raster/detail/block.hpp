#pragma once
// What the frame renderer hands a block: the frame's terms and, for each of the block's rows, the
// columns that lie on the globe (the rest is sky and left to the caller).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace tarnic_engine::raster::detail
