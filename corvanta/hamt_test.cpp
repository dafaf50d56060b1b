#include "corvanta/hamt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "corvanta/detail/hamt_walk.hpp"
#include "corvanta/host.hpp"
#include "corvanta/testing/mini_store.hpp"
#include "corvanta/testing/records.hpp"
#include "corvanta/vault.hpp"
#include "platform/core/format.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "platform/core/try.hpp"

namespace corvanta::hamt {
namespace {

using testing::MiniStore;
using testing::value_of;

// A key whose first chunks are the given slots; `tail` goes into the last byte to tell keys apart.
Key key_of(std::initializer_list<unsigned> chunks, std::uint8_t tail = 0) {
    Key k{};
    std::size_t depth = 0;
    for (unsigned slot : chunks) {
        for (std::size_t b = 0; b < 5; ++b) {
            const std::size_t bit = 5 * depth + b;
            if ((slot >> (4 - b)) & 1u)
                k[bit / 8] = static_cast<std::uint8_t>(k[bit / 8] | (0x80u >> (bit % 8)));
        }
        ++depth;
    }
    k[31] = tail;
    return k;
}

const Node& unflushed(const Hamt& h, const std::optional<Child>& c) {
    return h.nodes.at(std::get<Unflushed>(*c).node);
}

TEST(Chunk, FiveBitsFromTheTopAndZerosPastTheEnd) {
    Key k{};
    k[0] = 0b1011'0110;
    k[1] = 0b0100'0000;
    EXPECT_EQ(chunk(k, 0), 0b10110);
    EXPECT_EQ(chunk(k, 1), 0b11001);
    Key last{};
    last[31] = 1;
    EXPECT_EQ(chunk(last, 51), 0b10000);
    EXPECT_EQ(chunk(key_of({7, 31, 0, 19}), 3), 19);
}

TEST(Hamt, EmptyIndexFindsNothingAndTheFirstPutIsALoneRoot) {
    MiniStore s(64);
    const Key a = key_of({1});
    EXPECT_EQ(s.get(a).value(), std::nullopt);
    EXPECT_EQ(s.index.find_leaf(s.mirror, s.tract, a).value(), std::nullopt);
    EXPECT_EQ(s.del(a).value(), false);
    ASSERT_TRUE(s.put(a, value_of(5, 1)));
    ASSERT_TRUE(s.index.root);
    const auto leaf = std::get<Sealed>(*s.index.root);
    EXPECT_EQ(leaf.at, 0u);
    EXPECT_TRUE(s.index.nodes.empty());
    EXPECT_EQ(s.get(a).value(), value_of(5, 1));
}

TEST(Hamt, SplitsMakeNodesAndChains) {
    MiniStore s(64);
    const Key a = key_of({1}), b = key_of({2});
    ASSERT_TRUE(s.put(a, value_of(1, 1)));
    ASSERT_TRUE(s.put(b, value_of(1, 2)));
    const Node& top = unflushed(s.index, s.index.root);
    EXPECT_EQ(top.depth, 0);
    EXPECT_EQ(top.route, a);
    EXPECT_TRUE(top.children[1] && top.children[2]);

    MiniStore chain(64);
    const Key c = key_of({4, 5, 6, 7}, 1), d = key_of({4, 5, 6, 8}, 2);
    ASSERT_TRUE(chain.put(c, value_of(1, 3)));
    ASSERT_TRUE(chain.put(d, value_of(1, 4)));
    std::optional<Child> at = chain.index.root;
    for (unsigned depth = 0; depth < 3; ++depth) {
        const Node& n = unflushed(chain.index, at);
        EXPECT_EQ(n.depth, depth);
        EXPECT_EQ(n.route, c);
        EXPECT_EQ(std::ranges::count_if(n.children, [](const auto& x) { return x.has_value(); }),
                  1);
        at = n.children[4 + depth];
    }
    const Node& both = unflushed(chain.index, at);
    EXPECT_EQ(both.depth, 3);
    EXPECT_TRUE(both.children[7] && both.children[8]);
    EXPECT_EQ(chain.get(c).value(), value_of(1, 3));
    EXPECT_EQ(chain.get(d).value(), value_of(1, 4));
    ASSERT_TRUE(chain.commit());
    EXPECT_EQ(chain.get(c).value(), value_of(1, 3));
    EXPECT_EQ(chain.get(d).value(), value_of(1, 4));
}

TEST(Hamt, ValueSizesPickTheirForm) {
    MiniStore s(8);
    const Key k = key_of({3});
    struct Case {
        std::size_t size;
        std::size_t blocks;  // appended by the put
    };
    for (const Case c : {Case{0, 1}, Case{3927, 1}, Case{3928, 3}}) {
        const auto plow = s.tract.plow;
        ASSERT_TRUE(s.put(k, value_of(c.size, 9))) << c.size;
        EXPECT_EQ(s.tract.plow - plow, c.blocks) << c.size;
        EXPECT_EQ(s.get(k).value(), value_of(c.size, 9)) << c.size;
        ASSERT_TRUE(s.commit());
        s.tract.reap = s.tract.plow;  // everything before is dead for this test
    }
    // Furrows that wrap around the end of the tract give an extent of two runs.
    s.tract.plow = s.tract.reap = 7;
    s.live.blocks.clear();
    ASSERT_TRUE(s.put(k, value_of(3 * 3927, 5)));
    const auto leaf = std::get<Sealed>(*s.index.root);
    auto doc = read_doc(s.mirror, s.tract.base, 8, leaf.at, leaf.hash);
    ASSERT_TRUE(doc && *doc);
    EXPECT_EQ(std::get<Extent>(**doc).runs, (std::vector<hamt::Run>{{7, 1}, {0, 2}}));
    EXPECT_EQ(s.get(k).value(), value_of(3 * 3927, 5));
}

// The furrows of one large value after another, longer and shorter, and one beyond what the
// index keeps a buffer for: each put lays down its own furrows and its extent, no more.
TEST(Hamt, LargeValuesOneAfterAnotherLayDownTheirOwnFurrows) {
    MiniStore s(1024);
    const std::size_t cap = furrow_capacity();
    const std::vector<std::size_t> sizes = {5 * cap, 2 * cap - 1, KEPT_FURROW_BLOCKS * cap + 1,
                                            3 * cap};
    auto key = [](std::size_t i) { return key_of({static_cast<unsigned>(i)}); };
    auto value = [&](std::size_t i) {
        return value_of(sizes[i], static_cast<std::uint8_t>(3 + i));
    };
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto plow = s.tract.plow;
        ASSERT_TRUE(s.put(key(i), value(i)));
        EXPECT_EQ(s.tract.plow - plow, furrow_count(sizes[i]) + 1) << sizes[i];
    }
    ASSERT_TRUE(s.commit());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(s.get(key(i)).value(), value(i)) << sizes[i];
}

TEST(Hamt, PutAgainSupersedesTheOldLeafAndItsFurrows) {
    MiniStore s(64);
    const Key k = key_of({3});
    ASSERT_TRUE(s.put(k, value_of(5000, 1)));
    ASSERT_TRUE(s.commit());
    std::set<std::uint64_t> old;
    for (const auto& [p, seal] : s.live.blocks)
        old.insert(p);
    ASSERT_EQ(old.size(), 3u);  // two furrows and the extent
    ASSERT_TRUE(s.put(k, value_of(10, 2)));
    std::set<std::uint64_t> gone;
    for (const auto& b : s.index.superseded)
        gone.insert(b.at);
    EXPECT_EQ(gone, old);
    ASSERT_TRUE(s.commit());
    EXPECT_EQ(s.live.blocks.size(), 1u);
    EXPECT_EQ(s.get(k).value(), value_of(10, 2));
}

TEST(Hamt, DeleteClearsMapBitsButKeepsNodes) {
    MiniStore s(64);
    const Key a = key_of({1}), b = key_of({2});
    ASSERT_TRUE(s.put(a, value_of(1, 1)));
    ASSERT_TRUE(s.put(b, value_of(1, 2)));
    ASSERT_TRUE(s.commit());
    EXPECT_EQ(s.del(a).value(), true);
    EXPECT_EQ(s.del(a).value(), false);
    const Node& one = unflushed(s.index, s.index.root);
    EXPECT_FALSE(one.children[1]);
    EXPECT_TRUE(one.children[2]);
    EXPECT_EQ(s.get(a).value(), std::nullopt);
    EXPECT_EQ(s.get(b).value(), value_of(1, 2));
    EXPECT_EQ(s.del(b).value(), true);
    ASSERT_TRUE(s.commit());
    // The empty node is still written: the root points at a node with map 0.
    const auto top = std::get<Sealed>(*s.index.root);
    auto doc = read_doc(s.mirror, s.tract.base, s.tract.size, top.at, top.hash);
    ASSERT_TRUE(doc && *doc);
    const Node& empty = std::get<Node>(**doc);
    EXPECT_TRUE(std::ranges::none_of(empty.children, [](const auto& c) { return c.has_value(); }));
    EXPECT_EQ(s.live.blocks.size(), 1u);
}

TEST(Hamt, ScrubbedDeleteZeroesTheValueBlocks) {
    MiniStore s(64);
    const Key k = key_of({6});
    ASSERT_TRUE(s.put(k, value_of(5000, 3)));
    ASSERT_TRUE(s.commit());
    std::vector<std::uint64_t> positions;
    for (const auto& [p, seal] : s.live.blocks)
        positions.push_back(p);
    EXPECT_EQ(s.del(k, true).value(), true);
    for (auto p : positions)
        EXPECT_TRUE(block::is_blank(s.at(p))) << p;
}

TEST(Hamt, FlushWritesTheDeepestNodeFirst) {
    MiniStore s(64);
    ASSERT_TRUE(s.put(key_of({4, 5, 6}, 1), value_of(1, 1)));
    ASSERT_TRUE(s.put(key_of({4, 5, 7}, 2), value_of(1, 2)));
    s.index.written.clear();
    const auto j = std::get<Unflushed>(*s.index.root).node;
    auto top = s.index.flush_node(s.mirror, s.tract, s.live, j);
    ASSERT_TRUE(top);
    ASSERT_EQ(s.index.written.size(), 3u);
    std::vector<std::uint8_t> depths;
    for (const auto& w : s.index.written) {
        auto doc = read_doc(s.mirror, s.tract.base, s.tract.size, w.at, w.hash);
        ASSERT_TRUE(doc && *doc);
        depths.push_back(std::get<Node>(**doc).depth);
    }
    EXPECT_EQ(depths, (std::vector<std::uint8_t>{2, 1, 0}));
    EXPECT_EQ(s.index.written.back(), *top);
}

TEST(Hamt, RepointOffTheRouteStillCopiesTheRoute) {
    MiniStore s(64);
    const Key a = key_of({1, 1}, 1), b = key_of({1, 2}, 2);
    ASSERT_TRUE(s.put(a, value_of(1, 1)));
    ASSERT_TRUE(s.put(b, value_of(1, 2)));
    ASSERT_TRUE(s.commit());
    const auto before = s.index.repointed;
    auto r =
        s.index.repoint(s.mirror, s.tract, s.index.root, 0, a, 255, Sealed{60, {}}, Sealed{61, {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(s.index.repointed, before);
    EXPECT_EQ(s.index.superseded.size(), 2u);  // both nodes on the route
    EXPECT_TRUE(std::holds_alternative<Unflushed>(**r));
}

TEST(Hamt, KeptNodesHoldTheNewestAndATakenNodeFreesItsPlace) {
    auto node_at = [](std::uint64_t at) {
        Node n{};
        n.route[0] = static_cast<std::uint8_t>(at);
        return KeptNode::of(n);
    };
    KeptNodes kept(3 * kept_cost(node_at(0)));
    const Seal seal{7};
    for (std::uint64_t at = 1; at <= 3; ++at)
        kept.keep({at, seal}, node_at(at));
    kept.keep({1, seal}, node_at(9));  // kept already: neither replaced nor made younger
    const auto taken = kept.take({2, seal});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->route[0], 2);
    EXPECT_FALSE(kept.take({2, seal}));
    EXPECT_FALSE(kept.take({3, Seal{8}}));  // another block's contents at that position
    // The taken node's place is free: one more fits before the oldest goes.
    kept.keep({4, seal}, node_at(4));
    EXPECT_EQ(kept.size(), 3u);
    kept.keep({5, seal}, node_at(5));
    EXPECT_FALSE(kept.take({1, seal}));
    for (const std::uint64_t at : {3u, 4u, 5u}) {
        const auto node = kept.take({at, seal});
        ASSERT_TRUE(node) << at;
        EXPECT_EQ(node->route[0], at);
    }
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_EQ(kept.cost(), 0u);
}

// A node is kept with the children it has and given back whole; one with many children costs
// more of the budget, so a few full nodes push out the sparse ones.
TEST(Hamt, KeptNodesGiveBackTheNodeAndCostByTheirChildren) {
    Node sparse;
    sparse.route = Key{9};
    sparse.depth = 4;
    sparse.children[0] = Sealed{100, Seal{1}};
    sparse.children[31] = Sealed{UINT64_MAX, Seal{2}};
    Node full = sparse;
    for (std::size_t slot = 0; slot < FANOUT; ++slot)
        full.children[slot] = Sealed{slot, Seal{static_cast<std::uint8_t>(slot)}};
    for (const Node& node : {sparse, full, Node{}})
        EXPECT_EQ(KeptNode::of(node).node(), node);
    const std::size_t small = kept_cost(KeptNode::of(sparse));
    const std::size_t large = kept_cost(KeptNode::of(full));
    EXPECT_LT(4 * small, large);
    EXPECT_LT(small, sizeof(Node) / 4);

    KeptNodes kept(2 * large);
    for (std::uint64_t at = 0; at < 4; ++at)
        kept.keep({at, Seal{}}, KeptNode::of(sparse));
    EXPECT_EQ(kept.size(), 4u);
    kept.keep({4, Seal{}}, KeptNode::of(full));
    EXPECT_EQ(kept.size(), 5u);
    kept.keep({5, Seal{}}, KeptNode::of(full));  // the four sparse ones make room for it
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.cost(), 2 * large);
    EXPECT_EQ(kept.take({5, Seal{}})->node(), full);
}

TEST(Hamt, FailedPutLeavesTheListsAsTheyWere) {
    MiniStore s(64);
    const Key a = key_of({1});
    ASSERT_TRUE(s.put(a, value_of(5000, 1)));
    ASSERT_TRUE(s.commit());
    // Point the root at a furrow: the next put meets it in index position.
    const auto furrow = *std::ranges::find_if(s.live.blocks, [&](const auto& e) {
        auto doc = decode_doc(s.at(e.first));
        return doc && std::holds_alternative<Furrow>(*doc);
    });
    s.index.root = Sealed{furrow.first, furrow.second};
    s.index.superseded.push_back({1, {}});
    const auto written = s.index.written;
    const auto superseded = s.index.superseded;
    auto r = s.put(key_of({2}), value_of(1, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "corrupt: furrow in index position");
    EXPECT_EQ(s.index.written, written);
    EXPECT_EQ(s.index.superseded, superseded);
    EXPECT_EQ(s.index.root, Child(Sealed{furrow.first, furrow.second}));
    EXPECT_EQ(s.get(a).error().display(), "corrupt: furrow reached via index walk");
}

// ---- the reaper ----

TEST(Reap, DeadWindowsOnlyAdvanceTheReap) {
    MiniStore s(64);
    s.tract.plow = 20;
    ASSERT_TRUE(s.reap(8));
    EXPECT_EQ(s.tract.reap, 8u);
    EXPECT_EQ(s.tract.plow, 20u);
    ASSERT_TRUE(s.reap(100));
    EXPECT_EQ(s.tract.reap, 20u);
    ASSERT_TRUE(s.reap(100));
    EXPECT_EQ(s.tract.reap, 20u);
}

TEST(Reap, LiveLoneMovesToThePlowUnderItsParent) {
    MiniStore s(64);
    const Key a = key_of({1}), b = key_of({2});
    ASSERT_TRUE(s.put(a, value_of(1, 1)));  // position 0
    ASSERT_TRUE(s.put(b, value_of(1, 2)));  // position 1
    ASSERT_TRUE(s.commit());                // node at 2
    const Seal seal = s.live.blocks.at(0);
    ASSERT_TRUE(s.reap(1));
    EXPECT_EQ(s.tract.reap, 1u);
    EXPECT_EQ(s.index.written, (BlockList{{3, seal}}));
    ASSERT_EQ(s.index.superseded.size(), 2u);
    EXPECT_EQ(s.index.superseded.back(), (Sealed{0, seal}));
    const Node& top = unflushed(s.index, s.index.root);
    EXPECT_EQ(top.children[1], Child(Sealed{3, seal}));
    ASSERT_TRUE(s.commit());
    EXPECT_EQ(s.get(a).value(), value_of(1, 1));
    EXPECT_FALSE(s.live.blocks.contains(0));
}

TEST(Reap, WindowFurrowsMoveInIndexOrderAndTheExtentIsRebuilt) {
    MiniStore s(64);
    const Key k = key_of({5});
    // Five furrows at positions 0..4 and the extent at 5.
    ASSERT_TRUE(s.put(k, value_of(4 * 3927 + 10, 7)));
    ASSERT_TRUE(s.commit());
    // Only furrows 1 and 3 are live in the window (the others dropped from the live map).
    for (std::uint64_t p : {0u, 2u, 4u})
        s.live.blocks.erase(p);
    // Read the window from position 1 to 3 only.
    s.tract.reap = 1;
    const Seal f1 = s.live.blocks.at(1), f3 = s.live.blocks.at(3);
    ASSERT_TRUE(s.reap(3));
    EXPECT_EQ(s.tract.reap, 4u);
    // Appended in index order: furrow 1 to 6, furrow 3 to 7; the new extent at 8.
    ASSERT_EQ(s.index.written.size(), 3u);
    EXPECT_EQ(s.index.written[0], (Sealed{6, f1}));
    EXPECT_EQ(s.index.written[1], (Sealed{7, f3}));
    const auto leaf = std::get<Sealed>(*s.index.root);
    EXPECT_EQ(leaf, s.index.written[2]);
    auto doc = read_doc(s.mirror, s.tract.base, s.tract.size, leaf.at, leaf.hash);
    ASSERT_TRUE(doc && *doc);
    EXPECT_EQ(std::get<Extent>(**doc).runs,
              (std::vector<hamt::Run>{{0, 1}, {6, 1}, {2, 1}, {7, 1}, {4, 1}}));
    EXPECT_EQ(s.get(k).value(), value_of(4 * 3927 + 10, 7));
}

// A window over the furrows of a value that waiting changes replaced by a shorter one: they
// are dead once the changes are committed and must not be moved, least of all into the new
// value's extent, which has fewer furrows than the old one had.
TEST(Reap, FurrowsOfAReplacedValueStayBehind) {
    MiniStore s(64);
    const Key k = key_of({5});
    ASSERT_TRUE(s.put(k, value_of(4 * 3927 + 10, 7)));  // furrows 0..4, extent at 5
    ASSERT_TRUE(s.commit());
    ASSERT_TRUE(s.put(k, value_of(3927 + 10, 8)));  // furrows 6 and 7, extent at 8
    const auto written = s.index.written;
    ASSERT_TRUE(s.reap(6));
    EXPECT_EQ(s.tract.reap, 6u);
    EXPECT_EQ(s.index.written, written) << "nothing of the old value moves";
    ASSERT_TRUE(s.commit());
    EXPECT_EQ(s.get(k).value(), value_of(3927 + 10, 8));
    for (std::uint64_t p = 0; p < 6; ++p)
        EXPECT_FALSE(s.live.blocks.contains(p)) << p;
}

// A live furrow no extent can own (numbered past its key's extent) is damage, told as such;
// one of another position is left where it is, as above.
TEST(Reap, ALiveFurrowPastItsExtentStopsTheReaper) {
    MiniStore s(64);
    const Key k = key_of({5});
    ASSERT_TRUE(s.put(k, value_of(3927 + 10, 7)));  // furrows 0 and 1, extent at 2
    ASSERT_TRUE(s.commit());
    for (const std::uint64_t index : {1u, 2u}) {
        const Block stray = encode_furrow(k, index, value_of(100, 9));
        s.put_block(3, stray);
        s.tract.plow = 4;
        s.live.blocks[3] = block::seal_of(stray);
        s.tract.reap = 3;
        const auto written = s.index.written;
        auto r = s.reap(1);
        if (index == 1) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(s.index.written, written);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), "corrupt: furrow index beyond its extent");
            EXPECT_EQ(s.tract.reap, 3u);
        }
    }
    EXPECT_EQ(s.get(k).value(), value_of(3927 + 10, 7));
}

