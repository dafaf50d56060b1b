#include "tarnic-engine/raster/frame.hpp"

#include <algorithm>
#include <cmath>

#include "platform/core/pool.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/raster/block.hpp"
#include "tarnic-engine/raster/detail/block.hpp"
#include "tarnic-engine/raster/detail/overlay.hpp"
#include "tarnic-engine/raster/detail/seam.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"

namespace tarnic_engine::raster {
namespace {

using detail::Located;
using detail::RowSpans;
using tarnic_coord::Coord;

// Blocks handed to a thread at a time: small enough that threads finish together, large
// enough that scheduling costs nothing.
constexpr std::size_t BLOCKS_PER_TASK = 4;

std::size_t ceil_div(std::size_t a, std::size_t b) {
    return (a + b - 1) / b;
}

// Screen point to latitude and longitude through the camera's own mapping (off-disc points are
// pulled just inside the rim), converted to degrees by multiplying.
tarnic_coord::LatLon sphere_at(const Camera& camera, std::size_t w, std::size_t h, double px,
                               double py) {
    const Vec3 p = camera.screen_point(w, h, px, py);
    return {std::asin(std::clamp(p[2], -1.0, 1.0)) * tarnic_coord::RAD_TO_DEG,
            std::atan2(p[1], p[0]) * tarnic_coord::RAD_TO_DEG};
}

// The globe's outline on screen. Pixels whose centre lies farther than the radius from the
// window's centre show the sky; when the window's corners are all inside, there is none.
struct Disc {
    std::size_t w = 0;
    double cx = 0, cy = 0, r2 = 0;
    bool sky = false;

    Disc(std::size_t width, std::size_t height, double radius)
        : w(width),
          cx(static_cast<double>(width) / 2.0),
          cy(static_cast<double>(height) / 2.0),
          r2(radius * radius) {
        const auto fw = static_cast<double>(width), fh = static_cast<double>(height);
        sky = (fw * fw + fh * fh) / 4.0 > r2;
    }

    bool is_sky(std::size_t x, double dy) const {
        const double dx = static_cast<double>(x) + 0.5 - cx;
        return dx * dx + dy * dy > r2;
    }

    // The columns [first, end) of row y on the globe. A pixel's test grows with its distance
    // from the centre column, so they form one run around it; the estimate from the circle is
    // corrected by the test itself, so the edge is exactly where the per-pixel test puts it.
    std::pair<std::size_t, std::size_t> row(std::size_t y) const {
        if (!sky) return {0, w};
        const double dy = static_cast<double>(y) + 0.5 - cy;
        const std::size_t mid = std::min(static_cast<std::size_t>(cx), w - 1);
        if (is_sky(mid, dy)) return {0, 0};
        const double half = std::sqrt(std::max(0.0, r2 - dy * dy));
        const auto column = [&](double x) {
            return static_cast<std::size_t>(std::clamp(x, 0.0, static_cast<double>(mid)));
        };
        std::size_t first = column(std::floor(cx - half));
        while (first < mid && is_sky(first, dy))
            ++first;
        while (first > 0 && !is_sky(first - 1, dy))
            --first;
        std::size_t last = mid + (mid - first);  // the mirror column, then corrected
        last = std::min(last, w - 1);
        while (last + 1 < w && !is_sky(last + 1, dy))
            ++last;
        while (last > mid && is_sky(last, dy))
            --last;
        return {first, last + 1};
    }
};

// The few cells a seam block's pixels fall in, each looked up once: a pixel's cell depends only
// on its wanted key, so remembering the answer per key changes nothing.
class SeamCells {
  public:
    SeamCells(const CellMap& cells, std::uint8_t depth,
              Located (*find)(const CellMap&, std::uint64_t, std::uint8_t, std::uint32_t),
              std::uint32_t levels)
        : cells_(cells), depth_(depth), shift_(60u - 2u * depth), find_(find), levels_(levels) {}

