#pragma once
// A route cell as the search reads it: for each run of 64 triangles, whether the way plane names
// a way there and how many plane ways lie before the run, so the (triangle, way) states of the
// cell are numbered densely and found without hashing. Built once for a decoded cell and shared,
// unchanged, by every search that reads the cell.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarnic-tiles/route.hpp"

namespace tarnic_engine::route::detail {

struct WaysIndex {
    static constexpr std::uint32_t TRIANGLES = 131072;
    static constexpr std::uint32_t NONE = 0xFFFF'FFFF;

    struct Run {
        std::uint64_t planed = 0;  // bit b: the plane names a way at triangle 64 run + b
        std::uint32_t before = 0;  // plane ways in the runs before this one
        std::uint32_t rare = 0;    // 1 + the index of the run's entry in `rare`; 0: none
    };
    // Stacked ways and junctions, in few runs of a cell.
    struct Rare {
        std::uint64_t stacked = 0, joined = 0;
    };

    std::vector<std::uint64_t> osm;  // way ids by way number - 1
    std::vector<Run> runs;           // TRIANGLES / 64 of them
    std::vector<Rare> rare;
    std::uint32_t plane_states = 0;  // triangles whose plane entry names a way
    // The way number of every state: the plane's ways in triangle order, then the stack's.
    std::vector<std::uint16_t> nums;
    bool headings = false;  // whether any way has a direction here

    explicit WaysIndex(const tarnic_tiles::route::RouteCell& c);

    std::size_t bytes() const;

    std::uint64_t stacked(const Run& run) const {
        return run.rare == 0 ? 0 : rare[run.rare - 1].stacked;
    }

    bool is_join(std::uint32_t tri) const {
        const Run& run = runs[tri >> 6];
        return run.rare != 0 && (rare[run.rare - 1].joined >> (tri & 63) & 1) != 0;
    }

    // Which of the six triangles from `first` on (three texels of a row) any way passes, as
    // bits 0 to 5; `first` & 511 stays below 507.
    std::uint64_t six(std::uint32_t first) const {
        const std::uint32_t at = first & 63;
        const Run& run = runs[first >> 6];
        std::uint64_t bits = (run.planed | stacked(run)) >> at;
        if (at > 58) {
            const Run& next = runs[(first >> 6) + 1];
            bits |= (next.planed | stacked(next)) << (64 - at);
        }
        return bits & 63;
    }

    // Set bits of a word (baseline x86-64 has no popcnt instruction).
    static std::uint32_t ones(std::uint64_t v) {
        v = v - ((v >> 1) & 0x5555555555555555ull);
        v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return static_cast<std::uint32_t>((v * 0x0101010101010101ull) >> 56);
    }

    // The state of way `w` among the stacked ways at a triangle; NONE when none has that id.
    std::uint32_t match_stacked(const tarnic_tiles::route::RouteCell& cell, std::uint32_t tri,
                                std::uint64_t w) const;
};

}  // namespace tarnic_engine::route::detail
