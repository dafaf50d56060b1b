#pragma once
// The user's own layer over the map: ink drawn with the pen and the area selection drawn with the
// lasso, kept in user cells on the map's grid at the map's resolution (one ink grid and one
// selection grid of 131072 triangles per cell).
//
// Strokes paint the cells of one level. Every coarser level keeps a copy rebuilt from the finer
// cells (the ancestor chains), so ink stays visible when zoomed out, and new ink is copied into
// finer cells that already exist, so it stays visible when zoomed in. Cells drawn or stored at
// their own level are sources; all others are derived and never stored. Main thread only: the
// renderer reads the layer while the main thread waits for the frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/raster/user_view.hpp"
#include "tarnic-tiles/area.hpp"
#include "tarnic-tiles/lib.hpp"

namespace tarnic_engine::ink {

using tarnic_tiles::CellKey;
using tarnic_tiles::CovCell;
using tarnic_tiles::PLANE_SAMPLES;

// Four bytes per triangle in plane order: R, G, B premultiplied by the opacity in square-root
// form ((b / 256)^2 is the linear value), then the opacity A (0 = no ink).
using InkGrid = std::vector<std::uint8_t>;
inline constexpr std::size_t INK_BYTES = 4 * PLANE_SAMPLES;

// For each triangle of a cell, the triangle of an ancestor that holds its centroid.
using TriangleMap = std::vector<std::uint32_t>;

using KeySet = std::unordered_set<CellKey>;
using tarnic_tiles::area::ShapeCell;
using ScreenPoint = std::array<double, 2>;

struct UserCell {
    std::optional<InkGrid> ink;  // INK_BYTES when present
    std::optional<CovCell> sel;  // 131072 selection bytes: 128 and above count as selected

    // No triangle with ink of non-zero opacity and no non-zero selection byte.
    bool empty() const;
    bool has_ink() const;
    bool has_selection() const;
    bool operator==(const UserCell&) const = default;
};

// A point of the grid in grid units (a Coord's indices times 65536) in one diamond.
struct GridPos {
    std::uint64_t u = 0;
    std::uint8_t diamond = 0;
    std::uint64_t v = 0;
};

// A triangle of a cell plane.
struct Texel {
    CellKey key;
    std::uint32_t index = 0;
};

// The grid position under a screen point of a w x h view; none off the globe.
std::optional<GridPos> grid_at(const Camera& camera, std::uint64_t w, std::uint64_t h, double x,
                               double y);
// The cell of `level` (0..30) holding a grid position, and its triangle there.
Texel texel_at(const GridPos& p, std::uint8_t level);
// The same for a raw Coord.
Texel texel_of(std::uint64_t coord, std::uint8_t level);

// Triangle i of an ink grid as one little-endian word: R | G << 8 | B << 16 | A << 24.
std::uint32_t ink_word(const InkGrid& grid, std::uint32_t i);

// `ancestor` must be `cell` or contain it.
TriangleMap map_to_ancestor(const CellKey& cell, const CellKey& ancestor);

// Whether triangle i lies on the boundary of the selection within its own cell.
bool sel_edge(const CovCell& grid, std::uint32_t i);

// The level a stroke started at zoom `zoom` paints, given the map's current detail depth.
std::uint8_t stroke_level(double zoom, std::uint8_t depth);

// Byte encodings of the ink grid.
std::uint8_t encode_linear(float c);
std::uint8_t encode_opacity(float a);

struct StrokePoint {
    double x = 0, y = 0, width = 0;
};

// A stroke in progress: its pointer positions with their widths, in frame pixels.
struct Stroke {
    std::vector<StrokePoint> points;
    bool add = true;        // a selection stroke adds (or removes) the enclosed area
    std::uint8_t tool = 0;  // 1 pen, 2 area selection
    std::uint8_t level = 0;
};

// The pen: colour, opacity and width in pixels.
struct Pen {
    std::uint8_t r = 230, g = 40, b = 40, a = 255;
    float width = 6;
};

// A cell to store, or none when its file must go.
struct SavedItem {
    CellKey key;
    std::optional<UserCell> cell;
};

// A cell as it was before a stroke first changed it: none when it did not exist; `source`
// whether it was a source then, so undoing a stroke also restores what gets stored.
struct Remembered {
    std::optional<UserCell> cell;
    bool source = false;
};

// A level no cell has: changes that make no cell a source (clearing ink or the selection leaves
// derived level-0 cells derived).
inline constexpr std::uint8_t NO_LEVEL = tarnic_tiles::MAX_LEVEL + 1;

class UserLayer final : public raster::UserView {
  public:
    std::unordered_map<CellKey, UserCell> cells;
    KeySet sources;  // drawn or stored at their own level
    KeySet unsaved;  // changed since the last save
    KeySet stale;    // their ancestors must be rebuilt
    // Present while a stroke is in progress.
    std::optional<std::unordered_map<CellKey, Remembered>> undo;
    bool chains_pending = false;

    // Paints a dab at a single point, or dabs at most half a pixel apart along the segments
    // between consecutive points, into the cells of `level`. colour = R | G << 8 | B << 16.
    void stroke(const Camera& camera, std::uint64_t w, std::uint64_t h, std::uint8_t level,
                std::span<const StrokePoint> points, float opacity, std::uint32_t colour);
    void remember(const CellKey& key);
    void rollback_undo();
    void after_change(std::uint8_t level, const KeySet& changed);
    void clear_ink();

    // Selection: a lasso adds (255) or removes (0) the enclosed triangles of `level`'s cells,
    // sampled at twice the screen's resolution, and the finer sources under them.
    void select(const Camera& camera, std::uint64_t w, std::uint64_t h, std::uint8_t level,
                std::span<const ScreenPoint> points, bool add);
    // The selection grid of a cell of `level`, made when missing from its nearest ancestor with
    // one (resampled), else zero.
    CovCell& sel_cell(const CellKey& key, std::uint8_t level);
    bool selected_at(const Camera& camera, std::uint64_t w, std::uint64_t h, std::uint8_t level,
                     double x, double y) const;
    bool has_selection() const;
    // The source cells holding a selection, with copies of their grids.
    std::vector<ShapeCell> drawn_selection() const;
    void clear_selection();
    // Replaces the selection by an area's cells; a plane of another size than 131072 is skipped.
    void load_selection(std::span<const ShapeCell> shape);

    // Storing: takes the unsaved keys, each with a copy of its cell or none when the cell is
    // gone or empty.
    std::vector<SavedItem> take_dirty_cells();
    // A stored cell as a source; bytes that do not decode change nothing.
    void load(const CellKey& key, std::span<const std::uint8_t> bytes);
    // Finishes a load: drops every cell that is not a source and rebuilds the ancestors.
    void loaded();
    // Keeps only the cells whose key is in `keys` and marks all of them stale.
    void rebuild_above(const KeySet& keys);

    bool empty() const override { return cells.empty(); }
    std::optional<std::uint32_t> ink_at(std::uint64_t coord, std::uint8_t level) const override;
    raster::SelEdge sel_edge_at(std::uint64_t coord, std::uint8_t level) const override;

    // `ancestor` must exist with the grid asked for.
    InkGrid resample_ink(const CellKey& ancestor, const TriangleMap& map) const;
    CovCell resample_sel(const CellKey& ancestor, const TriangleMap& map) const;
    void rebuild_chains();

    // The ink grid of a cell of `level`, made when missing from its nearest ancestor with ink
    // (resampled), else zero.
    InkGrid& ink_grid(const CellKey& key, std::uint8_t level);

  private:
    void push_down(const KeySet& touched);
};

}  // namespace tarnic_engine::ink
