#include "corvanta/mirror.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "corvanta/host.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/testing/recorder.hpp"
#include "corvanta/twin.hpp"
#include "platform/core/testing/temp_dir.hpp"

namespace corvanta::mirror {
namespace {

using testing::FaultDev;
using testing::FaultPlan;
using testing::RecordingSink;

block::Block filled(std::uint8_t v) {
    block::Block b;
    b.fill(v);
    return b;
}

// A mirror over two fault-injecting memory devices, with the plans and events kept for the test.
struct Pair {
    std::shared_ptr<FaultPlan> first;
    std::shared_ptr<FaultPlan> second;
    std::shared_ptr<std::vector<events::StorageEvent>> events;
    Mirror mirror;

    static Pair make(std::uint64_t blocks = 16) {
        auto a = FaultDev::in_memory(blocks);
        auto b = FaultDev::in_memory(blocks);
        auto sink = std::make_unique<RecordingSink>();
        auto first = a->plan();
        auto second = b->plan();
        auto seen = sink->seen();
        return {first, second, seen,
                Mirror(std::move(a), std::move(b)).with_events(std::move(sink))};
    }
};

block::Block read_back(block::BlockDev& dev, std::uint64_t lba) {
    block::Block b{};
    EXPECT_TRUE(dev.read(lba, b));
    return b;
}

struct Batch {
    std::vector<block::Block> blocks;
    std::vector<BlockWrite> list;
    explicit Batch(std::size_t n) : blocks(n) {
        for (std::size_t i = 0; i < n; ++i)
            blocks[i] = filled(static_cast<std::uint8_t>(i + 1));
        for (std::size_t i = 0; i < n; ++i)
            list.push_back({10 - i, blocks[i]});
    }
};

TEST(Mirror, WritesBothDevicesAndReadsBack) {
    auto p = Pair::make();
    const auto b = filled(7);
    ASSERT_TRUE(p.mirror.write_verified(3, b));
    for (auto* dev : {&p.mirror.primary(), p.mirror.secondary()}) {
        block::Block back{};
        ASSERT_TRUE(dev->read(3, back));
        EXPECT_EQ(back, b);
    }
    EXPECT_EQ(p.first->flushes, 1u);
    EXPECT_EQ(p.second->flushes, 1u);
    EXPECT_FALSE(p.mirror.degraded());
    EXPECT_TRUE(p.events->empty());
}

TEST(Mirror, OnlyBatchesOfFourOrMoreUseOneSecondThread) {
    for (std::size_t n : {1u, 3u, 4u, 9u}) {
        auto p = Pair::make();
        Batch batch(n);
        ASSERT_TRUE(p.mirror.write_verified_batch(batch.list)) << n;
        const auto me = std::this_thread::get_id();
        EXPECT_EQ(std::set(p.first->write_threads.begin(), p.first->write_threads.end()),
                  std::set{me});
        const std::set others(p.second->write_threads.begin(), p.second->write_threads.end());
        ASSERT_EQ(others.size(), 1u) << n;
        if (n < PARALLEL_BATCH) {
            EXPECT_EQ(*others.begin(), me) << n;
        } else {
            EXPECT_NE(*others.begin(), me) << n;
        }
        // List order per device, one sync per device for the whole batch.
        std::vector<std::uint64_t> order;
        for (const auto& w : batch.list)
            order.push_back(w.lba);
        EXPECT_EQ(p.first->written, order);
        EXPECT_EQ(p.second->written, order);
        EXPECT_EQ(p.first->flushes, 1u);
        EXPECT_EQ(p.second->flushes, 1u);
    }
}

// Where the two devices' syncs meet: each sync waits, ten seconds at the most, until the
// other device's has begun too, which never happens when the devices are settled in turn.
struct Meeting {
    std::mutex lock;
    std::condition_variable arrived;
    int syncing = 0;
    int met = 0;  // syncs that saw the other device's sync under way
};

class MeetingDev final : public block::BlockDev {
  public:
    explicit MeetingDev(std::shared_ptr<Meeting> meeting)
        : blocks_(16), meeting_(std::move(meeting)) {}

    std::uint64_t blocks() const override { return blocks_.blocks(); }
    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override {
        return blocks_.read(lba, out);
    }
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override {
        return blocks_.write(lba, data);
    }
    [[nodiscard]] Result<void> flush() override {
        std::unique_lock guard(meeting_->lock);
        ++meeting_->syncing;
        meeting_->arrived.notify_all();
        if (meeting_->arrived.wait_for(guard, std::chrono::seconds(10),
                                       [&] { return meeting_->syncing >= 2; }))
            ++meeting_->met;
        return {};
    }
    [[nodiscard]] Result<void> grow(std::uint64_t count) override { return blocks_.grow(count); }

