#pragma once
// The texel shading every map pixel runs: the elevation texel, the terrain colour, the relief
// light, contours and slope bands (the terrain stage), the overlays, imagery, ink and selection
// (detail/overlay.hpp), then the display encoding.
//
// Pixels are shaded a run at a time (up to four block rows) in stages over small arrays: the
// texel loads of a run are issued together so their cache misses overlap; the light, slope and
// contour arithmetic, the blends that every pixel takes and the display encoding run as plain
// loops the compiler vectorises; only what differs in kind from pixel to pixel (slope bands, the
// vector planes, imagery, ink and selection) runs one pixel at a time. Every stage computes what
// the pixel-at-a-time form would, operation for operation, so the pixels do not depend on how a
// frame is cut into runs.
//
// The kernel's hot functions (here, detail/overlay.hpp, texel.cpp, texel_stages.inc, overlay.cpp)
// keep short parameter names, always for the same things: `f` the frame's FrameTerms, `b` the
// BlockScratch of the block being shaded, `s` the ShadeParams, `p` the Pixel, `t` its Terrain
// (the terrain stage's result), `v` its VecTexel (or, in the view stages, the ViewFrame), `st`
// the Stages arrays of a run, `pal` the frame's Palette, `c` the colour being shaded and `i` a
// texel's index in its cell.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "tarnic-engine/raster/grid.hpp"
#include "tarnic-engine/raster/shade.hpp"

namespace tarnic_engine::raster::detail {

// A resident cell and its level; no entry when none was found. `Located{}` is none; a default
// one holds nothing until written, so that a run's per-pixel arrays cost nothing to create.
// Where one was just written, read it by reference: a copy loads the level with the padding
// after it, which its one-byte store did not write, and waits until that store reaches the cache.
struct Located {
    const residency::Entry* entry;
    std::uint8_t level;
};

bool has_elevation(const residency::Entry& e);

bool has_vector_planes(const residency::Entry& e);

// The levels at which some resident cell holds elevation texels, respectively at least one vector
// plane: bit L for level L (a level past 31 counts as held). A search skips the other levels,
// where every lookup in the cell map would miss: over cells without vector planes, each block
// corner's search for a vector cell asked the map once per level up to the frame's depth.
struct CellLevels {
    static constexpr std::uint32_t ALL = 0xFFFFFFFFu;
    std::uint32_t dem = ALL, vec = ALL;

    static CellLevels of(const CellMap& cells);
};

// The finest resident cell from `depth` toward level 0 above `coord` that holds elevation
// texels, respectively at least one vector plane, asked only at the levels in `levels`.
Located find_dem(const CellMap& cells, std::uint64_t coord, std::uint8_t depth,
                 std::uint32_t levels = CellLevels::ALL);
Located find_vec(const CellMap& cells, std::uint64_t coord, std::uint8_t depth,
                 std::uint32_t levels = CellLevels::ALL);

struct Pixel {
    std::uint64_t coord = 0;
    std::uint64_t u = 0, v = 0;  // grid position with 16 fraction bits
    float sx = 0, sy = 0;        // screen position of the pixel centre
    Located dem{}, vec{};
};

// A run takes at most RUN_ROWS block rows.
inline constexpr std::size_t RUN_ROWS = 8;
inline constexpr std::size_t RUN = RUN_ROWS * BLOCK;

// Up to RUN pixels of `rows` screen rows one below the other: pixels start[r] .. start[r + 1] - 1
// lie in row r, the first centred at (sx0[r], sy + r) and each next one a column further
// (start[rows] is n). `dem` / `vec`: the first pixel's cells; `one_dem` / `one_vec`: every pixel
// has that cell, else the pixels lie in the cells of dem_stretch / vec_stretch, in order (walk
// them with `each_dem` / `each_vec`, or a `Cells` cursor). `every_dem`: every pixel has an
// elevation cell; `dem_one_level`: each pixel's elevation cell, or none, is of dem's level.
// `with_coord`: coord holds each pixel's Coord; else it is formed from the diamond and the grid
// position when a pixel needs it. `indexed`: idx holds each pixel's texel index in its elevation
// cell; `vec_indexed`: vidx holds it in its vector cell, or idx does where `vec_in_idx` (see
// `index_vectors`). `images_found`: each pixel's image word in its block's image cells is known
// (see `prefetch_images`): where `img_words` is set, every pixel takes one cell's,
// img_words[image_indices()[i]] (img_words is NO_WORD: none has one); else the pixels lie in the
// stretches img_stretch[0 .. img_stretches - 1], in order.
struct Run {
    // Which array holds each pixel's texel index in the run's image cell (or, in the stages that
    // look for shared indices, at another level): iidx, idx or vidx.
    enum class ImageIndex : std::uint8_t { own, elevation, vector };
    // Pixels from the previous stretch's end (0 for the first) to `end` - 1 take image cell
    // `words` (nullptr: none holds them), pixel i its word words[indices(which)[i]].
    struct ImageStretch {
        const std::uint32_t* words;
        std::uint16_t end;
        ImageIndex which;
    };
    // Pixels from the previous stretch's end (0 for the first) to `end` - 1 lie in one cell of a
    // kind (`entry` nullptr: none). Kept as the cell's parts, so that a stretch takes 16 bytes.
    struct Stretch {
        const residency::Entry* entry;
        std::uint16_t end;
        std::uint8_t level;

