/*
 * Loads the gridded sources into LatLonGrid values: relief through netCDF, geoid undulation by
 * decoding the big-endian .gtx bytes, and imagery through libjpeg-turbo. Each reader checks the
 * grid size and spacing and returns an error that names the file. Each sets period, the number of
 * columns in a full turn of longitude, only when the grid holds at least that many columns. Each
 * marks implausible or missing values as NaN where the format allows. The imagery has its
 * antimeridian seam mended before it is split into one grid per colour channel.
 */
#include "tools/worldgen/rasters.hpp"

#include <netcdf.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/core/format.hpp"
#include "wqz/encoding/big_endian.hpp"

namespace worldgen {
namespace {

namespace be = wqz::encoding::big_endian;

// Reads the whole file into memory. It fails when the file cannot be opened or when the stream
// reports a hard read error.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_file(
    const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(platform::format("cannot open {}", path));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(platform::format("cannot read {}", path));
    return bytes;
}

// Closes the netCDF file on every path out of the reader.
struct NcFile {
    // The value -1 means nothing is open, so the destructor does not call nc_close.
    int id = -1;
    ~NcFile() {
        if (id >= 0) nc_close(id);
    }
};

std::string nc_text(const std::string& path, int status) {
    return platform::format("{}: {}", path, nc_strerror(status));
}

// Origin and spacing of a one-dimensional coordinate variable of at least two values.
[[nodiscard]] std::expected<std::pair<double, double>, std::string> axis(int nc, int dim,
                                                                         const std::string& path) {
    // Only the first two coordinate values are read, and the spacing is their difference. It may
    // be negative, as for rows that run north to south. The axis fails if no variable shares the
    // dimension's name, if it has fewer than two values, or if the two values are equal or not
    // finite; the negated comparison also catches NaN.
    char name[NC_MAX_NAME + 1] = {};
    std::size_t len = 0;
    if (int s = nc_inq_dim(nc, dim, name, &len); s != NC_NOERR)
        return std::unexpected(nc_text(path, s));
    int var = 0;
    if (nc_inq_varid(nc, name, &var) != NC_NOERR || len < 2)
        return std::unexpected(platform::format("{}: axis {} has no coordinates", path, name));
    std::size_t start = 0;
    std::size_t count = 2;
    double v[2] = {};
    if (int s = nc_get_vara_double(nc, var, &start, &count, v); s != NC_NOERR)
        return std::unexpected(nc_text(path, s));
    if (!(v[1] != v[0]) || !std::isfinite(v[0]) || !std::isfinite(v[1]))
        return std::unexpected(platform::format("{}: axis {} has no spacing", path, name));
    return std::pair{v[0], v[1] - v[0]};
}

// The whole-globe picture's two edges meet at the antimeridian, and the sample picture's last
// column is a bright line from pole to pole (other copies of the same picture paint such a line
// into dozens of columns near the North Pole, where a column is a few metres wide): every view of
// the seam showed it. Where a column at the seam stands out
// from the picture on both sides of a strip around the seam, the strip is redrawn as the blend
// of those two sides.
void mend_seam(std::vector<std::uint8_t>& rgb, std::size_t width, std::size_t height) {
    constexpr double strip_deg = 0.015;  // of arc on each side: about 1.7 km, wider than the line
    constexpr int stands_out = 24;       // on every 0-255 channel
    // Points to the interleaved RGB triple of a pixel.
    auto px = [&](std::size_t col, std::size_t row) { return &rgb[3 * (row * width + col)]; };
    // Two pixels count as far apart only when all three channels differ by more than 24.
    auto far = [](const std::uint8_t* a, const std::uint8_t* b) {
        for (int ch = 0; ch < 3; ++ch)
            if (std::abs(int{a[ch]} - int{b[ch]}) <= stands_out) return false;
        return true;
    };
    const double dlon = 360.0 / static_cast<double>(width);
    for (std::size_t row = 0; row < height; ++row) {
        double lat = 90.0 - (static_cast<double>(row) + 0.5) * 180.0 / static_cast<double>(height);
        // The strip width in columns grows as 1/cos(latitude) because columns narrow towards the
        // poles. For an image 43200 wide, it is ceil(1.8) = 2 columns at the equator and ceil(3.6)
        // = 4 at 60 degrees. The clamp keeps it between 1 and width/4 near the poles.
        double cols = std::ceil(strip_deg / (dlon * std::cos(lat * std::numbers::pi / 180.0)));
        auto n = static_cast<std::size_t>(std::clamp(cols, 1.0, static_cast<double>(width / 4)));
        // The two reference pixels lie just outside the strip: column width-1-n on the west side
        // and column n on the east side.
        const std::uint8_t* west = px(width - 1 - n, row);
        const std::uint8_t* east = px(n, row);
        auto bad = [&](std::size_t col) {
            return far(px(col, row), west) && far(px(col, row), east);
        };
        // A row is left alone unless one of the two seam columns differs strongly from both
        // references.
        if (!bad(width - 1) && !bad(0)) continue;
        // Strip column j counts from the west end of the strip eastwards across the seam.
        for (std::size_t j = 0; j < 2 * n; ++j) {
            // The blend weight t never reaches 0 or 1. With n = 2, columns width-2, width-1, 0 and
            // 1 get t = 0.2, 0.4, 0.6 and 0.8 towards the east reference.
            double t = static_cast<double>(j + 1) / static_cast<double>(2 * n + 1);
            std::uint8_t* p = px(j < n ? width - n + j : j - n, row);
            for (int ch = 0; ch < 3; ++ch)
                p[ch] = static_cast<std::uint8_t>(std::lround(west[ch] * (1 - t) + east[ch] * t));
        }
    }
}

}  // namespace

