#include "tarnic-panel/labels/lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>

#include "tarnic-panel/labels/letterer.hpp"

namespace tarnic_panel::labels {
namespace {

using CellKey = std::pair<std::int32_t, std::int32_t>;  // column, row

struct Sums {
    float x = 0, y = 0;
    std::uint32_t count = 0;
};

std::int32_t cell_of(float v, float c) {
    const float f = std::floor(v / c);
    if (std::isnan(f)) return 0;
    if (f >= 2147483647.0F) return std::numeric_limits<std::int32_t>::max();
    if (f <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}

// The eight neighbours in the order the searches visit them.
constexpr std::array<std::array<int, 2>, 8> NEIGHBOURS{
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

std::uint64_t packed(const CellKey& k) {
    return std::uint64_t{static_cast<std::uint32_t>(k.first)} << 32 |
           static_cast<std::uint32_t>(k.second);
}

// The cell map: cells in ascending key order, found by key through a hash index.
struct CellMap {
    std::vector<CellKey> keys;
    std::vector<Sums> sums;
    std::unordered_map<std::uint64_t, std::uint32_t> index;

    std::optional<std::uint32_t> find(const CellKey& k, int dx, int dy) const {
        const std::int64_t nx = std::int64_t{k.first} + dx, ny = std::int64_t{k.second} + dy;
        if (nx < std::numeric_limits<std::int32_t>::min() ||
            nx > std::numeric_limits<std::int32_t>::max() ||
            ny < std::numeric_limits<std::int32_t>::min() ||
            ny > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        const auto it =
            index.find(packed({static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny)}));
        if (it == index.end()) return std::nullopt;
        return it->second;
    }
};

// Breadth-first search from `start` over the cells whose group is `group`: the cells in the order
// taken from the queue, and for each cell the one it was reached from (in `from`).
std::vector<std::uint32_t> search(const CellMap& map, std::uint32_t start,
                                  const std::vector<std::uint32_t>& groups, std::uint32_t group,
                                  std::vector<std::uint32_t>& from,
                                  std::vector<std::uint32_t>& mark, std::uint32_t stamp) {
    std::vector<std::uint32_t> order{start};
    mark[start] = stamp;
    from[start] = start;
    for (std::size_t head = 0; head < order.size(); ++head) {
        const std::uint32_t c = order[head];
        for (const auto& [dx, dy] : NEIGHBOURS) {
            const auto n = map.find(map.keys[c], dx, dy);
            if (!n || groups[*n] != group || mark[*n] == stamp) continue;
            mark[*n] = stamp;
            from[*n] = c;
            order.push_back(*n);
        }
    }
    return order;
}

float total_of(const Polyline& p) {
    const auto cum = lengths(p);
    return cum.empty() ? 0.0F : cum.back();
}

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

Along along(std::span<const ScreenPoint> p, std::span<const float> cum, float d) {
    const std::size_t n = p.size();
    const auto a = static_cast<std::size_t>(std::ranges::lower_bound(cum, d) - cum.begin());
    const std::size_t i = std::clamp<std::size_t>(a, 1, n - 1);
    const float k = std::clamp((d - cum[i - 1]) / std::max(cum[i] - cum[i - 1], 1e-6F), 0.0F, 1.0F);
    const float dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y;
    return {{p[i - 1].x + k * dx, p[i - 1].y + k * dy}, std::atan2(dy, dx)};
}

std::vector<Polyline> centrelines(std::span<const ScreenPoint> samples, float c) {
    std::unordered_map<std::uint64_t, Sums> sums;
    for (const ScreenPoint& s : samples) {
        Sums& sum = sums[packed({cell_of(s.x, c), cell_of(s.y, c)})];
        sum.x += s.x;
        sum.y += s.y;
        ++sum.count;
    }
    CellMap map;
    for (const auto& [k, v] : sums) {
        map.keys.push_back({static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 32)),
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(k))});
    }
    std::ranges::sort(map.keys);
    for (std::uint32_t i = 0; i < map.keys.size(); ++i) {
        map.index.emplace(packed(map.keys[i]), i);
        map.sums.push_back(sums.at(packed(map.keys[i])));
    }
    const auto n = static_cast<std::uint32_t>(map.keys.size());
    constexpr std::uint32_t NONE = ~std::uint32_t{0};
    // Every cell's group: NONE until its component is found, then the component's first cell.
    std::vector<std::uint32_t> groups(n, NONE), from(n, 0), mark(n, 0);
    std::uint32_t stamp = 0;
    std::vector<Polyline> out;
    for (std::uint32_t key = 0; key < n; ++key) {
        if (groups[key] != NONE) continue;
        const auto component = search(map, key, groups, NONE, from, mark, ++stamp);
        for (const std::uint32_t cell : component)
            groups[cell] = key;
        if (component.size() < 3) continue;
        // The search that found the component is the first search inside it: it ends at one far
        // end.
        const std::uint32_t a = component.back();
        const std::uint32_t b = search(map, a, groups, key, from, mark, ++stamp).back();
        Polyline line;
        for (std::uint32_t k = b;; k = from[k]) {
            const Sums& s = map.sums[k];
            line.push_back({s.x / static_cast<float>(s.count), s.y / static_cast<float>(s.count)});
            if (k == a) break;
        }
        for (int pass = 0; pass < 2 && line.size() > 2; ++pass) {
            const Polyline before = line;
            for (std::size_t i = 1; i + 1 < line.size(); ++i) {
                line[i] = {(before[i - 1].x + 2 * before[i].x + before[i + 1].x) / 4,
                           (before[i - 1].y + 2 * before[i].y + before[i + 1].y) / 4};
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
    for (std::size_t i = 0; i < n; ++i)
        resampled[i] = along(p, cum, std::min(2.0F * static_cast<float>(i), total)).at;
    const float half = std::ceil(sigma / 2 * 2.5F);
    const std::size_t k = !(half > 0) ? 0 : half >= 1e9F ? n : static_cast<std::size_t>(half);
    std::vector<float> w(std::min(k, n) + 1);
    for (std::size_t j = 0; j < w.size(); ++j) {
        const float t = 2.0F * static_cast<float>(j) / sigma;
        w[j] = std::exp(-0.5F * t * t);
    }
    Polyline out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = std::min({k, i, n - 1 - i});
        float sx = 0, sy = 0, sw = 0;
        for (std::size_t j = i - r; j <= i + r; ++j) {
            const float wj = w[j > i ? j - i : i - j];
            sx += wj * resampled[j].x;
            sy += wj * resampled[j].y;
            sw += wj;
        }
        out[i] = {sx / sw, sy / sw};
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
    std::vector<ScreenPoint> near;
    for (const ScreenPoint& q : samples) {
        if (q.x >= -fw - fh && q.x <= 2 * fw + fh && q.y >= -fw - fh && q.y <= fw + 2 * fh)
            near.push_back(q);
    }
    auto lines = centrelines(near, std::max(3 * texel, 6.0F));
    if (lines.size() > 4) lines.resize(4);
    std::vector<Kept> out;
    for (const Polyline& poly : lines) {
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
        const auto lay = [&](float d0, bool backward) {
            std::vector<Glyph> glyphs;
            float pen = backward ? d0 + length : d0;
            const float dir = backward ? -1.0F : 1.0F;
            for (std::size_t i = 0; i < label.size(); ++i) {
                const ScreenPoint p0 = along(path, cum, pen).at;
                const ScreenPoint p1 = along(path, cum, pen + dir * adv[i]).at;
                const ScreenPoint m = along(path, cum, pen + dir * 0.5F * adv[i]).at;
                glyphs.push_back({label[i], m.x, m.y, std::atan2(p1.y - p0.y, p1.x - p0.x)});
                pen += dir * adv[i];
            }
            return glyphs;
        };
        for (const float d0 : starts) {
            if (std::ranges::any_of(accepted, [&](float a) { return std::abs(d0 - a) < repeat; }))
                continue;
            std::vector<Glyph> glyphs = lay(d0, false);
            float largest = 0, sum = 0;
            constexpr float TAU = 2 * std::numbers::pi_v<float>;
            for (std::size_t i = 1; i < glyphs.size(); ++i) {
                float d = std::fmod(glyphs[i].angle - glyphs[i - 1].angle, TAU);
                if (d < 0) d += TAU;
                const float turn = std::min(d, TAU - d);
                largest = std::max(largest, turn);
                sum += turn;
            }
            if (!(largest <= 0.45F && sum <= 1.0F) || glyphs.empty()) continue;
            const float dx = glyphs.back().x - glyphs.front().x;
            const float dy = glyphs.back().y - glyphs.front().y;
            const float near_vertical = 0.05F * std::hypot(dx, dy);
            if ((std::abs(dx) <= near_vertical && dy > 0) ||
                (std::abs(dx) > near_vertical && dx < 0))
                glyphs = lay(d0, true);
            const auto boxes = glyph_boxes(glyphs, s, p);
            if (!room.free(boxes)) continue;
            room.mark(boxes);
            accepted.push_back(d0);
            Kept k = kept_of(named, std::move(glyphs), st, s);
            k.slant = st.slant;
            out.push_back(std::move(k));
        }
    }
    return out;
}

}  // namespace tarnic_panel::labels