        Located cell() const { return {entry, level}; }
    };
    // The stretches of one kind, neighbours of one cell (and level) joined: a row's pixels in one
    // cell lie next to each other, and each kind's cells are found once per such stretch, so the
    // stages read a cell once per stretch rather than once per pixel.
    struct Stretches {
        std::size_t count = 0;
        std::array<Stretch, RUN> list;

        // Pixels after the last stretch's end up to `end` - 1 take `c`.
        void add(const Located& c, std::size_t end) {
            const auto e = static_cast<std::uint16_t>(end);
            if (count != 0 && list[count - 1].entry == c.entry &&
                list[count - 1].level == c.level) {
                list[count - 1].end = e;
            } else {
                list[count++] = {c.entry, e, c.level};
            }
        }
    };
    // The cell of one kind of each pixel, for loops that take pixels in rising order (as most
    // do): it moves from stretch to stretch as the pixels pass their ends. Asked for an earlier
    // pixel, it starts over.
    class Cells {
      public:
        Cells(bool one, const Located& first, const Stretches& s)
            : list_(one ? nullptr : s.list.data()) {
            restart(first);
        }
        const Located& at(std::size_t i) {
            if (i < from_) [[unlikely]]
                restart(list_[0].cell());
            while (i >= end_)
                next();
            return cell_;
        }
        // The end of the stretch of the cell `at` gave last (past any pixel for a run of one).
        std::size_t end() const { return end_; }

      private:
        void restart(const Located& first) {
            cell_ = first;
            from_ = 0;
            end_ = list_ == nullptr ? SIZE_MAX : list_[0].end;
            at_ = 0;
        }
        void next() {
            from_ = end_;
            ++at_;
            cell_ = list_[at_].cell();
            end_ = list_[at_].end;
        }
        const Stretch* list_;
        Located cell_;
        std::size_t from_ = 0, end_ = 0, at_ = 0;
    };

    std::size_t n = 0, rows = 1;
    std::array<std::size_t, RUN_ROWS + 1> start{};
    std::array<float, RUN_ROWS> sx0{};
    float sy = 0;
    std::uint8_t diamond = 0;
    bool one_dem = false, one_vec = false, every_dem = false, dem_one_level = false;
    bool with_coord = true, indexed = false, vec_indexed = false, vec_in_idx = false;
    bool images_found = false;
    ImageIndex img_index = ImageIndex::own;
    const std::uint32_t* img_words = nullptr;
    Located dem{}, vec{};
    std::array<std::uint64_t, RUN> coord, u, v;
    std::array<std::uint32_t, RUN> idx, vidx, iidx;
    std::size_t img_stretches = 0;
    std::array<ImageStretch, RUN> img_stretch;
    Stretches dem_stretch, vec_stretch;

