#include "tarnic-engine/ink/layer_query.hpp"

#include <algorithm>
#include <atomic>

#include "tarnic-engine/raster/grid.hpp"

namespace tarnic_engine::ink {

namespace {

std::atomic<std::uint64_t> next_number{1};

template <class Entry>
void sort_by_id(std::vector<Entry>& list) {
    std::ranges::sort(list, {}, &Entry::id);
}

// Patches of 8 x 8 texels, 32 to a row of the grid.
constexpr unsigned PATCH_SHIFT = 3;
constexpr std::size_t PATCH_ROW = 256 >> PATCH_SHIFT;
constexpr std::size_t PATCHES = PATCH_ROW * PATCH_ROW;
// What a view knows of a patch of a grid: nothing yet, nothing to show, or something.
enum PatchState : std::uint8_t { UNSEEN, BLANK, MARKED };

// A Coord holds whole grid units: the layer's answers do not see a position's fraction.
constexpr std::uint64_t WHOLE = ~std::uint64_t{0xFFFF};

// Whether a patch of an ink grid holds a triangle with ink (opacity above 0): one 64-byte row of
// 16 triangles for each of its 8 texel rows.
bool marked(const InkGrid& g, std::size_t px, std::size_t py) {
    std::uint32_t any = 0;
    for (std::size_t y = py << PATCH_SHIFT; y < (py + 1) << PATCH_SHIFT; ++y) {
        const std::uint8_t* row = g.data() + 4 * (y << 9 | px << (PATCH_SHIFT + 1));
        for (std::size_t k = 0; k < 64; k += 4)
            any |= row[k + 3];
    }
    return any != 0;
}

// Whether a patch of a selection grid has a byte other than 0: a patch whose neighbours are all 0
// too is neither covered nor on the boundary.
bool marked(const CovCell& g, std::size_t px, std::size_t py) {
    std::uint8_t any = 0;
    for (std::size_t y = py << PATCH_SHIFT; y < (py + 1) << PATCH_SHIFT; ++y) {
        const std::uint8_t* row = g.bytes.data() + (y << 9 | px << (PATCH_SHIFT + 1));
        for (std::size_t k = 0; k < 16; ++k)
            any |= row[k];
    }
    return any != 0;
}

// The whole grid units a piece of a run spans (below 2^30, so in 32 bits, where the compiler
// takes the minimum and maximum of several pixels at once).
struct Bounds {
    std::int32_t u_lo = 0, u_hi = 0, v_lo = 0, v_hi = 0;

    Bounds(const std::uint64_t* u, const std::uint64_t* v, std::size_t first, std::size_t last) {
        std::int32_t a = INT32_MAX, b = -1, c = INT32_MAX, d = -1;
        for (std::size_t i = first; i < last; ++i) {
            const auto x = static_cast<std::int32_t>(u[i] >> 16);
            const auto y = static_cast<std::int32_t>(v[i] >> 16);
            a = std::min(a, x);
            b = std::max(b, x);
            c = std::min(c, y);
            d = std::max(d, y);
        }
        u_lo = a, u_hi = b, v_lo = c, v_hi = d;
    }
    // Whether they lie in one cell of `level`.
    bool one_cell(std::uint8_t level) const {
        const unsigned s = 30u - level;
        return u_lo >> s == u_hi >> s && v_lo >> s == v_hi >> s;
    }
};

// The texels of a cell of `level` that a piece of a run covers, grown by `margin` texels within
// the cell: columns x0 .. x1 and rows y0 .. y1. The piece lies in one cell of that level, so
// its texels do not wrap around from one cell to the next.
struct TexelBox {
    std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;

