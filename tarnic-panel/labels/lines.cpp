#include "tarnic-panel/labels/lines.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "tarnic-panel/labels/letterer.hpp"

namespace tarnic_panel::labels {
namespace {

struct Sums {
    float x = 0, y = 0;
    std::uint32_t count = 0;
};

// floor(v / c) saturated to 32 bits, NaN giving 0. The floor is taken by truncating, which is
// exact inside that range and, unlike a call to floorf, costs next to nothing for the hundreds of
// samples of every line.
std::int32_t cell_of(float v, float c) {
    const float q = v / c;
    if (std::isnan(q)) return 0;
    if (q >= 2147483647.0F) return std::numeric_limits<std::int32_t>::max();
    if (q <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
    const auto t = static_cast<std::int32_t>(q);
    return static_cast<float>(t) > q ? t - 1 : t;
}

// The eight neighbours in the order the searches visit them.
constexpr std::array<std::array<int, 2>, 8> NEIGHBOURS{
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// A cell key (column, row) as one number that sorts as the pair does: column first, both signed.
std::uint64_t packed(std::int64_t col, std::int64_t row) {
    constexpr std::int64_t BIAS = std::int64_t{1} << 31;
    return static_cast<std::uint64_t>(col + BIAS) << 32 | static_cast<std::uint64_t>(row + BIAS);
}

// The cell map: cells in ascending key order, found by key through an open-addressing index.
struct CellMap {
    static constexpr std::uint32_t NONE = ~std::uint32_t{0};
    std::vector<std::uint64_t> keys;
    std::vector<Sums> sums;
    std::vector<std::uint64_t> slot_keys;
    std::vector<std::uint32_t> slot_cells;  // NONE for an empty slot
    std::uint64_t mask = 0;
    int shift = 0;

    explicit CellMap(std::size_t most) {
        std::uint64_t size = 16;
        while (size < 2 * most)
            size *= 2;
        slot_keys.assign(size, 0);
        slot_cells.assign(size, NONE);
        mask = size - 1;
        shift = 64 - std::countr_zero(size);
    }

    // The slot holding the key, or the empty slot where it would go.
    std::uint64_t slot(std::uint64_t key) const {
        std::uint64_t i = (key * 0x9E3779B97F4A7C15ULL) >> shift;
        while (slot_cells[i] != NONE && slot_keys[i] != key)
            i = (i + 1) & mask;
        return i;
    }

    std::optional<std::uint32_t> find(std::uint64_t key, int dx, int dy) const {
        constexpr std::int64_t BIAS = std::int64_t{1} << 31;
        const std::int64_t col = static_cast<std::int64_t>(key >> 32) - BIAS + dx;
        const std::int64_t row = static_cast<std::int64_t>(key & 0xFFFFFFFFU) - BIAS + dy;
        if (col < std::numeric_limits<std::int32_t>::min() ||
            col > std::numeric_limits<std::int32_t>::max() ||
            row < std::numeric_limits<std::int32_t>::min() ||
            row > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        const std::uint32_t cell = slot_cells[slot(packed(col, row))];
        if (cell == NONE) return std::nullopt;
        return cell;
    }

    // The samples summed per cell in the order they come, then the cells put in key order.
    void fill(std::span<const ScreenPoint> samples, float c) {
        keys.reserve(samples.size());
        sums.reserve(samples.size());
        // Neighbouring samples mostly fall in one cell: their sum is kept at hand until a sample
        // of another cell comes, and only then is the index asked.
        std::uint32_t cell = NONE;
        Sums sum;
        for (const ScreenPoint& q : samples) {
            const std::uint64_t key = packed(cell_of(q.x, c), cell_of(q.y, c));
            if (cell == NONE || keys[cell] != key) {
                if (cell != NONE) sums[cell] = sum;
                const std::uint64_t i = slot(key);
                if (slot_cells[i] == NONE) {
                    slot_keys[i] = key;
                    slot_cells[i] = static_cast<std::uint32_t>(keys.size());
                    keys.push_back(key);
                    sums.emplace_back();
                }
                cell = slot_cells[i];
                sum = sums[cell];
            }
            sum.x += q.x;
            sum.y += q.y;
            ++sum.count;
        }
        if (cell != NONE) sums[cell] = sum;
        std::vector<std::uint32_t> order(keys.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::ranges::sort(order, {}, [&](std::uint32_t i) { return keys[i]; });
        std::vector<std::uint64_t> sorted_keys(order.size());
        std::vector<Sums> sorted_sums(order.size());
        for (std::uint32_t r = 0; r < order.size(); ++r) {
            sorted_keys[r] = keys[order[r]];
            sorted_sums[r] = sums[order[r]];
        }
        keys = std::move(sorted_keys);
        sums = std::move(sorted_sums);
        // The index then names cells by their place in key order.
        for (std::uint32_t r = 0; r < keys.size(); ++r)
            slot_cells[slot(keys[r])] = r;
    }
};

// The cells next to every cell, in the order the searches visit them; NONE where there is none.
std::vector<std::array<std::uint32_t, 8>> neighbours_of(const CellMap& map) {
    std::vector<std::array<std::uint32_t, 8>> out(map.keys.size());
    for (std::size_t c = 0; c < out.size(); ++c) {
        for (std::size_t k = 0; k < NEIGHBOURS.size(); ++k) {
            const auto n = map.find(map.keys[c], NEIGHBOURS[k][0], NEIGHBOURS[k][1]);
            out[c][k] = n.value_or(CellMap::NONE);
        }
    }
    return out;
}

// Breadth-first search from `start` over the cells whose group is `group`: the cells in the order
// taken from the queue, and for each cell the one it was reached from (in `from`).
std::vector<std::uint32_t> search(const std::vector<std::array<std::uint32_t, 8>>& next,
                                  std::uint32_t start, const std::vector<std::uint32_t>& groups,
                                  std::uint32_t group, std::vector<std::uint32_t>& from,
                                  std::vector<std::uint32_t>& mark, std::uint32_t stamp) {
    std::vector<std::uint32_t> order{start};
    mark[start] = stamp;
    from[start] = start;
    for (std::size_t head = 0; head < order.size(); ++head) {
        const std::uint32_t c = order[head];
        for (const std::uint32_t n : next[c]) {
            if (n == CellMap::NONE || groups[n] != group || mark[n] == stamp) continue;
            mark[n] = stamp;
            from[n] = c;
            order.push_back(n);
        }
    }
    return order;
}

// The last of `lengths`, summed the same way.
float total_of(const Polyline& p) {
    float total = 0;
    for (std::size_t i = 1; i < p.size(); ++i)
        total += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    return total;
}

// Where glyph centres may lie so that their boxes of half side h fit the room of right x bottom
// pixels.
struct Reach {
    float h = 0, right = 0, bottom = 0;

    // Whether the box around the points meets that region; a pixel of slack covers the rounding
    // of the averages.
    bool may_hold(std::span<const ScreenPoint> points) const {
        if (points.empty()) return false;
        float x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
        for (const ScreenPoint& q : points) {
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
        return x1 + 1 >= h && x0 - 1 <= right - h && y1 + 1 >= h && y0 - 1 <= bottom - h;
    }
};

}  // namespace

std::vector<float> lengths(std::span<const ScreenPoint> p) {
    std::vector<float> cum;
    cum.reserve(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        cum.push_back(i == 0 ? 0.0F
                             : cum.back() + std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y));
    }
    return cum;
}

namespace {

// The segment `along` takes for distance d: the number of entries of cum below d, clamped to
// 1..n - 1. Starting from `hint` (any earlier answer) and stepping, it finds the same segment as a
// bisection, in few steps when the distances asked for move a little at a time.
std::size_t segment_of(std::span<const float> cum, float d, std::size_t hint) {
    std::size_t a = std::min(hint, cum.size());
    while (a > 0 && !(cum[a - 1] < d))
        --a;
    while (a < cum.size() && cum[a] < d)
        ++a;
    return std::clamp<std::size_t>(a, 1, cum.size() - 1);
}

ScreenPoint point_on(std::span<const ScreenPoint> p, std::span<const float> cum, std::size_t i,
                     float d) {
    const float k = std::clamp((d - cum[i - 1]) / std::max(cum[i] - cum[i - 1], 1e-6F), 0.0F, 1.0F);
    const float dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y;
    return {p[i - 1].x + k * dx, p[i - 1].y + k * dy};
}

// Points along one path, asked for at distances that move a little at a time.
struct Walker {
    std::span<const ScreenPoint> p;
    std::span<const float> cum;
    std::size_t hint = 0;

    ScreenPoint at(float d) {
        hint = segment_of(cum, d, hint);
        return point_on(p, cum, hint, d);
    }
};

}  // namespace

Along along(std::span<const ScreenPoint> p, std::span<const float> cum, float d) {
    const auto a = static_cast<std::size_t>(std::ranges::lower_bound(cum, d) - cum.begin());
    const std::size_t i = std::clamp<std::size_t>(a, 1, p.size() - 1);
    return {point_on(p, cum, i, d), std::atan2(p[i].y - p[i - 1].y, p[i].x - p[i - 1].x)};
}

std::vector<Polyline> centrelines(std::span<const ScreenPoint> samples, float c) {
    CellMap map(samples.size());
    map.fill(samples, c);
    const auto n = static_cast<std::uint32_t>(map.keys.size());
    const auto next = neighbours_of(map);
    constexpr std::uint32_t NONE = ~std::uint32_t{0};
    // Every cell's group: NONE until its component is found, then the component's first cell.
    std::vector<std::uint32_t> groups(n, NONE), from(n, 0), mark(n, 0);
    std::uint32_t stamp = 0;
    std::vector<Polyline> out;
    for (std::uint32_t key = 0; key < n; ++key) {
        if (groups[key] != NONE) continue;
        const auto component = search(next, key, groups, NONE, from, mark, ++stamp);
        for (const std::uint32_t cell : component)
            groups[cell] = key;
        if (component.size() < 3) continue;
        // The search that found the component is the first search inside it: it ends at one far
        // end.
        const std::uint32_t a = component.back();
        const std::uint32_t b = search(next, a, groups, key, from, mark, ++stamp).back();
        Polyline line;
        for (std::uint32_t k = b;; k = from[k]) {
            const Sums& s = map.sums[k];
            line.push_back({s.x / static_cast<float>(s.count), s.y / static_cast<float>(s.count)});
            if (k == a) break;
        }
        for (int pass = 0; pass < 2 && line.size() > 2; ++pass) {
            // Each point from its neighbours as they were before the pass.
            ScreenPoint before = line[0];
            for (std::size_t i = 1; i + 1 < line.size(); ++i) {
                const ScreenPoint here = line[i];
                line[i] = {(before.x + 2 * here.x + line[i + 1].x) / 4,
                           (before.y + 2 * here.y + line[i + 1].y) / 4};
                before = here;
            }
        }
        out.push_back(std::move(line));
    }
    std::vector<float> totals;
    for (const Polyline& p : out)
        totals.push_back(total_of(p));
    std::vector<std::size_t> by_length(out.size());
    for (std::size_t i = 0; i < by_length.size(); ++i)
        by_length[i] = i;
    std::ranges::stable_sort(by_length,
                             [&](std::size_t x, std::size_t y) { return totals[x] > totals[y]; });
    std::vector<Polyline> sorted;
    for (const std::size_t i : by_length)
        sorted.push_back(std::move(out[i]));
    return sorted;
}

Polyline smooth(std::span<const ScreenPoint> p, std::span<const float> cum, float total,
                float sigma) {
    if (p.size() < 3 || !(total >= 6)) return {p.begin(), p.end()};
    const auto n = static_cast<std::size_t>(std::ceil(total * 0.5F)) + 1;
    Polyline resampled(n);
    Walker walk{p, cum};
    for (std::size_t i = 0; i < n; ++i)
        resampled[i] = walk.at(std::min(2.0F * static_cast<float>(i), total));
    const float half = std::ceil(sigma / 2 * 2.5F);
    const std::size_t k = !(half > 0) ? 0 : half >= 1e9F ? n : static_cast<std::size_t>(half);
    std::vector<float> w(std::min(k, n) + 1);
    for (std::size_t j = 0; j < w.size(); ++j) {
        const float t = 2.0F * static_cast<float>(j) / sigma;
        w[j] = std::exp(-0.5F * t * t);
    }
    // The sum of the weights of a window depends only on its half width: summed once per width,
    // in the order the window is walked.
    std::vector<float> sums(w.size());
    for (std::size_t r = 0; r < sums.size(); ++r) {
        float sw = 0;
        for (std::size_t j = r; j > 0; --j)
            sw += w[j];
        for (std::size_t j = 0; j <= r; ++j)
            sw += w[j];
        sums[r] = sw;
    }
    Polyline out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = std::min({k, i, n - 1 - i});
        float sx = 0, sy = 0;
        for (std::size_t j = i - r; j < i; ++j) {
            sx += w[i - j] * resampled[j].x;
            sy += w[i - j] * resampled[j].y;
        }
        for (std::size_t j = i; j <= i + r; ++j) {
            sx += w[j - i] * resampled[j].x;
            sy += w[j - i] * resampled[j].y;
        }
        out[i] = {sx / sums[r], sy / sums[r]};
    }
    return out;
}

std::vector<Kept> Letterer::line(const Named& named, const std::u32string& label,
                                 std::span<const ScreenPoint> samples, float texel, Room& room,
                                 float base) {
    const Style st = style(named.kind);
    const float s = st.factor * base, p = look[3] * base;
    std::vector<float> adv;
    float length = 0;
    for (char32_t ch : label)
        length += adv.emplace_back(advance(ch, st.weight, s));
    const float repeat = std::max(static_cast<float>(std::max(width, height)) / 3, 2 * length);
    // Samples far outside the frame or not numbers take no part: a path through them could not
    // be walked in bounded time.
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    const auto is_near = [&](const ScreenPoint& q) {
        return q.x >= -fw - fh && q.x <= 2 * fw + fh && q.y >= -fw - fh && q.y <= fw + 2 * fh;
    };
    // Mostly every sample is near: they are then used as they are, without a copy.
    std::vector<ScreenPoint> some;
    std::span<const ScreenPoint> near = samples;
    if (!std::ranges::all_of(samples, is_near)) {
        std::ranges::copy_if(samples, std::back_inserter(some), is_near);
        near = some;
    }
    // Whichever way the text is laid, some glyph centre lies within half the widest advance of
    // the middle of the text along the path, and so closer than that on screen: when its box
    // reaches that far, a taken cell under the middle refuses the start without laying it.
    const float widest = adv.empty() ? 0 : std::ranges::max(adv);
    const bool middle_refuses = 0.5F * widest + 0.05F < 0.62F * s + p;
    // Every point of a path, and so every glyph centre laid along it, is an average of samples:
    // points that cannot hold a glyph's box inside the room can never give a label.
    const Reach reach{0.62F * s + p, static_cast<float>(room.cols - 1) * 4,
                      static_cast<float>(room.rows - 1) * 4};
    if (!reach.may_hold(near)) return {};
    auto lines = centrelines(near, std::max(3 * texel, 6.0F));
    if (lines.size() > 4) lines.resize(4);
    std::vector<Kept> out;
    for (const Polyline& poly : lines) {
        if (!reach.may_hold(poly)) continue;
        const auto cum0 = lengths(poly);
        const Polyline path =
            smooth(poly, cum0, cum0.empty() ? 0 : cum0.back(), std::max(look[2] * s, 0.5F));
        const auto cum = lengths(path);
        const float total = cum.empty() ? 0 : cum.back();
        if (!(1.15F * length + s <= total)) continue;
        const float step = std::max(length / 8, 4.0F);
        std::vector<float> starts;
        for (float d = 0.5F * s; total - 0.5F * s >= length + d; d += step)
            starts.push_back(d);
        std::ranges::stable_sort(
            starts, {}, [&](float d) { return std::abs(d + 0.5F * length - 0.5F * total); });
        std::vector<float> accepted;
        Walker walk{path, cum};
        std::vector<Glyph> glyphs;
        // The ends of every glyph along the path, the way the text is laid: each glyph's angle is
        // the direction from its start to its end.
        std::vector<ScreenPoint> ends, forward_ends;
        const auto lay = [&](float d0, bool backward) {
            glyphs.clear();
            ends.clear();
            float pen = backward ? d0 + length : d0;
            const float dir = backward ? -1.0F : 1.0F;
            ends.push_back(walk.at(pen));
            for (std::size_t i = 0; i < label.size(); ++i) {
                // The next glyph starts where this one ends: the same distance, the same point.
                const float end = pen + dir * adv[i];
                const ScreenPoint m = walk.at(pen + dir * 0.5F * adv[i]);
                ends.push_back(walk.at(end));
                glyphs.push_back({label[i], m.x, m.y, 0});
                pen = end;
            }
        };
        const auto angle = [](const std::vector<ScreenPoint>& e, std::size_t i) {
            return std::atan2(e[i + 1].y - e[i].y, e[i + 1].x - e[i].x);
        };
        // Whether the text laid forwards turns too sharply, glyph to glyph or in all.
        const auto turns_too_much = [&](const std::vector<ScreenPoint>& e) {
            float largest = 0, sum = 0, before = angle(e, 0);
            constexpr float TAU = 2 * std::numbers::pi_v<float>;
            for (std::size_t i = 1; i + 1 < e.size(); ++i) {
                const float a = angle(e, i);
                float d = std::fmod(a - before, TAU);
                if (d < 0) d += TAU;
                const float turn = std::min(d, TAU - d);
                largest = std::max(largest, turn);
                sum += turn;
                before = a;
            }
            return !(largest <= 0.45F && sum <= 1.0F);
        };
        for (const float d0 : starts) {
            if (std::ranges::any_of(accepted, [&](float a) { return std::abs(d0 - a) < repeat; }))
                continue;
            if (middle_refuses) {
                const ScreenPoint middle = walk.at(d0 + 0.5F * length);
                if (room.taken(middle.x, middle.y)) continue;
            }
            // The angles (an arc tangent per glyph) are found last: most starts are refused by
            // the room first, which needs only the glyphs' centres.
            lay(d0, false);
            if (glyphs.empty()) continue;
            const float dx = glyphs.back().x - glyphs.front().x;
            const float dy = glyphs.back().y - glyphs.front().y;
            const float near_vertical = 0.05F * std::hypot(dx, dy);
            const bool flip = (std::abs(dx) <= near_vertical && dy > 0) ||
                              (std::abs(dx) > near_vertical && dx < 0);
            if (flip) {
                forward_ends.swap(ends);
                lay(d0, true);
            }
            const auto boxes = glyph_boxes(glyphs, s, p);
            if (!room.free(boxes) || !on_disc(anchor_of(glyphs))) continue;
            if (turns_too_much(flip ? forward_ends : ends)) continue;
            for (std::size_t i = 0; i < glyphs.size(); ++i)
                glyphs[i].angle = angle(ends, i);
            room.mark(boxes);
            accepted.push_back(d0);
            Kept k = kept_of(named, glyphs, st, s);
            k.slant = st.slant;
            out.push_back(std::move(k));
        }
    }
    return out;
}

}  // namespace tarnic_panel::labels