    Cells dem_cells() const { return {one_dem, dem, dem_stretch}; }
    Cells vec_cells() const { return {one_vec, vec, vec_stretch}; }

    // each(from, to, cell) for every stretch of pixels of one elevation (vector) cell, in order.
    template <class Each>
    void each_dem(Each each) const {
        each_of(one_dem, dem, dem_stretch, each);
    }
    template <class Each>
    void each_vec(Each each) const {
        each_of(one_vec, vec, vec_stretch, each);
    }
    // The same with the cell's entry alone: the stages that read a cell's planes or texels take
    // them a stretch at a time.
    template <class Each>
    void each_vec_stretch(Each each) const {
        each_vec(
            [&](std::size_t from, std::size_t to, const Located& c) { each(from, to, c.entry); });
    }
    template <class Each>
    void each_dem_stretch(Each each) const {
        each_dem(
            [&](std::size_t from, std::size_t to, const Located& c) { each(from, to, c.entry); });
    }

    std::size_t row_of(std::size_t i) const {
        std::size_t r = 0;
        while (r + 1 < rows && i >= start[r + 1])
            ++r;
        return r;
    }
    const std::uint32_t* image_indices() const { return indices(img_index); }
    const std::uint32_t* indices(ImageIndex which) const {
        switch (which) {
            case ImageIndex::elevation:
                return idx.data();
            case ImageIndex::vector:
                return vidx.data();
            default:
                return iidx.data();
        }
    }
    std::uint64_t coord_at(std::size_t i) const {
        return with_coord ? coord[i] : coord_of(diamond, u[i], v[i]);
    }
    // Screen columns and rows are below 2^23 and centred on halves, so the sums are exact: the
    // same floats as converting the column or row and adding 0.5.
    // Pixel i, whose cells are `d` and `e`.
    Pixel pixel(std::size_t i, const Located& d, const Located& e) const {
        const std::size_t r = row_of(i);
        const auto step = [](std::size_t k) {
            return static_cast<float>(static_cast<std::int32_t>(k));
        };
        return {coord_at(i), u[i], v[i], sx0[r] + step(i - start[r]), sy + step(r), d, e};
    }

