#include "tarnic-engine/raster/block.hpp"

#include <algorithm>
#include <utility>

#include "tarnic-engine/raster/detail/block.hpp"
#include "tarnic-engine/raster/detail/overlay.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"

namespace tarnic_engine::raster {
namespace {

using detail::Located;

constexpr unsigned NOT_FOUND = 0xFFFFFFFFu;

template <class Ref>
unsigned sort_key(const Ref& r) {
    return r.entry == nullptr ? NOT_FOUND : r.shift;
}

// One reference per distinct wanted cell: corner c's, which holds cell `found`.
template <class Ref>
void add_ref(std::array<Ref, 4>& refs, std::size_t& count, const CornerPt& c, std::uint8_t depth,
             const Located& found) {
    const std::uint64_t coord = coord_of(c.diamond, c.u, c.v);
    const std::uint64_t wanted = coord >> (60 - 2 * depth);
    for (std::size_t i = 0; i < count; ++i) {
        if (refs[i].wanted == wanted) return;
    }
    Ref r;
    r.wanted = wanted;
    r.entry = found.entry;
    r.level = found.level;
    r.shift = 60u - 2u * found.level;
    r.id = coord >> r.shift;
    r.wanted_u = c.u >> (46u - depth);
    r.wanted_v = c.v >> (46u - depth);
    refs[count++] = r;
}

// Finest found cell first, references without a cell last; equal keys keep their order. An
// insertion sort: as stable as std::stable_sort, which takes a heap buffer on every call.
template <class Ref>
void sort_refs(std::array<Ref, 4>& refs, std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = i; j > 0 && sort_key(refs[j]) < sort_key(refs[j - 1]); --j)
            std::swap(refs[j], refs[j - 1]);
    }
}

// The cell of a pixel when a block has several references: that of the reference whose wanted
// cell holds it, whose search would start from the same key; else its own search. (A found
// reference that merely contains the pixel is no answer: a finer cell may be resident under the
// pixel's own wanted cell.) Every position of a block lies in the block's diamond, so a cell of
// level L holds it exactly when the top L bits of both of its indices are the cell's: no Coord
// needs forming.
template <class Ref, class Find>
Located pick(const std::array<Ref, 4>& refs, std::size_t count, std::uint8_t diamond,
             std::uint64_t u, std::uint64_t v, const CellMap& cells, std::uint8_t depth,
             Find find) {
    const unsigned want = 46u - depth;
    for (std::size_t i = 0; i < count; ++i) {
        if (refs[i].wanted_u == u >> want && refs[i].wanted_v == v >> want)
            return {refs[i].entry, refs[i].level};
    }
    return find(cells, coord_of(diamond, u, v), depth);
}

// Where a row of evenly stepping positions meets the boundaries of a block's 2 x 2 square of
// wanted cells (see Square): its first and last pixel's wanted cells a and b (2 a_u + a_v from
// the lowest), the columns from its first pixel where each of the first two stretches ends, and
// the wanted cell in between. `want`: the wanted cells' bits below their indices, 0 until found.
struct Split {
    std::size_t a = 0, b = 0, k1 = 0, k2 = 0, mid = 0;
    unsigned want = 0;
};

// Pixels from..to - 1 of a run, all of one row. `linear`: their positions are the first one's
// plus a column step per pixel, exactly (the row did not reach past the diamond's edge). `split`:
// found for one kind's square, and kept for the other's, whose wanted cells mostly are the same.
struct Row {
    const detail::Run& run;
    std::size_t from, to;
    bool linear;
    mutable Split split{};

    // Whether pixels i and j lie in one wanted cell (`want`: the bits below its indices).
    bool same_wanted(std::size_t i, std::size_t j, unsigned want) const {
        return run.u[i] >> want == run.u[j] >> want && run.v[i] >> want == run.v[j] >> want;
    }
};

// The columns from a position p on, stepping by d, that stay in p's cell of side 2^want along
// one axis (at least 1: p's own; `most` where it never leaves within that many).
[[gnu::always_inline]] inline std::uint64_t steps_inside(std::uint64_t p, std::int64_t d,
                                                         unsigned want, std::uint64_t most) {
    if (d > 0) {
        const std::uint64_t room = (((p >> want) + 1) << want) - p;
        const auto step = static_cast<std::uint64_t>(d);
        return std::min(most, (room + step - 1) / step);
    }
    if (d < 0) {
        const std::uint64_t room = p - ((p >> want) << want);
        return std::min(most, room / (0 - static_cast<std::uint64_t>(d)) + 1);
    }
    return most;
}

