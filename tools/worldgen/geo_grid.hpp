#pragma once
// A raster laid over latitude and longitude: sample (column c, row r) stands at latitude
// lat0 + r * dlat and longitude lon0 + c * dlon (dlat may be negative for rasters stored north
// row first). Every source of the generator ends up as one of these before it is sampled at the
// triangle centroids of a cell.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace worldgen {

template <class T>
struct LatLonGrid {
    std::size_t width = 0;
    std::size_t height = 0;
    double lat0 = 0;
    double lon0 = 0;
    double dlat = 1;
    double dlon = 1;
    // Columns repeat every `period` samples around the globe (0: the raster does not wrap and
    // samples beyond its edge take the edge's value).
    std::size_t period = 0;
    std::vector<T> data;

    T at(std::size_t col, std::size_t row) const { return data[row * width + col]; }
    T& at(std::size_t col, std::size_t row) { return data[row * width + col]; }

    // Fractional column and row of a position (the column reduced into [0, period) when wrapping).
    double col_of(double lon) const {
        double c = (lon - lon0) / dlon;
        if (period != 0) {
            auto p = static_cast<double>(period);
            c = std::fmod(c, p);
            if (c < 0) c += p;
        }
        return c;
    }
    double row_of(double lat) const { return (lat - lat0) / dlat; }
};

namespace detail {
inline std::size_t clamp_index(std::ptrdiff_t i, std::size_t n) {
    if (i < 0) return 0;
    auto u = static_cast<std::size_t>(i);
    return u >= n ? n - 1 : u;
}
}  // namespace detail

// The column after `col`, wrapping around the globe when the raster does.
template <class T>
std::size_t next_col(const LatLonGrid<T>& g, std::size_t col) {
    if (g.period != 0 && col + 1 >= g.period) return 0;
    return col + 1 < g.width ? col + 1 : col;
}

// Bilinear interpolation of value(sample) between the four samples around a position.
template <class T, class F>
double bilinear(const LatLonGrid<T>& g, double lat, double lon, F value) {
    double fc = g.col_of(lon);
    double fr = g.row_of(lat);
    double c0f = std::floor(fc);
    double r0f = std::floor(fr);
    double ac = fc - c0f;
    double ar = fr - r0f;
    auto c0 = detail::clamp_index(static_cast<std::ptrdiff_t>(c0f), g.width);
    auto r0 = detail::clamp_index(static_cast<std::ptrdiff_t>(r0f), g.height);
    auto c1 = next_col(g, c0);
    auto r1 = detail::clamp_index(static_cast<std::ptrdiff_t>(r0f) + 1, g.height);
    if (fc < 0 && g.period == 0) ac = 0;
    if (fr < 0) ar = 0;
    double top = value(g.at(c0, r0)) * (1 - ac) + value(g.at(c1, r0)) * ac;
    double bottom = value(g.at(c0, r1)) * (1 - ac) + value(g.at(c1, r1)) * ac;
    return top * (1 - ar) + bottom * ar;
}

template <class T>
double bilinear(const LatLonGrid<T>& g, double lat, double lon) {
    return bilinear(g, lat, lon, [](T v) { return static_cast<double>(v); });
}

// The sample nearest to a position.
template <class T>
T nearest(const LatLonGrid<T>& g, double lat, double lon) {
    auto c = static_cast<std::ptrdiff_t>(std::floor(g.col_of(lon) + 0.5));
    auto r = static_cast<std::ptrdiff_t>(std::floor(g.row_of(lat) + 0.5));
    std::size_t col = detail::clamp_index(c, g.width);
    if (g.period != 0 && c >= static_cast<std::ptrdiff_t>(g.period)) col = 0;
    return g.at(col, detail::clamp_index(r, g.height));
}

}  // namespace worldgen