  private:
    template <class Each>
    void each_of(bool one, const Located& first, const Stretches& s, Each& each) const {
        if (one) {
            if (n != 0) each(std::size_t{0}, n, first);
            return;
        }
        std::size_t from = 0;
        for (std::size_t k = 0; k < s.count; ++k) {
            each(from, std::size_t{s.list[k].end}, s.list[k].cell());
            from = s.list[k].end;
        }
    }
};

// The contour line's intensity at elevation e on a slope of tangent `tan` (at least 0.02), and
// whether the line is a major one.
float contour_at(float e, float tan, const ShadeParams& s, bool& major);

// The same for n texels (elevation code, slope tangent) at once, as the pixel stages need it:
// 0 and not major where the slope is below 0.02 or the texel has no data.
void contour_stage(std::size_t n, const std::uint16_t* q, const float* tan, const ShadeParams& s,
                   float* contour, std::int32_t* major);

// texel_index(u[k], v[k], level) into idx[k] for k = 0 .. n - 1; the wide kernel takes four
// positions to a vector, where block.cpp's baseline code took one at a time.
void level_indices(std::size_t n, const std::uint64_t* u, const std::uint64_t* v,
                   std::uint8_t level, std::uint32_t* idx);

// A row's first grid position and its step per column along each axis, and its count of pixels.
struct RowStart {
    std::int64_t u, du, v, dv;
    std::size_t n;
};

// The positions of `count` rows placed one after another from slot 0: row r's column k goes to
// the slot after the earlier rows' pixels plus k, at rows[r].u + k rows[r].du and rows[r].v +
// k rows[r].dv in u and v (every one in the diamond), with its texel index at `level` in idx, as
// `level_indices` finds it. One call for the rows of a run: a call per row cost some 60
// instructions of set-up and dispatch a row, 2 per pixel.
void row_positions(const RowStart* rows, std::size_t count, std::uint8_t level, std::uint64_t* u,
                   std::uint64_t* v, std::uint32_t* idx);

struct FrameTerms;
struct BlockScratch;
struct BlockImages;

// Finds each pixel's texel index in its vector cell once for the stages that read it (the vector
// prefetch and the overlays): into vidx where it differs from idx, else marks idx as holding it.
// `levels_agree`: every pixel's vector cell, where it has one, is known to be of its elevation
// cell's level.
void index_vectors(Run& run, bool levels_agree);

// Asks the memory for the run's elevation texels ahead of `shade_run`: a texel row lies 4 KiB
// from the next, so the hardware does not fetch the next screen row's texels by itself.
// (The prefetches are kept from being dropped: see texel.cpp.)
void prefetch_texels(const Run& run);

// The same for the image texels of the block's image cells, which the overlay stage reads. Where
// it asks for them it keeps each pixel's image cell and its texel indices there (the run's one
// cell, or one per stretch of a row) and sets images_found, so that the overlay stage does not
// find them again and loads each cell's words together. Whether it asked for the run's elevation
// texels too (see `prefetch_texels`), as it does for a run of one cell that shares their indices.
bool prefetch_images(Run& run, const BlockImages& images);

// What the overlay stage reads of a vector cell with the frame's layers: its records, where it
// has them and a layer reads any of their parts, and the byte planes of the others.
struct CellReads {
    residency::TexelWords records;
    const std::uint16_t* mvum = nullptr;  // motor vehicle use's words, where it has no records
    // At most: class and coverage of each class part, and the water coverage. The first `count`
    // are written: zeroing all took a string store.
    std::array<const std::uint8_t*, 2 * residency::ENTRY_CLASS_PARTS.size() + 1> planes;
    std::size_t count = 0;
};

// The reads of the few vector cells the runs of one block lie in, each found once for the block:
// found per run, or per stretch of a run over several cells, they took a third of the vector
// prefetch's instructions. Empty for each block; the frame's layers are the same for all.
struct BlockReads {
    static constexpr std::size_t MOST = 4;  // cells kept; any further one is found each time
    std::array<const residency::Entry*, MOST> cells;
    std::array<CellReads, MOST> reads;
    std::size_t count = 0;
};

// The same for the vector planes of the run's cells that the overlay stage reads; `known` holds
// the reads of the block's cells found so far.
void prefetch_vectors(const Run& run, const FrameTerms& f, BlockReads& known);

// Whether no pixel with its centre in screen columns sx_lo .. sx_hi and rows sy_lo .. sy_hi
// (sy_lo the top) may lie at a pole, so that none of their rows need ask (a block's test, which
// spares each row its own).
bool pole_free(const ShadeParams& s, float sx_lo, float sx_hi, float sy_lo, float sy_hi);

// The run's 0x00RRGGBB words, row r's into out[r]; texels with data widen `range`.
void shade_run(const Run& run, const FrameTerms& f, BlockScratch& b, ElevRange& range,
               const std::array<std::uint32_t*, RUN_ROWS>& out);

// The shading stages are built for the baseline instruction set and, on x86-64, for AVX2 and for
// AVX-512 (on eight lanes, as AVX2); runs take the best the processor has. All give the same
// pixels bit for bit.
enum class Kernel : std::uint8_t { baseline, wide, evex };
// The best kernel this processor runs.
Kernel best_kernel();
// Runs take `k` from now on, or the best kernel this processor runs below it (for the tests that
// compare them).
void use_kernel(Kernel k);
// The kernel runs take now.
Kernel kernel_on();
// Whether runs take AVX2 or AVX-512 now.
bool wide_kernel_on();

// One pixel through the same stages.
std::uint32_t shade_pixel(const Pixel& p, const FrameTerms& f, BlockScratch& b, ElevRange& range);

}  // namespace tarnic_engine::raster::detail