  private:
    testing::MemDev blocks_;
    std::shared_ptr<Meeting> meeting_;
};

// A commit waits for the slower of the two files' syncs, not for their sum: the settle syncs
// both at once at every commit, also where the process has a single processor to run on.
TEST(Mirror, SettleSyncsBothDevicesAtOnce) {
    auto meeting = std::make_shared<Meeting>();
    Mirror m(std::make_unique<MeetingDev>(meeting), std::make_unique<MeetingDev>(meeting));
    for (std::uint8_t commit = 1; commit <= 3; ++commit) {
        Batch batch(commit);
        m.write_unsettled(batch.list);
        ASSERT_TRUE(m.settle()) << int{commit};
        EXPECT_EQ(meeting->met, 2) << int{commit};
        for (auto* dev : {&m.primary(), m.secondary()})
            for (const auto& w : batch.list)
                EXPECT_TRUE(std::ranges::equal(read_back(*dev, w.lba), w.data)) << int{commit};
        meeting->syncing = 0;
        meeting->met = 0;
    }
    EXPECT_FALSE(m.degraded());
}

// The settling thread runs each job once, and `wait` returns only once the job's work is done:
// for a job that ends before its owner waits and for one that is still running, and for a
// thread that never gets a job.
TEST(Twin, EachWaitReturnsAfterItsJobAndNoSooner) {
    { const Twin idle; }
    Twin twin;
    std::vector<int> done;
    for (int i = 0; i < 200; ++i) {
        twin.start([&done, i] {
            if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
            done.push_back(i);
        });
        if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        twin.wait();
        ASSERT_EQ(done.size(), static_cast<std::size_t>(i) + 1);
        EXPECT_EQ(done.back(), i);
    }
}

// A failing mirror file costs the mirror, never the write: one event, then the primary alone.
TEST(Mirror, FailingSecondaryIsDroppedOnceAndWritesGoOn) {
    enum class Op { Single, SmallBatch, LargeBatch, Grow };
    for (Op op : {Op::Single, Op::SmallBatch, Op::LargeBatch, Op::Grow}) {
        auto p = Pair::make();
        p.second->fail_writes_from = 1;
        p.second->fail_grow = true;
        Batch small(2), large(5);
        Result<void> r;
        switch (op) {
            case Op::Single:
                r = p.mirror.write_verified(1, filled(1));
                break;
            case Op::SmallBatch:
                r = p.mirror.write_verified_batch(small.list);
                break;
            case Op::LargeBatch:
                r = p.mirror.write_verified_batch(large.list);
                break;
            case Op::Grow:
                r = p.mirror.grow(32);
                break;
        }
        ASSERT_TRUE(r) << static_cast<int>(op);
        EXPECT_TRUE(p.mirror.degraded());
        EXPECT_EQ(p.mirror.secondary(), nullptr);
        ASSERT_EQ(p.events->size(), 1u);
        EXPECT_EQ(p.events->front(), events::StorageEvent{events::MirrorDegraded{}});

        const auto seen = p.second->writes;
        const auto before = p.first->writes;
        ASSERT_TRUE(p.mirror.write_verified(2, filled(2)));
        ASSERT_TRUE(p.mirror.write_verified_batch(large.list));
        EXPECT_EQ(p.second->writes, seen);
        EXPECT_EQ(p.first->writes, before + 1 + 5);
        EXPECT_EQ(p.events->size(), 1u);
    }
}

TEST(Mirror, FailingPrimaryIsReturnedAndSecondaryUntouched) {
    for (std::size_t n : {1u, 2u}) {
        auto p = Pair::make();
        p.first->fail_writes_from = 1;
        Batch batch(n);
        auto r = n == 1 ? p.mirror.write_verified(4, filled(4))
                        : p.mirror.write_verified_batch(batch.list);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Error::Kind::Io);
        EXPECT_EQ(p.second->writes, 0u);
        EXPECT_FALSE(p.mirror.degraded());
    }
    // In the parallel batch the secondary may have been written, but it stays in the mirror.
    auto p = Pair::make();
    p.first->fail_writes_from = 1;
    Batch batch(4);
    ASSERT_FALSE(p.mirror.write_verified_batch(batch.list));
    EXPECT_FALSE(p.mirror.degraded());
    EXPECT_TRUE(p.events->empty());
}

TEST(Mirror, ReadBackWrongOnceIsRewrittenWrongTwiceFails) {
    {
        auto p = Pair::make();
        p.first->garble_reads = 1;
        ASSERT_TRUE(p.mirror.write_verified(5, filled(5)));
        EXPECT_EQ(p.first->writes, 2u);
    }
    {
        auto p = Pair::make();
        p.first->garble_reads = 2;
        auto r = p.mirror.write_verified(5, filled(5));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::verify_failed(5));
        EXPECT_EQ(r.error().display(), "write verification failed at block 5");
        EXPECT_EQ(p.second->writes, 0u);
    }
    {
        // A secondary that never reads back right is dropped like a failing one.
        auto p = Pair::make();
        p.second->garble_reads = 2;
        ASSERT_TRUE(p.mirror.write_verified(5, filled(5)));
        EXPECT_TRUE(p.mirror.degraded());
    }
}