    Located at(std::uint64_t coord) {
        const std::uint64_t wanted = coord >> shift_;
        for (std::size_t i = 0; i < count_; ++i) {
            if (keys_[i] == wanted) return found_[i];
        }
        const Located l = find_(cells_, coord, depth_, levels_);
        const std::size_t slot = count_ < SLOTS ? count_++ : next_++ % SLOTS;
        keys_[slot] = wanted;
        found_[slot] = l;
        return l;
    }

    // The stretches of pixels 0 .. n - 1 of one cell, into `out`: a pixel's cell depends only
    // on its wanted key, which changes a few times along a row.
    void stretches(const std::uint64_t* coord, std::size_t n, detail::Run::Stretches& out) {
        for (std::size_t k = 0; k < n;) {
            const std::uint64_t key = coord[k] >> shift_;
            std::size_t end = k + 1;
            while (end < n && coord[end] >> shift_ == key)
                ++end;
            out.add(at(coord[k]), end);
            k = end;
        }
    }

  private:
    static constexpr std::size_t SLOTS = 8;
    const CellMap& cells_;
    std::uint8_t depth_;
    unsigned shift_;
    Located (*find_)(const CellMap&, std::uint64_t, std::uint8_t, std::uint32_t);
    std::uint32_t levels_;
    std::array<std::uint64_t, SLOTS> keys_{};
    std::array<Located, SLOTS> found_{};
    std::size_t count_ = 0, next_ = 0;
};

// Seam block: every pixel is located exactly, restricted to the diamonds of the block's corners.
void shade_seam_block(std::span<std::uint32_t> band, std::size_t w, std::size_t h, std::size_t x0,
                      std::size_t rows, std::size_t band_index,
                      const std::array<CornerPt, 4>& corners, const Camera& camera,
                      const detail::FrameTerms& f, std::uint8_t dem_depth, std::uint8_t vec_depth,
                      const RowSpans& spans, ElevRange& range) {
    std::array<std::uint8_t, 4> diamonds{};
    for (std::size_t i = 0; i < 4; ++i)
        diamonds[i] = corners[i].diamond;
    std::sort(diamonds.begin(), diamonds.end());
    const auto last = std::unique(diamonds.begin(), diamonds.end());
    const std::span<const std::uint8_t> candidates(diamonds.begin(), last);
    // The faces of those diamonds, in table order.
    detail::FaceList faces;
    for (const std::uint8_t d : candidates) {
        faces.face[faces.count++] = static_cast<std::uint8_t>(2 * d);
        faces.face[faces.count++] = static_cast<std::uint8_t>(2 * d + 1);
    }
    SeamCells dems(f.cells, dem_depth, detail::find_dem, f.levels.dem);
    SeamCells vecs(f.cells, vec_depth, detail::find_vec, f.levels.vec);
    // Seam pixels are few: each looks its imagery up in the cell map.
    detail::BlockScratch scratch;
    const auto locate = [&](detail::Run& run, std::size_t j) {
        const std::size_t first = spans.first[j];
        run.n = run.start[1] = spans.end[j] > first ? spans.end[j] - first : 0;
        const double py = static_cast<double>(band_index * BLOCK + j) + 0.5;
        run.sy = static_cast<float>(py);
        run.sx0[0] = static_cast<float>(static_cast<double>(x0 + first) + 0.5);
        const detail::ScreenRow screen =
            detail::screen_row(camera, w, h, static_cast<double>(x0 + first) + 0.5, py);
        detail::project_row(screen, faces, run.n, run.u.data(), run.v.data(), run.coord.data());
        run.dem_stretch.count = run.vec_stretch.count = 0;
        dems.stretches(run.coord.data(), run.n, run.dem_stretch);
        vecs.stretches(run.coord.data(), run.n, run.vec_stretch);
        run.every_dem = std::all_of(run.dem_stretch.list.begin(),
                                    run.dem_stretch.list.begin() + run.dem_stretch.count,
                                    [](const auto& d) { return d.entry != nullptr; });
        // Most seam rows lie in one cell of each kind, which the shading takes as one. A row
        // without pixels has none.
        run.one_dem = run.dem_stretch.count <= 1;
        run.one_vec = run.vec_stretch.count <= 1;
        run.dem = run.n == 0 ? Located{} : run.dem_stretch.list[0].cell();
        run.vec = run.n == 0 ? Located{} : run.vec_stretch.list[0].cell();
        run.indexed = true;
        run.each_dem([&](std::size_t from, std::size_t to, const Located& d) {
            detail::level_indices(to - from, run.u.data() + from, run.v.data() + from, d.level,
                                  run.idx.data() + from);
        });
        return j + 1;
    };
    detail::shade_rows(rows, locate, f, scratch, band.data() + x0, w, spans, range);
}

std::uint32_t sky_word(const ShadeParams& s) {
    return s.display.frame_word(colour::linear(s.colours.no_data.r),
                                colour::linear(s.colours.no_data.g),
                                colour::linear(s.colours.no_data.b), s.tone);
}

// Every key of levels 0 to `deepest` under some corner, each once, coarse levels first and
// ascending within a level. Sorted keys stay sorted when shifted to the parent level, so each
// level is deduplicated from the one below in one pass.
std::vector<CellKey> wanted_keys(const std::vector<CornerPt>& corners, int deepest) {
    std::vector<std::uint64_t> ids;
    ids.reserve(corners.size());
    for (const CornerPt& c : corners)
        ids.push_back(coord_of(c.diamond, c.u, c.v) >> (60 - 2 * deepest));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::vector<std::uint64_t>> levels(static_cast<std::size_t>(deepest) + 1);
    for (int level = deepest; level >= 0; --level) {
        levels[static_cast<std::size_t>(level)] = ids;
        for (std::uint64_t& id : ids)
            id >>= 2;
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    std::vector<CellKey> out;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        for (std::uint64_t id : levels[level])
            out.push_back({id, static_cast<std::uint8_t>(level)});
    }
    return out;
}

}  // namespace

CornerPt corner_at(const Camera& camera, std::size_t w, std::size_t h, double px, double py) {
    const auto p = sphere_at(camera, w, h, px, py);
    const Coord c = Coord::from_lat_lon(std::clamp(p.lat, -89.999, 89.999), p.lon);
    return {std::uint64_t{c.u()} << 16, std::uint64_t{c.v()} << 16, c.diamond()};
}

FrameOutput render_frame(std::span<std::uint32_t> frame, std::size_t w, std::size_t h,
                         const Camera& camera, const CellMap& cells, const ShadeParams& shade,
                         std::uint8_t dem_depth, std::uint8_t vec_depth, const UserView& user,
                         platform::Pool& pool) {
    if (w == 0 || h == 0 || frame.size() < w * h) return {};
    const std::size_t cols = ceil_div(w, BLOCK), rows = ceil_div(h, BLOCK);
    const std::size_t stride = cols + 1;
    const Disc disc(w, h, camera.scale());
    std::vector<std::pair<std::size_t, std::size_t>> on_globe(h);
    for (std::size_t y = 0; y < h; ++y)
        on_globe[y] = disc.row(y);
    const std::uint32_t sky = sky_word(shade);
    // The columns that every row of a band of blocks has on the globe: a block between them is
    // shaded whole, without working out and filling each of its rows' ends. And those that some
    // row has (rows on the globe all hold the centre column, so they make one span): a block
    // outside them is not shaded.
    std::vector<std::pair<std::size_t, std::size_t>> inner(rows), outer(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t lo = 0, hi = w, out_lo = w, out_hi = 0;
        for (std::size_t y = r * BLOCK; y < std::min(h, (r + 1) * BLOCK); ++y) {
            lo = std::max(lo, on_globe[y].first);
            hi = std::min(hi, on_globe[y].second);
            if (on_globe[y].first < on_globe[y].second) {
                out_lo = std::min(out_lo, on_globe[y].first);
                out_hi = std::max(out_hi, on_globe[y].second);
            }
        }
        inner[r] = {lo, hi};
        outer[r] = {out_lo, out_hi};
    }
    const auto shaded = [&](std::size_t r, std::size_t c) {
        return r < rows && c < cols && outer[r].first < BLOCK * (c + 1) &&
               BLOCK * c < outer[r].second;
    };

    // The frame's terms, with the levels where cells of each kind are resident: the searches
    // from the block corners ask only those.
    detail::FrameTerms terms(cells, shade, user);
    terms.levels = detail::CellLevels::of(cells);

    // A corner's cells are looked up once for the blocks around it that are shaded.
    std::vector<CornerPt> corners(stride * (rows + 1));
    std::vector<detail::CornerCells> found(corners.size());
    pool.parallel_for(0, corners.size(), [&](std::size_t i) {
        const std::size_t c = i % stride, r = i / stride;
        corners[i] =
            corner_at(camera, w, h, static_cast<double>(BLOCK * c), static_cast<double>(BLOCK * r));
        // Wraps below the first row or column, which `shaded` leaves out.
        if (shaded(r - 1, c - 1) || shaded(r - 1, c) || shaded(r, c - 1) || shaded(r, c))
            found[i] = detail::corner_cells(cells, corners[i], dem_depth, vec_depth, terms.levels);
    });

    // Under every corner the frame wants the whole ancestry down to the deeper depth.
    FrameOutput out;
    out.wanted = wanted_keys(corners, std::max(dem_depth, vec_depth));

    // Blocks are the unit of work, in rows: each writes only its own pixels and range, so the
    // frame is the same however they are spread over threads.
    std::vector<ElevRange> ranges(rows * cols);
    const auto prepare = [&](std::size_t b, detail::BlockJob& job) {
        const std::size_t r = b / cols, c = b % cols;
        const std::size_t y0 = r * BLOCK, x0 = c * BLOCK;
        job.kind = detail::BlockJob::Kind::none;
        job.rows = std::min(BLOCK, h - y0);
        job.width = std::min(BLOCK, w - x0);
        job.band = frame.subspan(y0 * w, job.rows * w);
        job.w = w;
        job.x0 = x0;
        job.band_index = r;
        job.range = &ranges[b];
        RowSpans& spans = job.spans;
        if (inner[r].first <= x0 && x0 + job.width <= inner[r].second) {
            spans = RowSpans::whole(job.width);
        } else {
            spans = RowSpans{};
            for (std::size_t j = 0; j < job.rows; ++j) {
                const auto [lo, hi] = on_globe[y0 + j];
                const std::size_t first = std::clamp(lo, x0, x0 + job.width) - x0;
                const std::size_t end = std::clamp(hi, x0 + first, x0 + job.width) - x0;
                spans.first[j] = static_cast<std::uint8_t>(first);
                spans.end[j] = static_cast<std::uint8_t>(end);
                std::uint32_t* row = job.band.data() + j * w + x0;
                std::fill(row, row + first, sky);
                std::fill(row + end, row + job.width, sky);
            }
            if (spans.empty(job.rows)) return;
        }
        const std::array<std::size_t, 4> at{r * stride + c, r * stride + c + 1,
                                            (r + 1) * stride + c, (r + 1) * stride + c + 1};
        for (std::size_t i = 0; i < 4; ++i) {
            job.corners[i] = corners[at[i]];
            job.found[i] = found[at[i]];
        }
        const std::array<CornerPt, 4>& quad = job.corners;
        const bool one_diamond = quad[0].diamond == quad[1].diamond &&
                                 quad[0].diamond == quad[2].diamond &&
                                 quad[0].diamond == quad[3].diamond;
        job.kind = one_diamond ? detail::BlockJob::Kind::interp : detail::BlockJob::Kind::seam;
    };
    const auto seam = [&](const detail::BlockJob& job) {
        shade_seam_block(job.band, w, h, job.x0, job.rows, job.band_index, job.corners, camera,
                         terms, dem_depth, vec_depth, job.spans, *job.range);
    };
    pool.parallel_for_ranges(0, rows * cols, BLOCKS_PER_TASK, [&](std::size_t lo, std::size_t hi) {
        detail::shade_blocks(lo, hi, prepare, seam, terms, dem_depth, vec_depth);
    });
    for (const ElevRange& r : ranges)
        out.range = ElevRange::merge(out.range, r);
    return out;
}

}  // namespace tarnic_engine::raster
