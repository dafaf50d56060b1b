#pragma once
// Ways painted on the routing lattice for the router's tests and benchmarks: straight runs of
// texels, junctions and one-way headings, written as level-14 route cells.
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>

#include "tarnic-engine/residency/memory_cache.hpp"
#include "tarnic-engine/route/route.hpp"
#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::testing {

class RouteGrid {
  public:
    // Both triangles of every texel from (x0, y0) to (x1, y1) on one row or one column; with
    // `angle`, the way runs one way (angle / 256 of a turn from the lattice's x axis to its y).
    void paint(const route::Way& way, std::uint8_t diamond, std::uint32_t x0, std::uint32_t y0,
               std::uint32_t x1, std::uint32_t y1, std::optional<std::uint8_t> angle = {});
    // Both triangles of a texel become junctions.
    void join(std::uint8_t diamond, std::uint32_t x, std::uint32_t y);
    // Writes every cell painted (a failing write stops the program).
    void put(residency::MemoryCache& store) const;
    // The cells as decoded route parts, keyed by level-14 id.
    std::map<std::uint64_t, tarnic_tiles::route::RouteCell> finished() const;

  private:
    void paint_triangle(const route::Way& way, const route::T& p, std::optional<std::uint8_t> a);
    struct Painting {
        tarnic_tiles::route::RouteCell route;
        std::unordered_set<std::uint64_t> stacked;  // triangle << 16 | way number
    };
    std::map<std::uint64_t, Painting> cells_;
};

}  // namespace tarnic_engine::testing
