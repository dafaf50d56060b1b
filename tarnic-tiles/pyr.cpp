// The pyramid transform: mean pyramid, gradient prediction, closed-loop sibling coding and its
// inverse, and hierarchical hole filling.
#include "tarnic-tiles/pyr.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/core/check.hpp"
#include "platform/core/numeric.hpp"
#include "tarnic-tiles/detail/pyr_group.hpp"
#include "tarnic-tiles/detail/pyr_wide.hpp"

namespace tarnic_tiles::pyr {
namespace {

using platform::numeric::wrapping_add;
using platform::numeric::wrapping_sub;

// Residual times step in 32 bits, wrapping like every sample value.
std::int32_t times(std::int32_t q, std::uint32_t step) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(q) * step);
}

// 64-bit values that the format keeps to their low 32 bits.
constexpr std::int32_t low32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Mathematical floor of n / 12.
constexpr std::int64_t floor12(std::int64_t n) {
    std::int64_t q = n / 12;
    return (n % 12 < 0) ? q - 1 : q;
}

// The correction after the first sibling: minus d / 3 rounded to nearest (trunc((-d - sgn d) / 3)),
// taken on the magnitude, where (|d| + 1) / 3 fits 32 bits.
constexpr std::int32_t third_back(std::int32_t d) {
    const auto u = static_cast<std::uint32_t>(d);
    const std::uint32_t magnitude = d < 0 ? 0u - u : u;
    const auto r = static_cast<std::uint32_t>((std::uint64_t{magnitude} + 1) * 0xAAAAAAABu >> 33);
    return d > 0 ? -static_cast<std::int32_t>(r) : static_cast<std::int32_t>(r);
}

// The correction after the second sibling, kept to 32 bits: trunc((-x - sgn x) / 2).
constexpr std::int32_t half_back(std::int64_t x) {
    const auto u = static_cast<std::uint64_t>(x);
    const std::uint64_t r = ((x < 0 ? 0 - u : u) + 1) >> 1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x > 0 ? 0 - r : r));
}
static_assert(third_back(0) == 0 && third_back(2) == -1 && third_back(-2) == 1 &&
              third_back(INT32_MIN) == 715827883 && third_back(INT32_MAX) == -715827882);
static_assert(half_back(0) == 0 && half_back(1) == -1 && half_back(-3) == 2 &&
              half_back(std::int64_t{1} << 32) == INT32_MIN);

void walk(std::vector<std::uint32_t>& out, int level, std::uint32_t n, std::uint32_t x,
          std::uint32_t y, std::uint32_t t, int depth) {
    if (depth == level) {
        out[n] = ((y << level) | x) * 2 + t;
        return;
    }
    ++depth;
    walk(out, level, 4 * n, 2 * x + t, 2 * y + t, t, depth);
    walk(out, level, 4 * n + 1, 2 * x, 2 * y + 1, t, depth);
    walk(out, level, 4 * n + 2, 2 * x + 1, 2 * y, t, depth);
    walk(out, level, 4 * n + 3, 2 * x + t, 2 * y + t, 1 - t, depth);
}

std::unique_ptr<const order::Tables> build_orders() {
    auto tables = std::make_unique<order::Tables>();
    for (int level = 0; level < LEVELS; ++level) {
        auto& table = (*tables)[static_cast<std::size_t>(level)];
        table.assign(level_size(level), 0);
        walk(table, level, 0, 0, 0, 0, 0);
        walk(table, level, 1, 0, 0, 1, 0);
    }
    return tables;
}

// A parent of level L - 1 and its four children at level L: their level memory indices and
// predictions, in child order (corner at the right angle, corner at (x, y + 1), corner at
// (x + 1, y), middle).
struct Family {
    std::array<std::uint32_t, 4> index;
    std::array<std::int32_t, 4> pred;
};

// The reconstructed level L - 1 seen as a grid of texels, for predicting level L.
struct Grid {
    int level;
    std::uint32_t width;  // texels per side at level L - 1
    const std::int32_t* prev;

    Grid(int l, const std::int32_t* p) : level(l), width(std::uint32_t{1} << (l - 1)), prev(p) {}

    std::int64_t at(std::uint32_t x, std::uint32_t y, std::uint32_t t) const {
        return prev[(((y << (level - 1)) | x) << 1) | t];
    }
    std::uint32_t child(std::uint32_t x, std::uint32_t y, std::uint32_t t) const {
        return (((y << level) | x) << 1) | t;
    }

