/*
 * Tests the folder-backed stores and the file naming they share. area_file_name turns an area name
 * into one file name that stays inside a folder. DirAreas keeps one encoded area per file and
 * reads back only plain files of bounded size. DirUser keeps cell files under their key paths.
 * import_area_file feeds a file into an Areas list whose store is a DirAreas. The helpers write
 * raw files and list what ended up on disk, so each test checks both the store's answers and the
 * folder's real contents.
 */
#include "tarnic-app/dir_stores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/core/testing/faulty_files.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "tarnic-app/startup.hpp"
#include "tarnic-tiles/area.hpp"

namespace {

using tarnic_app::area_file_name;
using tarnic_app::Bytes;
using tarnic_app::DirAreas;
using tarnic_app::DirUser;
namespace fs = std::filesystem;

// Copies the characters byte for byte, so expected contents compare directly with what a store
// returns.
Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Writes the text with no line-end conversion. The temporary stream closes at the end of the
// statement, so the file is complete before the next line runs.
void write_plain(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every file below `root`, as paths relative to it.
std::set<std::string> files_below(const fs::path& root) {
    // A sorted set makes two listings compare equal whatever order the directory walk takes.
    // Directories are left out, so an empty folder counts as nothing.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

TEST(AreaFileName, PlainNamesKeepTheirFormAndOthersAreEscaped) {
    struct Case {
        std::string_view name, file;
    };
    // Going by these cases, a name that needs no escaping keeps its form with blanks made dashes.
    // Any other name gets a leading dot and percent escapes ("/" as %2F, "\\" as %5C, tab as %09),
    // and a "%" inside an escaped name becomes %25. So an escaped file name never equals a plain
    // one, nor another escaped one.
    const Case cases[] = {
        {"Lake walk", "Lake-walk.wqz.zst"},
        {"Lake-walk", "Lake-walk.wqz.zst"},  // blanks and dashes meet, as areas expect
        {"Rivière 50%", "Rivière-50%.wqz.zst"},
        {"../x", ".%2E.%2Fx.wqz.zst"},
        {"/x", ".%2Fx.wqz.zst"},
        {"..", ".%2E..wqz.zst"},
        {".", ".%2E.wqz.zst"},
        {"", "..wqz.zst"},
        {"a\\b", ".a%5Cb.wqz.zst"},
        {"tab\there", ".tab%09here.wqz.zst"},
        {".%2Fx", ".%2E%252Fx.wqz.zst"},  // never the file of "/x"
    };
    // The name is streamed after each check so a failure shows which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(area_file_name(c.name), c.file) << c.name;
}

TEST(AreaFileName, LongNamesAreCappedAndStayDistinct) {
    // The two 300-byte names differ only in their last byte, past the cap. Plain truncation would
    // make their files equal, so distinct results show the capped name still carries something
    // drawn from the whole name.
    const std::string a(300, 'a');
    std::string b = a;
    b.back() = 'b';
    const std::string fa = area_file_name(a), fb = area_file_name(b);
    EXPECT_LE(fa.size(), tarnic_app::MAX_FILE_NAME);
    EXPECT_NE(fa, fb);
    EXPECT_TRUE(fa.ends_with(".wqz.zst"));
    // Cut on a character boundary: a name of two-byte letters keeps whole letters.
    const std::string accents = [] {
        std::string s;
        for (int i = 0; i < 150; ++i)
            s += "é";
        return s;
    }();
    const std::string f = area_file_name(accents);
    EXPECT_LE(f.size(), tarnic_app::MAX_FILE_NAME);
    // Each "é" is two bytes, so a cut on a letter boundary leaves an even count of bytes before
    // the '~'. An absent '~' gives npos, which is odd, so this also fails when no marker is
    // written.
    EXPECT_EQ(f.find('~') % 2, 0u) << f;
}

TEST(DirAreas, HostileNamesStayInsideTheFolder) {
    platform::testing::TempDir tmp;
    const fs::path dir = tmp / "user" / "areas";
    fs::create_directories(dir);
    DirAreas store(dir);
    for (const std::string name : {"../x", "/x", "..", ".", "../../etc/passwd", "a\\b"})
        store.put(name, bytes_of(name));
    // Six names give six files, so no two collide. Every one lies under user/areas/, so none
    // reached a parent folder or the root through "..", a leading slash or a backslash.
    EXPECT_EQ(files_below(tmp.path()).size(), 6u);
    for (const auto& f : files_below(tmp.path()))
        EXPECT_TRUE(f.starts_with("user/areas/")) << f;
    EXPECT_EQ(store.load_all().size(), 6u);
    for (const std::string name : {"../x", "/x", "..", ".", "../../etc/passwd", "a\\b"})
        store.remove(name);
    EXPECT_TRUE(files_below(tmp.path()).empty());
}

TEST(DirAreas, PutReplacesAndLoadReadsPlainFilesOnly) {
    platform::testing::TempDir tmp;
    const fs::path dir = tmp / "areas";
    fs::create_directories(dir / "sub");
    DirAreas store(dir);
    store.put("Lake walk", bytes_of("one"));
    // The second put replaces the first, so only "two" comes back for this name.
    store.put("Lake walk", bytes_of("two"));
    // A plain file with no area suffix is still read, as the expected result shows.
    write_plain(dir / "not-an-area.txt", "three");
    // A leftover temporary from an interrupted replace must not be read as an area.
    write_plain(dir / "Old.wqz.zst.123-4.tmp", "torn");  // a write that never finished
    write_plain(tmp / "outside", "four");
    // A symbolic link is not followed, even when its name looks like an area file.
    fs::create_symlink(tmp / "outside", dir / "link.wqz.zst");
    {
        // Larger than any area file may be: left out without being read.
        std::ofstream(dir / "huge.wqz.zst");
        // resize_file gives the file its size without writing content, so only the size can keep
        // it out of the result.
        fs::resize_file(dir / "huge.wqz.zst", tarnic_app::MAX_STORED_FILE + 1);
    }
    EXPECT_EQ(store.load_all(), (std::vector<Bytes>{bytes_of("two"), bytes_of("three")}));
    // The file name comes from area_file_name: "Lake walk" is stored as "Lake-walk.wqz.zst".
    EXPECT_TRUE(fs::exists(dir / "Lake-walk.wqz.zst"));
}

TEST(DirAreas, AMissingFolderIsAnEmptyStoreThatForgets) {
    platform::testing::TempDir tmp;
    // The store never creates its folder. Here put fails quietly, remove finds nothing, load_all
    // is empty, and the folder is still absent at the end.
    DirAreas store(tmp / "missing");
    store.put("a", bytes_of("x"));
    store.remove("a");
    EXPECT_TRUE(store.load_all().empty());
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(DirAreas, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    platform::testing::TempDir tmp;
    DirAreas good(tmp.path());
    good.put("a", bytes_of("old"));
    // Each pass builds a fresh FaultyFileSystem, so exactly one operation fails. In both passes
    // the old bytes survive and a.wqz.zst is the only file left, so the temporary is gone after
    // either failure.
    for (const std::uint64_t op : {1u, 2u}) {  // the temporary's write, then the rename
        platform::files::testing::FaultyFileSystem faulty(platform::files::real_file_system());
        faulty.fail_operation(op);
        DirAreas store(tmp.path(), faulty);
        store.put("a", bytes_of("new"));
        // The check reads through `good`, which uses the real file system over the same folder.
        EXPECT_EQ(good.load_all(), std::vector<Bytes>{bytes_of("old")}) << op;
        EXPECT_EQ(files_below(tmp.path()), std::set<std::string>{"a.wqz.zst"}) << op;
    }
}

TEST(DirUser, KeepsCellFilesAndSkipsEverythingElse) {
    platform::testing::TempDir tmp;
    fs::create_directories(tmp / "areas");
    fs::create_directories(tmp / "share");
    // Files that are not cell files, and the areas and share folders, sit beside the cells, so
    // load_all has to pass over them.
    write_plain(tmp / "tarnic-update.part", "download");
    write_plain(tmp / "notes.txt", "hello");
    const tarnic_tiles::CellKey key =
        tarnic_tiles::CellKey::containing(tarnic_coord::Coord::from_lat_lon(45.42, -75.70), 12);
    DirUser store(tmp.path());
    store.put(key, bytes_of("ink"));
    // key.path() is relative, and the store places the file at that path under its root.
    EXPECT_TRUE(fs::exists(tmp / key.path()));
    const auto loaded = store.load_all();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].first, key);
    EXPECT_EQ(loaded[0].second, bytes_of("ink"));
    store.remove(key);
    EXPECT_TRUE(store.load_all().empty());
    // A missing root loads as empty rather than failing.
    EXPECT_TRUE(DirUser(tmp / "missing").load_all().empty());
}

}  // namespace

namespace {

// Encodes a one-cell area named "Lake walk" at depth 10 with a fully filled coverage. A failed
// encode is recorded by EXPECT_TRUE and yields an empty vector, so the test goes on and fails at
// the import instead of stopping here.
std::vector<std::uint8_t> lake_walk_document() {
    tarnic_tiles::area::Area area;
    area.name = "Lake walk";
    area.depth = 10;
    tarnic_tiles::area::ShapeCell cell;
    cell.key =
        tarnic_tiles::CellKey::containing(tarnic_coord::Coord::from_lat_lon(46.2, -122.19), 10);
    cell.cov = tarnic_tiles::area::Coverage::filled(255);
    area.cells.push_back(std::move(cell));
    auto bytes = area.encode(true);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

TEST(ImportAreaFile, NamesTheImportedAreaAndRefusesOtherFiles) {
    platform::testing::TempDir tmp;
    fs::create_directories(tmp / "areas");
    tarnic_engine::areas::Areas areas(nullptr);
    // With a DirAreas as its store, each import lands as a file in tmp/areas, which the test
    // counts below.
    areas.set_store(std::make_shared<DirAreas>(tmp / "areas"));
    const auto doc = lake_walk_document();
    std::ofstream(tmp / "a.wqz.zst", std::ios::binary)
        .write(reinterpret_cast<const char*>(doc.data()), static_cast<std::streamsize>(doc.size()));
    write_plain(tmp / "junk", "not an area");
    // A successful import returns a message naming the area.
    EXPECT_EQ(tarnic_app::import_area_file(areas, tmp / "a.wqz.zst"), "area imported: Lake walk");
    // The same area again takes a fresh name, and the message names the new entry.
    const auto again = tarnic_app::import_area_file(areas, tmp / "a.wqz.zst");
    // The second import adds a second entry under another name, and both are written as separate
    // files.
    ASSERT_EQ(areas.entries.size(), 2u);
    EXPECT_NE(areas.entries[1].area.name, "Lake walk");
    EXPECT_EQ(again, "area imported: " + areas.entries[1].area.name);
    EXPECT_EQ(files_below(tmp / "areas").size(), 2u);
    // A file that is not an area gives an error message and adds no entry. A missing file gives no
    // message at all: nullopt.
    EXPECT_EQ(tarnic_app::import_area_file(areas, tmp / "junk"),
              "TARNIC_AREA: not an area document");
    EXPECT_EQ(tarnic_app::import_area_file(areas, tmp / "missing"), std::nullopt);
    EXPECT_EQ(areas.entries.size(), 2u);
}

}  // namespace