// The commit point: the secondary gets the block only once the primary's copy is durable, so that
// no crash leaves the secondary ahead of the primary. A primary whose write or sync fails leaves
// the secondary as it was; a secondary whose sync fails is dropped.
TEST(Mirror, SecondaryIsWrittenOnlyOnceThePrimaryIsDurable) {
    using testing::Recorded;
    const auto b = filled(7);
    {
        auto log = std::make_shared<testing::Recording>();
        Mirror m(std::make_unique<testing::RecordingDev>(16, 0, log),
                 std::make_unique<testing::RecordingDev>(16, 1, log));
        ASSERT_TRUE(m.write_verified(3, b));
        std::vector<std::pair<int, Recorded::Kind>> order;
        for (const auto& op : log->ops)
            order.emplace_back(op.device, op.kind);
        const std::vector<std::pair<int, Recorded::Kind>> expected = {{0, Recorded::Kind::Write},
                                                                      {0, Recorded::Kind::Flush},
                                                                      {1, Recorded::Kind::Write},
                                                                      {1, Recorded::Kind::Flush}};
        EXPECT_EQ(order, expected);
    }
    for (bool write_fails : {true, false}) {
        auto p = Pair::make();
        ASSERT_TRUE(p.mirror.write_verified(3, filled(1)));
        if (write_fails) {
            p.first->fail_writes_from = p.first->writes + 1;
        } else {
            p.first->fail_flush_at = p.first->flushes + 1;
        }
        auto r = p.mirror.write_verified(3, b);
        ASSERT_FALSE(r) << write_fails;
        EXPECT_EQ(r.error().kind, Error::Kind::Io);
        EXPECT_EQ(read_back(*p.mirror.secondary(), 3), filled(1)) << write_fails;
        EXPECT_FALSE(p.mirror.degraded());
    }
    {
        auto p = Pair::make();
        p.second->fail_flush_at = 1;
        ASSERT_TRUE(p.mirror.write_verified(3, b));
        EXPECT_EQ(read_back(p.mirror.primary(), 3), b);
        EXPECT_TRUE(p.mirror.degraded());
    }
}

TEST(WriteEach, RewritesOnlyBlocksThatReadBackWrong) {
    auto dev = FaultDev::in_memory(16);
    auto plan = dev->plan();
    Batch batch(3);
    // The first read-back (of the first block) is wrong; a torn write of the third lands half.
    plan->garble_reads = 1;
    plan->tear_write_at = 3;
    ASSERT_TRUE(write_each(*dev, batch.list));
    EXPECT_EQ(plan->written, (std::vector<std::uint64_t>{10, 9, 8, 10, 8}));
    for (const auto& w : batch.list) {
        block::Block back{};
        ASSERT_TRUE(dev->read(w.lba, back));
        EXPECT_TRUE(std::ranges::equal(back, w.data));
    }
    // An empty list only syncs.
    ASSERT_TRUE(write_each(*dev, {}));
    EXPECT_EQ(plan->writes, 5u);
}

