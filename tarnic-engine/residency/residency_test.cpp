#include "tarnic-engine/residency/residency.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tarnic_engine::residency {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
    std::atomic<std::int64_t> ns{1'000'000'000'000};
    void advance(std::chrono::nanoseconds d) { ns += d.count(); }
    ClockFn fn() {
        return [this] { return Instant(std::chrono::nanoseconds(ns.load())); };
    }
};

// Serves cells by the text of their bytes, counts every read, and can hold reads until released.
struct CountingStore final : CellStore {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<CellKey, std::string> files;  // "error" gives an error, a missing key is absent
    std::map<CellKey, int> gets;
    std::vector<CellKey> order;
    std::vector<CellKey> rejected;
    std::vector<CellKey> changes;
    std::optional<CellKey> hold;  // a read of this key waits until `hold` is cleared

    CellRead get(const CellKey& key) override {
        std::unique_lock lock(mutex);
        ++gets[key];
        order.push_back(key);
        cv.notify_all();
        cv.wait(lock, [&] { return hold != key; });
        auto it = files.find(key);
        if (it == files.end()) return std::nullopt;
        if (it->second == "error") return std::unexpected(std::string("no route to host"));
        return CellBytes(it->second.begin(), it->second.end());
    }
    std::vector<CellKey> take_changed() override {
        std::lock_guard lock(mutex);
        return std::exchange(changes, {});
    }
    void reject(const CellKey& key) override {
        std::lock_guard lock(mutex);
        rejected.push_back(key);
    }
    int count(const CellKey& key) {
        std::lock_guard lock(mutex);
        return gets[key];
    }
    void set(const CellKey& key, std::string text) {
        std::lock_guard lock(mutex);
        files[key] = std::move(text);
    }
    void release() {
        std::lock_guard lock(mutex);
        hold.reset();
        cv.notify_all();
    }
    void wait_for_read(const CellKey& key) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 10s, [&] { return gets[key] > 0; });
    }
};

// "elev" makes a cell with elevation, "bytes N" one holding N bytes of texels, "names" one with
// nothing to draw; anything else does not decode.
[[nodiscard]] std::expected<Entry, std::string> fake_entry(const CellKey&,
                                                           std::span<const std::uint8_t> bytes,
                                                           bool pack) {
    const std::string text(bytes.begin(), bytes.end());
    Entry e;
    if (text == "elev") {
        e.flags = FLAG_ELEVATION;
        if (pack) e.packed.assign(4, 1);
        return e;
    }
    if (text.starts_with("bytes ")) {
        e.flags = FLAG_ELEVATION;
        e.packed.assign(std::stoul(text.substr(6)) / 8, 0);
        return e;
    }
    if (text == "names") return e;
    return std::unexpected(std::string("not a wqz file"));
}

struct Fixture {
    FakeClock clock;
    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
    std::unique_ptr<Residency> residency;

    explicit Fixture(std::size_t budget = std::size_t{1} << 30) {
        ResidencyOptions o;
        o.loader.now = clock.fn();
        o.loader.make_entry = fake_entry;
        o.loader.pool_threads = 2;
        o.memory_budget = budget;
        residency = std::make_unique<Residency>(store, o);
    }

    // Drains until nothing is in flight (bounded, for a loaded machine).
    void settle() {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (residency->loading() && std::chrono::steady_clock::now() < give_up) {
            residency->drain();
            if (residency->loading()) std::this_thread::sleep_for(5ms);
        }
        residency->drain();
        ASSERT_FALSE(residency->loading());
    }
    void want(std::vector<CellKey> keys, std::uint32_t a = 0, std::uint32_t b = 0) {
        residency->want(std::move(keys), a, b);
    }
};

// The level-L cell at integer position (iu, iv) of diamond d.
CellKey cell(std::uint8_t level, std::uint32_t iu, std::uint32_t iv, std::uint64_t d = 0) {
    std::uint64_t id = d << (2 * level);
    for (int bit = level - 1; bit >= 0; --bit) {
        const std::uint64_t digit = ((iu >> bit) & 1u) << 1 | ((iv >> bit) & 1u);
        id |= digit << (2 * bit);
    }
    return {id, level};
}

TEST(Residency, LoadsWantedCellsAndEvictsAllButTheCoarseLevels) {
    Fixture f;
    const CellKey coarse = cell(3, 1, 2), fine = cell(6, 9, 17), gone = cell(7, 1, 1);
    f.store->set(coarse, "elev");
    f.store->set(fine, "elev");
    f.want({coarse, fine, gone});
    f.settle();
    ASSERT_NE(f.residency->find(coarse), nullptr);
    ASSERT_NE(f.residency->find(fine), nullptr);
    EXPECT_EQ(f.residency->find(fine)->packed.size(), 4u);
    const Entry* absent = f.residency->find(gone);
    ASSERT_NE(absent, nullptr);
    EXPECT_TRUE(absent->absent);
    EXPECT_EQ(absent->flags, 0);

    const auto version = f.residency->version();
    const auto lists = f.residency->lists_sent();
    f.want({});
    EXPECT_NE(f.residency->find(coarse), nullptr);
    EXPECT_EQ(f.residency->find(fine), nullptr);
    EXPECT_EQ(f.residency->find(gone), nullptr);
    EXPECT_GT(f.residency->version(), version);
    EXPECT_FALSE(f.residency->loading());
    EXPECT_EQ(f.residency->lists_sent(), lists);
    EXPECT_EQ(f.store->count(fine), 1);
}

