// The router's A* search. Its keys, tie-breaks, re-pushing and order of neighbours are the
// router's definition, so the same route comes out; its speed comes from how states are found
// and kept, since a search touches a new place of memory at nearly every step:
// - each route cell the search enters becomes a Region over the cell's WaysIndex (made once when
//   the cell is decoded, and kept with it): the states of a cell are numbered densely, and a
//   state's slot (its way number and node index) is found without hashing, next to those of its
//   neighbours;
// - nodes are 32 bytes in fixed blocks of half a huge page, never copied as the list grows; each
//   keeps its heuristic, so a key costs no square root after the node is made;
// - the costs of the steps to the 17 neighbours are worked out once for each speed, and a row of
//   three texels without a way is passed over at one look;
// - the open list is a bucket per millisecond key over a window, with a heap for the rest;
// - an entry pushed before its node improved is passed over: that node was expanded with its
//   better g already, and expanding it again could change nothing;
// - the search ends once the smallest key left exceeds the best total found, when no way it
//   read is faster than the heuristic's speed: every node popped later would cost more.
#include "tarnic-engine/route/detail/search.hpp"
#include "tarnic-engine/route/detail/ways_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

#include "platform/core/format.hpp"
#include "platform/core/huge_pages.hpp"
#include "platform/core/numeric.hpp"

namespace tarnic_engine::route::detail {
namespace {

using platform::numeric::saturating_cast;

constexpr std::uint32_t NONE = WaysIndex::NONE;

// A triangle packed into one word, for the targets.
std::uint64_t pack(const T& p) {
    return std::uint64_t{p.x} | std::uint64_t{p.y} << 22 | std::uint64_t{p.t} << 44 |
           std::uint64_t{p.diamond} << 45;
}

// A state of a cell: the way's number there and the state's node, NONE until the search makes
// it. The way number sits beside the node index so that finding a state reads one place.
struct Slot {
    std::uint32_t node = NONE;
    std::uint16_t num = 0;
};

// One route cell as the search walks it.
struct Region {
    const RouteCell* cell = nullptr;  // none: a cell without ways
    const WaysIndex* ix = nullptr;
    std::uint32_t x0 = 0, y0 = 0;  // the lattice position of its texel (0, 0)
    std::vector<Slot> slots;       // by state, as the index numbers them
    // The regions of the cells around this one, at dx + 1 + 3 (dy + 1); NONE until looked up.
    std::array<std::uint32_t, 9> around{};

    Region() { around.fill(NONE); }

    void build(const RouteCell& c, const WaysIndex& index, std::uint32_t x, std::uint32_t y) {
        cell = &c;
        ix = &index;
        x0 = x;
        y0 = y;
        slots.resize(index.nums.size());
        for (std::size_t i = 0; i < slots.size(); ++i)
            slots[i].num = index.nums[i];
    }

    // The state of way `w` at a triangle: the first of the ways there (as RouteCell::ways_at
    // lists them) with that id; NONE when the way does not pass.
    std::uint32_t match(std::uint32_t tri, std::uint64_t w) const {
        if (cell == nullptr) return NONE;
        const WaysIndex::Run& run = ix->runs[tri >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (tri & 63);
        if ((run.planed & bit) != 0) {
            const std::uint32_t state = run.before + WaysIndex::ones(run.planed & (bit - 1));
            if (ix->osm[slots[state].num - 1u] == w) return state;
        }
        if ((ix->stacked(run) & bit) == 0) return NONE;
        return ix->match_stacked(*cell, tri, w);
    }
};

struct Node {
    double g;
    double h;  // the heuristic's seconds to the destination, kept to spare a square root
    std::uint32_t parent;
    std::uint32_t region;
    std::uint32_t tri;  // the triangle's index in its cell
    std::uint16_t num;  // the way's number in that cell
};
static_assert(sizeof(Node) == 32);

// The node list in blocks that never move, each in half a huge page where the system has
// them: a large search writes its new nodes onto fresh memory all the time, and on a virtual
// machine a fault for every 4 KiB page costs more than the search itself.
class NodeList {
  public:
    NodeList() = default;
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;
    ~NodeList() {
        for (Node* b : blocks_)
            platform::huge_pages::free_block(b);
    }
    Node& operator[](std::uint32_t i) { return blocks_[i >> SHIFT][i & (BLOCK - 1)]; }
    std::size_t size() const { return size_; }
    std::uint32_t add(const Node& n) {
        if ((size_ & (BLOCK - 1)) == 0) {
            blocks_.reserve(blocks_.size() + 1);
            blocks_.push_back(static_cast<Node*>(platform::huge_pages::allocate_block()));
        }
        const auto i = static_cast<std::uint32_t>(size_++);
        std::construct_at(&(*this)[i], n);
        return i;
    }