// Memory blocks that take a run in one request and count requests, as a disk charges for them.
class RunCountingDev final : public block::BlockDev {
  public:
    explicit RunCountingDev(std::uint64_t blocks) : inner_(blocks) {}
    std::uint64_t reads = 0, writes = 0, flushes = 0;
    bool failing = false;  // every write fails
    std::uint64_t blocks() const override { return inner_.blocks(); }
    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override {
        ++reads;
        return inner_.read(lba, out);
    }
    [[nodiscard]] Result<void> read_run(std::uint64_t lba, std::span<std::uint8_t> out) override {
        ++reads;
        return inner_.read_run(lba, out);
    }
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override {
        ++writes;
        return inner_.write(lba, data);
    }
    [[nodiscard]] Result<void> write_run(std::uint64_t lba,
                                         std::span<const std::uint8_t> data) override {
        if (failing) return std::unexpected(Error::io("failing on purpose"));
        ++writes;
        return inner_.write_run(lba, data);
    }
    [[nodiscard]] Result<void> flush() override {
        ++flushes;
        return {};
    }
    [[nodiscard]] Result<void> grow(std::uint64_t count) override { return inner_.grow(count); }

  private:
    testing::MemDev inner_;
};

TEST(WriteEach, NeighboursGoInOneRequestPerRun) {
    // 300 neighbours (a run of 256 and one of 44) and one block apart from them.
    RunCountingDev dev(400);
    std::vector<block::Block> blocks(301);
    std::vector<BlockWrite> list;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blocks[i] = filled(static_cast<std::uint8_t>(i * 7 + 1));
        list.push_back({i < 300 ? 10 + i : 350, blocks[i]});
    }
    ASSERT_TRUE(write_each(dev, list));
    EXPECT_EQ(dev.writes, 3u);
    EXPECT_EQ(dev.flushes, 1u);
    EXPECT_EQ(dev.reads, 3u);
    for (const auto& w : list)
        EXPECT_TRUE(std::ranges::equal(read_back(dev, w.lba), w.data)) << w.lba;
}

// The blocks a commit takes reach both devices as last taken, neighbours in device order in one
// request whatever order they were taken in: appends in order, a block taken again, blocks taken
// backwards, appends that wrap around the end of the device's blocks, one written verified after
// it was taken (the settle leaves it be), more neighbours than one request holds. Until the
// settle, reads give them as taken; a settle the primary failed leaves them to the next.
TEST(Mirror, SettleWritesWhatWasLastTakenInDeviceOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint64_t>> takes;  // the positions of each list taken
        std::vector<std::uint64_t> verified;            // written verified after the takes
        std::uint64_t requests;                         // the settle's writes per device
        bool fails_first = false;                       // a settle the primary fails comes first
    };
    std::vector<std::uint64_t> many(300);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = 10 + i;
    const std::vector<Case> cases = {
        {"in order", {{5, 6, 7}, {8, 9}}, {}, 1},
        {"taken again", {{5, 6, 7}, {6}}, {}, 1},
        {"the last taken again", {{5, 6, 7}, {7}}, {}, 1},
        {"backwards", {{9, 8}, {7, 6}}, {}, 1},
        {"verified since", {{5, 6, 7}}, {6}, 2},
        {"beyond one request", {many}, {}, 2},
        {"wrapped", {{393, 394, 395, 396, 397, 398, 399, 0, 1, 2}}, {}, 2},
        {"wrapped, taken again, verified since",
         {{396, 397, 398, 399, 0, 1, 2}, {398, 1, 3}},
         {397},
         3},
        {"wrapped, a failed settle first", {{397, 398, 399}, {0, 1}, {398}}, {}, 2, true},
    };
    for (const auto& c : cases) {
        auto a = std::make_unique<RunCountingDev>(400);
        auto b = std::make_unique<RunCountingDev>(400);
        const std::vector<RunCountingDev*> devs = {a.get(), b.get()};
        Mirror m(std::move(a), std::move(b));
        std::map<std::uint64_t, block::Block> expected;
        for (std::size_t t = 0; t < c.takes.size(); ++t) {
            std::vector<block::Block> blocks;
            for (std::size_t i = 0; i < c.takes[t].size(); ++i)
                blocks.push_back(filled(static_cast<std::uint8_t>(t * 64 + i + 1)));
            std::vector<BlockWrite> list;
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                list.push_back({c.takes[t][i], blocks[i]});
                expected[c.takes[t][i]] = blocks[i];
            }
            m.write_unsettled(list);
        }
        for (const auto lba : c.verified) {
            expected[lba] = filled(0xEE);
            ASSERT_TRUE(m.write_verified(lba, expected[lba])) << c.name;
        }
        for (const auto& [lba, bytes] : expected) {
            block::Block got{};
            ASSERT_TRUE(m.read(lba, got)) << c.name;
            EXPECT_EQ(got, bytes) << c.name << " at " << lba << " before the settle";
        }
        // A run read over the waiting blocks and the unwritten ones between them.
        const std::uint64_t first = expected.begin()->first;
        std::vector<std::uint8_t> run((expected.rbegin()->first - first + 1) * block::BLOCK_SIZE);
        ASSERT_TRUE(m.read_run(first, run)) << c.name;
        for (std::uint64_t lba = first; lba <= expected.rbegin()->first; ++lba) {
            block::Block want{};
            if (const auto it = expected.find(lba); it != expected.end()) want = it->second;
            EXPECT_TRUE(std::ranges::equal(
                std::span(run).subspan((lba - first) * block::BLOCK_SIZE, block::BLOCK_SIZE), want))
                << c.name << " at " << lba << " in a run before the settle";
        }
        if (c.fails_first) {
            devs[0]->failing = true;
            ASSERT_FALSE(m.settle()) << c.name;
            devs[0]->failing = false;
            for (const auto& [lba, bytes] : expected) {
                block::Block got{};
                ASSERT_TRUE(m.read(lba, got)) << c.name;
                EXPECT_EQ(got, bytes) << c.name << " at " << lba << " after the failed settle";
            }
        }
        std::vector<std::uint64_t> writes_before;
        for (const auto* dev : devs)
            writes_before.push_back(dev->writes);
        ASSERT_TRUE(m.settle()) << c.name;
        for (std::size_t d = 0; d < devs.size(); ++d) {
            EXPECT_EQ(devs[d]->writes - writes_before[d], c.requests) << c.name << ", device " << d;
            for (const auto& [lba, bytes] : expected)
                EXPECT_EQ(read_back(*devs[d], lba), bytes)
                    << c.name << ", device " << d << " at " << lba;
        }
        EXPECT_FALSE(m.degraded()) << c.name;
    }
}