TEST(Reap, NodeOnTheRouteOfAMovedLeafIsNotCopiedTwice) {
    MiniStore s(64);
    const Key a = key_of({1}), b = key_of({2});
    ASSERT_TRUE(s.put(a, value_of(1, 1)));
    ASSERT_TRUE(s.put(b, value_of(1, 2)));
    ASSERT_TRUE(s.commit());  // leaves at 0 and 1, node at 2
    ASSERT_TRUE(s.reap(3));
    // Two leaves moved (3, 4); the node was superseded by the first repoint and not moved.
    EXPECT_EQ(s.tract.plow, 5u);
    EXPECT_EQ(s.index.written.size(), 2u);
    ASSERT_TRUE(s.commit());
    EXPECT_EQ(s.get(a).value(), value_of(1, 1));
    EXPECT_EQ(s.get(b).value(), value_of(1, 2));
    EXPECT_EQ(s.live.blocks.size(), 3u);
}

TEST(Reap, LiveBlockWithoutAPointerStopsTheReaper) {
    MiniStore s(64);
    ASSERT_TRUE(s.put(key_of({1}), value_of(1, 1)));
    ASSERT_TRUE(s.commit());
    // A live block that the index does not reach.
    const Block stray = encode_lone(key_of({9}), value_of(2, 2));
    s.put_block(1, stray);
    s.tract.plow = 2;
    s.live.blocks[1] = block::seal_of(stray);
    s.tract.reap = 1;
    auto r = s.reap(1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "corrupt: relocation repointed nothing for block at 1 \u2014 refusing to orphan a "
              "live block");
    EXPECT_EQ(s.tract.reap, 1u);
}

