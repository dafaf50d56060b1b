/*
 * Runs the real file system through the FileSystem and File interfaces, each test in its own fresh
 * TempDir. The tests cover whole-file writes and reads under a size limit, the error kind, text
 * and errno returned for missing paths, rename over an existing name, sorted listing, positioned
 * reads and writes, space reservation, the lock of open_locked, and direct I/O on page-aligned
 * buffers.
 */
#include "platform/core/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/core/testing/temp_dir.hpp"

namespace platform::files {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = FileError::Kind;

FileSystem& fs() {
    return real_file_system();
}

TEST(RealFiles, WrittenFileReadsBackWithinItsLimit) {
    const platform::testing::TempDir dir;
    const Bytes data{1, 2, 3, 4, 5};
    ASSERT_TRUE(fs().write_file(dir / "a", data));
    EXPECT_EQ(fs().read_file(dir / "a", 5).value(), data);
    ASSERT_TRUE(fs().write_file(dir / "a", Bytes{9}));  // replaces, not appends
    EXPECT_EQ(fs().read_file(dir / "a", 5).value(), Bytes{9});
}

TEST(RealFiles, FileLongerThanTheLimitIsRefused) {
    const platform::testing::TempDir dir;
    // Six bytes against a limit of five: one byte over is enough for TooLarge.
    ASSERT_TRUE(fs().write_file(dir / "a", Bytes(6, 7)));
    const auto r = fs().read_file(dir / "a", 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::TooLarge);
}

TEST(RealFiles, OnlyRegularFilesAreReadWhole) {
    const platform::testing::TempDir dir;
    // mkfifo is called directly because the interface has no way to make a FIFO.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // would block a plain read
    ASSERT_TRUE(fs().create_directories(dir / "folder"));
    // A FIFO and a folder both fail as Io, and each message names the path that was refused.
    for (const char* name : {"pipe", "folder"}) {
        const auto r = fs().read_file(dir / name, 100);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind, Kind::Io);
        EXPECT_THAT(r.error().text, ::testing::HasSubstr(name));
    }
}

TEST(RealFiles, MissingFilesAndFoldersSayNotFound) {
    const platform::testing::TempDir dir;
    // Every operation maps a missing path to NotFound, rename included when its source is missing.
    EXPECT_EQ(fs().read_file(dir / "none", 1).error().kind, Kind::NotFound);
    EXPECT_EQ(fs().remove(dir / "none").error().kind, Kind::NotFound);
    EXPECT_EQ(fs().list(dir / "none").error().kind, Kind::NotFound);
    EXPECT_EQ(fs().rename(dir / "none", dir / "b").error().kind, Kind::NotFound);
    EXPECT_EQ(fs().open(dir / "none", OpenMode::ReadWrite).error().kind, Kind::NotFound);
    // The error also keeps the path in its text and the raw errno in its code.
    const auto r = fs().read_file(dir / "none", 1);
    EXPECT_THAT(r.error().text, ::testing::HasSubstr("none"));
    EXPECT_EQ(r.error().code, ENOENT);
}

TEST(RealFiles, RenameReplacesTheTargetAndListShowsSortedNames) {
    const platform::testing::TempDir dir;
    ASSERT_TRUE(fs().create_directories(dir / "x" / "y"));
    ASSERT_TRUE(fs().create_directories(dir / "x" / "y"));  // existing folders are fine
    ASSERT_TRUE(fs().write_file(dir / "x" / "b", Bytes{1}));
    ASSERT_TRUE(fs().write_file(dir / "x" / "a.tmp", Bytes{2}));
    ASSERT_TRUE(fs().write_file(dir / "x" / "a", Bytes{3}));
    // "a.tmp" is renamed over the existing "a", so "a" then reads 2 and the listing no longer
    // shows "a.tmp".
    ASSERT_TRUE(fs().rename(dir / "x" / "a.tmp", dir / "x" / "a"));
    EXPECT_EQ(fs().read_file(dir / "x" / "a", 9).value(), Bytes{2});
    // The sorted listing includes folders ("y") alongside files.
    EXPECT_EQ(fs().list(dir / "x").value(), (std::vector<std::string>{"a", "b", "y"}));
    ASSERT_TRUE(fs().remove(dir / "x" / "b"));
    // remove takes an empty folder as well as a file.
    ASSERT_TRUE(fs().remove(dir / "x" / "y"));
    EXPECT_EQ(fs().list(dir / "x").value(), std::vector<std::string>{"a"});
}

