#include "corvanta/tract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "corvanta/testing/devices.hpp"

namespace corvanta::tract {
namespace {

using testing::FaultDev;
using testing::FaultPlan;
using testing::RecordingSink;

struct Referenced final : Liveness {
    std::set<std::uint64_t> positions;
    bool is_live(std::uint64_t p, const block::Seal&) const override {
        return positions.contains(p);
    }
    bool is_referenced(std::uint64_t p) const override { return positions.contains(p); }
    std::optional<block::Seal> seal_at(std::uint64_t) const override { return std::nullopt; }
};

struct Fixture {
    static constexpr std::uint64_t BASE = 16;
    std::shared_ptr<FaultPlan> plan;
    std::shared_ptr<std::vector<events::StorageEvent>> events;
    Mirror mirror;
    Referenced live;

    static Fixture make() {
        auto dev = FaultDev::in_memory(BASE + 8);
        auto sink = std::make_unique<RecordingSink>();
        auto plan = dev->plan();
        auto seen = sink->seen();
        return {plan, seen, Mirror(std::move(dev), nullptr).with_events(std::move(sink)), {}};
    }
    [[nodiscard]] Result<std::vector<std::uint64_t>> append(Tract& t, std::size_t n) {
        std::vector<Block> blocks(n);
        for (std::size_t i = 0; i < n; ++i)
            blocks[i].fill(static_cast<std::uint8_t>(0x40 + i));
        return t.append(mirror, live, blocks);
    }
};

using Positions = std::vector<std::uint64_t>;

TEST(Tract, AppendsIntoFreeSpaceAndWraps) {
    struct Case {
        std::uint64_t reap, plow;
        std::size_t n;
        Positions positions;  // empty with ok == false: TractFull
        bool ok;
    };
    const Case cases[] = {
        {4, 10, 3, {}, false},      {4, 10, 2, {2, 3}, true},
        {5, 7, 3, {7, 0, 1}, true}, {0, 0, 8, {0, 1, 2, 3, 4, 5, 6, 7}, true},
        {0, 0, 9, {}, false},
    };
    for (const auto& c : cases) {
        auto f = Fixture::make();
        Tract t{std::nullopt, Fixture::BASE, 8, c.plow, c.reap};
        auto r = f.append(t, c.n);
        if (!c.ok) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), Error::tract_full());
            EXPECT_EQ(t.plow, c.plow);
            EXPECT_EQ(f.plan->writes, 0u);
            continue;
        }
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, c.positions);
        EXPECT_EQ(f.plan->writes, 0u) << "appends wait for the settle";
        ASSERT_TRUE(f.mirror.settle());
        Positions devices;
        for (auto p : c.positions)
            devices.push_back(Fixture::BASE + p);
        std::ranges::sort(devices);  // the settle writes in device order
        EXPECT_EQ(f.plan->written, devices);
        EXPECT_EQ(t.plow, c.plow + c.n);
        EXPECT_TRUE(f.events->empty());
    }
}

TEST(Tract, RollbackFenceStopsThePlow) {
    auto f = Fixture::make();
    Tract t{12, Fixture::BASE, 8, 10, 6};
    ASSERT_EQ(f.append(t, 2), Positions({2, 3}));
    EXPECT_EQ(t.plow, 12u);
    auto r = f.append(t, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::rollback_fence(12));

    // Free space is checked first.
    Tract both{11, Fixture::BASE, 8, 10, 4};
    EXPECT_EQ(f.append(both, 3).error(), Error::tract_full());

    // Zero blocks: fine without a fence, refused by a fence already behind the plow.
    Tract idle{std::nullopt, Fixture::BASE, 8, 10, 4};
    ASSERT_EQ(f.append(idle, 0), Positions{});
    Tract behind{9, Fixture::BASE, 8, 10, 4};
    EXPECT_EQ(f.append(behind, 0).error(), Error::rollback_fence(10));
    Tract empty{};
    EXPECT_EQ(f.append(empty, 1).error(), Error::tract_full());
}