// Destroying the residency waits for its loader to end, here in the middle of a read: once the
// destruction returns, nothing of the loader holds the store any more.
TEST(Residency, DestructionWaitsForTheLoader) {
    Fixture f;
    const CellKey key = cell(5, 3, 4);
    f.store->set(key, "elev");
    f.store->hold = key;
    f.want({key});
    f.store->wait_for_read(key);
    std::thread destroy([&] { f.residency.reset(); });
    f.store->release();
    destroy.join();
    EXPECT_EQ(f.store.use_count(), 1);
}

TEST(Residency, FailedCellIsRetriedThreeSecondsLater) {
    Fixture f;
    const CellKey key = cell(5, 3, 3);
    f.store->set(key, "error");
    ::testing::internal::CaptureStderr();
    f.want({key});
    f.settle();
    EXPECT_EQ(f.residency->find(key), nullptr);
    EXPECT_EQ(f.store->count(key), 1);

    f.clock.advance(2500ms);
    f.want({key});
    f.settle();
    EXPECT_EQ(f.store->count(key), 1);

    f.clock.advance(500ms);
    f.store->set(key, "elev");
    f.want({key});
    f.settle();
    EXPECT_EQ(f.store->count(key), 2);
    EXPECT_NE(f.residency->find(key), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "cell " + key.path() + " fetch failed: no route to host\n");
}

TEST(Residency, CellsUnderAnAbsentCellAreEmptyWithoutAsking) {
    Fixture f;
    const CellKey parent = cell(4, 5, 6), names_only = cell(4, 7, 7);
    const CellKey child = cell(5, 10, 12), grandchild = cell(9, 161, 200);
    const CellKey under_names = cell(5, 14, 15);
    f.store->set(names_only, "names");
    f.store->set(under_names, "elev");
    f.want({parent, names_only});
    f.settle();
    ASSERT_TRUE(f.residency->find(parent)->absent);
    // A cell with only routes, names or geoid exists: it does not hide what lies below it.
    ASSERT_FALSE(f.residency->find(names_only)->absent);
    EXPECT_EQ(f.residency->find(names_only)->flags, 0);

    const auto version = f.residency->version();
    f.want({parent, names_only, child, grandchild, under_names});
    ASSERT_NE(f.residency->find(child), nullptr);
    ASSERT_NE(f.residency->find(grandchild), nullptr);
    EXPECT_TRUE(f.residency->find(child)->absent);
    EXPECT_TRUE(f.residency->find(grandchild)->absent);
    EXPECT_GT(f.residency->version(), version);
    EXPECT_EQ(f.residency->last_sent(), std::vector<CellKey>{under_names});
    f.settle();
    EXPECT_EQ(f.store->count(child), 0);
    EXPECT_EQ(f.store->count(grandchild), 0);
    EXPECT_EQ(f.store->count(under_names), 1);
    EXPECT_FALSE(f.residency->find(under_names)->absent);
}

TEST(Residency, SendsNearestFirstByChebyshevDistanceAtEachLevel) {
    Fixture f;
    // Centre: level-30 indices of the level-6 cell (20, 20).
    const std::uint32_t a = 20u << 24, b = 20u << 24;
    const CellKey far = cell(6, 20, 30), near = cell(6, 21, 19), centre = cell(6, 20, 20);
    const CellKey tie1 = cell(6, 23, 20), tie2 = cell(6, 17, 22);  // both 3 away
    const CellKey coarse = cell(5, 10, 10);                        // the centre's parent
    const CellKey other_diamond = cell(6, 20, 21, 7);              // 1 away, diamond ignored
    f.store->hold = far;                                           // keep everything in flight
    f.want({far, tie1, near, tie2, coarse, centre, other_diamond}, a, b);
    EXPECT_EQ(f.residency->last_sent(),
              (std::vector<CellKey>{coarse, centre, near, other_diamond, tie1, tie2, far}));
    EXPECT_EQ(centre_distance(far, a, b), 10u);
    f.store->release();
    f.settle();
}

TEST(Residency, SameListIsResentAtMostOnceASecond) {
    Fixture f;
    const CellKey x = cell(6, 1, 0), y = cell(6, 0, 1);  // both one away from the centre
    f.store->hold = x;                                   // nothing comes back meanwhile
    f.want({x, y});
    f.want({x, y});
    EXPECT_EQ(f.residency->lists_sent(), 1u);
    f.clock.advance(999ms);
    f.want({x, y});
    EXPECT_EQ(f.residency->lists_sent(), 1u);
    f.clock.advance(1ms);
    f.want({x, y});
    EXPECT_EQ(f.residency->lists_sent(), 2u);
    // Another order is another list.
    f.want({y, x});
    EXPECT_EQ(f.residency->lists_sent(), 3u);
    f.store->release();
    f.settle();
}