// ---- walks ----

TEST(Walk, LiveWalkListsReachableBlocksAndSkipsStalePointers) {
    MiniStore s(64);
    const Key a = key_of({1}), b = key_of({2}), c = key_of({3});
    ASSERT_TRUE(s.put(a, value_of(1, 1)));
    ASSERT_TRUE(s.put(b, value_of(5000, 2)));
    ASSERT_TRUE(s.put(c, value_of(1, 3)));
    ASSERT_TRUE(s.commit());
    const auto leaf_a = *s.index.find_leaf(s.mirror, s.tract, a);
    s.put_block(leaf_a->at, Block{});
    BlockList live;
    ASSERT_TRUE(s.index.walk_live(s.mirror, s.tract, live));
    std::map<std::uint64_t, Seal> want = s.live.blocks;
    want.erase(leaf_a->at);
    std::map<std::uint64_t, Seal> walked;
    for (auto& x : live)
        walked[x.at] = x.hash;
    EXPECT_EQ(walked, want);
    EXPECT_EQ(live.size(), want.size());

    std::vector<StalePointer> stale;
    std::vector<std::uint64_t> furrows;
    BlockList index_blocks;
    const auto top = std::get<Sealed>(*s.index.root);
    ASSERT_TRUE(walk_child_tree(s.mirror, s.tract, top, Key{}, 0, index_blocks, furrows, stale));
    EXPECT_EQ(index_blocks.size(), 3u);  // node, extent, lone c
    EXPECT_EQ(furrows.size(), 2u);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].at, leaf_a->at);
    EXPECT_EQ(stale[0].prefix, key_of({1}));
}