  private:
    static constexpr std::uint32_t SHIFT = 15, BLOCK = 1u << SHIFT;
    static_assert(BLOCK * sizeof(Node) <= platform::huge_pages::BLOCK &&
                  BLOCK * sizeof(Node) > platform::huge_pages::BLOCK / 2);
    std::vector<Node*> blocks_;
    std::size_t size_ = 0;
};

struct Entry {
    std::uint64_t key;
    std::uint32_t index;
};

bool before(const Entry& a, const Entry& b) {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
}

// A 4-ary min-heap of (key, node index): the smallest key first, then the smallest index.
class Heap {
  public:
    bool empty() const { return heap_.empty(); }
    const Entry& top() const { return heap_[0]; }
    void push(const Entry& e) {
        std::size_t i = heap_.size();
        heap_.push_back(e);
        while (i > 0) {
            const std::size_t p = (i - 1) / 4;
            if (!before(e, heap_[p])) break;
            heap_[i] = heap_[p];
            i = p;
        }
        heap_[i] = e;
    }
    Entry pop() {
        const Entry out = heap_[0];
        const Entry last = heap_.back();
        heap_.pop_back();
        const std::size_t n = heap_.size();
        if (n == 0) return out;
        std::size_t i = 0;
        for (;;) {
            const std::size_t first = 4 * i + 1;
            if (first >= n) break;
            std::size_t least = first;
            for (std::size_t c = first + 1; c < std::min(first + 4, n); ++c) {
                if (before(heap_[c], heap_[least])) least = c;
            }
            if (!before(heap_[least], last)) break;
            heap_[i] = heap_[least];
            i = least;
        }
        heap_[i] = last;
        return out;
    }

  private:
    std::vector<Entry> heap_;
};

// The open list: entries in the same order as one min-heap of (key, index) would give them.
// Keys within a window of WINDOW milliseconds from the smallest lie in buckets of one key each
// (a min-heap of indices); the others, far ahead or (where a way is faster than the heuristic
// allows) behind, in a heap of their own, compared at every pop.
class Open {
  public:
    Open() : buckets_(WINDOW) {}
    void push(const Entry& e) {
        if (e.key >= low_ && e.key - low_ < WINDOW) {
            auto& b = buckets_[e.key & (WINDOW - 1)];
            b.push_back(e.index);
            std::ranges::push_heap(b, std::greater<>());
            ++bucketed_;
        } else {
            far_.push(e);
        }
    }
    bool pop(Entry& out) {
        if (bucketed_ == 0) {
            if (far_.empty()) return false;
            out = far_.pop();
            low_ = out.key;
            return true;
        }
        while (buckets_[low_ & (WINDOW - 1)].empty())
            ++low_;
        auto& b = buckets_[low_ & (WINDOW - 1)];
        const Entry near{low_, b.front()};
        if (!far_.empty() && before(far_.top(), near)) {
            out = far_.pop();
            return true;
        }
        std::ranges::pop_heap(b, std::greater<>());
        b.pop_back();
        --bucketed_;
        out = near;
        return true;
    }

  private:
    static constexpr std::uint64_t WINDOW = 1u << 13;
    std::vector<std::vector<std::uint32_t>> buckets_;
    std::size_t bucketed_ = 0;
    std::uint64_t low_ = 0;  // no bucketed key is smaller
    Heap far_;
};

class Search {
  public:
    Search(Cells& cells, std::uint8_t mode, const T& dest)
        : cells_(cells), mode_(mode), spec_(mode_of(mode)), dest_(dest) {}

