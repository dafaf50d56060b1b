// Cell arithmetic on an area's shape: the cells under it at a level, the download estimate, its
// centre, and the clean-up that frees a new shape of overlaps.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/check.hpp"
#include "tarnic-tiles/area.hpp"

namespace tarnic_tiles::area {
namespace {

constexpr unsigned SIDE = 256;         // texels along a cell's edge
constexpr unsigned SUB_DEPTH_MAX = 8;  // a texel is the finest sub-cell of a plane

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Expected bytes of one cell file at a level.
struct LevelBytes {
    std::uint8_t first_level;
    std::uint64_t bytes;
};
constexpr std::array<LevelBytes, 7> BYTES_PER_CELL{{
    {0, 50'000},
    {6, 100'000},
    {10, 135'000},
    {11, 170'000},
    {12, 185'000},
    {13, 180'000},
    {14, 160'000},
}};

std::uint64_t bytes_per_cell(std::uint8_t level) {
    std::uint64_t bytes = 0;
    for (const auto& row : BYTES_PER_CELL)
        if (level >= row.first_level) bytes = row.bytes;
    return bytes;
}

void check_level(std::uint8_t level) {
    platform::check(level <= MAX_LEVEL, "cell level above 30");
}

// The path bits of a sub-cell (i, j) at depth e below its cell: u bits on the odd positions.
std::uint64_t sub_path(std::uint32_t i, std::uint32_t j) {
    return (tarnic_coord::spread_bits(i) << 1) | tarnic_coord::spread_bits(j);
}

// Which sub-cells of a plane hold a covered texel, for every depth e from 0 (the whole cell) to
// 8 (single texels): flags of the 2^e x 2^e grid at depth e, rows outermost. Built once per
// cell, it answers every level's count without another pass over the plane; a plane of one
// byte needs no flags at all.
struct Footprint {
    std::array<std::vector<bool>, SUB_DEPTH_MAX + 1> blocks;
    std::array<std::uint64_t, SUB_DEPTH_MAX + 1> covered{};
    bool whole = false;  // every sub-cell holds a covered texel; `blocks` stays empty

    explicit Footprint(const Coverage& cov) {
        if (auto fill = cov.fill()) {
            whole = *fill != 0;
            for (unsigned e = 0; e <= SUB_DEPTH_MAX; ++e)
                covered[e] = whole ? std::uint64_t{1} << (2 * e) : 0;
            return;
        }
        blocks[SUB_DEPTH_MAX] = squares(cov);
        for (unsigned e = SUB_DEPTH_MAX; e-- > 0;) {
            const unsigned side = 1u << e;
            const auto& finer = blocks[e + 1];
            auto& here = blocks[e];
            here.assign(std::size_t{side} * side, false);
            for (unsigned j = 0; j < side; ++j)
                for (unsigned i = 0; i < side; ++i)
                    here[j * side + i] = finer[(2 * j) * 2 * side + 2 * i] ||
                                         finer[(2 * j) * 2 * side + 2 * i + 1] ||
                                         finer[(2 * j + 1) * 2 * side + 2 * i] ||
                                         finer[(2 * j + 1) * 2 * side + 2 * i + 1];
        }
        for (unsigned e = 0; e <= SUB_DEPTH_MAX; ++e)
            covered[e] = static_cast<std::uint64_t>(std::ranges::count(blocks[e], true));
    }

    // Level-`target` cells under the covered texels of cell `key`; appended to `out` when given.
    std::uint64_t cells(CellKey key, std::uint8_t target, std::vector<CellKey>* out) const {
        if (covered[0] == 0) return 0;
        if (key.level >= target) {
            if (out) out->push_back({key.id >> (2 * (key.level - target)), target});
            return 1;
        }
        const unsigned d = target - key.level;
        const unsigned e = std::min(d, SUB_DEPTH_MAX);
        const unsigned below = d - e;  // levels between a single texel and the target
        const std::uint64_t per_block = std::uint64_t{1} << (2 * below);
        if (!out) return covered[e] * per_block;
        const std::uint32_t side = 1u << e;
        for (std::uint32_t j = 0; j < side; ++j) {
            for (std::uint32_t i = 0; i < side; ++i) {
                if (!whole && !blocks[e][(j << e) | i]) continue;
                const std::uint64_t sub = ((key.id << (2 * e)) | sub_path(i, j)) << (2 * below);
                for (std::uint64_t m = 0; m < per_block; ++m)
                    out->push_back({sub | m, target});
            }
        }
        return covered[e] * per_block;
    }
};

// The shape's cells with their footprints, built once for every level an operation asks about.
struct Shape {
    std::span<const ShapeCell> cells;
    std::vector<Footprint> prints;

    explicit Shape(std::span<const ShapeCell> c) : cells(c) {
        prints.reserve(cells.size());
        for (const auto& cell : cells) {
            check_level(cell.key.level);
            prints.emplace_back(cell.cov);
        }
    }

    // Sum over the cells: the exact count where no two cells overlap, else more.
    std::uint64_t counted(std::uint8_t level) const {
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < cells.size(); ++k)
            total = add_sat(total, prints[k].cells(cells[k].key, level, nullptr));
        return total;
    }

    // The distinct keys, ascending; the caller has bounded `counted` first.
    std::vector<CellKey> listed(std::uint8_t level) const {
        std::vector<CellKey> keys;
        for (std::size_t k = 0; k < cells.size(); ++k)
            prints[k].cells(cells[k].key, level, &keys);
        std::ranges::sort(keys);
        keys.erase(std::ranges::unique(keys).begin(), keys.end());
        return keys;
    }

    [[nodiscard]] std::expected<std::vector<CellKey>, TooManyCells> cells_at(
        std::uint8_t level) const {
        check_level(level);
        // The sum bounds the distinct count from above, so the list never outgrows the limit.
        if (auto bound = counted(level); bound > MAX_LISTED_CELLS)
            return std::unexpected(TooManyCells{bound});
        return listed(level);
    }

    std::uint64_t count_at(std::uint8_t level) const {
        check_level(level);
        if (cells.empty()) return 0;
        const bool all_above =
            std::ranges::all_of(cells, [&](const ShapeCell& c) { return c.key.level < level; });
        if (all_above) return counted(level);
        auto keys = cells_at(level);
        return keys ? keys->size() : keys.error().counted;
    }
};

}  // namespace

Coverage::Coverage(const CovCell& plane) : Coverage(of(plane.bytes)) {}

Coverage Coverage::of(std::span<const std::uint8_t> plane) {
    platform::check(plane.size() == PLANE_SAMPLES, "coverage plane must have 131072 bytes");
    Coverage c;
    c.fill_ = plane[0];
    // All bytes are equal when each equals the next one.
    if (std::memcmp(plane.data(), plane.data() + 1, plane.size() - 1) != 0)
        c.bytes_.assign(plane.begin(), plane.end());
    return c;
}

Coverage Coverage::filled(std::uint8_t byte) {
    Coverage c;
    c.fill_ = byte;
    return c;
}

std::optional<std::uint8_t> Coverage::fill() const {
    return bytes_.empty() ? std::optional(fill_) : std::nullopt;
}

CovCell Coverage::plane() const {
    if (bytes_.empty()) return CovCell{std::vector<std::uint8_t>(PLANE_SAMPLES, fill_)};
    return CovCell{bytes_};
}

void Coverage::append_to(std::vector<std::uint8_t>& out) const {
    if (bytes_.empty()) {
        out.insert(out.end(), PLANE_SAMPLES, fill_);
    } else {
        out.insert(out.end(), bytes_.begin(), bytes_.end());
    }
}

void Coverage::clear_texels(unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
    if (is_empty() || x0 >= x1 || y0 >= y1) return;
    if (bytes_.empty()) bytes_.assign(PLANE_SAMPLES, fill_);
    for (unsigned y = y0; y < y1; ++y) {
        auto* row = bytes_.data() + (std::size_t{y} << 9);
        std::fill(row + 2 * x0, row + 2 * x1, std::uint8_t{0});
    }
    *this = of(bytes_);
}

std::vector<bool> squares(const Coverage& cov) {
    std::vector<bool> sq(PLANE_SAMPLES / 2, !cov.is_empty());
    if (cov.fill()) return sq;
    for (std::size_t i = 0; i < sq.size(); ++i)
        sq[i] = cov.at(2 * i) != 0 || cov.at(2 * i + 1) != 0;
    return sq;
}

std::size_t covered_texels(const Coverage& cov) {
    if (cov.fill()) return cov.is_empty() ? 0 : PLANE_SAMPLES / 2;
    return static_cast<std::size_t>(std::ranges::count(squares(cov), true));
}

std::uint64_t plane_cells(std::uint64_t id, std::uint8_t level, const Coverage& cov,
                          std::uint8_t target, std::set<CellKey>* out) {
    check_level(level);
    check_level(target);
    std::vector<CellKey> keys;
    const auto n = Footprint(cov).cells({id, level}, target, out ? &keys : nullptr);
    if (out) out->insert(keys.begin(), keys.end());
    return n;
}

std::expected<std::vector<CellKey>, TooManyCells> Area::cells_at(std::uint8_t level) const {
    return Shape(cells).cells_at(level);
}

std::uint64_t Area::count_at(std::uint8_t level) const {
    return Shape(cells).count_at(level);
}

Area::Estimate Area::estimate_to(std::uint8_t to) const {
    check_level(to);
    const Shape shape(cells);
    Estimate e;
    for (unsigned level = 0; level <= to; ++level) {
        const auto l = static_cast<std::uint8_t>(level);
        const std::uint64_t k = shape.count_at(l);
        e.cells = add_sat(e.cells, k);
        e.bytes = add_sat(e.bytes, mul_sat(k, bytes_per_cell(l)));
    }
    return e;
}

std::expected<std::vector<CellKey>, TooManyCells> Area::all_cells_to(std::uint8_t to) const {
    check_level(to);
    const Shape shape(cells);
    std::uint64_t bound = 0;
    for (unsigned level = 0; level <= to; ++level)
        bound = add_sat(bound, shape.counted(static_cast<std::uint8_t>(level)));
    if (bound > MAX_LISTED_CELLS) return std::unexpected(TooManyCells{bound});
    std::vector<CellKey> all;
    for (unsigned level = 0; level <= to; ++level) {
        auto keys = shape.listed(static_cast<std::uint8_t>(level));
        all.insert(all.end(), keys.begin(), keys.end());
    }
    return all;
}

namespace {

// Calls `at(diamond, u, v)` for the centre of every covered texel whose x and y are multiples of
// `step`, rows outermost, cell after cell.
template <class F>
void each_sample(std::span<const ShapeCell> cells, unsigned step, F&& at) {
    platform::check(step >= 1, "sample step must be at least 1");
    for (const auto& c : cells) {
        if (c.cov.is_empty()) continue;
        const auto sq = squares(c.cov);
        const double s = std::ldexp(1.0, -static_cast<int>(c.key.level));
        const double cu = c.key.iu() * s;
        const double cv = c.key.iv() * s;
        const std::uint8_t diamond = c.key.diamond();
        for (unsigned y = 0; y < SIDE; y += step) {
            for (unsigned x = 0; x < SIDE; x += step) {
                if (sq[y * SIDE + x])
                    at(diamond, cu + (x + 0.5) * s / SIDE, cv + (y + 0.5) * s / SIDE);
            }
        }
    }
}

}  // namespace

std::vector<LatLon> samples(std::span<const ShapeCell> cells, unsigned step) {
    std::vector<LatLon> points;
    each_sample(cells, step, [&](std::uint8_t diamond, double u, double v) {
        points.push_back(tarnic_coord::uv_to_lat_lon(diamond, u, v));
    });
    return points;
}

// The unit vectors are summed straight from the diamond coordinates: going through latitude and
// longitude and back would cost most of the time for the same direction.
std::optional<LatLon> Area::centre() const {
    for (const unsigned step : {4u, 1u}) {
        tarnic_coord::Vec3 sum{0, 0, 0};
        bool any = false;
        each_sample(cells, step, [&](std::uint8_t diamond, double u, double v) {
            const auto p = tarnic_coord::uv_to_xyz(diamond, u, v);
            for (std::size_t k = 0; k < 3; ++k)
                sum[k] += p[k];
            any = true;
        });
        if (any) return tarnic_coord::Coord::from_xyz(sum).to_lat_lon();
    }
    return std::nullopt;
}

std::vector<ShapeCell> disjoint_planes(std::vector<ShapeCell> cells) {
    std::ranges::stable_sort(cells, {}, &ShapeCell::key);
    std::vector<CellKey> keys;
    keys.reserve(cells.size());
    for (const auto& c : cells) {
        check_level(c.key.level);
        keys.push_back(c.key);
    }
    for (auto& p : cells) {
        for (const auto& q : keys) {
            if (q.level <= p.key.level) continue;
            const unsigned gap = q.level - p.key.level;
            if ((q.id >> (2 * gap)) != p.key.id) continue;
            // Q's footprint in P: its ancestor at most eight levels below P, as a block of texels.
            const unsigned d = std::min(gap, SUB_DEPTH_MAX);
            const std::uint64_t path =
                (q.id >> (2 * (gap - d))) & ((std::uint64_t{1} << (2 * d)) - 1);
            const std::uint32_t i = tarnic_coord::compact_bits(path >> 1);
            const std::uint32_t j = tarnic_coord::compact_bits(path);
            const unsigned n = SIDE >> d;
            p.cov.clear_texels(i * n, (i + 1) * n, j * n, (j + 1) * n);
        }
    }
    std::erase_if(cells, [](const ShapeCell& c) { return c.cov.is_empty(); });
    return cells;
}

}  // namespace tarnic_tiles::area
