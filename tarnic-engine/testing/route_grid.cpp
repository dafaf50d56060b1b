/*
 * Accumulates hand-painted ways per level-14 cell in cells_, then finished() sorts each cell's
 * lists and put() encodes them into a memory store. A way gets a 1-based number in its cell the
 * first time it is painted there; the first way on a triangle goes to way_plane and later,
 * different ways go to the stack.
 */
#include "tarnic-engine/testing/route_grid.hpp"

#include <algorithm>

#include "tarnic-engine/testing/memory_cells.hpp"

namespace tarnic_engine::testing {

using tarnic_tiles::route::RouteCell;

void RouteGrid::paint_triangle(const route::Way& way, const route::T& p,
                               std::optional<std::uint8_t> angle) {
    // operator[] creates an empty Painting the first time a cell is touched.
    Painting& cell = cells_[p.cell_id()];
    // The plane is allocated on first use, filled with 0, which marks a triangle with no way.
    if (cell.route.way_plane.empty()) cell.route.way_plane.assign(tarnic_tiles::PLANE_SAMPLES, 0);
    auto& ways = cell.route.ways;
    // Ways are matched by their osm field, so painting the same way twice reuses its number.
    auto it = std::ranges::find(ways, way.osm, &route::Way::osm);
    if (it == ways.end()) {
        ways.push_back(way);
        it = ways.end() - 1;
    }
    // The number is the way's 1-based position in the cell, so the third way listed is 3 and 0
    // stays free to mean none.
    const auto number = static_cast<std::uint16_t>(it - ways.begin() + 1);
    const std::uint32_t tri = p.triangle();
    std::uint16_t& plane = cell.route.way_plane[tri];
    // Repainting the same way on a triangle adds nothing, not even a second heading.
    if (plane == number) return;
    if (plane == 0) {
        plane = number;
    } else if (cell.stacked.insert(std::uint64_t{tri} << 16 | number).second) {
        cell.route.stack.push_back({tri, number});
    } else {
        return;
    }
    // A heading is recorded only when the way was newly placed on this triangle.
    if (angle) cell.route.headings.push_back({tri, number, *angle});
}

void RouteGrid::paint(const route::Way& way, std::uint8_t diamond, std::uint32_t x0,
                      std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                      std::optional<std::uint8_t> angle) {
    // min and max let either end come first. Both ends are included, and the loops cover the whole
    // rectangle between them.
    for (std::uint32_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y) {
        for (std::uint32_t x = std::min(x0, x1); x <= std::max(x0, x1); ++x) {
            for (std::uint8_t t = 0; t < 2; ++t)
                paint_triangle(way, {x, y, diamond, t}, angle);
        }
    }
}

void RouteGrid::join(std::uint8_t diamond, std::uint32_t x, std::uint32_t y) {
    for (std::uint8_t t = 0; t < 2; ++t) {
        const route::T p{x, y, diamond, t};
        // Repeated joins add duplicates here; finished() sorts and removes them.
        cells_[p.cell_id()].route.joins.push_back(p.triangle());
    }
}

std::map<std::uint64_t, RouteCell> RouteGrid::finished() const {
    // Look-ups bisect the lists by triangle.
    std::map<std::uint64_t, RouteCell> out;
    for (const auto& [id, painting] : cells_) {
        RouteCell c = painting.route;
        // Stable sorts keep the painting order among entries of the same triangle.
        std::ranges::stable_sort(c.stack, {}, &tarnic_tiles::route::Stacked::triangle);
        std::ranges::stable_sort(c.headings, {}, &tarnic_tiles::route::Heading::triangle);
        std::ranges::sort(c.joins);
        const auto [first, last] = std::ranges::unique(c.joins);
        c.joins.erase(first, last);
        out.emplace(id, std::move(c));
    }
    return out;
}

void RouteGrid::put(residency::MemoryCache& store) const {
    for (const auto& [id, route] : finished()) {
        tarnic_tiles::Cell cell;
        cell.route = route;
        // The cell key is the painting's id at level 14.
        put_cell(store, {id, 14}, cell);
    }
}

}  // namespace tarnic_engine::testing