// The end of the stretch of pixels from k on that share pixel k's wanted cell. A row's
// positions move one way along each axis, so the pixels in one wanted cell are one stretch of
// the row. The last pixel is tried first (most rows that straddle cells cross one boundary);
// else, where the positions step evenly, the end is where the first axis leaves the cell, one
// division per axis, and elsewhere it is found by bisection.
std::size_t stretch_end(const Row& row, std::size_t k, unsigned want) {
    if (row.same_wanted(k, row.to - 1, want)) return row.to;
    if (row.linear) {
        const detail::Run& run = row.run;
        const std::size_t f = row.from;
        const auto du = static_cast<std::int64_t>(run.u[f + 1] - run.u[f]);
        const auto dv = static_cast<std::int64_t>(run.v[f + 1] - run.v[f]);
        std::uint64_t steps = steps_inside(run.u[k], du, want, row.to - k);
        steps = steps_inside(run.v[k], dv, want, steps);
        return k + steps;
    }
    std::size_t lo = k + 1, hi = row.to - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (row.same_wanted(k, mid, want)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// What the cells of a row's pixels have in common: one cell for all, a cell for each, one level.
struct Found {
    bool one, every, one_level;

    // The flags as the bits of a word (one 1, every 2, one_level 4), as a call returns them:
    // returned as the struct, they went through three byte stores on the stack that the caller
    // read back as one wider load, which waits until the stores reach the cache.
    unsigned bits() const { return (one ? 1u : 0u) | (every ? 2u : 0u) | (one_level ? 4u : 0u); }
    static Found of(unsigned bits) {
        return {(bits & 1u) != 0, (bits & 2u) != 0, (bits & 4u) != 0};
    }
};

// The cells of a row's pixels, the first one's into `first` and each stretch of one cell into
// `out`, where given: a pixel's cell depends only on its wanted cell, so it is picked once per
// stretch of pixels sharing one, and the later stages need not find them again.
template <class Ref, class Find>
Found locate_each(const Row& row, const std::array<Ref, 4>& refs, std::size_t count,
                  const CellMap& cells, std::uint8_t depth, Find find, Located& first,
                  detail::Run::Stretches* out) {
    const unsigned want = 46u - depth;
    const detail::Run& run = row.run;
    bool same = true, every = true, one_level = true;
    for (std::size_t k = row.from; k < row.to;) {
        const std::size_t end = stretch_end(row, k, want);
        const Located found =
            pick(refs, count, run.diamond, run.u[k], run.v[k], cells, depth, find);
        every = every && found.entry != nullptr;
        if (k != row.from) {
            same = same && found.entry == first.entry && found.level == first.level;
            one_level = one_level && found.level == first.level;
        } else {
            first = found;
        }
        if (out != nullptr) out->add(found, end);
        k = end;
    }
    return {same, every, one_level};
}

// Whether the wanted cells of a row's pixels are all references that found one cell, into `out`.
// A row's positions move one way along each axis, so its wanted cells lie in the rectangle
// between its two ends' ones; that is tried when it holds at most 2 x 2 cells.
template <class Ref>
bool one_found(const Row& row, const std::array<Ref, 4>& refs, std::size_t count, unsigned want,
               Located& out) {
    const detail::Run& run = row.run;
    const std::size_t last = row.to - 1;
    const auto [u_lo, u_hi] = std::minmax({run.u[row.from] >> want, run.u[last] >> want});
    const auto [v_lo, v_hi] = std::minmax({run.v[row.from] >> want, run.v[last] >> want});
    if (u_hi - u_lo > 1 || v_hi - v_lo > 1) return false;
    const auto ref_at = [&](std::uint64_t u, std::uint64_t v) -> const Ref* {
        for (std::size_t i = 0; i < count; ++i) {
            if (refs[i].wanted_u == u && refs[i].wanted_v == v) return &refs[i];
        }
        return nullptr;
    };
    const Ref* first = ref_at(u_lo, v_lo);
    if (first == nullptr) return false;
    for (std::uint64_t u = u_lo; u <= u_hi; ++u) {
        for (std::uint64_t v = v_lo; v <= v_hi; ++v) {
            const Ref* r = ref_at(u, v);
            if (r == nullptr || r->entry != first->entry || r->level != first->level) return false;
        }
    }
    out = {first->entry, first->level};
    return true;
}

// A block's wanted cells of one kind where its positions reach at most 2 x 2 of them: then a
// pixel's cell is that of the wanted cell it lies in, and a row crosses at most one boundary along
// each axis, whose column its even steps give by arithmetic.
struct Square {
    std::uint64_t cu = 0, cv = 0;   // the lowest wanted cell's indices
    std::array<Located, 4> cell{};  // wanted cell (cu + a, cv + b)'s in cell[2 a + b]
    bool on = false;
};

// Each wanted cell's cell is its corner's reference's, or for one that no corner lies in (where
// a block's corners lie in three, its edge may cross the fourth), what a pixel of it would find
// by its own search. Found once for the block: left to each row, a block with such a cell sent all
// its rows that cross a boundary through the search of each stretch, some 1.6 instructions per
// pixel of the imagery view.
template <class Ref, class Find>
Square square_of(const std::array<Ref, 4>& refs, std::size_t count, const CellMap& cells,
                 std::uint8_t diamond, std::uint8_t depth, Find find, std::uint64_t u_lo,
                 std::uint64_t u_hi, std::uint64_t v_lo, std::uint64_t v_hi) {
    const unsigned want = 46u - depth;
    Square s;
    s.cu = u_lo >> want;
    s.cv = v_lo >> want;
    if ((u_hi >> want) - s.cu > 1 || (v_hi >> want) - s.cv > 1) return s;
    for (std::uint64_t u = s.cu; u <= u_hi >> want; ++u) {
        for (std::uint64_t v = s.cv; v <= v_hi >> want; ++v) {
            const auto at = [&](const Ref& r) { return r.wanted_u == u && r.wanted_v == v; };
            const auto r =
                std::find_if(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(count), at);
            s.cell[2 * (u - s.cu) + (v - s.cv)] =
                r != refs.begin() + static_cast<std::ptrdiff_t>(count)
                    ? Located{r->entry, r->level}
                    : find(cells, coord_of(diamond, u << want, v << want), depth);
        }
    }
    s.on = true;
    return s;
}

// Where row `row` meets the boundaries of a square whose lowest wanted cell is (cu, cv). The ends
// are the columns where each axis leaves the first pixel's wanted cell, as `stretch_end` finds
// them. The squares of both kinds share a block's bounds, so at one `want` they share the split.
const Split& split_of(const Row& row, unsigned want, std::uint64_t cu, std::uint64_t cv) {
    Split& s = row.split;
    if (s.want == want) return s;
    const detail::Run& run = row.run;
    const std::size_t f = row.from, n = row.to - row.from;
    const auto at = [&](std::size_t k) {
        return 2 * ((run.u[k] >> want) - cu) + ((run.v[k] >> want) - cv);
    };
    s.want = want;
    s.a = at(f);
    s.b = at(row.to - 1);
    if (s.a == s.b) return s;
    // Bit 1 of a ^ b: the row crosses the boundary across u; bit 0: across v.
    const auto du = static_cast<std::int64_t>(run.u[f + 1] - run.u[f]);
    const auto dv = static_cast<std::int64_t>(run.v[f + 1] - run.v[f]);
    const std::size_t ku = ((s.a ^ s.b) & 2) != 0 ? steps_inside(run.u[f], du, want, n) : n;
    const std::size_t kv = ((s.a ^ s.b) & 1) != 0 ? steps_inside(run.v[f], dv, want, n) : n;
    s.k1 = std::min(ku, kv);
    s.k2 = std::max(ku, kv);
    s.mid = s.a ^ (ku == s.k1 ? 2 : 0) ^ (kv == s.k1 ? 1 : 0);
    return s;
}

// The cells of one kind of a row of evenly stepping positions in a block whose wanted cells make
// a Square, `s` its split at the square's boundaries: the row's first pixel's into `first`, its
// stretches into `out`, where given; what they have in common as Found::bits.
[[gnu::always_inline]] inline unsigned cells_in_square(const Row& row, const Split& s,
                                                       const Square& sq, Located& first,
                                                       detail::Run::Stretches* out) {
    first = sq.cell[s.a];
    if (s.a == s.b) {
        if (out != nullptr) out->add(first, row.to);
        return Found{true, first.entry != nullptr, true}.bits();
    }
    const std::size_t f = row.from, n = row.to - row.from;
    const Located& mid = sq.cell[s.mid];
    const Located& last = sq.cell[s.b];
    if (out != nullptr) {
        out->add(first, f + s.k1);
        if (s.k2 != s.k1 && s.k2 != n) out->add(mid, f + s.k2);
        out->add(last, row.to);
    }
    const auto same = [&](const Located& c) {
        return c.entry == first.entry && c.level == first.level;
    };
    return Found{same(mid) && same(last),
                 first.entry != nullptr && mid.entry != nullptr && last.entry != nullptr,
                 mid.level == first.level && last.level == first.level}
        .bits();
}

// The same for one kind's square, as a call.
unsigned locate_in_square(const Row& row, const Square& sq, unsigned want, Located& first,
                          detail::Run::Stretches* out) {
    return cells_in_square(row, split_of(row, want, sq.cu, sq.cv), sq, first, out);
}

// The same for both kinds' squares at one `want`, whose lowest wanted cells are then the same:
// one call and one split for a row's two kinds, where a call for each took the second's set-up
// and saved registers only to find the split that the first had kept. The elevation cells' bits
// lowest, the vector cells' three above them.
[[gnu::noinline]] unsigned locate_pair_in_square(const Row& row, const Square& dem_sq,
                                                 const Square& vec_sq, unsigned want,
                                                 Located& dem_first, Located& vec_first,
                                                 detail::Run::Stretches* dem_out,
                                                 detail::Run::Stretches* vec_out) {
    const Split& s = split_of(row, want, dem_sq.cu, dem_sq.cv);
    return cells_in_square(row, s, dem_sq, dem_first, dem_out) |
           cells_in_square(row, s, vec_sq, vec_first, vec_out) << 3;
}

// The cells of one kind for a row: the first pixel's into `one`, and the row's stretches of one
// cell into `out`, where given. A row's positions move one way along each axis, so it lies in one
// wanted cell when its two ends do; wanted cells that all find the same cell, as when none of
// them or only a coarser ancestor is resident, make a row of one cell too. Inlined: returned
// from a call, its three flags went through three byte stores that the caller read back as one
// wider load, which waits until the stores reach the cache.
template <class Ref, class Find>
[[gnu::always_inline]] inline Found locate_kind(const Row& row, const std::array<Ref, 4>& refs,
                                                std::size_t count, const CellMap& cells,
                                                std::uint8_t depth, Find find, const Square& sq,
                                                Located& one,
                                                detail::Run::Stretches* out = nullptr) {
    if (count == 1) {
        one = {refs[0].entry, refs[0].level};
    } else if (row.to == row.from) {
        one = {};
    } else if (sq.on && row.linear) {
        return Found::of(locate_in_square(row, sq, 46u - depth, one, out));
    } else if (row.same_wanted(row.from, row.to - 1, 46u - depth)) {
        const detail::Run& run = row.run;
        one = pick(refs, count, run.diamond, run.u[row.from], run.v[row.from], cells, depth, find);
    } else if (!one_found(row, refs, count, 46u - depth, one)) {
        return locate_each(row, refs, count, cells, depth, find, one, out);
    }
    if (out != nullptr && row.to != row.from) out->add(one, row.to);
    return {true, one.entry != nullptr, true};
}

// Whether every wanted cell that a block's positions reach finds one cell, that of refs[0]: then
// it stands for all of them and the block's rows need not be located. Its positions lie in the
// rectangle of [u_lo, u_hi] x [v_lo, v_hi], whose wanted cells are tried when they are at most
// 2 x 2, as `one_found` tries a row's.
template <class Ref>
bool one_cell_for_all(const std::array<Ref, 4>& refs, std::size_t count, unsigned want,
                      std::uint64_t u_lo, std::uint64_t u_hi, std::uint64_t v_lo,
                      std::uint64_t v_hi) {
    const std::uint64_t cu = u_lo >> want, cv = v_lo >> want;
    if ((u_hi >> want) - cu > 1 || (v_hi >> want) - cv > 1) return false;
    for (std::uint64_t u = cu; u <= u_hi >> want; ++u) {
        for (std::uint64_t v = cv; v <= v_hi >> want; ++v) {
            const auto same = [&](const Ref& r) {
                return r.wanted_u == u && r.wanted_v == v && r.entry == refs[0].entry &&
                       r.level == refs[0].level;
            };
            if (std::none_of(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(count), same))
                return false;
        }
    }
    return true;
}

// Interpolation terms of one axis: column step, row step and cross term, truncated toward zero.
struct Axis {
    std::int64_t start, col, row, cross;
};

Axis axis(std::uint64_t a0, std::uint64_t a1, std::uint64_t a2, std::uint64_t a3) {
    const auto s0 = static_cast<std::int64_t>(a0), s1 = static_cast<std::int64_t>(a1),
               s2 = static_cast<std::int64_t>(a2), s3 = static_cast<std::int64_t>(a3);
    return {s0, (s1 - s0) / 32, (s2 - s0) / 32, (s3 - s2 - s1 + s0) / 1024};
}

// Interpolated positions stay inside the diamond, so no texel index wraps.
std::uint64_t inside(std::int64_t x) {
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(x, 0, GRID_MAX));
}

// The lowest and highest value of an axis over the block's pixels, before they are kept inside
// the diamond: a bilinear function takes them at the corner pixels.
std::pair<std::int64_t, std::int64_t> span_of(const Axis& a, std::size_t width, std::size_t rows) {
    const auto i = static_cast<std::int64_t>(width - 1), j = static_cast<std::int64_t>(rows - 1);
    const std::array<std::int64_t, 4> at{a.start, a.start + i * a.col, a.start + j * a.row,
                                         a.start + j * a.row + i * (a.col + j * a.cross)};
    const auto [lo, hi] = std::minmax_element(at.begin(), at.end());
    return {*lo, *hi};
}

// The positions of one row of a block that reaches past the diamond's edge, from column `first`
// on, pulled back inside: each is the previous one plus the row's column step, which is the
// interpolation's product form summed up. (The other blocks' rows take `row_positions`.)
void positions(std::int64_t start, std::int64_t step, std::size_t n,
               std::uint64_t* __restrict out) {
    std::int64_t x = start;
    for (std::size_t k = 0; k < n; ++k, x += step)
        out[k] = inside(x);
}

}  // namespace

