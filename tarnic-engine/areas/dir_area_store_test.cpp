// The folder of areas, and downloads from a tile server on this machine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/net/testing/loopback_server.hpp"
#include "tarnic-engine/areas/areas.hpp"
#include "tarnic-engine/residency/http_store.hpp"

namespace tarnic_engine::areas {
namespace {

using namespace std::chrono_literals;
using platform::net::testing::LoopbackServer;

// Each put derives a file name from the area name: "north ridge" becomes north-ridge.wqz.zst in
// the folder. "../escape" must not land in the parent folder. Neither it nor the empty name may
// leave anything that load_all reads back.
TEST(AreaFolder, FilesAreNamedByTheNamesFileForm) {
    const auto dir = std::filesystem::path(TARNIC_BINARY_DIR) / "area-folder-test";
    // Clearing first keeps files from an earlier run out of load_all's result.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    DirAreaStore store(dir);
    store.put("north ridge", Document{1, 2});
    store.put("../escape", Document{3});
    store.put("", Document{4});
    // A file outside the area naming form, which load_all has to skip.
    std::ofstream(dir / "notes.txt") << "not an area";
    EXPECT_TRUE(std::filesystem::exists(dir / "north-ridge.wqz.zst"));
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape.wqz.zst"));
    // No temporary file may be left behind once put returns.
    EXPECT_FALSE(std::filesystem::exists(dir / "north-ridge.wqz.zst.tmp"));
    // Only {1, 2} comes back: the escaping name, the empty name and notes.txt add nothing.
    EXPECT_EQ(store.load_all(), (std::vector<Document>{{1, 2}}));
    store.remove("north ridge");
    // Removing a name that is already gone is expected to pass quietly.
    store.remove("north ridge");
    EXPECT_TRUE(store.load_all().empty());
    // A folder that does not exist loads as empty instead of failing.
    EXPECT_TRUE(DirAreaStore(dir / "missing").load_all().empty());
    std::filesystem::remove_all(dir);
}

// A level-7 key; the loopback test serves each of its ancestors but not the key itself, so the
// server reports it absent.
constexpr CellKey L7{0x3 << 14 | 0x2D2D, 7};

// Builds one area "island" of depth 8 whose single level-7 cell is fully covered (every coverage
// byte 255); its progress stays null until download starts.
Areas served_area(std::shared_ptr<residency::CellStore> cells) {
    Areas areas(std::move(cells));
    Area a;
    a.name = "island";
    a.depth = 8;
    tarnic_tiles::CovCell cov;
    cov.bytes.assign(cov.bytes.size(), 255);
    a.cells.push_back({L7, cov});
    areas.entries.push_back({a, a.estimate_to(8), nullptr});
    return areas;
}

// Starts a download without refresh and waits up to 2000 x 5 ms = 10 s for it to finish; poll must
// then report that it collected the result.
std::shared_ptr<Progress> run_download(Areas& areas) {
    areas.download(0, false);
    const auto p = areas.entries[0].progress;
    for (int i = 0; i < 2000 && !p->finished; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(p->finished);
    EXPECT_TRUE(areas.poll());
    return p;
}

TEST(AreaFolder, DownloadsFromALoopbackServer) {
    LoopbackServer server;
    for (int l = 0; l < 7; ++l) {
        // The ancestor at level l keeps the top 2 * l bits of the id, so shifting right by 2 * (7
        // - l) drops the finer digits; each is served 10 + l bytes.
        const CellKey k{L7.id >> (2 * (7 - l)), static_cast<std::uint8_t>(l)};
        server.put(k.path(), std::vector<std::uint8_t>(static_cast<std::size_t>(10 + l), 7));
    }
    // Short timeouts so the dead-port run fails quickly.
    const residency::HttpStoreOptions quick{.client = {.connect_timeout = 2s, .read_timeout = 2s}};
    Areas areas = served_area(std::make_shared<residency::HttpStore>(server.base_url(), quick));
    const auto p = run_download(areas);
    // 12 = 7 ancestors + the level-7 cell + its four level-8 children.
    EXPECT_EQ(p->total, 12u);
    EXPECT_EQ(p->absent, 5u) << "the level-7 cell and its four children";
    EXPECT_EQ(p->failed, 0u);
    // 8 = the 7 ancestors plus the one request that found the level-7 cell absent.
    EXPECT_EQ(server.requests().size(), 8u) << "nothing under the absent cell is asked for";
    EXPECT_TRUE(areas.entries[0].area.download);

    // Nobody listens on a port of a server that is gone: every cell fails, nothing is recorded.
    const auto port = server.port();
    // The port is read before kill so the second store targets an address with no listener.
    server.kill();
    Areas closed = served_area(
        std::make_shared<residency::HttpStore>("http://127.0.0.1:" + std::to_string(port), quick));
    const auto q = run_download(closed);
    EXPECT_GT(q->failed, 0u);
    EXPECT_FALSE(closed.entries[0].area.download);
}

}  // namespace
}  // namespace tarnic_engine::areas