// Blocks in memory that count read requests, the way a disk charges for them.
class RequestCountingDev final : public BlockDev {
  public:
    explicit RequestCountingDev(std::uint64_t blocks) : inner_(blocks) {}
    std::uint64_t requests = 0;
    bool runs = true;                         // false: a run costs one request per block
    std::chrono::microseconds run_time{0};    // how long a run takes to arrive, as from a disk
    std::map<std::uint64_t, int> read_alone;  // requests for one block, by block
    std::set<std::uint64_t> unreadable;       // blocks every request for fails, as a bad sector
    std::uint64_t blocks() const override { return inner_.blocks(); }
    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override {
        ++requests;
        ++read_alone[lba];
        if (unreadable.contains(lba)) return std::unexpected(Error::io("unreadable block"));
        return inner_.read(lba, out);
    }
    [[nodiscard]] Result<void> read_run(std::uint64_t lba, std::span<std::uint8_t> out) override {
        if (!runs) return BlockDev::read_run(lba, out);
        std::this_thread::sleep_for(run_time);
        ++requests;
        const auto past = unreadable.lower_bound(lba);
        if (past != unreadable.end() && *past < lba + out.size() / BLOCK_SIZE)
            return std::unexpected(Error::io("unreadable block"));
        for (std::size_t i = 0; i * BLOCK_SIZE < out.size(); ++i)
            TRY(inner_.read(lba + i, block::BlockOut(out.subspan(i * BLOCK_SIZE, BLOCK_SIZE))));
        return {};
    }
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override {
        return inner_.write(lba, data);
    }
    [[nodiscard]] Result<void> flush() override { return {}; }
    [[nodiscard]] Result<void> grow(std::uint64_t count) override { return inner_.grow(count); }

  private:
    testing::MemDev inner_;
};

TEST(Walk, TheTreeWalkReadsNeighboursTogetherAndFallsBackBlockByBlock) {
    // 3000 small and 20 large records over several commits, as a fill leaves them.
    constexpr std::uint64_t SIZE = 8192;
    MiniStore s(SIZE);
    std::mt19937_64 rng(7);
    Key small{};
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 300; ++i) {
            Key k{};
            for (auto& b : k)
                b = static_cast<std::uint8_t>(rng());
            const bool large = i % 150 == 0;
            ASSERT_TRUE(s.put(k, value_of(large ? 9000 : 200, 1)));
            if (!large) small = k;
        }
        ASSERT_TRUE(s.commit());
    }
    const auto top = std::get<Sealed>(*s.index.root);
    BlockList every;  // index blocks and furrows, one read at a time
    std::vector<StalePointer> stale;
    ASSERT_TRUE(walk_child(s.mirror, s.tract, top, Key{}, 0, every, stale));

    std::map<std::uint64_t, Seal> want;
    for (const auto& x : every)
        want[x.at] = x.hash;
    const std::uint64_t damaged = s.index.find_leaf(s.mirror, s.tract, small).value()->at;
    Block garbled = s.at(damaged);
    garbled[200] ^= 0x5A;
    // Both devices hold the store's blocks; one leaf is damaged on the primary, so its sound
    // copy must come from the secondary and be written back.
    auto fill = [&](BlockDev& primary, BlockDev& secondary) {
        for (std::uint64_t p = 0; p < SIZE; ++p) {
            ASSERT_TRUE(primary.write(MiniStore::BASE + p, p == damaged ? garbled : s.at(p)));
            ASSERT_TRUE(secondary.write(MiniStore::BASE + p, s.at(p)));
        }
    };
    auto walk_matches = [&](Mirror& pair) {
        BlockList listed;
        std::vector<std::uint64_t> furrows;
        ASSERT_TRUE(walk_child_tree(pair, s.tract, top, Key{}, 0, listed, furrows, stale));
        EXPECT_TRUE(stale.empty());
        std::map<std::uint64_t, Seal> got;
        for (const auto& x : listed)
            got[x.at] = x.hash;
        for (const auto f : furrows)
            got[f] = want[f];  // the tree walk names furrows without reading them
        EXPECT_EQ(got, want);
        EXPECT_EQ(listed.size() + furrows.size(), every.size());
        EXPECT_GT(listed.size(), 3000u);
        Block healed{};
        ASSERT_TRUE(pair.primary().read(MiniStore::BASE + damaged, healed));
        EXPECT_EQ(healed, s.at(damaged));
    };

    auto primary = std::make_unique<RequestCountingDev>(MiniStore::BASE + SIZE);
    auto secondary = std::make_unique<RequestCountingDev>(MiniStore::BASE + SIZE);
    fill(*primary, *secondary);
    RequestCountingDev& first = *primary;
    Mirror pair(std::move(primary), std::move(secondary));
    walk_matches(pair);
    EXPECT_LT(first.requests, 100u);  // one request per block would be over 3000

    // Files read by several threads at once.
    platform::testing::TempDir dir;
    auto a = FileDev::create(dir / "a", MiniStore::BASE + SIZE);
    auto b = FileDev::create(dir / "b", MiniStore::BASE + SIZE);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->reads_in_parallel());
    fill(*a, *b);
    Mirror files(std::make_unique<FileDev>(std::move(*a)),
                 std::make_unique<FileDev>(std::move(*b)));
    walk_matches(files);
}

// A growth makes the live set anew from the committed index. It reads the index in runs of
// neighbours, as the open does, not one request per block, and finds the blocks that the
// block-by-block walk lists: index blocks with their seals, furrows by position.
TEST(Walk, AGrowthReadsTheIndexInRuns) {
    constexpr std::uint64_t BLOCKS = 256 + 4096;
    auto primary = std::make_unique<RequestCountingDev>(BLOCKS);
    RequestCountingDev& first = *primary;
    auto v = Vault::open(Mirror(std::move(primary), std::make_unique<RequestCountingDev>(BLOCKS)),
                         8, 1, false);
    ASSERT_TRUE(v);
    std::mt19937_64 rng(5);
    std::vector<vault::BatchOp> all;
    std::uint64_t now = 2;
    auto add = [&](int batches) {
        for (int round = 0; round < batches; ++round) {
            std::vector<vault::BatchOp> batch(50);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                for (auto& b : batch[i].key)
                    b = static_cast<std::uint8_t>(rng());
                batch[i].value = value_of(i == 0 ? 9000 : 200, static_cast<std::uint8_t>(round));
            }
            ASSERT_TRUE(v->apply_batch(batch, now++));
            all.insert(all.end(), batch.begin(), batch.end());
        }
    };
    add(24);
    const std::uint64_t size = v->tract.size;
    BlockList every;
    std::vector<StalePointer> stale;
    ASSERT_TRUE(
        walk_child(v->mirror(), v->tract, std::get<Sealed>(*v->hamt.root), Key{}, 0, every, stale));
    ASSERT_GT(every.size(), 1200u);

    const auto before = first.requests;
    ASSERT_TRUE(v->grow(2 * size, now++));
    EXPECT_LT(first.requests - before, 100u);
    EXPECT_EQ(v->live.count(), every.size());
    for (const auto& b : every) {
        if (const auto sealed = v->live.seal_at(b.at)) {
            EXPECT_EQ(*sealed, b.hash) << b.at;
        } else {
            EXPECT_TRUE(v->live.is_pinned(b.at)) << b.at;
            Block held{};
            ASSERT_TRUE(v->mirror().read(v->tract.base + b.at, held));
            const auto doc = decode_doc(held);
            EXPECT_TRUE(doc && std::holds_alternative<Furrow>(*doc)) << b.at;
        }
    }

    // The grown vault takes more, and an open finds every record.
    add(10);
    auto again = Vault::resume_common_with(std::move(v->ring), 256, std::nullopt, nullptr, false);
    ASSERT_TRUE(again) << again.error().display();
    for (const auto& op : all)
        ASSERT_EQ(again->get(op.key).value(), op.value);
}

// A vault filled as the flat store fills it, small records and a few large ones in batches,
// long enough for its tract to grow twice: the blocks of the old tract then keep their old order,
// so the pass from the plow meets some blocks before their pointers.
struct GrownVault {
    static constexpr std::uint64_t START = 4352;
    std::vector<Block> image;
    Tract tract;
    Sealed top;
    std::map<std::uint64_t, Seal> want;  // every block the root reaches, furrows included

