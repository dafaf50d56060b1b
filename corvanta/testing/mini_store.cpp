/*
 * Commits the test index by flushing an unflushed root, moving written and superseded blocks into
 * the live map, then settling the mirror; `at` and `put_block` touch device blocks offset by BASE.
 */
#include "corvanta/testing/mini_store.hpp"

#include <gtest/gtest.h>

namespace corvanta::testing {

Result<void> MiniStore::commit() {
    if (index.root) {
        if (const auto* u = std::get_if<hamt::Unflushed>(&*index.root)) {
            auto top = index.flush_node(mirror, tract, live, u->node);
            if (!top) return std::unexpected(top.error());
            index.root = *top;
        }
    }
    index.nodes.clear();
    for (const auto& w : index.written)
        live.blocks[w.at] = w.hash;
    // Written blocks are applied first, and a superseded entry erases only on a matching seal, so
    // a position rewritten in this commit stays live.
    for (const auto& s : index.superseded) {
        auto it = live.blocks.find(s.at);
        if (it != live.blocks.end() && it->second == s.hash) live.blocks.erase(it);
    }
    index.written.clear();
    index.superseded.clear();
    return mirror.settle();
}

Block MiniStore::at(std::uint64_t position) {
    Block b{};
    EXPECT_TRUE(mirror.primary().read(BASE + position, b));
    return b;
}

void MiniStore::put_block(std::uint64_t position, const Block& b) {
    ASSERT_TRUE(mirror.primary().write(BASE + position, b));
}

}  // namespace corvanta::testing