    // Texel (x = j, y = i), triangle t: the gradients are central differences inside the grid
    // and doubled one-sided ones at its edges; every child is its parent plus the gradient times
    // the child centroid's offset in twelfths, floored.
    Family family(std::uint32_t j, std::uint32_t i, std::uint32_t t) const {
        const std::int64_t v = at(j, i, t);
        std::int64_t gx = 0;
        std::int64_t gy = 0;
        if (width > 1) {
            const std::uint32_t last = width - 1;
            gx = j == 0      ? 2 * (at(1, i, t) - v)
                 : j == last ? 2 * (v - at(j - 1, i, t))
                             : at(j + 1, i, t) - at(j - 1, i, t);
            gy = i == 0      ? 2 * (at(j, 1, t) - v)
                 : i == last ? 2 * (v - at(j, i - 1, t))
                             : at(j, i + 1, t) - at(j, i - 1, t);
        }
        const auto vv = static_cast<std::int32_t>(v);
        auto plus = [v](std::int64_t numerator) { return low32(v + floor12(numerator)); };
        const std::uint32_t x = 2 * j, y = 2 * i;
        if (t == 0) {
            return {{child(x, y, 0), child(x, y + 1, 0), child(x + 1, y, 0), child(x, y, 1)},
                    {plus(6 - gx - gy), plus(6 + 2 * gy - gx), plus(6 + 2 * gx - gy), vv}};
        }
        return {{child(x + 1, y + 1, 1), child(x, y + 1, 1), child(x + 1, y, 1),
                 child(x + 1, y + 1, 0)},
                {plus(6 + gx + gy), plus(6 + gy - 2 * gx), plus(6 + gx - 2 * gy), vv}};
    }
};

// Group positions when the four siblings are held side by side.
constexpr std::array<std::uint32_t, 4> IDENTITY = {0, 1, 2, 3};

// A level whose values all lie within +-NARROW predicts the next one in 32-bit arithmetic: a
// gradient numerator is at most 12 * NARROW + 6 in magnitude, and a prediction at most
// 2 * NARROW + 1, so nothing wraps and no 64-bit step is needed. Real planes (elevation steps,
// image bands) stay far inside it; anything wider takes the general path.
constexpr std::int32_t NARROW = 1 << 27;

bool is_narrow(std::span<const std::int32_t> values) {
    std::int32_t lo = 0, hi = 0;
    for (std::int32_t v : values) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return lo >= -NARROW && hi <= NARROW;
}

// floor12 of a numerator within +-(12 * NARROW + 6), through an unsigned division.
std::int32_t floor12_narrow(std::int32_t n) {
    constexpr std::uint32_t BIAS = 12u * static_cast<std::uint32_t>(NARROW);
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(n) + BIAS) / 12u) - NARROW;
}

// rebuild_group on four predictions held side by side.
inline void rebuild(const std::int32_t* q, std::uint32_t m, std::int32_t* rec) {
    const std::int32_t g = times(q[0], m);
    rec[0] = wrapping_add(rec[0], g);
    const std::int32_t k = third_back(g);
    const std::int32_t j = wrapping_add(times(q[1], m), k);
    rec[1] = wrapping_add(rec[1], j);
    const std::int32_t c2 = half_back(std::int64_t{j} - 3 * std::int64_t{k});
    const std::int32_t e2 = wrapping_add(times(q[2], m), c2);
    rec[2] = wrapping_add(rec[2], e2);
    rec[3] = wrapping_add(rec[3], wrapping_add(times(q[3], m), wrapping_sub(times(c2, 2), e2)));
}

