// Area downloads: levels coarse to fine, absent cells pruning their descendants, cancel, poll.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "tarnic-engine/areas/areas.hpp"

namespace tarnic_engine::areas {
namespace {

// Every cell is there (100 bytes) except the absent ones and those under them; failing ones
// give an error. Records what was asked.
struct CountingCells : residency::CellStore {
    std::mutex mutex;
    // The mutex guards every member; requests block on opened while open is false.
    std::set<CellKey> absent, failing;
    std::vector<CellKey> asked;
    std::shared_ptr<Progress> cancel_on_level_5;
    int forgotten = 0;
    std::condition_variable opened;
    bool open = true;  // while false every request waits

    // Failing is checked before absent. A key is absent when it or any ancestor (l runs up to
    // key.level itself) is in absent; otherwise 100 bytes come back. Asking at level 5 sets cancel
    // on the given progress.
    residency::CellRead get(const CellKey& key) override {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
        asked.push_back(key);
        if (key.level == 5 && cancel_on_level_5) cancel_on_level_5->cancel = true;
        if (failing.contains(key)) return std::unexpected("refused");
        for (int l = 0; l <= key.level; ++l)
            if (absent.contains({key.id >> (2 * (key.level - l)), static_cast<std::uint8_t>(l)}))
                return std::nullopt;
        return residency::CellBytes(100);
    }
    // Counted so the refresh test can expect exactly one call.
    void forget_absent() override { ++forgotten; }
};

constexpr CellKey L3{0x4 << 6 | 0x1B, 3};

// One area "valley" of the given depth with a single fully covered level-3 cell.
Areas one_area(const std::shared_ptr<CountingCells>& cells, std::uint8_t depth) {
    Areas areas(cells);
    tarnic_tiles::area::Area a;
    a.name = "valley";
    a.depth = depth;
    tarnic_tiles::CovCell cov;
    cov.bytes.assign(cov.bytes.size(), 255);
    a.cells.push_back({L3, cov});
    areas.entries.push_back({a, a.estimate_to(depth), nullptr});
    return areas;
}

// Polls as the application does until the download is collected; the progress as it ended.
std::shared_ptr<Progress> finish(Areas& areas) {
    const auto progress = areas.entries[0].progress;
    for (int i = 0; i < 3000 && !progress->finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(progress->finished);
    EXPECT_TRUE(areas.downloading()) << "until poll collects it";
    EXPECT_TRUE(areas.poll());
    EXPECT_FALSE(areas.downloading());
    return progress;
}

TEST(AreaDownload, AbsentCellsPruneTheirDescendants) {
    auto cells = std::make_shared<CountingCells>();
    cells->absent.insert(L3);
    Areas areas = one_area(cells, 10);
    // refresh is true here, which is what the single forget_absent call below checks.
    areas.download(0, true);
    const auto p = finish(areas);
    EXPECT_EQ(cells->forgotten, 1);

    // L3 has 4 ^ (l - 3) descendants at each level l from 4 to 10.
    const std::uint64_t below = 4 + 16 + 64 + 256 + 1024 + 4096 + 16384;  // levels 4 to 10
    // 4 = L3 and its three ancestors at levels 0 to 2, one each.
    EXPECT_EQ(p->total, 4 + below);
    EXPECT_EQ(p->done, p->total);
    EXPECT_EQ(p->absent, 1 + below);
    // 300 = the three ancestors at 100 bytes each; L3 itself is absent.
    EXPECT_EQ(p->bytes, 300u);
    EXPECT_EQ(p->failed, 0u);
    ASSERT_EQ(cells->asked.size(), 4u) << "nothing under the absent cell is asked for";
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(cells->asked[i].level, i) << "coarse to fine";
    ASSERT_TRUE(areas.entries[0].area.download);
    EXPECT_EQ(areas.entries[0].area.download->bytes, 300u);
    EXPECT_TRUE(areas.view(false).rows[0].fetched);
}

TEST(AreaDownload, CancelStopsAtItsLevelAndRecordsNothing) {
    auto cells = std::make_shared<CountingCells>();
    // Holds every request until the test has set cancel_on_level_5 under the mutex.
    cells->open = false;
    Areas areas = one_area(cells, 8);
    areas.download(0, false);
    {
        std::lock_guard lock(cells->mutex);
        cells->cancel_on_level_5 = areas.entries[0].progress;
        cells->open = true;
    }
    cells->opened.notify_all();
    // A second request while it runs is ignored.
    const auto running = areas.entries[0].progress;
    // While a download runs, a second request leaves the same progress in place.
    areas.download(0, false);
    EXPECT_EQ(areas.entries[0].progress, running);
    finish(areas);
    for (const CellKey& k : cells->asked)
        EXPECT_LE(k.level, 5);
    EXPECT_FALSE(areas.entries[0].area.download);
}

TEST(AreaDownload, FailedCellsLeaveTheAreaUnfetched) {
    auto cells = std::make_shared<CountingCells>();
    // L3.id << 2 is the first of L3's level-4 children; it alone fails.
    cells->failing.insert({L3.id << 2, 4});
    Areas areas = one_area(cells, 8);
    areas.download(0, false);
    const auto progress = areas.entries[0].progress;
    // Waits without polling, so the row still carries the progress.
    for (int i = 0; i < 3000 && !progress->finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto row = areas.view(false).rows[0];
    ASSERT_TRUE(row.progress);
    EXPECT_EQ(row.progress->failed, 1u);
    // The failed key still counts as done.
    EXPECT_EQ(row.progress->done, row.progress->total);
    EXPECT_TRUE(areas.poll());
    // One failed cell is enough to leave no download recorded.
    EXPECT_FALSE(areas.entries[0].area.download);
    EXPECT_FALSE(areas.view(false).rows[0].fetched);
}

}  // namespace
}  // namespace tarnic_engine::areas