TEST(RealFiles, PositionedWritesGrowTheFileAndReadsStopAtItsEnd) {
    const platform::testing::TempDir dir;
    auto file = fs().open(dir / "f", OpenMode::Create);
    ASSERT_TRUE(file);
    // Writing at offset 4 into an empty file leaves bytes 1 to 3 as zeros and makes the size 6.
    ASSERT_TRUE((*file)->write_at(4, Bytes{5, 6}));
    ASSERT_TRUE((*file)->write_at(0, Bytes{1}));
    ASSERT_TRUE((*file)->sync());
    EXPECT_EQ((*file)->size().value(), 6u);
    Bytes out(8, 0xee);
    // An 8-byte read returns only 6 bytes and leaves the last two 0xee bytes of the buffer
    // untouched.
    EXPECT_EQ((*file)->read_at(0, out).value(), 6u);
    EXPECT_EQ(out, (Bytes{1, 0, 0, 0, 5, 6, 0xee, 0xee}));
    // A read at the end of the file returns a count of 0, not an error.
    EXPECT_EQ((*file)->read_at(6, out).value(), 0u);

    auto again = fs().open(dir / "f", OpenMode::Read);
    ASSERT_TRUE(again);
    EXPECT_FALSE((*again)->write_at(0, Bytes{1}));  // opened read only
}

TEST(RealFiles, AllocateReservesSpaceAndNeverShortens) {
    const platform::testing::TempDir dir;
    auto file = fs().open(dir / "f", OpenMode::Create);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->allocate(3 * 4096));
    ASSERT_TRUE((*file)->sync_data());
    EXPECT_EQ((*file)->size().value(), 3u * 4096);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    // st_blocks counts 512-byte units, so at least 12288 bytes of blocks shows real reservation.
    EXPECT_GE(st.st_blocks * 512, 3 * 4096);  // reserved, not a sparse length
    // A smaller allocate leaves the length at 12288.
    ASSERT_TRUE((*file)->allocate(4096));
    EXPECT_EQ((*file)->size().value(), 3u * 4096);
}

TEST(RealFiles, OpenLockedKeepsASecondHolderOutUntilTheFirstCloses) {
    const platform::testing::TempDir dir;
    auto first = open_locked(fs(), dir / "lock");
    ASSERT_TRUE(first && *first);  // made when missing
    // Three tries 1 ms apart all find the lock held: the call still succeeds, but its value is
    // null.
    auto second = open_locked(fs(), dir / "lock", 3, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, nullptr);
    // Closing the first file releases its lock.
    first->reset();
    auto third = open_locked(fs(), dir / "lock");
    ASSERT_TRUE(third);
    EXPECT_NE(*third, nullptr);
    // A missing parent folder is not created, so the open fails with NotFound.
    EXPECT_EQ(open_locked(fs(), dir / "none" / "lock").error().kind, Kind::NotFound);
}

TEST(RealFiles, DirectFileMovesAlignedBlocksPastThePageCache) {
    const platform::testing::TempDir dir;  // on the build disk, which takes direct I/O
    ASSERT_TRUE(fs().write_file(dir / "f", Bytes(2 * DIRECT_ALIGNMENT, 0)));
    auto file = fs().open(dir / "f", OpenMode::ReadWriteDirect);
    ASSERT_TRUE(file);
    EXPECT_TRUE((*file)->direct());
    // alignas makes the buffer's address a multiple of DIRECT_ALIGNMENT; the offset 4096 and
    // length 4096 meet the same rule.
    struct alignas(DIRECT_ALIGNMENT) Page {
        std::array<std::uint8_t, DIRECT_ALIGNMENT> bytes;
    };
    auto page = std::make_unique<Page>();
    page->bytes.fill(7);
    ASSERT_TRUE((*file)->write_at(DIRECT_ALIGNMENT, page->bytes));
    ASSERT_TRUE((*file)->sync_data());
    page->bytes.fill(0);
    EXPECT_EQ((*file)->read_at(DIRECT_ALIGNMENT, page->bytes).value(), DIRECT_ALIGNMENT);
    // Checking the page's last byte shows that the whole page came back.
    EXPECT_EQ(page->bytes[DIRECT_ALIGNMENT - 1], 7);
    EXPECT_EQ(fs().open(dir / "none", OpenMode::ReadWriteDirect).error().kind, Kind::NotFound);
}

}  // namespace
}  // namespace platform::files