std::expected<LatLonGrid<float>, std::string> read_relief(const std::string& path) {
    NcFile f;
    if (int s = nc_open(path.c_str(), NC_NOWRITE, &f.id); s != NC_NOERR) {
        // After a failed open the returned id is not used, so it is reset to keep the destructor
        // from closing it.
        f.id = -1;
        return std::unexpected(nc_text(path, s));
    }
    int nvars = 0;
    if (int s = nc_inq_nvars(f.id, &nvars); s != NC_NOERR) return std::unexpected(nc_text(path, s));
    int var = -1;
    int dims[NC_MAX_VAR_DIMS] = {};
    // Takes the first two-dimensional variable. The one-dimensional coordinate variables are
    // passed over.
    for (int v = 0; v < nvars && var < 0; ++v) {
        int ndims = 0;
        if (nc_inq_varndims(f.id, v, &ndims) == NC_NOERR && ndims == 2) var = v;
    }
    if (var < 0) return std::unexpected(platform::format("{}: no two-dimensional variable", path));
    if (int s = nc_inq_vardimid(f.id, var, dims); s != NC_NOERR)
        return std::unexpected(nc_text(path, s));
    std::size_t rows = 0;
    std::size_t cols = 0;
    // The first dimension is taken as rows (latitude) and the second as columns (longitude).
    nc_inq_dimlen(f.id, dims[0], &rows);
    nc_inq_dimlen(f.id, dims[1], &cols);
    // A relief grid finer than 1 arc-minute would not fit the generator's memory plan.
    if (rows < 2 || cols < 2 || rows > 10801 || cols > 21600)
        return std::unexpected(
            platform::format("{}: unexpected grid of {} x {}", path, cols, rows));
    auto lat = axis(f.id, dims[0], path);
    if (!lat) return std::unexpected(lat.error());
    auto lon = axis(f.id, dims[1], path);
    if (!lon) return std::unexpected(lon.error());

    LatLonGrid<float> g;
    g.width = cols;
    g.height = rows;
    g.lat0 = lat->first;
    g.dlat = lat->second;
    g.lon0 = lon->first;
    g.dlon = lon->second;
    // For example, a 1-arc-minute spacing gives a period of 21600. A grid narrower than its
    // period, which does not cover the full circle, keeps the period it had by default.
    auto period = std::lround(360.0 / std::fabs(g.dlon));
    if (period > 0 && static_cast<std::size_t>(period) <= cols)
        g.period = static_cast<std::size_t>(period);
    g.data.resize(rows * cols);
    if (int s = nc_get_var_float(f.id, var, g.data.data()); s != NC_NOERR)
        return std::unexpected(nc_text(path, s));
    // Values that are not finite or exceed 12000 m in magnitude become NaN.
    for (float& v : g.data)
        if (!std::isfinite(v) || std::fabs(v) > 12000.0f) v = NAN;
    return g;
}