detail::RowSpans detail::RowSpans::whole(std::size_t width) {
    RowSpans s;
    s.end.fill(static_cast<std::uint8_t>(std::min(width, BLOCK)));
    s.all = true;
    return s;
}

bool detail::RowSpans::empty(std::size_t rows) const {
    for (std::size_t j = 0; j < rows; ++j) {
        if (first[j] < end[j]) return false;
    }
    return true;
}

detail::CornerCells detail::corner_cells(const CellMap& cells, const CornerPt& c,
                                         std::uint8_t dem_depth, std::uint8_t vec_depth,
                                         const CellLevels& levels) {
    const std::uint64_t coord = coord_of(c.diamond, c.u, c.v);
    return {find_dem(cells, coord, dem_depth, levels.dem),
            find_vec(cells, coord, vec_depth, levels.vec)};
}

namespace {

// A pixel's own search, where no reference holds its wanted cell, asks only the levels where
// cells of its kind are resident.
struct DemSearch {
    std::uint32_t levels;
    Located operator()(const CellMap& c, std::uint64_t coord, std::uint8_t depth) const {
        return detail::find_dem(c, coord, depth, levels);
    }
};
struct VecSearch {
    std::uint32_t levels;
    Located operator()(const CellMap& c, std::uint64_t coord, std::uint8_t depth) const {
        return detail::find_vec(c, coord, depth, levels);
    }
};

// What a block's runs are located from, set up once for the block (see `locate`): its cells of
// each kind, the interpolation of its positions, its image cells. An object of its own, so that
// a thread sets up the next block while it still shades the last run of one.
struct Placement {
    const detail::FrameTerms& f;
    const CellMap& cells;
    std::uint8_t dem_depth, vec_depth;
    DemSearch dem_search;
    VecSearch vec_search;
    unsigned want_dem, want_vec;
    // The block's.
    const detail::BlockJob* job = nullptr;
    detail::RowSpans spans;
    std::size_t x0 = 0, rows = 0, band_index = 0;
    std::uint8_t diamond = 0;
    std::array<DemRef, 4> dems;
    std::array<VecRef, 4> vecs;
    std::size_t n_dem = 0, n_vec = 0;
    Axis au{}, av{};
    bool keep_inside = false;
    float sx0 = 0;
    Square dem_square, vec_square;
    // A row's texel indices are formed with its positions, at the level of the block's finest
    // elevation cell, which in most runs every pixel's cell has; a run whose cells are of another
    // level is indexed again once located.
    std::uint8_t index_level = 0;
    // A run takes the next rows of the block, which divides what each run costs beyond its
    // pixels: as long as they lie in the first pixel's cells when it lies in one cell of each
    // kind (with imagery and vector planes too, whose stages work in passes over the run); a run
    // of terrain alone in several elevation cells as long as they have no vector cell (the user
    // layer answers a run of any cells, and the image stages find the image cells of each row's
    // stretches); a run whose first row straddles cells, whatever cells its rows lie in. When the
    // block has one reference of each kind, every pixel lies in its cells.
    bool one_cell = false;
    // Where the block's squares of both kinds share a depth, they share each row's split too.
    bool square_pair = false;
    // The rows of the run being located, from its first on: all the rows it may take, placed one
    // after another before it takes them (a row that does not join is placed again for the next
    // run, which few are). Row first + r's slot at + k is the block's column spans.first + k of
    // it, with its count of pixels in placed[r].n.
    std::array<detail::RowStart, detail::RUN_ROWS> placed;
    detail::BlockScratch scratch;
    detail::BlockReads reads;

