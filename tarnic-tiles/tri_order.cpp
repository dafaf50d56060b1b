#include "tarnic-tiles/tri_order.hpp"

#include <memory>

namespace tarnic_tiles::tri_order {
namespace {

constexpr int LEAF_DEPTH = 8;  // 256 x 256 texels

void walk(Table& out, std::uint32_t n, std::uint32_t x, std::uint32_t y, std::uint32_t t,
          int depth) {
    if (depth == LEAF_DEPTH) {
        out[n] = (y << 9) | (x << 1) | t;
        return;
    }
    ++depth;
    walk(out, 4 * n, 2 * x + t, 2 * y + t, t, depth);
    walk(out, 4 * n + 1, 2 * x, 2 * y + 1, t, depth);
    walk(out, 4 * n + 2, 2 * x + 1, 2 * y, t, depth);
    walk(out, 4 * n + 3, 2 * x + t, 2 * y + t, 1 - t, depth);
}

std::unique_ptr<const Table> build() {
    auto table = std::make_unique<Table>();
    table->fill(0);
    walk(*table, 0, 0, 0, 0, 0);
    walk(*table, 1, 0, 0, 1, 0);
    return table;
}

std::unique_ptr<const PairTable> build_pairs(const Table& order) {
    auto pairs = std::make_unique<PairTable>();
    for (std::uint32_t start = 0; start < SIZE; start += 4) {
        // The middle child lies in its parent's texel, turned the other way.
        const std::uint32_t middle = order[start + 3];
        const std::uint32_t x = (middle >> 1) & 255, y = middle >> 9, t = 1 - (middle & 1);
        (*pairs)[((y >> 1) << 7) | (x >> 1)][t] = start;
    }
    return pairs;
}

}  // namespace

const PairTable& pairs() {
    static const PairTable* const pairs = build_pairs(table()).release();
    return *pairs;
}

const Table& table() {
    // A function-local static is initialised exactly once; concurrent callers wait for it. Never
    // freed: a decoder on a thread nobody joins (a route search) may still read it while the
    // process ends.
    static const Table* const order = build().release();
    return *order;
}

}  // namespace tarnic_tiles::tri_order