    NodeList nodes;
    Open open;
    // Whether a way read so far is faster than the heuristic's speed.
    bool fast_ways = false;

    void start(const Candidate& c) {
        const std::uint32_t r = region_at(c.at);
        const std::uint32_t tri = c.at.triangle();
        const std::uint32_t state = regions_[r]->match(tri, c.way);
        if (state != NONE) relax(r, state, tri, c.distance / spec_.approach, NONE);
    }

    T position(const Node& n) const {
        const Region& r = *regions_[n.region];
        return {r.x0 + (n.tri >> 1 & 255), r.y0 + (n.tri >> 9), dest_.diamond,
                static_cast<std::uint8_t>(n.tri & 1)};
    }
    std::uint64_t way(const Node& n) const { return regions_[n.region]->ix->osm[n.num - 1u]; }

    // The key a node's current g gives.
    std::uint64_t key(std::uint32_t index) {
        const Node& n = nodes[index];
        return saturating_cast<std::uint64_t>((n.g + n.h) * 1000);
    }

    void expand(std::uint32_t index);

  private:
    std::uint32_t region_at(const T& p) {
        const std::uint64_t id = p.cell_id();
        const auto [it, fresh] =
            region_of_.try_emplace(id, static_cast<std::uint32_t>(regions_.size()));
        if (fresh) {
            auto r = std::make_unique<Region>();
            if (const RouteCell* c = cells_.get(id)) {
                r->build(*c, *cells_.index(id), p.x & ~255u, p.y & ~255u);
                for (const Way& w : c->ways) {
                    if (allowed(w, mode_) && way_speed(w, mode_) > spec_.top) fast_ways = true;
                }
            }
            regions_.push_back(std::move(r));
        }
        return it->second;
    }

    void relax(std::uint32_t r, std::uint32_t state, std::uint32_t tri, double g,
               std::uint32_t parent) {
        Slot& slot = regions_[r]->slots[state];
        if (slot.node != NONE) {
            Node& n = nodes[slot.node];
            if (n.g <= g) return;
            n.g = g;
            n.parent = parent;
        } else {
            const Region& reg = *regions_[r];
            const T at{reg.x0 + (tri >> 1 & 255), reg.y0 + (tri >> 9), dest_.diamond,
                       static_cast<std::uint8_t>(tri & 1)};
            const double h =
                lattice_distance(dest_.cx() - at.cx(), dest_.cy() - at.cy()) / spec_.top;
            slot.node = nodes.add({g, h, parent, r, tri, slot.num});
        }
        open.push({key(slot.node), slot.node});
    }

    // The costs of the steps to the 17 neighbours at one speed, by (dy + 1) * 6 + (dx + 1) * 2 + t.
    // A centroid's coordinate is its column plus a third or two thirds, rounded to the spacing of
    // numbers between the powers of two around the column; where a triangle's columns and rows
    // and its neighbours' stay between the same powers of two, the differences of centroids, and
    // so the costs, come out the same to the last bit, and are worked out once.
    struct StepCosts {
        std::uint64_t speed = 0;  // the speed's bits
        unsigned wx = 0, wy = 0;  // the bit widths of the columns and the rows
        std::uint8_t t = 2;
        std::array<double, 18> cost{};
    };
    const double* step_costs(const T& at, double speed);

