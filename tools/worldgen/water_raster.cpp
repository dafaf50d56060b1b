#include "tools/worldgen/water_raster.hpp"

#include <algorithm>
#include <cmath>

namespace worldgen {

void fill_rings(LatLonGrid<std::uint16_t>& grid, const std::vector<std::vector<LatLon>>& rings,
                std::uint16_t value) {
    if (grid.width == 0 || grid.height == 0) return;
    // Fractional rows and columns of the vertices; crossings gathered per row between the
    // shape's first and last row.
    double rmin = INFINITY;
    double rmax = -INFINITY;
    for (const auto& ring : rings)
        for (auto p : ring) {
            double r = grid.row_of(p.lat);
            rmin = std::min(rmin, r);
            rmax = std::max(rmax, r);
        }
    auto h = static_cast<double>(grid.height);
    double first = std::max(0.0, std::ceil(rmin));
    double last = std::min(h - 1, std::ceil(rmax) - 1);
    // Every sample of a row at the North Pole is the pole itself, and the half-open rule below
    // leaves out the row at a ring's highest latitude: that row takes the crossings just below it,
    // or a sea reaching the pole would leave it dry.
    const double top = h - 1;
    // (The top row's latitude is 90 only up to rounding, and the sources' own 90 may lie above.)
    const bool pole_row =
        grid.dlat > 0 && grid.lat0 + top * grid.dlat > 90.0 - grid.dlat / 2 && rmax >= top - 0.5;
    const double pole_at = top - 1e-6;
    if (pole_row) last = top;
    if (!(first <= last)) return;
    auto row0 = static_cast<std::size_t>(first);
    std::vector<std::vector<double>> cross(static_cast<std::size_t>(last - first) + 1);
    for (const auto& ring : rings) {
        std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            LatLon a = ring[i];
            LatLon b = ring[(i + 1) % n];
            double ra = grid.row_of(a.lat);
            double rb = grid.row_of(b.lat);
            if (ra == rb) continue;
            auto add = [&](double r, double at) {
                double t = (at - ra) / (rb - ra);
                double lon = a.lon + t * (b.lon - a.lon);
                cross[static_cast<std::size_t>(r - first)].push_back((lon - grid.lon0) / grid.dlon);
            };
            double lo = std::max(first, std::ceil(std::min(ra, rb)));
            double hi = std::min(last, std::ceil(std::max(ra, rb)) - 1);
            if (pole_row) hi = std::min(hi, top - 1);
            // Rows whose centre r satisfies min <= r < max; a vertex on a row counts once.
            for (double r = lo; r <= hi; r += 1)
                add(r, r);
            if (pole_row && std::min(ra, rb) <= pole_at && pole_at < std::max(ra, rb))
                add(top, pole_at);
        }
    }
    auto w = static_cast<double>(grid.width);
    for (std::size_t k = 0; k < cross.size(); ++k) {
        auto& xs = cross[k];
        std::sort(xs.begin(), xs.end());
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
            double c0 = std::max(0.0, std::ceil(xs[i]));
            double c1 = std::min(w, std::ceil(xs[i + 1]));
            for (double c = c0; c < c1; c += 1)
                grid.at(static_cast<std::size_t>(c), row0 + k) = value;
        }
    }
}

LatLonGrid<std::uint16_t> water_raster(const std::vector<WaterBody>& water, Box box, double step,
                                       std::size_t max_samples) {
    double span_lat = box.north - box.south;
    double span_lon = box.east - box.west;
    double need = (span_lat / step) * (span_lon / step);
    if (need > static_cast<double>(max_samples))
        step *= std::sqrt(need / static_cast<double>(max_samples));
    LatLonGrid<std::uint16_t> g;
    g.width = static_cast<std::size_t>(std::ceil(span_lon / step)) + 1;
    g.height = static_cast<std::size_t>(std::ceil(span_lat / step)) + 1;
    g.dlat = span_lat / static_cast<double>(g.height - 1);
    g.dlon = span_lon / static_cast<double>(g.width - 1);
    g.lat0 = box.south;
    g.lon0 = box.west;
    g.data.assign(g.width * g.height, 0);
    // Seas first, lakes over them: a lake polygon never lies in the sea, but its shore may touch.
    for (const auto& body : water)
        if (body.id == 1) fill_rings(g, body.rings, body.id);
    for (const auto& body : water)
        if (body.id != 1) fill_rings(g, body.rings, body.id);
    // Around the whole globe the last column lies on the first one's meridian, which the
    // half-open rule fills and this one's leaves out.
    if (box.west <= -180 && box.east >= 180) {
        for (std::size_t r = 0; r < g.height; ++r)
            g.at(g.width - 1, r) = g.at(0, r);
    }
    return g;
}

}  // namespace worldgen