    GrownVault() {
        auto memory = std::make_unique<testing::MemDev>(START);
        testing::MemDev& dev = *memory;
        auto v = Vault::open(Mirror(std::move(memory), nullptr), 8, 1, false);
        EXPECT_TRUE(v);
        std::mt19937_64 rng(99);
        std::vector<vault::BatchOp> batch(64);
        for (std::uint64_t round = 0; v->tract.size < 4 * (START - 256); ++round) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                for (auto& b : batch[i].key)
                    b = static_cast<std::uint8_t>(rng());
                batch[i].value = value_of(i == 0 && round % 8 == 0 ? 9000 : 200, 1);
            }
            EXPECT_TRUE(v->apply_batch(batch, round + 2));
        }
        tract = v->tract;
        top = std::get<Sealed>(*v->hamt.root);
        BlockList every;
        std::vector<StalePointer> stale;
        EXPECT_TRUE(walk_child(v->mirror(), tract, top, Key{}, 0, every, stale));
        for (const auto& x : every)
            want[x.at] = x.hash;
        for (std::uint64_t i = 0; i < dev.blocks(); ++i)
            image.push_back(dev.at(i));
    }

    std::unique_ptr<RequestCountingDev> device() const {
        auto d = std::make_unique<RequestCountingDev>(image.size());
        for (std::uint64_t i = 0; i < image.size(); ++i)
            EXPECT_TRUE(d->write(i, image[i]));
        return d;
    }

    // Block `damaged` garbled on the primary (its claimed seal kept): the walk heals it from the
    // secondary and lists everything, and hands over each leaf's facts as the sound block gives
    // them (none taken from the garbled copy); or, without a secondary, fails as the level walk
    // reports it.
    void expect_damage_healed_or_reported(std::uint64_t damaged, std::size_t byte) const {
        Block garbled = image[tract.base + damaged];
        garbled[byte] ^= 0x11;
        for (const bool secondary_holds_it : {true, false}) {
            SCOPED_TRACE(platform::format("block {}, secondary {}", damaged, secondary_holds_it));
            auto primary = device();
            ASSERT_TRUE(primary->write(tract.base + damaged, garbled));
            RequestCountingDev& first = *primary;
            Mirror pair(std::move(primary), secondary_holds_it ? device() : nullptr);
            BlockList listed;
            std::vector<std::uint64_t> furrows;
            std::vector<StalePointer> stale;
            WalkedNodes blocks;
            auto walked =
                walk_child_tree(pair, tract, top, Key{}, 0, listed, furrows, stale, &blocks);
            if (!secondary_holds_it) {
                ASSERT_FALSE(walked);
                EXPECT_EQ(walked.error().display(),
                          platform::format("corrupt: unsealed block at tract lba {}", damaged));
                continue;
            }
            ASSERT_TRUE(walked) << walked.error().display();
            EXPECT_EQ(as_map(listed, furrows), want);
            std::set<std::uint64_t> leaves;
            for (const auto& [at, facts] : blocks.leaves) {
                const auto sound = decode_doc(image[tract.base + at.at]);
                ASSERT_TRUE(sound);
                EXPECT_EQ(facts, leaf_facts(*sound, tract).value()) << at.at;
                EXPECT_TRUE(leaves.insert(at.at).second) << at.at << " handed over twice";
            }
            EXPECT_EQ(leaves.size(), leaf_count());
            Block healed{};
            ASSERT_TRUE(first.read(tract.base + damaged, healed));
            EXPECT_EQ(healed, image[tract.base + damaged]);
        }
    }

    // The leaves among the blocks the root reaches.
    std::size_t leaf_count() const {
        std::size_t n = 0;
        for (const auto& [at, seal] : want) {
            const auto doc = decode_doc(image[tract.base + at]);
            n +=
                doc && !std::holds_alternative<Node>(*doc) && !std::holds_alternative<Furrow>(*doc);
        }
        return n;
    }

    // The walk's blocks and furrows as one map, furrows by the seals the reference found.
    std::map<std::uint64_t, Seal> as_map(const BlockList& listed,
                                         const std::vector<std::uint64_t>& furrows) const {
        std::map<std::uint64_t, Seal> got;
        for (const auto& x : listed)
            got[x.at] = x.hash;
        for (const auto f : furrows)
            got[f] = want.count(f) ? want.at(f) : Seal{};
        return got;
    }
};

TEST(Walk, TheSweepFollowsTheLogAndTheLevelWalkFinishesIt) {
    const GrownVault g;
    ASSERT_GT(g.want.size(), 3000u);
    auto primary = g.device();

    // The pass alone: what it settles is right. The blocks it met before their pointers come
    // from the copies it kept; without room for copies they are left to the level walk. When the
    // runs arrive slowly, the walk follows those pointers while it waits for the next run.
    struct PassCase {
        std::size_t keep;
        std::chrono::microseconds run_time;
    };
    for (const auto [keep, run_time] :
         {PassCase{detail::SWEEP_KEEP_BYTES, {}},
          PassCase{detail::SWEEP_KEEP_BYTES, std::chrono::microseconds{3000}}, PassCase{0, {}}}) {
        SCOPED_TRACE(platform::format("keep {}, run time {} us", keep, run_time.count()));
        primary->run_time = run_time;
        BlockList swept;
        std::vector<std::uint64_t> swept_furrows;
        std::vector<detail::LevelEntry> left;
        ASSERT_TRUE(detail::sweep_child_tree(*primary, g.tract, {g.top, Key{}, 0}, swept,
                                             swept_furrows, left, keep));
        for (const auto& [at, seal] : g.as_map(swept, swept_furrows))
            EXPECT_EQ(g.want.at(at), seal);
        if (keep == 0) {
            EXPECT_FALSE(left.empty());
            EXPECT_GT(swept.size() + swept_furrows.size(), g.want.size() / 2);
        } else {
            EXPECT_TRUE(left.empty());
            EXPECT_EQ(g.as_map(swept, swept_furrows), g.want);
        }
    }
    primary->run_time = {};

    // The whole walk, in about one request per 256 blocks of the tract.
    RequestCountingDev& first = *primary;
    first.requests = 0;
    Mirror pair(std::move(primary), nullptr);
    BlockList listed;
    std::vector<std::uint64_t> furrows;
    std::vector<StalePointer> stale;
    ASSERT_TRUE(walk_child_tree(pair, g.tract, g.top, Key{}, 0, listed, furrows, stale));
    EXPECT_TRUE(stale.empty());
    EXPECT_EQ(g.as_map(listed, furrows), g.want);
    EXPECT_EQ(listed.size() + furrows.size(), g.want.size());
    EXPECT_LT(first.requests, g.tract.size / 256 + 20);
}

// Blocks the pass met before their pointers and took from its copies are checked like the rest:
// a leaf that fails its seal is read again (the secondary's copy), a node voids the pass.
TEST(Walk, BlocksTakenFromTheSweepsCopiesAreChecked) {
    const GrownVault g;
    std::vector<detail::LevelEntry> late;
    {
        auto primary = g.device();
        BlockList swept;
        std::vector<std::uint64_t> swept_furrows;
        ASSERT_TRUE(detail::sweep_child_tree(*primary, g.tract, {g.top, Key{}, 0}, swept,
                                             swept_furrows, late, 0));
    }
    std::optional<std::uint64_t> leaf, node;
    for (const auto& e : late) {
        const auto doc = decode_doc(g.image[g.tract.base + e.pointer.at]);
        ASSERT_TRUE(doc);
        (std::holds_alternative<Node>(*doc) ? node : leaf) = e.pointer.at;
    }
    ASSERT_TRUE(leaf && node);

    // The seal it claims stays, its body no longer matches.
    for (const std::uint64_t damaged : {*leaf, *node})
        g.expect_damage_healed_or_reported(damaged, 2000);
    // A leaf whose garbled copy names another key.
    const Block& sound = g.image[g.tract.base + *leaf];
    const auto doc = decode_doc(sound);
    ASSERT_TRUE(doc);
    const Key key = leaf_facts(*doc, g.tract).value().key;
    const auto at = std::ranges::search(sound, key);
    ASSERT_FALSE(at.empty());
    g.expect_damage_healed_or_reported(*leaf,
                                       static_cast<std::size_t>(at.begin() - sound.begin()) + 5);
}