    TexelBox(const Bounds& b, std::uint8_t level, std::uint32_t margin) {
        const unsigned s = 38u - level;
        const auto at = [&](std::int32_t g) {
            return static_cast<std::uint32_t>(static_cast<std::uint64_t>(g) << 16 >> s & 255);
        };
        const auto lo = [&](std::uint32_t x) { return x > margin ? x - margin : 0; };
        const auto hi = [&](std::uint32_t x) { return std::min<std::uint32_t>(x + margin, 255); };
        x0 = lo(at(b.u_lo)), x1 = hi(at(b.u_hi)), y0 = lo(at(b.v_lo)), y1 = hi(at(b.v_hi));
    }
};

// Whether every patch under the box holds nothing, learning the patches not yet seen.
template <class Grid>
bool blank(const Grid& grid, std::atomic<std::uint8_t>* patches, const TexelBox& box) {
    for (std::size_t py = box.y0 >> PATCH_SHIFT; py <= box.y1 >> PATCH_SHIFT; ++py) {
        for (std::size_t px = box.x0 >> PATCH_SHIFT; px <= box.x1 >> PATCH_SHIFT; ++px) {
            auto& state = patches[py * PATCH_ROW + px];
            std::uint8_t seen = state.load(std::memory_order_relaxed);
            if (seen == UNSEEN) {
                seen = marked(grid, px, py) ? MARKED : BLANK;
                state.store(seen, std::memory_order_relaxed);
            }
            if (seen == MARKED) return false;
        }
    }
    return true;
}

}  // namespace

LayerQuery::LayerQuery(const UserLayer& layer)
    : number(next_number.fetch_add(1, std::memory_order_relaxed)) {
    for (const auto& [key, cell] : layer.cells) {
        if (key.level > tarnic_tiles::MAX_LEVEL) continue;
        const auto bit = std::uint32_t{1} << key.level;
        if (cell.ink) {
            ink[key.level].push_back({key.id, &*cell.ink});
            ink_levels |= bit;
        }
        if (cell.sel) {
            sel[key.level].push_back({key.id, &*cell.sel});
            sel_levels |= bit;
        }
    }
    std::size_t entries = 0;
    for (auto& list : ink) {
        sort_by_id(list);
        entries += list.size();
    }
    for (auto& list : sel) {
        sort_by_id(list);
        entries += list.size();
    }
    patch_states = std::make_unique<std::atomic<std::uint8_t>[]>(entries * PATCHES);
    std::atomic<std::uint8_t>* next = patch_states.get();
    const auto give = [&](auto& levels) {
        for (auto& list : levels) {
            for (auto& e : list) {
                e.patches = next;
                next += PATCHES;
            }
        }
    };
    give(ink);
    give(sel);
}

// The finest level at or above `level` whose list holds the cell over `coord`: the walk of the
// layer's own queries, which passes over cells without the grid asked for. A cell's id at level
// L is the top 4 + 2 L bits of any Coord inside it. `level` becomes the level found.
template <class Grid>
const LayerQuery::Entry<Grid>* LayerQuery::find(const Levels<Grid>& levels, std::uint32_t present,
                                                Memo& memo, std::uint64_t coord,
                                                std::uint8_t& level) const {
    const int asked = std::min<int>(level, tarnic_tiles::MAX_LEVEL);
    const std::uint64_t cell = coord >> (60 - 2 * asked);
    if (memo.query != number || memo.asked != asked || memo.id != cell) {
        memo = {number, cell, static_cast<std::uint8_t>(asked), 0, nullptr};
        for (int l = asked; l >= 0; --l) {
            if ((present >> l & 1) == 0) continue;
            const std::uint64_t id = coord >> (60 - 2 * l);
            const auto& list = levels[static_cast<std::size_t>(l)];
            const auto it = std::ranges::lower_bound(list, id, {}, &Entry<Grid>::id);
            if (it == list.end() || it->id != id) continue;
            memo.found = static_cast<std::uint8_t>(l);
            memo.entry = &*it;
            break;
        }
    }
    level = memo.found;
    return static_cast<const Entry<Grid>*>(memo.entry);
}

std::optional<std::uint32_t> LayerQuery::ink_at(std::uint64_t coord, std::uint8_t level) const {
    thread_local Memo memo;
    const auto* e = find(ink, ink_levels, memo, coord, level);
    if (e == nullptr) return std::nullopt;
    const std::uint32_t w = ink_word(*e->grid, texel_of(coord, level).index);
    if (w >> 24 == 0) return std::nullopt;
    return w;
}

raster::SelEdge LayerQuery::sel_edge_at(std::uint64_t coord, std::uint8_t level) const {
    thread_local Memo memo;
    const auto* e = find(sel, sel_levels, memo, coord, level);
    if (e == nullptr) return {};
    const std::uint32_t i = texel_of(coord, level).index;
    return {e->grid->bytes[i], sel_edge(*e->grid, i)};
}

struct LayerQuery::Piece {
    const raster::UserRun& run;
    std::size_t first, last;
    std::uint64_t coord;  // of the first pixel
    std::uint8_t asked;
    Bounds bounds;
};

namespace {

// What a piece reads of each kind of grid. Ink: each triangle's word, 0 where its opacity is 0.
struct InkKind {
    using Grid = InkGrid;
    using Answer = std::uint32_t;
    static constexpr std::uint32_t MARGIN = 0;
    static Answer at(const InkGrid& g, std::uint32_t t) {
        const std::uint32_t w = ink_word(g, t);
        return w >> 24 == 0 ? 0 : w;
    }
    static std::uint32_t bits(Answer w) { return w; }
};

// The selection: coverage and outline. A triangle's outline is read from its neighbours, one
// texel on either side, so the blank patches must be blank one texel beyond the piece.
struct SelKind {
    using Grid = CovCell;
    using Answer = raster::SelEdge;
    static constexpr std::uint32_t MARGIN = 1;
    static Answer at(const CovCell& g, std::uint32_t t) { return {g.bytes[t], sel_edge(g, t)}; }
    static std::uint32_t bits(Answer s) { return s.coverage | static_cast<std::uint32_t>(s.edge); }
};

}  // namespace

template <class Kind>
std::uint32_t LayerQuery::piece_of(const Levels<typename Kind::Grid>& levels, std::uint32_t present,
                                   const Piece& piece, Memo& memo,
                                   typename Kind::Answer* out) const {
    using Answer = typename Kind::Answer;
    const auto none = [&] {
        std::fill(out + piece.first, out + piece.last, Answer{});
        return std::uint32_t{0};
    };
    if (present == 0) return none();
    std::uint8_t level = piece.asked;
    const auto* e = find(levels, present, memo, piece.coord, level);
    if (e == nullptr || blank(*e->grid, e->patches, TexelBox(piece.bounds, level, Kind::MARGIN)))
        return none();
    const std::uint64_t *u = piece.run.u, *v = piece.run.v;
    std::uint32_t any = 0;
    for (std::size_t i = piece.first; i < piece.last; ++i) {
        const Answer a = Kind::at(*e->grid, raster::texel_index(u[i] & WHOLE, v[i] & WHOLE, level));
        out[i] = a;
        any |= Kind::bits(a);
    }
    return any;
}

bool LayerQuery::run_at(const raster::UserRun& run, std::uint8_t level, std::uint32_t* ink_out,
                        raster::SelEdge* sel_out) const {
    // Each thread's last cells, kept from run to run as `ink_at` keeps its own: the next run
    // mostly lies in the cells of the last one and then skips the walk over the levels.
    thread_local Memo ink_memo, sel_memo;
    const auto asked = static_cast<std::uint8_t>(std::min<int>(level, tarnic_tiles::MAX_LEVEL));
    const unsigned cell = 46u - asked, id = 60u - 2u * asked;
    // Most runs lie in one cell of the asked level; others are answered a cell at a time.
    if (run.coord == nullptr && run.n != 0) {
        const Bounds all(run.u, run.v, 0, run.n);
        if (all.one_cell(asked)) {
            const Piece piece{run,   0,  run.n, raster::coord_of(run.diamond, run.u[0], run.v[0]),
                              asked, all};
            return answer(piece, ink_memo, sel_memo, ink_out, sel_out) != 0;
        }
    }
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < run.n;) {
        // The pixels from i on in the same cell of the asked level.
        std::size_t j = i + 1;
        std::uint64_t coord = 0;
        if (run.coord == nullptr) {
            const std::uint64_t cu = run.u[i] >> cell, cv = run.v[i] >> cell;
            while (j < run.n && run.u[j] >> cell == cu && run.v[j] >> cell == cv)
                ++j;
            coord = raster::coord_of(run.diamond, run.u[i], run.v[i]);
        } else {
            coord = run.coord[i];
            while (j < run.n && run.coord[j] >> id == coord >> id)
                ++j;
        }
        any |= answer({run, i, j, coord, asked, Bounds(run.u, run.v, i, j)}, ink_memo, sel_memo,
                      ink_out, sel_out);
        i = j;
    }
    return any != 0;
}

std::uint32_t LayerQuery::answer(const Piece& piece, Memo& ink_memo, Memo& sel_memo,
                                 std::uint32_t* ink_out, raster::SelEdge* sel_out) const {
    return piece_of<InkKind>(ink, ink_levels, piece, ink_memo, ink_out) |
           piece_of<SelKind>(sel, sel_levels, piece, sel_memo, sel_out);
}

}  // namespace tarnic_engine::ink