    Placement(const detail::FrameTerms& terms, std::uint8_t dem_d, std::uint8_t vec_d)
        : f(terms),
          cells(terms.cells),
          dem_depth(dem_d),
          vec_depth(vec_d),
          dem_search{terms.levels.dem},
          vec_search{terms.levels.vec},
          want_dem(46u - dem_d),
          want_vec(46u - vec_d) {}

    // Sets up for `block`, which stays where it is while the block is shaded.
    void set_up(const detail::BlockJob& block);
    // Fills `run` with the rows from j on that it takes, and returns the row after them.
    std::size_t locate(detail::Run& run, std::size_t j);
};

void Placement::set_up(const detail::BlockJob& block) {
    job = &block;
    spans = block.spans;
    x0 = block.x0;
    rows = block.rows;
    band_index = block.band_index;
    diamond = block.corners[0].diamond;
    n_dem = n_vec = 0;
    scratch.loading_id = ~std::uint64_t{0};
    scratch.loading_resident = false;
    reads.count = 0;
    const std::array<CornerPt, 4>& corners = block.corners;
    for (std::size_t i = 0; i < 4; ++i) {
        add_ref(dems, n_dem, corners[i], dem_depth, block.found[i].dem);
        add_ref(vecs, n_vec, corners[i], vec_depth, block.found[i].vec);
    }
    sort_refs(dems, n_dem);
    sort_refs(vecs, n_vec);

    au = axis(corners[0].u, corners[1].u, corners[2].u, corners[3].u);
    av = axis(corners[0].v, corners[1].v, corners[2].v, corners[3].v);
    const std::size_t width = block.width;
    const auto [u_lo, u_hi] = span_of(au, width, rows);
    const auto [v_lo, v_hi] = span_of(av, width, rows);
    keep_inside = u_lo < 0 || v_lo < 0 || u_hi > static_cast<std::int64_t>(GRID_MAX) ||
                  v_hi > static_cast<std::int64_t>(GRID_MAX);
    scratch.images.prepare(f, diamond, inside(u_lo), inside(u_hi), inside(v_lo), inside(v_hi));
    sx0 = static_cast<float>(x0) + 0.5f;
    const float sy0 = static_cast<float>(band_index * BLOCK) + 0.5f;
    scratch.pole_free = detail::pole_free(f.shade, sx0, sx0 + static_cast<float>(width - 1), sy0,
                                          sy0 + static_cast<float>(rows - 1));
    // Where every wanted cell of a kind finds the same cell (none, or an ancestor of them all),
    // each pixel has that cell, and the block takes it as one.
    if (n_dem > 1 && one_cell_for_all(dems, n_dem, want_dem, inside(u_lo), inside(u_hi),
                                      inside(v_lo), inside(v_hi)))
        n_dem = 1;
    if (n_vec > 1 && one_cell_for_all(vecs, n_vec, want_vec, inside(u_lo), inside(u_hi),
                                      inside(v_lo), inside(v_hi)))
        n_vec = 1;
    dem_square = n_dem > 1 ? square_of(dems, n_dem, cells, diamond, dem_depth, dem_search,
                                       inside(u_lo), inside(u_hi), inside(v_lo), inside(v_hi))
                           : Square{};
    vec_square = n_vec > 1 ? square_of(vecs, n_vec, cells, diamond, vec_depth, vec_search,
                                       inside(u_lo), inside(u_hi), inside(v_lo), inside(v_hi))
                           : Square{};
    index_level = dems[0].level;
    one_cell = n_dem == 1 && n_vec == 1;
    square_pair = dem_square.on && vec_square.on && dem_depth == vec_depth;
}

std::size_t Placement::locate(detail::Run& run, std::size_t j) {
    const auto place = [&](std::size_t first, std::size_t count) {
        const auto sj = static_cast<std::int64_t>(first);
        std::int64_t u_row = au.start + sj * au.row, v_row = av.start + sj * av.row;
        std::int64_t u_step = au.col + sj * au.cross, v_step = av.col + sj * av.cross;
        if (spans.all) {
            for (std::size_t r = 0; r < count; ++r) {
                placed[r] = {u_row, u_step, v_row, v_step, spans.end[first + r]};
                u_row += au.row;
                v_row += av.row;
                u_step += au.cross;
                v_step += av.cross;
            }
        } else {
            for (std::size_t r = 0; r < count; ++r) {
                const std::size_t y = first + r, from = spans.first[y];
                const auto si = static_cast<std::int64_t>(from);
                placed[r] = {u_row + si * u_step, u_step, v_row + si * v_step, v_step,
                             spans.end[y] > from ? spans.end[y] - from : 0};
                u_row += au.row;
                v_row += av.row;
                u_step += au.cross;
                v_step += av.cross;
            }
        }
        if (!keep_inside) {
            detail::row_positions(placed.data(), count, index_level, run.u.data(), run.v.data(),
                                  run.idx.data());
            return;
        }
        for (std::size_t r = 0, at = 0; r < count; at += placed[r++].n) {
            positions(placed[r].u, placed[r].du, placed[r].n, run.u.data() + at);
            positions(placed[r].v, placed[r].dv, placed[r].n, run.v.data() + at);
        }
    };
    const auto add_row = [&](std::size_t y, std::size_t m) {
        run.sx0[run.rows] = spans.all ? sx0 : static_cast<float>(x0 + spans.first[y]) + 0.5f;
        run.n += m;
        run.start[++run.rows] = run.n;
    };
    // Row y's pixels after those of a run in one cell of each kind, kept when they share the first
    // pixel's cells. A row's positions move one way along each axis, so its pixels do when its two
    // ends do.
    const auto join_one = [&](std::size_t y) {
        const std::size_t at = run.n, m = placed[run.rows].n;
        if (!one_cell) {
            if (at == 0 || m == 0) return false;
            const Row all{run, 0, at + m, false};
            for (const unsigned want : {want_dem, want_vec}) {
                if (!all.same_wanted(0, at, want) || !all.same_wanted(0, at + m - 1, want))
                    return false;
            }
        }
        add_row(y, m);
        return true;
    };
    // A row's cells of both kinds, into `dem_first`, `vec_first` and the stretches where given.
    const auto locate_pair = [&](const Row& row, Located& dem_first, Located& vec_first,
                                 detail::Run::Stretches* dem_out, detail::Run::Stretches* vec_out)
        __attribute__((always_inline)) {
        if (square_pair && row.linear && row.to != row.from) {
            const unsigned bits = locate_pair_in_square(row, dem_square, vec_square, want_dem,
                                                        dem_first, vec_first, dem_out, vec_out);
            return std::array<Found, 2>{Found::of(bits & 7u), Found::of(bits >> 3)};
        }
        const Found d = locate_kind(row, dems, n_dem, cells, dem_depth, dem_search, dem_square,
                                    dem_first, dem_out);
        return std::array<Found, 2>{d, locate_kind(row, vecs, n_vec, cells, vec_depth, vec_search,
                                                   vec_square, vec_first, vec_out)};
    };
    // Row y's m pixels joining the run, whose elevation cells `d` found, the first one `first`:
    // `dem` gathers what those cells have in common with the run's.
    const auto join_dems_found = [&](std::size_t y, std::size_t m, const Found& d,
                                     const Located& first, Found& dem) {
        dem.every = dem.every && d.every;
        dem.one_level = dem.one_level && d.one_level && first.level == run.dem.level;
        add_row(y, m);
    };
    // Row y's m pixels join the run with their elevation cells; `dem` gathers what those cells
    // have in common with the run's.
    const auto join_dems = [&](const Row& row, std::size_t y, std::size_t m, Found& dem) {
        Located first;
        const Found d = locate_kind(row, dems, n_dem, cells, dem_depth, dem_search, dem_square,
                                    first, &run.dem_stretch);
        join_dems_found(y, m, d, first, dem);
    };
    // Row y's pixels after those of a run whose pixels lie in several elevation cells and in no
    // vector cell, kept when they lie in no vector cell either; `dem` gathers what their elevation
    // cells have in common with the run's.
    const auto join_each = [&](std::size_t y, Found& dem) {
        const std::size_t at = run.n, m = placed[run.rows].n;
        if (m == 0) return false;
        const Row row{run, at, at + m, !keep_inside};
        Located first;
        const Found v =
            locate_kind(row, vecs, n_vec, cells, vec_depth, vec_search, vec_square, first);
        if (!v.one || first.entry != nullptr) return false;
        join_dems(row, y, m, dem);
        return true;
    };
    // Row y's pixels after those of a run whose first row lies in several cells of some kind, each
    // pixel's cells of both kinds kept; `dem` gathers what their elevation cells have in common
    // with the run's, `vec_one_level` whether their vector cells are all of the run's first one's
    // level. The run is read pixel by pixel for both kinds from then on.
    const auto join_mixed = [&](std::size_t y, Found& dem, bool& vec_one_level) {
        const std::size_t at = run.n, m = placed[run.rows].n;
        if (m == 0) return false;
        const Row row{run, at, at + m, !keep_inside};
        Located dem_first, vec_first;
        const auto [d, v] =
            locate_pair(row, dem_first, vec_first, &run.dem_stretch, &run.vec_stretch);
        vec_one_level = vec_one_level && v.one_level && vec_first.level == run.vec.level;
        join_dems_found(y, m, d, dem_first, dem);
        return true;
    };
    run.diamond = diamond;
    run.with_coord = false;
    run.indexed = true;
    run.rows = 1;
    place(j, std::min(detail::RUN_ROWS, rows - j));
    run.n = run.start[1] = placed[0].n;
    run.sx0[0] = spans.all ? sx0 : static_cast<float>(x0 + spans.first[j]) + 0.5f;
    run.sy = static_cast<float>(band_index * BLOCK + j) + 0.5f;
    run.dem_stretch.count = run.vec_stretch.count = 0;
    const Row row{run, 0, run.n, !keep_inside};
    auto [dem, vec] = locate_pair(row, run.dem, run.vec, &run.dem_stretch, &run.vec_stretch);
    run.one_dem = dem.one;
    run.one_vec = vec.one;
    bool vec_one_level = vec.one_level;
    const auto more = [&] { return run.rows < detail::RUN_ROWS && j + run.rows < rows; };
    if (run.one_vec && run.one_dem) {
        while (more() && join_one(j + run.rows)) {
        }
    } else if (run.one_vec && run.vec.entry == nullptr) {
        while (more() && join_each(j + run.rows, dem)) {
        }
    } else if (more()) {
        // A row that straddles cells with overlays took a run of its own: every cost of a
        // run fell on one row's pixels. The first row's stretches are in both lists.
        run.one_dem = run.one_vec = false;
        while (more() && join_mixed(j + run.rows, dem, vec_one_level)) {
        }
    }
    run.every_dem = dem.every;
    run.dem_one_level = dem.one_level;
    if (dem.one_level) {
        if (keep_inside || run.dem.level != index_level)
            detail::level_indices(run.n, run.u.data(), run.v.data(), run.dem.level, run.idx.data());
    } else {
        run.each_dem([&](std::size_t from, std::size_t to, const Located& d) {
            for (std::size_t k = from; k < to; ++k)
                run.idx[k] = texel_index(run.u[k], run.v[k], d.level);
        });
    }
    // Cells of one level have one index: where the pixels' elevation and vector cells are all
    // of one level, no pass need ask whether the elevation indices serve as the vector ones.
    detail::index_vectors(
        run, dem.every && dem.one_level && vec_one_level && run.vec.level == run.dem.level);
    return j + run.rows;
}

}  // namespace