TEST(Walk, ANodeFailingItsSealHandsTheTreeToTheLevelWalk) {
    const GrownVault g;
    // The root's first child: a node whose children the pass follows before its seal is checked.
    Block root{};
    {
        auto d = g.device();
        ASSERT_TRUE(d->read(g.tract.base + g.top.at, root));
    }
    const auto doc = decode_doc(root);
    ASSERT_TRUE(doc && std::holds_alternative<Node>(*doc));
    const auto& children = std::get<Node>(*doc).children;
    const auto child = std::ranges::find_if(children, [](const auto& c) { return c.has_value(); });
    ASSERT_NE(child, children.end());
    const std::uint64_t damaged = std::get<Sealed>(**child).at;
    // The seal it claims stays, its body no longer matches.
    g.expect_damage_healed_or_reported(damaged, 3000);
}

TEST(Reap, TheWindowIsReadInRunsAndADamagedBlockComesFromTheSecondary) {
    constexpr std::uint64_t SIZE = 4096;
    MiniStore s(SIZE);
    std::vector<Key> keys;
    for (int round = 0; round < 6; ++round) {
        for (std::uint8_t i = 0; i < 100; ++i) {
            keys.push_back(key_of({unsigned(round), i % 32u, i / 32u}, i));
            ASSERT_TRUE(s.put(keys.back(), value_of(round % 3 == 0 ? 9000 : 300, i)));
        }
        ASSERT_TRUE(s.commit());
    }
    // Overwrites leave dead blocks between the live ones.
    for (std::size_t i = 0; i < keys.size(); i += 3)
        ASSERT_TRUE(s.put(keys[i], value_of(300, 77)));
    ASSERT_TRUE(s.commit());

    const std::uint64_t damaged = s.index.find_leaf(s.mirror, s.tract, keys[1]).value()->at;
    // A pair holding the store's blocks, the primary's copy of one live leaf damaged.
    struct Pair {
        RequestCountingDev* primary;
        Mirror mirror;
    };
    auto make_pair = [&](bool runs) {
        auto primary = std::make_unique<RequestCountingDev>(MiniStore::BASE + SIZE);
        auto secondary = std::make_unique<RequestCountingDev>(MiniStore::BASE + SIZE);
        for (std::uint64_t p = 0; p < SIZE; ++p) {
            EXPECT_TRUE(primary->write(MiniStore::BASE + p, s.at(p)));
            EXPECT_TRUE(secondary->write(MiniStore::BASE + p, s.at(p)));
        }
        Block garbled = s.at(damaged);
        garbled[300] ^= 0x5A;
        EXPECT_TRUE(primary->write(MiniStore::BASE + damaged, garbled));
        primary->runs = runs;
        RequestCountingDev* first = primary.get();
        return Pair{first, Mirror(std::move(primary), std::move(secondary))};
    };

    // The same window reaped block by block and in runs: the same moves, far fewer requests.
    constexpr std::uint64_t WINDOW = 600;
    ASSERT_LT(damaged, WINDOW);
    Pair by_block = make_pair(false);
    Pair in_runs = make_pair(true);
    hamt::Hamt other = s.index;
    Tract other_tract = s.tract;
    auto reaped = other.reap_window(by_block.mirror, other_tract, s.live, WINDOW);
    ASSERT_TRUE(reaped) << reaped.error().display();
    reaped = s.index.reap_window(in_runs.mirror, s.tract, s.live, WINDOW);
    ASSERT_TRUE(reaped) << reaped.error().display();
    EXPECT_EQ(s.tract.reap, other_tract.reap);
    EXPECT_EQ(s.tract.plow, other_tract.plow);
    EXPECT_EQ(s.index.written, other.written);
    EXPECT_EQ(s.index.superseded, other.superseded);
    EXPECT_GT(s.index.written.size(), 100u);
    EXPECT_LT(in_runs.primary->requests + WINDOW - 10, by_block.primary->requests);
    // What the scan read is what moves: a moved block is not fetched from the disk again.
    std::size_t moved = 0;
    for (const Sealed& old : s.index.superseded) {
        if (old.at >= WINDOW || old.at == damaged) continue;
        auto doc = decode_doc(s.at(old.at));
        if (!doc || !(std::holds_alternative<Lone>(*doc) || std::holds_alternative<Furrow>(*doc)))
            continue;
        ++moved;
        EXPECT_EQ(in_runs.primary->read_alone.count(MiniStore::BASE + old.at), 0u)
            << "position " << old.at;
    }
    EXPECT_GT(moved, 50u);
    for (const Pair* pair : {&by_block, &in_runs}) {
        Block healed{};
        ASSERT_TRUE(pair->primary->read(MiniStore::BASE + damaged, healed));
        EXPECT_EQ(healed, s.at(damaged));
    }
}