    std::array<StepCosts, 8> steps_{};
    std::size_t next_steps_ = 0;
    Cells& cells_;
    std::uint8_t mode_;
    const Mode& spec_;
    T dest_;
    std::vector<std::unique_ptr<Region>> regions_;
    std::unordered_map<std::uint64_t, std::uint32_t> region_of_;
};

const double* Search::step_costs(const T& at, double speed) {
    if (at.x < 2 || at.y < 2) return nullptr;
    const unsigned wx = std::bit_width(at.x - 1), wy = std::bit_width(at.y - 1);
    if (std::bit_width(at.x + 1) != wx || std::bit_width(at.y + 1) != wy) return nullptr;
    const auto bits = std::bit_cast<std::uint64_t>(speed);
    for (const StepCosts& c : steps_) {
        if (c.speed == bits && c.t == at.t && c.wx == wx && c.wy == wy) return c.cost.data();
    }
    StepCosts& c = steps_[next_steps_++ % steps_.size()];
    c.speed = bits;
    c.wx = wx;
    c.wy = wy;
    c.t = at.t;
    for (std::uint32_t dy = 0; dy < 3; ++dy) {
        for (std::uint32_t dx = 0; dx < 3; ++dx) {
            for (std::uint8_t t = 0; t < 2; ++t) {
                const T n{at.x + dx - 1, at.y + dy - 1, at.diamond, t};
                c.cost[dy * 6 + dx * 2 + t] =
                    lattice_distance(n.cx() - at.cx(), n.cy() - at.cy()) / speed;
            }
        }
    }
    return c.cost.data();
}

void Search::expand(std::uint32_t index) {
    const Node node = nodes[index];
    const std::uint32_t here_region = node.region;
    Region& reg = *regions_[here_region];
    const RouteCell& cell = *reg.cell;
    const Way& way = cell.ways[node.num - 1u];
    if (!allowed(way, mode_)) return;
    const double speed = way_speed(way, mode_);
    const std::uint64_t w = way.osm;
    const T at = position(node);
    const bool directed = mode_ != FOOT;
    // The direction of a one-way way here, else of the way at each neighbour (car and bike).
    float here = 0;
    bool one_way_here = false;
    if (directed && reg.ix->headings) {
        if (const auto d = cell.direction(node.tri, node.num)) {
            here = *d;
            one_way_here = true;
        }
    }
    const double* steps = step_costs(at, speed);
    // The step to a neighbour N whose state is `state` in region r.
    const auto step_to = [&](std::uint32_t r, std::uint32_t state, const T& n, int dx, int dy) {
        const Region& nreg = *regions_[r];
        const std::uint32_t ntri = n.triangle();
        const double ddx = n.cx() - at.cx(), ddy = n.cy() - at.cy();
        if (directed && (one_way_here || nreg.ix->headings)) {
            float theta = here;
            bool one_way = one_way_here;
            if (!one_way) {
                if (const auto d = nreg.cell->direction(ntri, nreg.slots[state].num)) {
                    theta = *d;
                    one_way = true;
                }
            }
            if (one_way && std::sin(static_cast<double>(theta)) * ddy +
                                   std::cos(static_cast<double>(theta)) * ddx <=
                               -0.05)
                return;
        }
        const double step = steps != nullptr
                                ? steps[static_cast<std::size_t>((dy + 1) * 6 + (dx + 1) * 2 + n.t)]
                                : lattice_distance(ddx, ddy) / speed;
        relax(r, state, ntri, node.g + step, index);
    };

    const std::uint32_t column = at.x & 255, row = at.y & 255;
    if (column != 0 && column != 255 && row != 0 && row != 255) {
        // All 17 neighbours lie in this cell: each row of three texels is six bits of the runs,
        // visited in the order of the neighbours (dx, then t).
        for (int dy = -1; dy <= 1; ++dy) {
            const std::uint32_t first =
                (row + static_cast<std::uint32_t>(dy + 1) - 1) << 9 | (column - 1) << 1;
            std::uint64_t bits = reg.ix->six(first);
            if (dy == 0) bits &= ~(std::uint64_t{1} << (2 + at.t));
            for (; bits != 0; bits &= bits - 1) {
                const auto j = static_cast<std::uint32_t>(std::countr_zero(bits));
                const std::uint32_t state = reg.match(first + j, w);
                if (state == NONE) continue;
                const int dx = static_cast<int>(j >> 1) - 1;
                step_to(here_region, state,
                        {at.x + (j >> 1) - 1, at.y + static_cast<std::uint32_t>(dy + 1) - 1,
                         at.diamond, static_cast<std::uint8_t>(j & 1)},
                        dx, dy);
            }
        }
    } else {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const std::int64_t nx = std::int64_t{at.x} + dx, ny = std::int64_t{at.y} + dy;
                if (nx < 0 || ny < 0 || nx > LATTICE_MAX || ny > LATTICE_MAX) continue;
                const T base{static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny),
                             at.diamond, 0};
                const std::int64_t cdx = (nx >> 8) - (at.x >> 8), cdy = (ny >> 8) - (at.y >> 8);
                std::uint32_t r = here_region;
                if (cdx != 0 || cdy != 0) {
                    const auto k = static_cast<std::size_t>(cdx + 1 + 3 * (cdy + 1));
                    if (reg.around[k] == NONE) reg.around[k] = region_at(base);
                    r = reg.around[k];
                }
                const Region& nreg = *regions_[r];
                if (nreg.cell == nullptr) continue;
                for (std::uint8_t t = 0; t < 2; ++t) {
                    if (dx == 0 && dy == 0 && t == at.t) continue;
                    T n = base;
                    n.t = t;
                    const std::uint32_t state = nreg.match(n.triangle(), w);
                    if (state != NONE) step_to(r, state, n, dx, dy);
                }
            }
        }
    }
    if (!reg.ix->is_join(node.tri)) return;
    for (const std::uint16_t other : cell.ways_at(node.tri)) {
        const Way& o = cell.ways[other - 1u];
        if (o.osm == w || !allowed(o, mode_)) continue;
        const std::uint32_t state = reg.match(node.tri, o.osm);
        if (state != NONE) relax(here_region, state, node.tri, node.g + spec_.transfer, index);
    }
}

