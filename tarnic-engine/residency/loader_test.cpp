/*
 * Drives loader_thread through real channels, using a store that counts reads and can block on one
 * key, a stub entry maker and a hand-set clock. The tests check the pool size rule, the
 * RECENT_LOAD skip and how newer want lists replace older ones. The Loader fixture makes both
 * channels up front so lists can be queued before the thread starts, and its destructor closes the
 * wants sender and joins.
 */
#include "tarnic-engine/residency/loader.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tarnic_engine::residency {
namespace {

using namespace std::chrono_literals;

// Every key is a cell with elevation; reads are counted and can be held at one key.
struct GateStore final : CellStore {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<CellKey, int> gets;
    std::optional<CellKey> hold;

    // Counts the read and wakes wait_for_read before blocking, so a test can see that a held read
    // has started.
    CellRead get(const CellKey& key) override {
        std::unique_lock lock(mutex);
        ++gets[key];
        cv.notify_all();
        // Blocks while this key is the held one; release() clears hold and wakes it.
        cv.wait(lock, [&] { return hold != key; });
        return CellBytes{1, 2, 3};
    }
    int count(const CellKey& key) {
        std::lock_guard lock(mutex);
        return gets[key];
    }
    void wait_for_read(const CellKey& key) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return gets[key] > 0; }));
    }
    void release() {
        std::lock_guard lock(mutex);
        hold.reset();
        cv.notify_all();
    }
};

struct Loader {
    std::atomic<std::int64_t> ns{1'000'000'000'000};
    std::shared_ptr<GateStore> store = std::make_shared<GateStore>();
    platform::Sender<WantList> wants;
    platform::Receiver<Loaded> loaded;
    platform::Receiver<WantList> wants_rx;
    platform::Sender<Loaded> loaded_tx;
    std::thread thread;

    Loader() {
        auto [wtx, wrx] = platform::channel<WantList>();
        auto [ltx, lrx] = platform::channel<Loaded>();
        wants = std::move(wtx);
        wants_rx = std::move(wrx);
        loaded = std::move(lrx);
        loaded_tx = std::move(ltx);
    }
    void start(std::size_t threads) {
        LoaderOptions o;
        // Time comes only from ns, so tests move the clock by exact amounts.
        o.now = [this] { return Instant(std::chrono::nanoseconds(ns.load())); };
        // Decoding always succeeds; pack only decides whether packed gets one element.
        o.make_entry = [](const CellKey&, std::span<const std::uint8_t>, bool pack) {
            Entry e;
            if (pack) e.packed.assign(1, 0);
            return std::expected<Entry, std::string>(std::move(e));
        };
        o.pool_threads = threads;
        thread = std::thread(loader_thread, store, std::move(wants_rx), std::move(loaded_tx),
                             std::make_shared<std::atomic<bool>>(true), std::move(o));
    }
    ~Loader() {
        // Assigning an empty sender closes the channel, so the loader's recv ends and join
        // returns.
        wants = {};  // closes the channel: the loader ends
        thread.join();
    }
    std::vector<CellKey> receive(std::size_t n) {
        std::vector<CellKey> keys;
        for (std::size_t i = 0; i < n; ++i) {
            auto r = loaded.recv_timeout(10s);
            if (!r) break;
            keys.push_back(r->key);
        }
        return keys;
    }
    // True when nothing arrives within 100 ms.
    bool quiet() { return loaded.recv_timeout(100ms).error() == platform::RecvError::Timeout; }
};

std::vector<CellKey> keys(std::uint64_t from, std::uint64_t to) {
    std::vector<CellKey> k;
    for (auto i = from; i < to; ++i)
        k.push_back({i, 8});
    return k;
}

TEST(Loader, PoolSizeFollowsTheGlobalPool) {
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 2}, {4, 2},  {5, 2}, {6, 3},
                                                         {8, 4}, {10, 4}, {64, 4}};
    for (auto [global, want] : cases)
        EXPECT_EQ(loader_pool_size(global), want) << global;
}

TEST(Loader, KeysLoadedInTheLast800MsAreSkipped) {
    Loader l;
    l.start(2);
    ASSERT_TRUE(l.wants.send(keys(0, 2)));
    EXPECT_EQ(l.receive(2), keys(0, 2));

    // 500 ms later, keys 0 and 1 are still recent, so only key 2 is read.
    l.ns += std::chrono::nanoseconds(500ms).count();
    ASSERT_TRUE(l.wants.send(keys(0, 3)));
    EXPECT_EQ(l.receive(1), keys(2, 3));
    EXPECT_TRUE(l.quiet());

    // It is now 800 ms since keys 0 and 1, which the >= test prunes, but only 300 ms since key 2,
    // which stays skipped.
    l.ns += std::chrono::nanoseconds(300ms).count();  // 800 ms after the first two
    ASSERT_TRUE(l.wants.send(keys(0, 3)));
    EXPECT_EQ(l.receive(2), keys(0, 2));
    EXPECT_TRUE(l.quiet());
    // Key 0 was read twice in all, key 2 once.
    EXPECT_EQ(l.store->count({0, 8}), 2);
    EXPECT_EQ(l.store->count({2, 8}), 1);
}

TEST(Loader, NewestWaitingListReplacesOlderOnes) {
    Loader l;
    // Both lists wait before the thread starts, and the drain keeps only the second.
    ASSERT_TRUE(l.wants.send(keys(0, 5)));
    ASSERT_TRUE(l.wants.send(keys(5, 7)));
    l.start(2);
    EXPECT_EQ(l.receive(2), keys(5, 7));
    EXPECT_TRUE(l.quiet());
    EXPECT_EQ(l.store->count({0, 8}), 0);
}

TEST(Loader, NewerListTakesOverBetweenBatches) {
    Loader l;
    // One thread gives batches of two. The first batch blocks on key 0 until the second list is
    // queued, so after keys 0 and 1 the loader switches and never reads keys 2 to 5.
    l.store->hold = CellKey{0, 8};
    l.start(1);  // batches of two
    ASSERT_TRUE(l.wants.send(keys(0, 6)));
    l.store->wait_for_read({0, 8});
    ASSERT_TRUE(l.wants.send(keys(10, 13)));
    l.store->release();
    auto got = l.receive(5);
    EXPECT_EQ(got, (std::vector<CellKey>{{0, 8}, {1, 8}, {10, 8}, {11, 8}, {12, 8}}));
    EXPECT_TRUE(l.quiet());
    EXPECT_EQ(l.store->count({2, 8}), 0);
}

}  // namespace
}  // namespace tarnic_engine::residency