// One level of the inverse from a narrow coarser level, parents in memory order: texel row i of
// level L - 1 gives rows 2i and 2i + 1 of level L, four samples each per texel. The coefficients
// of the parent at memory index p are q[4p .. 4p + 3] (see by_parent).
void rebuild_level_narrow(int level, const std::int32_t* prev, const std::int32_t* q,
                          std::uint32_t m, std::int32_t* rec) {
    const std::size_t w = std::size_t{1} << (level - 1);
    const std::size_t stride = 2 * w;  // samples of a texel row of level L - 1
    for (std::size_t i = 0; i < w; ++i) {
        // At an edge the missing neighbour is the texel itself and the difference is doubled,
        // which is the one-sided gradient; a level of one texel has none.
        const std::int32_t* cur = prev + i * stride;
        const std::int32_t* up = i > 0 ? cur - stride : cur;
        const std::int32_t* down = i + 1 < w ? cur + stride : cur;
        const std::int32_t ky = i > 0 && i + 1 < w ? 1 : 2;
        const std::int32_t* row_q = q + 4 * i * stride;
        std::int32_t* out0 = rec + 2 * i * (2 * stride);
        std::int32_t* out1 = out0 + 2 * stride;
        for (std::size_t j = 0; j < w; ++j) {
            const std::size_t l = j > 0 ? j - 1 : j;
            const std::size_t r = j + 1 < w ? j + 1 : j;
            const std::int32_t kx = j > 0 && j + 1 < w ? 1 : 2;
            std::array<std::array<std::int32_t, 4>, 2> f;
            for (std::size_t t = 0; t < 2; ++t) {
                const std::size_t at = 2 * j + t;
                const std::int32_t v = cur[at];
                const std::int32_t gx = kx * (cur[2 * r + t] - cur[2 * l + t]);
                const std::int32_t gy = ky * (down[at] - up[at]);
                if (t == 0) {
                    f[t] = {v + floor12_narrow(6 - gx - gy), v + floor12_narrow(6 + 2 * gy - gx),
                            v + floor12_narrow(6 + 2 * gx - gy), v};
                } else {
                    f[t] = {v + floor12_narrow(6 + gx + gy), v + floor12_narrow(6 + gy - 2 * gx),
                            v + floor12_narrow(6 + gx - 2 * gy), v};
                }
                rebuild(row_q + 4 * at, m, f[t].data());
            }
            // Children of (x = j, y = i): see Grid::family for their places.
            std::int32_t* a = out0 + 4 * j;
            std::int32_t* b = out1 + 4 * j;
            a[0] = f[0][0];
            a[1] = f[0][3];
            a[2] = f[0][2];
            a[3] = f[1][2];
            b[0] = f[0][1];
            b[1] = f[1][1];
            b[2] = f[1][3];
            b[3] = f[1][0];
        }
    }
}

// The groups of a level moved from node order to their parents' memory order: a straight copy
// here spares the level's walk a scattered read per parent.
void by_parent(std::span<const std::uint32_t> parents, const std::int32_t* q, std::int32_t* out) {
    for (std::size_t g = 0; g < parents.size(); ++g)
        std::memcpy(out + 4 * std::size_t{parents[g]}, q + 4 * g, 4 * sizeof(std::int32_t));
}

}  // namespace

// One group of four siblings, coded against their predictions; rec receives the values the
// decoder will rebuild, so later levels predict from exactly what the decoder sees.
void detail::code_group(const std::uint32_t* o, const std::int32_t* pred, const std::int32_t* lev,
                        std::int32_t* rec, std::uint32_t s, std::int32_t* q) {
    const std::int32_t p0 = pred[o[0]];
    q[0] = quantise(wrapping_sub(lev[o[0]], p0), s);
    const std::int32_t d0 = times(q[0], s);
    rec[o[0]] = wrapping_add(p0, d0);

    const std::int32_t c1 = third_back(d0);
    const std::int32_t p1 = wrapping_add(pred[o[1]], c1);
    q[1] = quantise(wrapping_sub(lev[o[1]], p1), s);
    rec[o[1]] = wrapping_add(p1, times(q[1], s));

    const std::int64_t x = std::int64_t{wrapping_sub(rec[o[1]], pred[o[1]])} - 3 * std::int64_t{c1};
    const std::int32_t c2 = half_back(x);
    const std::int32_t p2 = wrapping_add(pred[o[2]], c2);
    q[2] = quantise(wrapping_sub(lev[o[2]], p2), s);
    rec[o[2]] = wrapping_add(p2, times(q[2], s));

    const std::int32_t p3 =
        wrapping_sub(wrapping_add(pred[o[3]], times(c2, 2)), wrapping_sub(rec[o[2]], pred[o[2]]));
    q[3] = quantise(wrapping_sub(lev[o[3]], p3), s);
    rec[o[3]] = wrapping_add(p3, times(q[3], s));
}

