// User cell files, saving through the writer thread and loading.
#include "tarnic-engine/ink/user_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "tarnic-engine/detail/depth.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/cell_writer.hpp"

namespace tarnic_engine::ink {
namespace {

constexpr std::uint64_t USW = 400, USH = 300;

// Files by key, with every put and delete in order.
struct MemoryUser : UserStore {
    // Guards `files` and `log` against the writer thread.
    std::mutex mutex;
    std::map<CellKey, std::vector<std::uint8_t>> files;
    std::vector<std::pair<char, CellKey>> log;
    // Slept once, on the first put only, then reset; it keeps the writer busy so later saves queue
    // behind it.
    std::chrono::milliseconds first_put_delay{0};

    void put(const CellKey& key, std::span<const std::uint8_t> bytes) override {
        // The sleep happens before the lock is taken.
        if (first_put_delay.count() > 0) {
            std::this_thread::sleep_for(first_put_delay);
            first_put_delay = {};
        }
        std::lock_guard lock(mutex);
        files[key].assign(bytes.begin(), bytes.end());
        log.emplace_back('p', key);
    }
    void remove(const CellKey& key) override {
        std::lock_guard lock(mutex);
        files.erase(key);
        log.emplace_back('d', key);
    }
    std::vector<std::pair<CellKey, std::vector<std::uint8_t>>> load_all() override {
        std::lock_guard lock(mutex);
        return {files.begin(), files.end()};
    }
};

struct NoStoreCells : residency::CellStore {
    // Returns no cell for any key.
    residency::CellRead get(const residency::CellKey&) override { return std::nullopt; }
};

MapCore saving_map(double t = 1000) {
    return MapCore(std::make_shared<NoStoreCells>(),
                   Camera::looking_at(45.42, -75.69, t / detail::TEXELS_PER_ZOOM));
}

void pen_line(MapCore& m, double y) {
    // Draws with tool 1 from (120, y) to (280, y + 20), passing 0.5 at both points.
    m.set_tool(1);
    m.begin_stroke(USW, USH, 120, y, 0.5f);
    m.extend_stroke(USW, USH, 280, y + 20, 0.5f);
    m.end_stroke(USW, USH);
}

TEST(UserCellFile, RoundTripsInkAndSelection) {
    UserCell cell;
    cell.ink = InkGrid(INK_BYTES);
    for (std::size_t i = 0; i < INK_BYTES; ++i)
        (*cell.ink)[i] = static_cast<std::uint8_t>(i * 7 % 251);
    cell.sel = CovCell{};
    cell.sel->bytes[4242] = 200;
    for (const UserCell& c :
         {cell, UserCell{cell.ink, std::nullopt}, UserCell{std::nullopt, cell.sel}}) {
        const auto bytes = encode_user_cell(c);
        ASSERT_TRUE(bytes);
        const auto back = decode_user_cell(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c);
    }
    // A 12-byte grid cannot be encoded; three bytes cannot be decoded.
    EXPECT_FALSE(encode_user_cell(UserCell{InkGrid(12), std::nullopt}));
    EXPECT_FALSE(decode_user_cell(std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(UserSave, AStrokeStoresItsLevelAndPushedDownCells) {
    MapCore m = saving_map(2000);
    m.depth = 11;
    auto store = std::make_shared<MemoryUser>();
    m.set_user_store(store);
    pen_line(m, 150);  // level 10
    m.camera.zoom = 1000 / detail::TEXELS_PER_ZOOM;
    m.depth = 10;
    m.wait_user_saves();
    // The log is cleared so only the second stroke's writes are checked.
    store->log.clear();

    pen_line(m, 140);  // level 9, over the level-10 ink
    m.wait_user_saves();
    std::set<std::uint8_t> levels;
    for (const auto& [op, key] : store->log) {
        EXPECT_EQ(op, 'p');
        levels.insert(key.level);
        // Each written key is either a source or a level-10 cell that the level-9 stroke changed.
        EXPECT_TRUE(m.user.sources.contains(key) || key.level == 10) << int{key.level};
    }
    EXPECT_EQ(levels, (std::set<std::uint8_t>{9, 10}));
    // Saving has drained every unsaved key.
    EXPECT_TRUE(m.user.unsaved.empty());
}

TEST(UserSave, ClearingInkDeletesOrKeepsTheSelection) {
    MapCore m = saving_map();
    auto store = std::make_shared<MemoryUser>();
    m.set_user_store(store);
    pen_line(m, 150);
    m.wait_user_saves();
    // One of the stroke's cells also holds a selection.
    const CellKey kept = *m.user.sources.begin();
    CovCell cov;
    cov.bytes[1] = 255;
    m.user.cells[kept].sel = cov;
    // A direct edit is not tracked, so the key is queued by hand.
    m.user.unsaved.insert(kept);
    m.save_user();
    m.clear_ink();
    m.wait_user_saves();

    // Only the cell that also holds a selection keeps a file.
    ASSERT_EQ(store->files.size(), 1u);
    const auto back = decode_user_cell(store->files.at(kept));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->ink);
    EXPECT_EQ(back->sel, cov);

    // Clearing the selection then deletes the last file; the ink is untouched elsewhere.
    m.clear_selection();
    m.wait_user_saves();
    EXPECT_TRUE(store->files.empty());
    EXPECT_TRUE(m.user.cells.empty());
}

TEST(UserSave, WithoutAStoreChangesAreLost) {
    MapCore m = saving_map();
    pen_line(m, 150);
    // With no store, strokes queue nothing, so a later save writes nothing.
    EXPECT_TRUE(m.user.unsaved.empty());
    auto store = std::make_shared<MemoryUser>();
    m.set_user_store(store);
    m.save_user();
    m.wait_user_saves();
    EXPECT_TRUE(store->log.empty());
    EXPECT_FALSE(m.user.cells.empty()) << "the layer itself keeps the ink";
}

TEST(UserSave, ALaterSaveWins) {
    MapCore m = saving_map();
    auto store = std::make_shared<MemoryUser>();
    m.set_user_store(store);
    store->first_put_delay = std::chrono::milliseconds(50);
    // A hand-made key at level 9.
    const CellKey key{0x4 << 18 | 0x1234, 9};
    // The first save sleeps in `put`, so the second and third queue behind it and merge.
    for (const int v : {10, 20, 30}) {
        m.user.cells[key].sel = CovCell{};
        m.user.cells[key].sel->bytes[0] = static_cast<std::uint8_t>(v);
        m.user.sources.insert(key);
        m.user.unsaved.insert(key);
        m.save_user();
    }
    m.wait_user_saves();
    const auto back = decode_user_cell(store->files.at(key));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sel->bytes[0], 30);
    // The two saves queued behind the first are written as one.
    EXPECT_LT(std::ranges::count(store->log, std::pair{'p', key}), 3);

    // A cell that cannot be encoded leaves the stored file as it was.
    m.user.cells[key].ink = InkGrid(3);
    m.user.unsaved.insert(key);
    m.save_user();
    m.wait_user_saves();
    // The file still holds the selection of 30 from the earlier save.
    EXPECT_EQ(decode_user_cell(store->files.at(key))->sel->bytes[0], 30);
}

TEST(UserLoad, SkipsBadFilesAndDropsEmptyCells) {
    const auto dir = std::filesystem::path(TARNIC_BINARY_DIR) / "user-load-test";
    std::filesystem::remove_all(dir);
    // Adds a subdirectory to the folder.
    std::filesystem::create_directories(dir / "areas");
    auto store = std::make_shared<DirUserStore>(dir);

    const CellKey inked{0x6 << 20 | 0x5555, 10}, empty{0x6 << 20 | 0x5556, 10},
        junk{0x6 << 20 | 0x5557, 10};
    UserCell cell;
    cell.ink = InkGrid(INK_BYTES);
    (*cell.ink)[4 * 100 + 3] = 255;
    (*cell.ink)[4 * 100] = 180;
    store->put(inked, *encode_user_cell(cell));
    // All-zero ink with an empty selection encodes, but the loaded cell holds nothing.
    store->put(empty, *encode_user_cell(UserCell{InkGrid(INK_BYTES), CovCell{}}));
    store->put(junk, std::vector<std::uint8_t>{'n', 'o', 't'});
    // A file whose name is not a cell key.
    std::ofstream(dir / "notes.txt") << "not a cell";
    // The rename removed the temporary file.
    EXPECT_FALSE(std::filesystem::exists(dir / (inked.path() + ".tmp")));
    // The inked, empty and junk files are listed; the text file is not.
    EXPECT_EQ(store->load_all().size(), 3u);

    MapCore m = saving_map();
    m.set_user_store(store);
    // The empty cell is dropped and the junk fails to decode, so only `inked` is a source.
    EXPECT_EQ(m.user.sources, (KeySet{inked}));
    EXPECT_EQ(m.user.cells.at(inked), cell);
    // Its level-9 parent was rebuilt.
    EXPECT_TRUE(m.user.cells.contains({inked.id >> 2, 9})) << "ancestors rebuilt";
    // Loading leaves an undecodable file in place.
    EXPECT_TRUE(std::filesystem::exists(dir / junk.path())) << "a bad file stays";

    store->remove(inked);
    store->remove(inked);  // a missing file is no error
    EXPECT_EQ(store->load_all().size(), 2u);
    // A missing folder gives an empty list.
    EXPECT_TRUE(DirUserStore(dir / "missing").load_all().empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnic_engine::ink