// The end candidates by triangle, with a box around them that most positions fall outside.
class Targets {
  public:
    explicit Targets(const std::vector<Candidate>& ends) {
        for (const Candidate& c : ends) {
            distance_.emplace(pack(c.at), c.distance);
            x0_ = std::min(x0_, c.at.x);
            x1_ = std::max(x1_, c.at.x);
            y0_ = std::min(y0_, c.at.y);
            y1_ = std::max(y1_, c.at.y);
        }
    }
    const double* find(const T& p) const {
        if (p.x < x0_ || p.x > x1_ || p.y < y0_ || p.y > y1_) return nullptr;
        const auto it = distance_.find(pack(p));
        return it == distance_.end() ? nullptr : &it->second;
    }

  private:
    std::unordered_map<std::uint64_t, double> distance_;
    std::uint32_t x0_ = NONE, x1_ = 0, y0_ = NONE, y1_ = 0;
};

}  // namespace

[[nodiscard]] std::expected<Searched, std::string> search(Cells& cells, std::uint8_t mode,
                                                          const T& dest,
                                                          const std::vector<Candidate>& starts,
                                                          const std::vector<Candidate>& ends,
                                                          const FindOptions& options) {
    const Mode& spec = mode_of(mode);
    const Targets targets(ends);
    // Node indices are 32-bit; the last values stay free for NONE.
    const std::size_t limit = std::min<std::size_t>(options.state_limit, NONE - 1024);
    Search s(cells, mode, dest);
    for (const Candidate& c : starts)
        s.start(c);
    std::uint32_t best = NONE;
    double best_total = 0;
    for (Entry e{}; s.open.pop(e);) {
        if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed))
            return std::unexpected("cancelled");
        const Node& node = s.nodes[e.index];
        if (best != NONE && best_total <= node.g) break;
        if (best != NONE && !s.fast_ways && static_cast<double>(e.key) > best_total * 1000 + 1)
            break;
        // A stale entry: the node has been expanded with its current g already.
        const bool stale = e.key > s.key(e.index);
        if (!stale) {
            if (const double* d = targets.find(s.position(node))) {
                const double total = node.g + *d / spec.approach;
                if (best == NONE || total < best_total) {
                    best = e.index;
                    best_total = total;
                }
            }
        }
        if (s.nodes.size() > limit)
            return std::unexpected(platform::format(
                "gave up after {} states; too far for one search yet", s.nodes.size()));
        if (!stale) s.expand(e.index);
    }
    Searched out;
    out.states = s.nodes.size();
    if (best == NONE) return out;
    Path path;
    for (std::uint32_t i = best; i != NONE; i = s.nodes[i].parent) {
        path.at.push_back(s.position(s.nodes[i]));
        path.ways.push_back(s.way(s.nodes[i]));
    }
    std::ranges::reverse(path.at);
    std::ranges::reverse(path.ways);
    path.total = best_total;
    out.path = std::move(path);
    return out;
}

}  // namespace tarnic_engine::route::detail
