// The cell cache in the device vault in front of the tile endpoint, end to end: the map fetches
// its cells from a server on this machine, the vault keeps them with their entity tags, and the
// map still shows them once the server is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "platform/core/format.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "platform/net/testing/loopback_server.hpp"
#include "tarnic-app/startup.hpp"
#include "tarnic-app/tarnic_app.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-store/lib.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"

namespace tarnic_app {
namespace {

constexpr std::size_t FRAME_W = 256, FRAME_H = 160;

// The frame once the map has every cell it asked for.
std::vector<std::uint32_t> settled_frame(
    std::shared_ptr<tarnic_engine::residency::CellStore> cells) {
    tarnic_engine::MapCore map(std::move(cells), tarnic_engine::Camera::looking_at(20, 10, 5));
    map.render(FRAME_W, FRAME_H);
    for (int round = 0; round < 4000 && map.residency.loading(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (map.tick()) map.render(FRAME_W, FRAME_H);
    }
    map.tick();
    map.render(FRAME_W, FRAME_H);
    return map.frame;
}

TEST(CachedCells, AreKeptWithTheirTagsAndShownAfterTheServerStops) {
    platform::testing::TempDir dir;
    sabo::set_vault_dirs_override(dir / "config", dir / "data");
    const sabo::XdgEnv env{(dir / "config").string(), (dir / "data").string(), dir.path().string()};
    auto store = tarnic_store::open_in(env, platform::files::real_file_system()).value();

    // A whole globe of level-0 cells, each with an entity tag of its own.
    platform::net::testing::LoopbackServer server;
    std::vector<tarnic_tiles::CellKey> keys;
    for (std::uint64_t d = 0; d < 10; ++d) {
        const tarnic_tiles::CellKey key{d, 0};
        auto file = tarnic_tiles::testing::sample_cell(d).quantize().encode({});
        ASSERT_TRUE(file.has_value()) << file.error();
        server.put(key.path(), platform::zstd::compress(*file, 3),
                   platform::format("\"cell-{}\"", d));
        keys.push_back(key);
    }
    const std::string no_folder = (dir / "no-folder").string();
    std::filesystem::create_directories(dir / "empty");
    const auto empty =
        settled_frame(std::make_shared<tarnic_engine::residency::DirStore>(dir / "empty"));
    const auto shown = settled_frame(choose_cells(no_folder, store, server.base_url()).store);
    EXPECT_NE(shown, empty) << "the fetched cells are drawn";

    // Every cell the map fetched (those facing the view) is in the vault with its tag.
    std::vector<tarnic_tiles::CellKey> fetched;
    for (const auto& key : keys)
        for (const auto& line : server.requests())
            if (line.find(key.path()) != std::string::npos) {
                fetched.push_back(key);
                break;
            }
    EXPECT_GE(fetched.size(), 3u);
    tarnic_store::VaultCells cached(store);
    for (const auto& key : fetched) {
        const auto bytes = cached.get(key);
        ASSERT_TRUE(bytes && *bytes) << key.path();
        EXPECT_EQ(cached.tag(key), platform::format("\"cell-{}\"", key.id)) << key.path();
    }

    server.kill();
    EXPECT_EQ(settled_frame(choose_cells(no_folder, store, server.base_url()).store), shown);
}

// Closing the window ends the process without unwinding: the cells stored since the index's last
// every-64 write are listed before it ends.
TEST(CachedCells, TheWindowsCloseListsTheCellsSinceTheLastIndexWrite) {
    platform::testing::TempDir dir;
    sabo::set_vault_dirs_override(dir / "config", dir / "data");
    const sabo::XdgEnv env{(dir / "config").string(), (dir / "data").string(), dir.path().string()};
    auto store = tarnic_store::open_in(env, platform::files::real_file_system()).value();
    std::filesystem::create_directories(dir / "empty");
    AppParts parts;
    parts.cells = std::make_shared<tarnic_engine::residency::DirStore>(dir / "empty");
    parts.camera = home_camera();
    TarnicApp app(std::move(parts));
    app.cell_cache = std::make_shared<tarnic_store::VaultCells>(store);

    const std::string key = tarnic_store::cells_index_key();
    const auto index = [&] {
        return store
            ->read_device(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()))
            .value();
    };
    const std::vector<std::uint8_t> bytes(40, 3);
    for (std::uint64_t i = 0; i < 5; ++i)
        ASSERT_TRUE(app.cell_cache->put({i, 12}, bytes));
    ASSERT_EQ(index(), std::nullopt) << "not due before the close";
    app.before_exit();
    const auto written = index();
    ASSERT_TRUE(written);
    EXPECT_EQ(tarnic_store::decode_cell_index(*written).size(), 5u);
}

}  // namespace
}  // namespace tarnic_app