void render_block_interp(std::span<std::uint32_t> band, std::size_t w, std::size_t x0,
                         std::size_t width, std::size_t rows, std::size_t band_index,
                         const std::array<CornerPt, 4>& corners, const CellMap& cells,
                         const ShadeParams& shade, std::uint8_t dem_depth, std::uint8_t vec_depth,
                         ElevRange& range, const UserView& user) {
    if (rows == 0 || width == 0) return;
    const detail::FrameTerms f(cells, shade, user);
    detail::BlockJob job;
    job.kind = detail::BlockJob::Kind::interp;
    job.band = band;
    job.w = w;
    job.x0 = x0;
    job.width = width;
    job.rows = rows;
    job.band_index = band_index;
    job.corners = corners;
    for (std::size_t i = 0; i < 4; ++i)
        job.found[i] = detail::corner_cells(cells, corners[i], dem_depth, vec_depth, f.levels);
    job.spans = detail::RowSpans::whole(width);
    job.range = &range;
    detail::shade_blocks(
        0, 1, [&](std::size_t, detail::BlockJob& out) { out = job; },
        [](const detail::BlockJob&) {}, f, dem_depth, vec_depth);
}

void detail::shade_blocks(std::size_t lo, std::size_t hi,
                          platform::FunctionRef<void(std::size_t, BlockJob&)> prepare,
                          platform::FunctionRef<void(const BlockJob&)> seam, const FrameTerms& f,
                          std::uint8_t dem_depth, std::uint8_t vec_depth) {
    if (lo >= hi) return;
    RunPair pair;
    // Two blocks at a time: the one being shaded and the next, set up while its last run is.
    std::array<BlockJob, 2> jobs;
    // Made once for the blocks, not once a block: making one fills parts of its scratch.
    std::array<Placement, 2> placements{Placement(f, dem_depth, vec_depth),
                                        Placement(f, dem_depth, vec_depth)};
    std::size_t cur = 0;
    prepare(lo, jobs[cur]);
    for (std::size_t b = lo;; ++b) {
        const BlockJob& job = jobs[cur];
        bool next_prepared = false;
        if (job.kind == BlockJob::Kind::interp) {
            Placement& p = placements[cur];
            if (!pair.ready) p.set_up(job);
            // The next block's first run is located and asked for into the run that the last
            // one leaves free: asked for only while the block's second run was located, the
            // frames of the terrain, imagery and Trail views took 0.6 to 1.7 % longer.
            const auto ahead = [&](Run& spare, std::size_t& next_row) {
                if (b + 1 == hi) return false;
                BlockJob& next = jobs[cur ^ 1];
                prepare(b + 1, next);
                next_prepared = true;
                if (next.kind != BlockJob::Kind::interp) return false;
                Placement& q = placements[cur ^ 1];
                q.set_up(next);
                next_row = q.locate(spare, 0);
                detail::ask_run(spare, f, q.scratch, q.reads, [&](std::size_t r) {
                    return next.band.data() + next.x0 + r * next.w + next.spans.first[r];
                });
                return true;
            };
            shade_rows(
                job.rows, [&](Run& run, std::size_t j) { return p.locate(run, j); }, f, p.scratch,
                p.reads, job.band.data() + job.x0, job.w, job.spans, *job.range, pair, ahead);
        } else if (job.kind == BlockJob::Kind::seam) {
            seam(job);
        }
        if (b + 1 == hi) return;
        if (!next_prepared) prepare(b + 1, jobs[cur ^ 1]);
        cur ^= 1;
    }
}

}  // namespace tarnic_engine::raster