// The decoder's half of code_group: rec holds the prediction and gains the corrections.
void detail::rebuild_group(const std::uint32_t* o, const std::int32_t* q, std::uint32_t m,
                           std::int32_t* rec) {
    std::array<std::int32_t, 4> side = {rec[o[0]], rec[o[1]], rec[o[2]], rec[o[3]]};
    rebuild(q, m, side.data());
    for (std::size_t k = 0; k < 4; ++k)
        rec[o[k]] = side[k];
}

const order::Tables& order::tables() {
    // A function-local static is initialised exactly once; concurrent callers wait for it. Never
    // freed: a decoder on a thread nobody joins (a route search) may still read it while the
    // process ends.
    static const Tables* const orders = build_orders().release();
    return *orders;
}

std::int32_t quantise(std::int32_t residual, std::uint32_t step) {
    if (step == 1) return residual;
    const std::uint32_t r = static_cast<std::uint32_t>(residual);
    const std::uint32_t magnitude = residual < 0 ? 0u - r : r;
    const std::uint32_t m = (magnitude + step / 3) / step;
    return static_cast<std::int32_t>(residual < 0 ? 0u - m : m);
}

void predict(int level, std::span<const std::int32_t> prev, std::span<std::int32_t> out) {
    platform::check(level >= 1 && level < LEVELS, "pyramid prediction level must be 1 to 8");
    platform::check(prev.size() == level_size(level - 1) && out.size() == level_size(level),
                    "pyramid prediction buffers must match their levels");
    const Grid grid(level, prev.data());
    for (std::uint32_t i = 0; i < grid.width; ++i) {
        for (std::uint32_t j = 0; j < grid.width; ++j) {
            for (std::uint32_t t = 0; t < 2; ++t) {
                const Family f = grid.family(j, i, t);
                for (std::size_t k = 0; k < 4; ++k)
                    out[f.index[k]] = f.pred[k];
            }
        }
    }
}

std::vector<std::int32_t> forward(std::span<const std::int32_t> plane, const Steps& steps) {
    platform::check(plane.size() == PLANE, "pyramid input must have 131072 samples");
    for (int level = 1; level < LEVELS; ++level)
        platform::check(steps[static_cast<std::size_t>(level)] >= 1, "pyramid steps must be >= 1");
    const auto& orders = order::tables();

    // The mean pyramid: each triangle the rounded mean of its four children (halves up).
    std::array<std::vector<std::int32_t>, LEVELS> means;
    means[LEVELS - 1].assign(plane.begin(), plane.end());
    for (int level = LEVELS - 2; level >= 0; --level) {
        const auto l = static_cast<std::size_t>(level);
        const auto& parents = orders[l];
        const auto& children = orders[l + 1];
        const auto& below = means[l + 1];
        auto& here = means[l];
        here.assign(level_size(level), 0);
        for (std::size_t g = 0; g < parents.size(); ++g) {
            const std::uint32_t* c = children.data() + 4 * g;
            const std::int64_t sum =
                std::int64_t{below[c[0]]} + below[c[1]] + below[c[2]] + below[c[3]] + 2;
            here[parents[g]] = static_cast<std::int32_t>(sum >> 2);  // floor: arithmetic shift
        }
    }

    std::vector<std::int32_t> coefficients(COEFFICIENTS);
    coefficients[0] = means[0][orders[0][0]];
    coefficients[1] = means[0][orders[0][1]];
    std::vector<std::int32_t> rec = means[0];
    std::vector<std::int32_t> pred;
    for (int level = 1; level < LEVELS; ++level) {
        const auto l = static_cast<std::size_t>(level);
        pred.assign(level_size(level), 0);
        predict(level, rec, pred);
        rec.assign(level_size(level), 0);
        const std::uint32_t* o = orders[l].data();
        std::int32_t* q = coefficients.data() + level_start(level);
        for (std::size_t g = 0; g < level_size(level) / 4; ++g)
            detail::code_group(o + 4 * g, pred.data(), means[l].data(), rec.data(), steps[l],
                               q + 4 * g);
    }
    return coefficients;
}