TEST(Tract, RefusesToOverwriteAReferencedBlock) {
    auto f = Fixture::make();
    f.live.positions = {0};
    Tract t{std::nullopt, Fixture::BASE, 8, 7, 5};  // targets 7, 0, 1
    auto r = f.append(t, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::tract_full());
    ASSERT_EQ(f.events->size(), 1u);
    EXPECT_EQ(f.events->front(), events::StorageEvent{events::LiveLapAverted{0}});
    EXPECT_EQ(f.plan->writes, 0u);
    EXPECT_EQ(t.plow, 7u);
}

// A failed settle fails the commit that waits for it, but the index may still name the blocks
// (the next commit of a batch that is tried again): the next settle writes them all again.
TEST(Tract, AFailedSettleKeepsItsBlocksForTheNext) {
    auto f = Fixture::make();
    Tract t{std::nullopt, Fixture::BASE, 8, 3, 0};
    f.plan->fail_writes_from = 2;
    ASSERT_EQ(f.append(t, 2), Positions({3, 4}));
    EXPECT_EQ(t.plow, 5u);
    EXPECT_EQ(f.mirror.settle().error(), Error::os(EIO));
    f.plan->fail_writes_from = 0;
    f.plan->written.clear();
    ASSERT_TRUE(f.mirror.settle());
    EXPECT_EQ(f.plan->written, Positions({Fixture::BASE + 3, Fixture::BASE + 4}));
    for (const std::uint64_t p : {std::uint64_t{3}, std::uint64_t{4}}) {
        Block got{};
        ASSERT_TRUE(f.mirror.primary().read(Fixture::BASE + p, got));
        EXPECT_EQ(got[0], p == 3 ? 0x40 : 0x41) << "position " << p;
    }
}

// Appends wait for no disk: the settle before a commit record syncs once and reads the blocks
// back, and a block the disk does not give back as written fails it.
TEST(Tract, AppendsAreSyncedAndCheckedByTheSettle) {
    auto f = Fixture::make();
    Tract t{std::nullopt, Fixture::BASE, 8, 3, 0};
    ASSERT_EQ(f.append(t, 1), Positions({3}));
    ASSERT_EQ(f.append(t, 2), Positions({4, 5}));
    EXPECT_EQ(f.plan->flushes, 0u);
    // Until then the mirror's reads give the blocks from memory, alone and among neighbours.
    Block got{};
    ASSERT_TRUE(f.mirror.read(Fixture::BASE + 5, got));
    EXPECT_EQ(got[0], 0x41);
    std::vector<std::uint8_t> run(4 * BLOCK_SIZE);
    ASSERT_TRUE(f.mirror.read_run(Fixture::BASE + 2, run));
    EXPECT_EQ(run[0], 0) << "never written";
    EXPECT_EQ(run[BLOCK_SIZE], 0x40);
    EXPECT_EQ(run[2 * BLOCK_SIZE], 0x40);
    EXPECT_EQ(run[3 * BLOCK_SIZE], 0x41);
    ASSERT_TRUE(f.mirror.read_sound(Fixture::BASE + 4, got, [](block::BlockIn) { return false; }));
    EXPECT_EQ(got[0], 0x40) << "a waiting block has no other copy";
    const std::uint64_t reads = f.plan->reads;
    ASSERT_TRUE(f.mirror.settle());
    EXPECT_EQ(f.plan->writes, 3u) << "written at the settle";
    EXPECT_EQ(f.plan->flushes, 1u);
    EXPECT_EQ(f.plan->reads - reads, 3u);
    ASSERT_TRUE(f.mirror.settle());
    EXPECT_EQ(f.plan->flushes, 1u) << "nothing left to settle";

    ASSERT_EQ(f.append(t, 1), Positions({6}));
    f.plan->garble_reads = 3;  // the read-back, then both tries of the rewrite
    EXPECT_EQ(f.mirror.settle().error(), Error::verify_failed(Fixture::BASE + 6));
    EXPECT_EQ(t.plow, 7u);
}

}  // namespace
}  // namespace corvanta::tract