std::expected<LatLonGrid<float>, std::string> read_gtx(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    const auto& b = *bytes;
    if (b.size() < 40)
        return std::unexpected(platform::format("{}: too short for a gtx header", path));
    LatLonGrid<float> g;
    // The header holds four doubles at offsets 0, 8, 16 and 24, and two int32 values at 32 and 36.
    // The data starts at byte 40.
    g.lat0 = be::get<double>(b.data());
    g.lon0 = be::get<double>(b.data() + 8);
    g.dlat = be::get<double>(b.data() + 16);
    g.dlon = be::get<double>(b.data() + 24);
    auto rows = be::get<std::int32_t>(b.data() + 32);
    auto cols = be::get<std::int32_t>(b.data() + 36);
    // Unlike relief, both steps must be positive here.
    if (rows < 2 || cols < 2 || rows > 20000 || cols > 40000 || !(g.dlat > 0) || !(g.dlon > 0) ||
        !std::isfinite(g.lat0) || !std::isfinite(g.lon0))
        return std::unexpected(platform::format("{}: bad gtx header", path));
    g.height = static_cast<std::size_t>(rows);
    g.width = static_cast<std::size_t>(cols);
    // Each value takes 4 bytes after the header, so a 2 x 2 grid needs at least 56 bytes.
    if (b.size() < 40 + 4 * g.width * g.height)
        return std::unexpected(platform::format("{}: {} bytes, short of its {} x {} grid", path,
                                                b.size(), cols, rows));
    auto period = std::lround(360.0 / g.dlon);
    if (period > 0 && static_cast<std::size_t>(period) <= g.width)
        g.period = static_cast<std::size_t>(period);
    g.data.resize(g.width * g.height);
    for (std::size_t i = 0; i < g.data.size(); ++i) {
        float v = be::get<float>(b.data() + 40 + 4 * i);
        // The format marks missing values with -88.8888.
        g.data[i] = (!std::isfinite(v) || v < -88.0f) ? NAN : v;
    }
    return g;
}

std::expected<Imagery, std::string> read_imagery(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    // The deleter frees the decoder on every return path.
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    if (!tj) return std::unexpected("cannot start the JPEG decoder");
    int w = 0;
    int h = 0;
    int subsamp = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes->data(), bytes->size(), &w, &h, &subsamp,
                            &colorspace) != 0)
        return std::unexpected(platform::format("{}: {}", path, tjGetErrorStr2(tj.get())));
    // The limit of 43200 columns over 360 degrees allows pixels as small as 30 arc-seconds.
    if (w < 2 || h < 2 || w > 43200 || h > 21600)
        return std::unexpected(platform::format("{}: unexpected image of {} x {}", path, w, h));
    auto width = static_cast<std::size_t>(w);
    auto height = static_cast<std::size_t>(h);
    std::vector<std::uint8_t> rgb(width * height * 3);
    // A pitch of 0 means tightly packed rows, and TJPF_RGB writes 3 bytes per pixel, which matches
    // the size of rgb.
    if (tjDecompress2(tj.get(), bytes->data(), bytes->size(), rgb.data(), w, 0, h, TJPF_RGB, 0) !=
        0)
        return std::unexpected(platform::format("{}: {}", path, tjGetErrorStr2(tj.get())));
    // The seam is mended before the split because mend_seam works on interleaved pixels.
    mend_seam(rgb, width, height);
    Imagery img;
    for (std::size_t ch = 0; ch < 3; ++ch) {
        auto& g = img.rgb[ch];
        g.width = width;
        g.height = height;
        // A negative dlat makes row 0 the northern one. The origins are the centres of the first
        // pixel: for height 21600, lat0 is 90 - 1/240.
        g.dlat = -180.0 / static_cast<double>(height);
        g.dlon = 360.0 / static_cast<double>(width);
        g.lat0 = 90.0 + 0.5 * g.dlat;
        g.lon0 = -180.0 + 0.5 * g.dlon;
        // The image spans exactly 360 degrees, so one turn of longitude is the whole width.
        g.period = width;
        g.data.resize(width * height);
        for (std::size_t i = 0; i < width * height; ++i)
            g.data[i] = rgb[3 * i + ch];
    }
    return img;
}

}  // namespace worldgen