std::vector<std::int32_t> inverse(std::span<const std::int32_t> coefficients, const Steps& steps) {
    platform::check(coefficients.size() == COEFFICIENTS, "pyramid needs 174762 coefficients");
    const auto& orders = order::tables();
    // Two buffers used in turn: level 8 lands in the first, a full plane; the second holds the
    // odd levels, at most level 7.
    // Every level is written in full before it is read, so only the result starts zeroed.
    std::vector<std::int32_t> plane(PLANE);
    const auto odd = std::make_unique_for_overwrite<std::int32_t[]>(level_size(7));
    const std::array<std::int32_t*, 2> buffers{plane.data(), odd.get()};
    // A level's coefficients in parent order, for the narrow walk.
    const auto ordered = std::make_unique_for_overwrite<std::int32_t[]>(level_size(LEVELS - 1));
    const auto scratch =
        std::make_unique_for_overwrite<std::int32_t[]>(detail::wide_scratch_size());
    plane[orders[0][0]] = coefficients[0];
    plane[orders[0][1]] = coefficients[1];
    for (int level = 1; level < LEVELS; ++level) {
        const auto l = static_cast<std::size_t>(level);
        const std::int32_t* prev = buffers[(l - 1) & 1];
        std::int32_t* rec = buffers[l & 1];
        const std::int32_t* q = coefficients.data() + level_start(level);
        const std::uint32_t m = steps[l];
        if (is_narrow(std::span(prev, level_size(level - 1)))) {
            by_parent(orders[l - 1], q, ordered.get());
            if (!detail::rebuild_level_wide(level, prev, ordered.get(), m, rec, scratch.get()))
                rebuild_level_narrow(level, prev, ordered.get(), m, rec);
            continue;
        }
        const Grid grid(level, prev);
        // Parents in node order, so that group g's coefficients are q[4g .. 4g + 3]: prediction
        // and correction in one pass, without a prediction buffer.
        const auto& parents = orders[l - 1];
        for (std::size_t g = 0; g < parents.size(); ++g) {
            const std::uint32_t p = parents[g];
            const std::uint32_t texel = p >> 1;
            Family f = grid.family(texel & (grid.width - 1), texel >> (level - 1), p & 1);
            detail::rebuild_group(IDENTITY.data(), q + 4 * g, m, f.pred.data());
            for (std::size_t k = 0; k < 4; ++k)
                rec[f.index[k]] = f.pred[k];
        }
    }
    return plane;
}

void fill_holes(std::span<std::int32_t> plane, std::span<const std::uint8_t> valid) {
    platform::check(plane.size() == PLANE && valid.size() == PLANE,
                    "hole filling needs 131072 samples and flags");
    struct Node {
        std::int64_t sum = 0;
        std::uint32_t count = 0;
    };
    std::array<std::vector<Node>, LEVELS> nodes;
    auto& leaves = nodes[LEVELS - 1];
    leaves.resize(PLANE);
    for (std::size_t i = 0; i < PLANE; ++i) {
        if (valid[i] != 0) leaves[i] = {plane[i], 1};
    }
    for (int level = LEVELS - 2; level >= 0; --level) {
        const auto& below = nodes[static_cast<std::size_t>(level) + 1];
        auto& here = nodes[static_cast<std::size_t>(level)];
        here.resize(level_size(level));
        for (std::size_t g = 0; g < here.size(); ++g) {
            Node n;
            for (std::size_t k = 0; k < 4; ++k) {
                n.sum += below[4 * g + k].sum;
                n.count += below[4 * g + k].count;
            }
            here[g] = n;
        }
    }
    // Values top-down: a node without data takes its parent's.
    std::vector<std::int32_t> above(2, 0);
    for (std::size_t g = 0; g < 2; ++g) {
        const Node& n = nodes[0][g];
        above[g] = n.count > 0 ? static_cast<std::int32_t>(n.sum / n.count) : 0;
    }
    std::vector<std::int32_t> here;
    for (int level = 1; level < LEVELS; ++level) {
        const auto& level_nodes = nodes[static_cast<std::size_t>(level)];
        here.resize(level_nodes.size());
        for (std::size_t g = 0; g < level_nodes.size(); ++g) {
            const Node& n = level_nodes[g];
            here[g] = n.count > 0 ? static_cast<std::int32_t>(n.sum / n.count) : above[g / 4];
        }
        std::swap(here, above);
    }
    for (std::size_t i = 0; i < PLANE; ++i) {
        if (valid[i] == 0) plane[i] = above[i];
    }
}

}  // namespace tarnic_tiles::pyr
