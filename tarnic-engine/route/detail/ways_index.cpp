/*
 * Builds the per-cell index the route search reads. It holds the way ids by way number, one Run
 * per 64 triangles with a bitmask of plane-named triangles and a count of plane states before it,
 * and Rare entries only for runs with stacked ways or junctions. nums holds each state's way
 * number: plane states in triangle order first, stacked states after in stack order. A plane state
 * is found as its run's before plus the set bits below its triangle; match_stacked numbers stacked
 * states from plane_states.
 */
#include "tarnic-engine/route/detail/ways_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarnic_engine::route::detail {

using tarnic_tiles::route::RouteCell;
using tarnic_tiles::route::Stacked;

WaysIndex::WaysIndex(const RouteCell& c) {
    constexpr std::uint32_t WORDS = TRIANGLES / 64;
    headings = !c.headings.empty();
    osm.reserve(c.ways.size());
    for (const auto& w : c.ways)
        osm.push_back(w.osm);
    runs.assign(WORDS, Run{});
    // Ways are sparse: most runs of 64 plane entries are all zero, seen by sixteen loads.
    const std::uint16_t* plane = c.way_plane.data();
    // The word-wide scan runs only when the plane covers every triangle; a shorter plane is
    // handled entry by entry in the loop below it.
    const std::size_t full = c.way_plane.size() >= TRIANGLES ? WORDS : 0;
    for (std::size_t w = 0; w < full; ++w) {
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < 16; ++k) {
            std::uint64_t four = 0;
            // memcpy loads four 16-bit entries as one word without an unaligned or type-punned
            // read; sixteen loads cover the run.
            std::memcpy(&four, plane + w * 64 + k * 4, sizeof four);
            any |= four;
        }
        if (any == 0) continue;
        std::uint64_t bits = 0;
        for (std::size_t b = 0; b < 64; ++b)
            bits |= std::uint64_t{plane[w * 64 + b] != 0} << b;
        runs[w].planed = bits;
    }
    for (std::size_t i = full * 64; i < std::min<std::size_t>(c.way_plane.size(), TRIANGLES); ++i) {
        if (plane[i] != 0) runs[i >> 6].planed |= std::uint64_t{1} << (i & 63);
    }
    // Prefix sums of set bits: runs with 3, 0 and 5 plane ways get before 0, 3 and 3, and
    // plane_states ends at 8.
    for (Run& r : runs) {
        r.before = plane_states;
        plane_states += ones(r.planed);
    }
    nums.reserve(plane_states + c.stack.size());
    // Fills nums in the order the states were counted, so state before + k of a run holds its k-th
    // set triangle's way number.
    for (std::uint32_t w = 0; w < WORDS; ++w) {
        for (std::uint64_t bits = runs[w].planed; bits != 0; bits &= bits - 1) {
            const auto b = static_cast<std::uint32_t>(std::countr_zero(bits));
            nums.push_back(plane[w * 64 + b]);
        }
    }
    // Adds a Rare entry the first time a run needs one and stores its index plus one, keeping 0
    // for none; the returned reference is used before the next emplace.
    const auto rare_of = [&](std::uint32_t tri) -> Rare& {
        Run& run = runs[tri >> 6];
        if (run.rare == 0) {
            rare.emplace_back();
            run.rare = static_cast<std::uint32_t>(rare.size());
        }
        return rare[run.rare - 1];
    };
    // Every stack entry gets a state, even with its triangle out of range; only in-range triangles
    // set a stacked bit.
    for (const auto& s : c.stack) {
        nums.push_back(s.way);
        if (s.triangle < TRIANGLES)
            rare_of(s.triangle).stacked |= std::uint64_t{1} << (s.triangle & 63);
    }
    // As RouteCell::is_join answers, even for a list out of order.
    for (const std::uint32_t j : c.joins) {
        if (j < TRIANGLES && c.is_join(j)) rare_of(j).joined |= std::uint64_t{1} << (j & 63);
    }
}

std::size_t WaysIndex::bytes() const {
    return sizeof(WaysIndex) + osm.size() * sizeof(std::uint64_t) + runs.size() * sizeof(Run) +
           rare.size() * sizeof(Rare) + nums.size() * sizeof(std::uint16_t);
}

std::uint32_t WaysIndex::match_stacked(const RouteCell& cell, std::uint32_t tri,
                                       std::uint64_t w) const {
    const auto& stack = cell.stack;
    for (auto it = std::ranges::lower_bound(stack, tri, {}, &Stacked::triangle);
         it != stack.end() && it->triangle == tri; ++it) {
        // lower_bound needs the stack sorted by triangle; way numbers count from 1, hence the
        // minus one.
        if (osm[it->way - 1u] == w)
            return plane_states + static_cast<std::uint32_t>(it - stack.begin());
    }
    return NONE;
}

}  // namespace tarnic_engine::route::detail
