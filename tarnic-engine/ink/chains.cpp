// The ancestor chains: every coarser cell above a changed user cell is rebuilt from its four
// children, finest level first, so the renderer finds the ink and the selection at any zoom.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "tarnic-engine/colour.hpp"
#include "tarnic-engine/ink/user_layer.hpp"

namespace tarnic_engine::ink {
namespace {

using colour::linear;

// Moves a key up to a coarser level by dropping two id bits per level, one quadrant digit each;
// from level 5 to level 3 the id shifts right by 4. The level asked must not exceed the key's own.
CellKey parent_at(const CellKey& k, int level) {
    return {k.id >> (2 * (k.level - level)), static_cast<std::uint8_t>(level)};
}

// The child cell and its four triangles under parent triangle i, as (child k, child index).
struct Quad {
    // Index into the four-child array, matching the `p.id << 2 | k` lookup in `rebuild_chains`.
    std::uint32_t child;
    // Triangle indices within that child's grid.
    std::array<std::uint32_t, 4> tri;
};

// A triangle index holds the triangle bit in bit 0, the texel column in bits 1..8 and the row
// above them. The child is chosen by which half each coordinate lies in, with x as the high bit.
// For x = 130, y = 5 the child is 2 and the child texel is (4, 10).
Quad quad_of(std::uint32_t i) {
    const std::uint32_t x = i >> 1 & 255, y = i >> 9, t = i & 1;
    const std::uint32_t k = 2 * (x >= 128 ? 1u : 0u) + (y >= 128 ? 1u : 0u);
    const std::uint32_t cx = 2 * x % 256, cy = 2 * y % 256;
    const auto at = [](std::uint32_t xx, std::uint32_t yy, std::uint32_t tt) {
        return yy << 9 | xx << 1 | tt;
    };
    // The texel's four child texels hold eight triangles; the lower triangle takes the four nearer
    // the corner (cx, cy), the upper the other four.
    if (t == 0) return {k, {at(cx, cy, 0), at(cx, cy, 1), at(cx + 1, cy, 0), at(cx, cy + 1, 0)}};
    return {k,
            {at(cx + 1, cy, 1), at(cx, cy + 1, 1), at(cx + 1, cy + 1, 0), at(cx + 1, cy + 1, 1)}};
}

// What steps b to e made for one parent.
struct Rebuilt {
    // Each stays empty when no child holds that grid.
    std::optional<InkGrid> ink;
    std::optional<CovCell> sel;
};

// A grid is allocated only when some child has one. Parent triangles whose child is absent, or
// whose four child triangles have no opacity, stay as allocated.
void box_filter(const std::array<const UserCell*, 4>& kids, Rebuilt& out) {
    const bool any_ink = std::ranges::any_of(kids, [](auto* c) { return c && c->ink; });
    const bool any_sel = std::ranges::any_of(kids, [](auto* c) { return c && c->sel; });
    if (any_ink) out.ink = InkGrid(INK_BYTES);
    if (any_sel) out.sel = CovCell{};
    for (std::uint32_t i = 0; i < PLANE_SAMPLES; ++i) {
        const Quad q = quad_of(i);
        const UserCell* c = kids[q.child];
        if (c == nullptr) continue;
        if (c->ink) {
            const InkGrid& g = *c->ink;
            float s[3] = {0, 0, 0}, sa = 0;
            // Colour is summed in linear light and opacity as a fraction, then both are divided by
            // four whatever the child opacities.
            for (const std::uint32_t j : q.tri) {
                const std::uint8_t* p = &g[4 * std::size_t{j}];
                s[0] += linear(p[0]);
                s[1] += linear(p[1]);
                s[2] += linear(p[2]);
                sa += static_cast<float>(p[3]) / 255.0f;
            }
            if (sa > 0) {
                std::uint8_t* o = &(*out.ink)[4 * std::size_t{i}];
                for (std::size_t ch = 0; ch < 3; ++ch)
                    o[ch] = encode_linear(0.25f * s[ch]);
                o[3] = encode_opacity(0.25f * sa);
            }
        }
        if (c->sel) {
            const auto& g = c->sel->bytes;
            // Four bytes sum to at most 1020, and the shift floors the mean: 255, 255, 0, 0 gives
            // 127.
            unsigned sum = 0;
            for (const std::uint32_t j : q.tri)
                sum += g[j];
            out.sel->bytes[i] = static_cast<std::uint8_t>(sum >> 2);
        }
    }
}

}  // namespace

// For every triangle of `cell`, the ancestor triangle under its centroid. `ancestor` must contain
// `cell`, or the unsigned offsets wrap.
TriangleMap map_to_ancestor(const CellKey& cell, const CellKey& ancestor) {
    const unsigned s = cell.level - ancestor.level;
    const std::uint64_t ou = cell.iu() - (std::uint64_t{ancestor.iu()} << s);
    const std::uint64_t ov = cell.iv() - (std::uint64_t{ancestor.iv()} << s);
    const std::uint64_t size = std::uint64_t{1} << s, mask = size - 1;
    TriangleMap map(PLANE_SAMPLES);
    for (std::uint32_t y = 0; y < 256; ++y) {
        const std::uint64_t pv = 256 * ov + y;
        const auto ay = static_cast<std::uint32_t>(pv >> s);
        const std::uint64_t rv = pv & mask;
        for (std::uint32_t x = 0; x < 256; ++x) {
            const std::uint64_t pu = 256 * ou + x;
            const auto ax = static_cast<std::uint32_t>(pu >> s);
            // Three times the fine-texel offset within the ancestor texel. A centroid lies 1/3 or
            // 2/3 into its own texel, hence the +2 and +4, and it falls in the upper ancestor
            // triangle when u + v reaches the texel size. With s = 0 this gives the identity map.
            const std::uint64_t r = 3 * ((pu & mask) + rv);
            const std::uint32_t base = ay << 9 | ax << 1;
            map[y << 9 | x << 1] = base | (r + 2 >= 3 * size ? 1u : 0u);
            map[y << 9 | x << 1 | 1] = base | (r + 4 >= 3 * size ? 1u : 0u);
        }
    }
    return map;
}

// The ancestor must be present and hold ink: `at` throws otherwise, and the optional is
// dereferenced unchecked.
InkGrid UserLayer::resample_ink(const CellKey& ancestor, const TriangleMap& map) const {
    const InkGrid& src = *cells.at(ancestor).ink;
    InkGrid out(INK_BYTES);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        std::memcpy(&out[4 * i], &src[4 * std::size_t{map[i]}], 4);
    return out;
}

CovCell UserLayer::resample_sel(const CellKey& ancestor, const TriangleMap& map) const {
    const auto& src = cells.at(ancestor).sel->bytes;
    CovCell out;
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        out.bytes[i] = src[map[i]];
    return out;
}

void UserLayer::rebuild_chains() {
    // The moved-from set is cleared so that keys marked stale during the rebuild start from empty.
    const KeySet taken = std::move(stale);
    stale.clear();
    std::array<KeySet, tarnic_tiles::MAX_LEVEL + 1> above;
    // Every ancestor level collects the parents of each stale key, with duplicates merged by the
    // set.
    for (const CellKey& k : taken)
        for (int l = k.level - 1; l >= 0; --l)
            above[static_cast<std::size_t>(l)].insert(parent_at(k, l));
    if (!cells.empty()) {
        for (const CellKey& k : taken) {
            const auto it = cells.find(k);
            if (it != cells.end() && it->second.empty()) {
                cells.erase(it);
                sources.erase(k);
            }
        }
    }
    // Finest level first, so each parent reads children already rebuilt in this pass.
    for (int level = tarnic_tiles::MAX_LEVEL; level >= 0; --level) {
        for (const CellKey& p : above[static_cast<std::size_t>(level)]) {
            std::array<const UserCell*, 4> kids{};
            for (std::uint32_t k = 0; k < 4; ++k) {
                const auto it = cells.find({p.id << 2 | k, static_cast<std::uint8_t>(level + 1)});
                if (it != cells.end()) kids[k] = &it->second;
            }
            Rebuilt made;
            box_filter(kids, made);
            // Read before `cells[p]` can create the cell.
            const bool source = sources.contains(p);
            // Gaps show what a coarser source holds there.
            std::optional<CellKey> ink_from, sel_from;
            // Nearest source ancestors first; ink and selection may come from different ancestors,
            // and the walk stops once both are found.
            for (int l = level - 1; l >= 0 && !(ink_from && sel_from); --l) {
                const CellKey a = parent_at(p, l);
                if (!sources.contains(a)) continue;
                const auto it = cells.find(a);
                if (it == cells.end()) continue;
                if (!ink_from && it->second.ink) ink_from = a;
                if (!sel_from && it->second.sel) sel_from = a;
            }
            if (ink_from) {
                const InkGrid up = resample_ink(*ink_from, map_to_ancestor(p, *ink_from));
                if (!made.ink) made.ink = InkGrid(INK_BYTES);
                InkGrid& g = *made.ink;
                // Only triangles left transparent by the children take the ancestor's word.
                for (std::size_t i = 0; i < INK_BYTES; i += 4)
                    if (g[i + 3] == 0 && up[i + 3] != 0) std::memcpy(&g[i], &up[i], 4);
            }
            if (sel_from) {
                const CovCell up = resample_sel(*sel_from, map_to_ancestor(p, *sel_from));
                if (!made.sel) made.sel = CovCell{};
                auto& g = made.sel->bytes;
                for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
                    if (g[i] == 0) g[i] = up.bytes[i];
            }
            // Creates the cell if absent; it is erased below should it end empty.
            UserCell& cell = cells[p];
            // A source keeps its own content and merges the derived one: the more opaque word wins
            // whole, and selection takes the larger byte.
            if (source) {
                if (made.ink) {
                    if (!cell.ink) cell.ink = InkGrid(INK_BYTES);
                    InkGrid& g = *cell.ink;
                    const InkGrid& m = *made.ink;
                    for (std::size_t i = 0; i < INK_BYTES; i += 4)
                        if (m[i + 3] > g[i + 3]) std::memcpy(&g[i], &m[i], 4);
                }
                if (made.sel) {
                    if (!cell.sel) cell.sel = CovCell{};
                    auto& g = cell.sel->bytes;
                    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
                        g[i] = std::max(g[i], made.sel->bytes[i]);
                }
            } else {
                // A derived cell is replaced outright, so a grid that neither children nor
                // ancestors supply is dropped.
                cell.ink = std::move(made.ink);
                cell.sel = std::move(made.sel);
            }
            if (cell.empty()) {
                cells.erase(p);
                sources.erase(p);
            }
        }
    }
}

}  // namespace tarnic_engine::ink
