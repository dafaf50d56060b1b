#pragma once
// The user layer as the shader reads it during one frame. `UserLayer::ink_at` looks for the
// finest cell at or above the frame's level by hashing one key per level, and the shader asks
// it twice for every pixel of every frame: with ancestors kept down to level 0, one stroke or
// one selection anywhere cost each frame a dozen hash lookups a pixel. This view lists, per
// level, the few cells holding each grid, keyed by the bits of the Coord itself, so a pixel
// skips the levels without such a cell and finds the rest among a handful of ids. The answer
// depends only on the cell of the asked level over the pixel, which neighbouring pixels share:
// each shading thread keeps its last answer per grid and reuses it for the same cell. A run of
// pixels is answered a cell at a time: most of a grid is blank (a stroke's ancestors hold it as a
// thin line), so the view learns, as the frame first reaches them, which patches of 8 x 8 texels
// hold anything, and a run over blank patches takes no look-up per pixel.
//
// It points into the layer's cells: make it for a frame and drop it before the layer changes.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tarnic-engine/ink/user_layer.hpp"
#include "tarnic-engine/raster/user_view.hpp"

namespace tarnic_engine::ink {

class LayerQuery final : public raster::UserView {
  public:
    explicit LayerQuery(const UserLayer& layer);

    bool empty() const override { return ink_levels == 0 && sel_levels == 0; }
    // The same answers as the layer's own queries.
    std::optional<std::uint32_t> ink_at(std::uint64_t coord, std::uint8_t level) const override;
    raster::SelEdge sel_edge_at(std::uint64_t coord, std::uint8_t level) const override;
    // Both for a run of pixels, a cell of the asked level at a time.
    bool run_at(const raster::UserRun& run, std::uint8_t level, std::uint32_t* ink,
                raster::SelEdge* sel) const override;

  private:
    template <class Grid>
    struct Entry {
        std::uint64_t id = 0;
        const Grid* grid = nullptr;
        std::atomic<std::uint8_t>* patches = nullptr;  // 32 x 32 patch states, in rows
    };
    template <class Grid>
    using Levels = std::array<std::vector<Entry<Grid>>, tarnic_tiles::MAX_LEVEL + 1>;

    // The last answer of one shading thread for one grid: valid for the query numbered `query`
    // and the cell `id` of `asked`.
    struct Memo {
        std::uint64_t query = 0;
        std::uint64_t id = 0;
        std::uint8_t asked = 0;
        std::uint8_t found = 0;
        const void* entry = nullptr;
    };

    template <class Grid>
    const Entry<Grid>* find(const Levels<Grid>& levels, std::uint32_t present, Memo& memo,
                            std::uint64_t coord, std::uint8_t& level) const;

    // The answers of pixels first .. last - 1 of a run, which lie in one cell of `asked`; any
    // bit of them.
    struct Piece;
    std::uint32_t answer(const Piece& piece, Memo& ink_memo, Memo& sel_memo, std::uint32_t* ink,
                         raster::SelEdge* sel) const;
    // The answers of one kind (see layer_query.cpp) for a piece.
    template <class Kind>
    std::uint32_t piece_of(const Levels<typename Kind::Grid>& levels, std::uint32_t present,
                           const Piece& piece, Memo& memo, typename Kind::Answer* out) const;

    std::uint64_t number;  // tells this query's answers from those of earlier ones
    Levels<InkGrid> ink;
    Levels<CovCell> sel;
    std::uint32_t ink_levels = 0;  // bit L: some cell of level L has an ink grid
    std::uint32_t sel_levels = 0;  // bit L: some cell of level L has a selection grid
    // Each entry's patch states, learnt by whichever shading thread first reads the patch: the
    // state follows from the grid alone, so threads that race store the same value.
    std::unique_ptr<std::atomic<std::uint8_t>[]> patch_states;
};

}  // namespace tarnic_engine::ink