// A window whose live blocks are more than the scan keeps: the moves read the rest again in runs
// of neighbours, never one request per block, and move exactly what moving block by block moves.
TEST(Reap, AWindowOfManyLiveBlocksReadsTheRestAgainInRuns) {
    constexpr std::uint64_t SIZE = 8192;
    MiniStore s(SIZE);
    std::vector<Key> keys;
    for (unsigned i = 0; i < 2500; ++i) {
        keys.push_back(key_of({i % 32, i / 32 % 32, i / 1024}, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(s.put(keys.back(), value_of(300, static_cast<std::uint8_t>(i))));
        if (i % 500 == 499) {
            ASSERT_TRUE(s.commit());
        }
    }
    // Rewrites leave dead blocks between the live ones.
    for (std::size_t i = 0; i < keys.size(); i += 5)
        ASSERT_TRUE(s.put(keys[i], value_of(300, 77)));
    ASSERT_TRUE(s.commit());

    auto make_pair = [&](bool runs) {
        auto primary = std::make_unique<RequestCountingDev>(MiniStore::BASE + SIZE);
        for (std::uint64_t p = 0; p < SIZE; ++p)
            EXPECT_TRUE(primary->write(MiniStore::BASE + p, s.at(p)));
        primary->runs = runs;
        RequestCountingDev* first = primary.get();
        return std::pair{first, Mirror(std::move(primary), nullptr)};
    };
    const std::uint64_t window = s.tract.plow;
    auto [by_block, by_block_mirror] = make_pair(false);
    auto [in_runs, in_runs_mirror] = make_pair(true);
    hamt::Hamt other = s.index;
    Tract other_tract = s.tract;
    auto reaped = other.reap_window(by_block_mirror, other_tract, s.live, window);
    ASSERT_TRUE(reaped) << reaped.error().display();
    reaped = s.index.reap_window(in_runs_mirror, s.tract, s.live, window);
    ASSERT_TRUE(reaped) << reaped.error().display();
    EXPECT_EQ(s.tract.reap, other_tract.reap);
    EXPECT_EQ(s.tract.plow, other_tract.plow);
    EXPECT_EQ(s.index.written, other.written);
    EXPECT_EQ(s.index.superseded, other.superseded);
    std::size_t moved = 0;
    for (const Sealed& old : s.index.superseded) {
        if (old.at >= window) continue;
        ++moved;
        EXPECT_EQ(in_runs->read_alone.count(MiniStore::BASE + old.at), 0u) << old.at;
    }
    EXPECT_GT(moved, 2000u) << "more live blocks than the scan keeps";
    EXPECT_LT(in_runs->requests, window / 32);
}

// The reaper keeps its read buffer and the room of the blocks it holds for their moves from
// window to window. Each window must move what a reaper with nothing left from earlier ones moves,
// byte for byte: windows beyond what the scan keeps, short ones after them, and windows whose runs
// come back damaged in part, so that their blocks are read alone over what the buffer held.
TEST(Reap, WindowsReapedOneAfterAnotherMoveWhatAFreshReaperMoves) {
    constexpr std::uint64_t SIZE = 8192;
    MiniStore kept(SIZE), fresh(SIZE);
    std::vector<Key> keys;
    for (unsigned i = 0; i < 2500; ++i) {
        const Key k = key_of({i % 32, i / 32 % 32, i / 1024}, static_cast<std::uint8_t>(i));
        keys.push_back(k);
        const auto value = value_of(i % 100 == 0 ? 9000 : 300, static_cast<std::uint8_t>(i));
        for (MiniStore* s : {&kept, &fresh}) {
            ASSERT_TRUE(s->put(k, value));
            if (i % 500 == 499) {
                ASSERT_TRUE(s->commit());
            }
        }
    }
    // Rewrites leave dead blocks between the live ones.
    for (std::size_t i = 0; i < keys.size(); i += 5)
        for (MiniStore* s : {&kept, &fresh})
            ASSERT_TRUE(s->put(keys[i], value_of(300, 77)));
    for (MiniStore* s : {&kept, &fresh})
        ASSERT_TRUE(s->commit());

    struct Window {
        std::uint64_t size;
        std::uint64_t garbled_reads;
    };
    // Over more than the whole tract, so that later windows meet positions earlier ones held.
    for (const Window w : {Window{3000, 0}, Window{40, 0}, Window{700, 3}, Window{1, 0},
                           Window{2200, 5}, Window{300, 0}, Window{3000, 0}, Window{2500, 4}}) {
        SCOPED_TRACE(w.size);
        fresh.index.reap_run = {};
        fresh.index.reap_kept = {};
        for (MiniStore* s : {&kept, &fresh}) {
            s->plan->garble_reads = w.garbled_reads;
            auto reaped = s->reap(w.size);
            ASSERT_TRUE(reaped) << reaped.error().display();
            EXPECT_EQ(s->plan->garble_reads, 0u);
        }
        EXPECT_EQ(kept.index.written, fresh.index.written);
        EXPECT_EQ(kept.index.superseded, fresh.index.superseded);
        for (MiniStore* s : {&kept, &fresh})
            ASSERT_TRUE(s->commit());
        ASSERT_EQ(kept.tract.reap, fresh.tract.reap);
        ASSERT_EQ(kept.tract.plow, fresh.tract.plow);
        std::uint64_t differing = 0;
        for (std::uint64_t p = 0; p < SIZE; ++p)
            differing += kept.at(p) != fresh.at(p) ? 1u : 0u;
        EXPECT_EQ(differing, 0u);
    }
    EXPECT_GT(kept.tract.reap, SIZE + 1000) << "the windows went round the tract";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto got = kept.get(keys[i]);
        ASSERT_TRUE(got && *got) << i;
        EXPECT_EQ(**got, i % 5 == 0
                             ? value_of(300, 77)
                             : value_of(i % 100 == 0 ? 9000 : 300, static_cast<std::uint8_t>(i)))
            << i;
    }
}

// Nothing references a dead block, so the reaper passes it by unread: after a failed run only
// the live blocks are read alone, and a dead block that neither device gives back stops nothing.
TEST(Reap, DeadBlocksAreNotReadAndAnUnreadableOneStopsNothing) {
    constexpr std::uint64_t SIZE = 64;
    MiniStore s(SIZE);
    const Key a = key_of({1}), b = key_of({2}), c = key_of({3});
    ASSERT_TRUE(s.put(a, value_of(1, 1)));  // position 0
    ASSERT_TRUE(s.put(b, value_of(1, 2)));  // 1
    ASSERT_TRUE(s.put(c, value_of(1, 3)));  // 2
    ASSERT_TRUE(s.commit());                // node at 3
    ASSERT_TRUE(s.put(b, value_of(1, 4)));  // 4
    ASSERT_TRUE(s.commit());                // node at 5: positions 1 and 3 are dead
    ASSERT_FALSE(s.live.is_referenced(1) || s.live.is_referenced(3));
    const std::set<std::uint64_t> dead{MiniStore::BASE + 1, MiniStore::BASE + 3};
    for (const bool runs : {true, false}) {
        auto primary = std::make_unique<RequestCountingDev>(MiniStore::BASE + SIZE);
        auto secondary = std::make_unique<RequestCountingDev>(MiniStore::BASE + SIZE);
        for (std::uint64_t p = 0; p < SIZE; ++p) {
            ASSERT_TRUE(primary->write(MiniStore::BASE + p, s.at(p)));
            ASSERT_TRUE(secondary->write(MiniStore::BASE + p, s.at(p)));
        }
        primary->runs = secondary->runs = runs;
        primary->unreadable = secondary->unreadable = dead;
        RequestCountingDev& first = *primary;
        Mirror pair(std::move(primary), std::move(secondary));
        hamt::Hamt index = s.index;
        Tract tract = s.tract;
        auto reaped = index.reap_window(pair, tract, s.live, 4);
        ASSERT_TRUE(reaped) << "runs " << runs << ": " << reaped.error().display();
        EXPECT_EQ(tract.reap, 4u);
        EXPECT_EQ(index.written.size(), 2u) << "the leaves of a and c moved";
        // Read alone, a block is asked for only after its run failed, and only if it is live.
        if (runs) {
            for (const auto lba : dead)
                EXPECT_EQ(first.read_alone.count(lba), 0u) << "block " << lba;
        }
        EXPECT_EQ(index.lookup(pair, tract, a).value(), value_of(1, 1));
        EXPECT_EQ(index.lookup(pair, tract, c).value(), value_of(1, 3));
    }
}

// The reaper repoints every block it moves from its parent, mostly a node that this index flushed
// some commits ago: an index of a few thousand records keeps all its nodes, so moving the oldest
// leaves reads nothing from the disk but the window.
// 3,000 records of random keys, put and committed 100 at a time.
void put_random_rounds(MiniStore& s, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 100; ++i) {
            Key k{};
            for (auto& b : k)
                b = static_cast<std::uint8_t>(rng());
            ASSERT_TRUE(s.put(k, value_of(200, 1)));
        }
        ASSERT_TRUE(s.commit());
    }
}

// Reaps the store's first window (the first round's leaves and the nodes written with them) from
// a primary holding what the store wrote: the requests it took and the blocks it read one by one.
struct FirstWindowReaped {
    std::size_t moved = 0;
    std::uint64_t requests = 0;
    std::size_t read_alone = 0;
};
FirstWindowReaped reap_first_window(MiniStore& s) {
    auto primary = std::make_unique<RequestCountingDev>(MiniStore::BASE + s.tract.size);
    for (std::uint64_t p = 0; p < s.tract.plow; ++p)
        EXPECT_TRUE(primary->write(MiniStore::BASE + p, s.at(p)));
    RequestCountingDev& first = *primary;
    Mirror alone(std::move(primary), nullptr);
    hamt::Hamt index = s.index;
    Tract tract = s.tract;
    auto reaped = index.reap_window(alone, tract, s.live, 128);
    EXPECT_TRUE(reaped) << reaped.error().display();
    return {index.written.size(), first.requests, first.read_alone.size()};
}

TEST(Reap, MovedLeavesFindTheirParentsAmongTheKeptNodes) {
    MiniStore s(8192);
    put_random_rounds(s, 11);
    const auto reaped = reap_first_window(s);
    EXPECT_GT(reaped.moved, 50u);
    EXPECT_EQ(reaped.read_alone, 0u) << reaped.read_alone << " blocks read alone";
    EXPECT_EQ(reaped.requests, 1u);
}

// The same in a budget that a third of the index's nodes would fill in their full form: each
// node is kept with the children it has, and they all fit.
TEST(Reap, MovedLeavesFindTheirParentsInASmallBudget) {
    constexpr std::size_t BUDGET_NODES = 300;
    MiniStore s(8192);
    s.index.kept_nodes = KeptNodes(BUDGET_NODES * sizeof(Node));
    put_random_rounds(s, 12);
    std::size_t nodes = 0;
    for (std::uint64_t p = 0; p < s.tract.plow; ++p) {
        const auto doc = decode_doc(s.at(p));
        if (doc && std::holds_alternative<Node>(*doc) && s.live.is_referenced(p)) ++nodes;
    }
    ASSERT_GT(nodes, 3 * BUDGET_NODES);
    const auto reaped = reap_first_window(s);
    EXPECT_GT(reaped.moved, 50u);
    EXPECT_EQ(reaped.read_alone, 0u) << reaped.read_alone << " blocks read alone";
}

