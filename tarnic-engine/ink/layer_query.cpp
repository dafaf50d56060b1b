#include "tarnic-engine/ink/layer_query.hpp"

#include <algorithm>
#include <atomic>

#include "tarnic-coord/coord.hpp"

namespace tarnic_engine::ink {

namespace {

std::atomic<std::uint64_t> next_number{1};

template <class Entry>
void sort_by_id(std::vector<Entry>& list) {
    std::ranges::sort(list, {}, &Entry::id);
}

// A point's grid position in whole texels of level 30, taken apart from its Coord once for both
// queries: `texel_of` takes it apart, and puts the cell's key together, on every call.
struct GridBits {
    std::uint64_t u = 0, v = 0;

    explicit GridBits(std::uint64_t coord) {
        const tarnic_coord::Coord c{coord};
        u = std::uint64_t{c.u()} << 16;
        v = std::uint64_t{c.v()} << 16;
    }
    // The point's triangle in its cell of `level`, as `texel_of` numbers it.
    std::uint32_t triangle(std::uint8_t level) const {
        const unsigned s = 38u - level;
        const std::uint64_t m = (std::uint64_t{1} << s) - 1;
        const auto x = static_cast<std::uint32_t>(u >> s & 255);
        const auto y = static_cast<std::uint32_t>(v >> s & 255);
        const std::uint32_t t = (u & m) + (v & m) >= std::uint64_t{1} << s ? 1 : 0;
        return y << 9 | x << 1 | t;
    }
};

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
    for (auto& list : ink)
        sort_by_id(list);
    for (auto& list : sel)
        sort_by_id(list);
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

bool LayerQuery::run_at(const std::uint64_t* coord, std::size_t n, std::uint8_t level,
                        std::uint32_t* ink_out, raster::SelEdge* sel_out) const {
    // Memos of this run alone: a number of 0 is no query's, so the first pixel searches.
    Memo ink_memo, sel_memo;
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t ink_level = level, sel_level = level;
        const auto* e =
            ink_levels != 0 ? find(ink, ink_levels, ink_memo, coord[i], ink_level) : nullptr;
        const auto* g =
            sel_levels != 0 ? find(sel, sel_levels, sel_memo, coord[i], sel_level) : nullptr;
        std::uint32_t w = 0;
        raster::SelEdge s;
        if (e != nullptr || g != nullptr) {
            const GridBits at(coord[i]);
            if (e != nullptr) {
                w = ink_word(*e->grid, at.triangle(ink_level));
                if (w >> 24 == 0) w = 0;
            }
            if (g != nullptr) {
                const std::uint32_t t = at.triangle(sel_level);
                s = {g->grid->bytes[t], sel_edge(*g->grid, t)};
            }
        }
        ink_out[i] = w;
        sel_out[i] = s;
        any |= w | s.coverage | static_cast<std::uint32_t>(s.edge);
    }
    return any != 0;
}

}  // namespace tarnic_engine::ink