TEST(Mirror, OverRealFilesWithDirectIo) {
    platform::testing::TempDir dir;
    auto a = host::FileDev::create(dir / "vault.wqz", 8);
    auto b = host::FileDev::create(dir / "vault.shadow.wqz", 8);
    ASSERT_TRUE(a && b);
    Mirror m(std::make_unique<host::FileDev>(std::move(*a)),
             std::make_unique<host::FileDev>(std::move(*b)));
    Batch batch(5);
    for (auto& w : batch.list)
        w.lba -= 4;  // lba 6 down to 2
    ASSERT_TRUE(m.write_verified_batch(batch.list));
    ASSERT_TRUE(m.grow(12));
    ASSERT_TRUE(m.write_verified(11, filled(0xEE)));
    for (const char* name : {"vault.wqz", "vault.shadow.wqz"}) {
        auto dev = host::FileDev::open(dir / name);
        ASSERT_TRUE(dev);
        EXPECT_EQ(dev->blocks(), 12u);
        block::Block back{};
        ASSERT_TRUE(dev->read(2, back));
        EXPECT_EQ(back, filled(5));
        ASSERT_TRUE(dev->read(11, back));
        EXPECT_EQ(back, filled(0xEE));
    }
}

TEST(Events, EventsAndErrorsReadAsTheirFixedTexts) {
    EXPECT_EQ(events::debug(events::ReapWindow{1, 2, 3}),
              "ReapWindow { scanned: 1, live: 2, moved: 3 }");
    EXPECT_EQ(events::debug(events::LiveLapAverted{9}), "LiveLapAverted { lba: 9 }");
    EXPECT_EQ(events::debug(events::BlockRelocated{4, 5}), "BlockRelocated { from: 4, to: 5 }");
    EXPECT_EQ(events::debug(events::MirrorDegraded{}), "MirrorDegraded");

    EXPECT_EQ(Error::bad_magic().display(), "not a corvanta file (bad magic)");
    EXPECT_EQ(Error::seal_failed().display(), "seal verification failed");
    EXPECT_EQ(Error::corrupt("x").display(), "corrupt: x");
    EXPECT_EQ(Error::rollback_fence(12).display(), "rollback fence reached at plow 12");
    EXPECT_EQ(Error::tract_full().display(), "tract full \u2014 no dead space in a full lap");
    EXPECT_EQ(Error::io("failed to write whole buffer").display(),
              "I/O: failed to write whole buffer");
}

}  // namespace
}  // namespace corvanta::mirror