// The live walk (every growth runs it) and a large value's read take a value's neighbouring
// furrows in one request; a furrow the primary does not give back sound still comes from the
// secondary and is written back.
TEST(Walk, AValuesFurrowsAreReadTogether) {
    constexpr std::uint64_t SIZE = 1024;
    MiniStore s(SIZE);
    for (std::uint8_t k = 0; k < 3; ++k)
        ASSERT_TRUE(s.put(key_of(k), value_of(40000, k)));  // 11 furrows each
    ASSERT_TRUE(s.put(key_of(3), value_of(100, 3)));
    ASSERT_TRUE(s.commit());
    BlockList expected;
    ASSERT_TRUE(s.index.walk_live(s.mirror, s.tract, expected));

    auto primary = std::make_unique<RequestCountingDev>(MiniStore::BASE + SIZE);
    auto secondary = std::make_unique<RequestCountingDev>(MiniStore::BASE + SIZE);
    for (std::uint64_t p = 0; p < SIZE; ++p) {
        ASSERT_TRUE(primary->write(MiniStore::BASE + p, s.at(p)));
        ASSERT_TRUE(secondary->write(MiniStore::BASE + p, s.at(p)));
    }
    const auto extent = s.index.find_leaf(s.mirror, s.tract, key_of(1)).value();
    const auto doc = decode_doc(s.at(extent->at)).value();
    const std::uint64_t damaged = furrow_positions(doc, s.tract).value().at(4);
    Block garbled = s.at(damaged);
    garbled[200] ^= 0x33;
    ASSERT_TRUE(primary->write(MiniStore::BASE + damaged, garbled));
    RequestCountingDev* first = primary.get();
    Mirror pair(std::move(primary), std::move(secondary));

    BlockList listed;
    ASSERT_TRUE(s.index.walk_live(pair, s.tract, listed));
    EXPECT_EQ(listed, expected);
    // One request per block would be every listed block, and one more for the damaged furrow.
    EXPECT_LE(first->requests + 25, expected.size()) << first->requests;
    Block healed{};
    ASSERT_TRUE(first->read(MiniStore::BASE + damaged, healed));
    EXPECT_EQ(healed, s.at(damaged));

    ASSERT_TRUE(first->write(MiniStore::BASE + damaged, garbled));
    const std::uint64_t before = first->requests;
    EXPECT_EQ(s.index.lookup(pair, s.tract, key_of(1)).value(), value_of(40000, 1));
    EXPECT_LE(first->requests - before, 8u) << "route, extent, one run, the damaged furrow";

    // Replacing a large value supersedes each of its furrows, read in runs too.
    const auto old_value = s.index.find_leaf(pair, s.tract, key_of(2)).value();
    const auto furrows = furrow_positions(decode_doc(s.at(old_value->at)).value(), s.tract).value();
    const std::uint64_t before_put = first->requests;
    ASSERT_TRUE(s.index.put(pair, s.tract, s.live, key_of(2), value_of(100, 9)));
    EXPECT_LE(first->requests - before_put, 6u) << "route, extent, one run";
    for (const std::uint64_t p : furrows)
        EXPECT_TRUE(std::ranges::any_of(s.index.superseded, [&](const Sealed& b) {
            return b.at == p;
        })) << p;
    EXPECT_TRUE(std::ranges::find(s.index.superseded, *old_value) != s.index.superseded.end());
}

TEST(Walk, RepairRecordsLostFurrowsAndReusedTargets) {
    MiniStore s(64);
    const Key a = key_of({1}), b = key_of({2});
    ASSERT_TRUE(s.put(a, value_of(3 * 3927, 1)));  // furrows 0, 1, 2; extent 3
    ASSERT_TRUE(s.put(b, value_of(5000, 2)));      // furrows 4, 5; extent 6
    ASSERT_TRUE(s.commit());
    s.put_block(1, s.at(4));  // a's second furrow overwritten by one of b's
    BlockList live;
    std::vector<StalePointer> stale;
    std::vector<DanglingPointer> dangling;
    const auto top = std::get<Sealed>(*s.index.root);
    ASSERT_TRUE(walk_child_repair(s.mirror, s.tract, top, Key{}, 0, live, stale, dangling));
    ASSERT_EQ(dangling.size(), 1u);
    EXPECT_EQ(dangling[0].error.display(),
              "corrupt: furrow 1 @1 lost (unsealed/foreign/mismatched owner)");
    EXPECT_EQ(dangling[0].key, a);
    EXPECT_EQ(dangling[0].at, 3u);
    std::set<std::uint64_t> listed;
    for (auto& x : live)
        listed.insert(x.at);
    EXPECT_EQ(listed, (std::set<std::uint64_t>{top.at, 4, 5, 6}));

    // The extent's block replaced by another sealed block: reused target.
    s.put_block(3, s.at(6));
    live.clear();
    dangling.clear();
    ASSERT_TRUE(walk_child_repair(s.mirror, s.tract, top, Key{}, 0, live, stale, dangling));
    ASSERT_EQ(dangling.size(), 1u);
    EXPECT_EQ(dangling[0].error.display(),
              "corrupt: target reused: sealed block does not match the pointer hash");
    EXPECT_FALSE(dangling[0].key);
    EXPECT_EQ(walk_child(s.mirror, s.tract, top, Key{}, 0, live, stale).error(),
              Error::seal_failed());
}

// ---- the model ----

// The store's answer for `k` is the model's; a fatal failure at the first disagreement.
void expect_as_model(MiniStore& s, const std::map<Key, Bytes>& model, const Key& k) {
    auto got = s.get(k);
    ASSERT_TRUE(got) << got.error().display();
    auto it = model.find(k);
    ASSERT_EQ(got->has_value(), it != model.end());
    if (it != model.end()) {
        ASSERT_EQ(**got, it->second);
    }
}

// Random puts, deletes and lookups checked against std::map at every step, with commits, reap
// windows, live walks and full read-backs along the way.
TEST(HamtModel, AgreesWithAMapThroughChurnAndReaping) {
    MiniStore s(2048);
    std::mt19937_64 rng(0x5EED);
    std::vector<Key> keys;
    for (int i = 0; i < 120; ++i) {
        Key k;
        for (auto& b : k)
            b = static_cast<std::uint8_t>(rng());
        keys.push_back(k);
    }
    // Keys that share long prefixes make deep chains.
    for (std::uint8_t t = 1; t <= 8; ++t) {
        Key k = keys[0];
        k[31] = static_cast<std::uint8_t>(k[31] ^ t);
        keys.push_back(k);
    }
    std::map<Key, Bytes> model;
    auto random_size = [&]() -> std::size_t {
        switch (rng() % 4) {
            case 0:
                return rng() % 64;
            case 1:
                return rng() % 3928;
            default:
                return rng() % 20481;
        }
    };
    auto read_all = [&] {
        for (const auto& k : keys)
            ASSERT_NO_FATAL_FAILURE(expect_as_model(s, model, k));
    };
    int ops = 0;
    // 5,000 steps take the log round about 19 times (a batch's commits and reap rewrite the
    // nodes they touch): every kind of step meets wrapped positions many times over.
    for (int batch = 0; ops < 5000; ++batch) {
        for (int i = 0; i < 25; ++i, ++ops) {
            const Key& k = keys[rng() % keys.size()];
            const auto roll = rng() % 100;
            if (roll < 45) {
                Bytes v(random_size());
                for (auto& b : v)
                    b = static_cast<std::uint8_t>(rng());
                auto r = s.put(k, v);
                ASSERT_TRUE(r) << "op " << ops << ": " << r.error().display();
                model[k] = std::move(v);
            } else if (roll < 60) {
                auto r = s.del(k);
                ASSERT_TRUE(r) << r.error().display();
                ASSERT_EQ(*r, model.erase(k) == 1) << "op " << ops;
            } else {
                ASSERT_NO_FATAL_FAILURE(expect_as_model(s, model, k)) << "op " << ops;
            }
        }
        ASSERT_TRUE(s.commit());
        auto reaped = s.reap(192);
        ASSERT_TRUE(reaped) << reaped.error().display();
        ASSERT_TRUE(s.commit());

        BlockList live;
        ASSERT_TRUE(s.index.walk_live(s.mirror, s.tract, live));
        std::map<std::uint64_t, Seal> walked;
        for (const auto& b : live)
            walked[b.at] = b.hash;
        ASSERT_EQ(walked.size(), live.size()) << "a block reached twice";
        ASSERT_EQ(walked, s.live.blocks) << "batch " << batch;
        if (batch % 20 == 0) {
            ASSERT_NO_FATAL_FAILURE(read_all()) << "batch " << batch;
        }
    }
    ASSERT_NO_FATAL_FAILURE(read_all());
    // The log went round several times, so reaping and wrapping were exercised.
    EXPECT_GT(s.tract.plow, 4 * s.tract.size);
}

}  // namespace
}  // namespace corvanta::hamt