TEST(Residency, StoreChangesEvictAndAreHandedOn) {
    Fixture f;
    const CellKey key = cell(2, 1, 1);
    f.store->set(key, "elev");
    f.want({key});
    f.settle();
    ASSERT_NE(f.residency->find(key), nullptr);
    f.store->changes = {key};
    EXPECT_EQ(f.residency->drain(), 1u);
    EXPECT_EQ(f.residency->find(key), nullptr);
    EXPECT_EQ(f.residency->take_changed(), std::vector<CellKey>{key});
    EXPECT_TRUE(f.residency->take_changed().empty());
    f.clock.advance(1s);  // past the loader's skip of fresh loads
    f.want({key});
    f.settle();
    EXPECT_NE(f.residency->find(key), nullptr);
    EXPECT_EQ(f.store->count(key), 2);
}

TEST(Residency, DamagedCellIsReportedOncePerRetryAndRejected) {
    Fixture f;
    const CellKey key = cell(6, 4, 4);
    f.store->set(key, "garbage");
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        f.want({key});
        f.settle();
        f.clock.advance(3s);
    }
    const std::string line = "cell " + key.path() + " decode failed (7 bytes): not a wqz file\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line + line);
    EXPECT_EQ(f.store->count(key), 3);
    EXPECT_EQ(f.store->rejected, std::vector<CellKey>(3, key));
    EXPECT_EQ(f.residency->find(key), nullptr);
}

// The budget never sheds what the frame wants: past it the residency says so, keeps every wanted
// cell and loads none of them twice; cells no longer wanted go as soon as they arrive.
TEST(Residency, MemoryBudgetNeverShedsWantedCells) {
    // Each fine cell holds 100000 bytes of texels; the budget fits three of them.
    Fixture f(3 * 100'000 + 9 * sizeof(Entry));
    const CellKey coarse = cell(4, 0, 0);
    f.store->set(coarse, "bytes 400");
    std::vector<CellKey> fine;
    for (std::uint32_t i = 0; i < 6; ++i) {
        fine.push_back(cell(6, i, 0));
        f.store->set(fine.back(), "bytes 100000");
    }
    auto keys = fine;
    keys.push_back(coarse);
    for (int round = 0; round < 3; ++round) {
        f.want(keys, round == 2 ? 5u << 24 : 0, 0);
        f.settle();
        f.clock.advance(5s);
    }
    EXPECT_TRUE(f.residency->over_budget());
    EXPECT_NE(f.residency->find(coarse), nullptr);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NE(f.residency->find(fine[i]), nullptr) << i;
        EXPECT_EQ(f.store->count(fine[i]), 1) << i;
    }

    // Wanted no more: evicted, and the residency is back within its budget.
    f.want({coarse, fine[0]});
    f.settle();
    EXPECT_FALSE(f.residency->over_budget());
    EXPECT_EQ(f.residency->find(fine[5]), nullptr);
    EXPECT_NE(f.residency->find(fine[0]), nullptr);
}

// A point query must tell an empty place from a cell it cannot read.
TEST(Residency, ReadPlanesSaysWhyThereIsNoCell) {
    using Kind = PlanesMiss::Kind;
    struct Case {
        const char* name;
        std::optional<std::string> later;  // the store's copy when read again; nullopt: removed
        Kind kind;
        const char* error;
    };
    const Case cases[] = {
        {"disk error", "error", Kind::Failed, "no route to host"},
        {"damaged copy", "garbage", Kind::Failed, ""},
        {"removed since loading", std::nullopt, Kind::Absent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const CellKey loaded = cell(6, 1, 1), missing = cell(6, 2, 2), unwanted = cell(6, 3, 3);
        f.store->set(loaded, "elev");
        f.want({loaded, missing});
        f.settle();
        if (c.later) {
            f.store->set(loaded, *c.later);
        } else {
            std::lock_guard lock(f.store->mutex);
            f.store->files.erase(loaded);
        }
        auto planes = f.residency->read_planes(loaded);
        ASSERT_FALSE(planes.has_value());
        EXPECT_EQ(planes.error().kind, c.kind);
        if (c.kind == Kind::Failed) {
            EXPECT_FALSE(planes.error().error.empty());
            EXPECT_TRUE(planes.error().error.starts_with(c.error)) << planes.error().error;
        }
        EXPECT_EQ(f.residency->read_planes(missing).error().kind, Kind::Absent);
        EXPECT_EQ(f.residency->read_planes(unwanted).error().kind, Kind::NotResident);
    }
}

}  // namespace
}  // namespace tarnic_engine::residency
