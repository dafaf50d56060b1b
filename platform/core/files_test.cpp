#include "platform/core/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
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
    ASSERT_TRUE(fs().write_file(dir / "a", Bytes(6, 7)));
    const auto r = fs().read_file(dir / "a", 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::TooLarge);
}

TEST(RealFiles, MissingFilesAndFoldersSayNotFound) {
    const platform::testing::TempDir dir;
    EXPECT_EQ(fs().read_file(dir / "none", 1).error().kind, Kind::NotFound);
    EXPECT_EQ(fs().remove(dir / "none").error().kind, Kind::NotFound);
    EXPECT_EQ(fs().list(dir / "none").error().kind, Kind::NotFound);
    EXPECT_EQ(fs().rename(dir / "none", dir / "b").error().kind, Kind::NotFound);
    EXPECT_EQ(fs().open(dir / "none", OpenMode::ReadWrite).error().kind, Kind::NotFound);
    const auto r = fs().read_file(dir / "none", 1);
    EXPECT_THAT(r.error().text, ::testing::HasSubstr("none"));
}

TEST(RealFiles, RenameReplacesTheTargetAndListShowsSortedNames) {
    const platform::testing::TempDir dir;
    ASSERT_TRUE(fs().create_directories(dir / "x" / "y"));
    ASSERT_TRUE(fs().create_directories(dir / "x" / "y"));  // existing folders are fine
    ASSERT_TRUE(fs().write_file(dir / "x" / "b", Bytes{1}));
    ASSERT_TRUE(fs().write_file(dir / "x" / "a.tmp", Bytes{2}));
    ASSERT_TRUE(fs().write_file(dir / "x" / "a", Bytes{3}));
    ASSERT_TRUE(fs().rename(dir / "x" / "a.tmp", dir / "x" / "a"));
    EXPECT_EQ(fs().read_file(dir / "x" / "a", 9).value(), Bytes{2});
    EXPECT_EQ(fs().list(dir / "x").value(), (std::vector<std::string>{"a", "b", "y"}));
    ASSERT_TRUE(fs().remove(dir / "x" / "b"));
    ASSERT_TRUE(fs().remove(dir / "x" / "y"));
    EXPECT_EQ(fs().list(dir / "x").value(), std::vector<std::string>{"a"});
}

TEST(RealFiles, PositionedWritesGrowTheFileAndReadsStopAtItsEnd) {
    const platform::testing::TempDir dir;
    auto file = fs().open(dir / "f", OpenMode::Create);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write_at(4, Bytes{5, 6}));
    ASSERT_TRUE((*file)->write_at(0, Bytes{1}));
    ASSERT_TRUE((*file)->sync());
    EXPECT_EQ((*file)->size().value(), 6u);
    Bytes out(8, 0xee);
    EXPECT_EQ((*file)->read_at(0, out).value(), 6u);
    EXPECT_EQ(out, (Bytes{1, 0, 0, 0, 5, 6, 0xee, 0xee}));
    EXPECT_EQ((*file)->read_at(6, out).value(), 0u);

    auto again = fs().open(dir / "f", OpenMode::Read);
    ASSERT_TRUE(again);
    EXPECT_FALSE((*again)->write_at(0, Bytes{1}));  // opened read only
}

}  // namespace
}  // namespace platform::files
