/*
 * Checks the double on the real file system in a fresh folder. Only the chosen operation fails and
 * it leaves no trace, torn writes store a prefix of their data, and fail_from stops everything
 * after it. A write-then-rename replace survives a failure at each operation it makes. Results are
 * read through real_file_system(), so the checks add nothing to the count.
 */
#include "platform/core/testing/faulty_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/core/testing/temp_dir.hpp"

namespace platform::files::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = FileError::Kind;

TEST(FaultyFiles, ChosenOperationFailsWithoutEffectAndTheOthersPass) {
    const platform::testing::TempDir dir;
    FaultyFileSystem fs(real_file_system());
    // Operation 1 is the first write and 2 the second; the later list is 3, which operations()
    // then reports.
    fs.fail_operation(2, Kind::NoSpace);
    ASSERT_TRUE(fs.write_file(dir / "a", Bytes{1}));
    const auto failed = fs.write_file(dir / "b", Bytes{2});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::NoSpace);
    EXPECT_EQ(failed.error().code, ENOSPC);
    // The missing "b" shows that the failed write had no effect.
    EXPECT_EQ(fs.list(dir.path()).value(), std::vector<std::string>{"a"});
    EXPECT_EQ(fs.operations(), 3u);
}

TEST(FaultyFiles, TornWritesKeepOnlyTheirStart) {
    const platform::testing::TempDir dir;
    FaultyFileSystem fs(real_file_system());
    // Tears the first write, keeping 2 of its 4 bytes.
    fs.tear_operation(1, 2);
    EXPECT_FALSE(fs.write_file(dir / "a", Bytes{1, 2, 3, 4}));
    EXPECT_EQ(real_file_system().read_file(dir / "a", 9).value(), (Bytes{1, 2}));

    // A file meant for direct I/O too: the double keeps it in the page cache so that any byte
    // count can be torn off.
    auto file = fs.open(dir / "a", OpenMode::ReadWriteDirect);  // operation 2
    ASSERT_TRUE(file);
    EXPECT_FALSE((*file)->direct());
    // The first call on the opened file is operation 3, because the open took 2.
    fs.tear_operation(3, 1);
    EXPECT_FALSE((*file)->write_at(2, Bytes{7, 8}));
    // Bytes 1 and 2 come from the earlier tear; only the 7 reached offset 2.
    EXPECT_EQ(real_file_system().read_file(dir / "a", 9).value(), (Bytes{1, 2, 7}));
}

TEST(FaultyFiles, EveryOperationFromTheChosenOneFails) {
    const platform::testing::TempDir dir;
    FaultyFileSystem fs(real_file_system());
    // The open is operation 1, so fail_from(2) first hits sync. Calls on the file and on the file
    // system then all fail.
    auto file = fs.open(dir / "a", OpenMode::Create);
    ASSERT_TRUE(file);
    fs.fail_from(2);
    EXPECT_FALSE((*file)->sync());
    EXPECT_FALSE((*file)->size());
    EXPECT_FALSE(fs.create_directories(dir / "b"));
    EXPECT_FALSE(fs.remove(dir / "a"));
}

// The way the double is meant to be used: a replace through a temporary name leaves the old or
// the new content, whichever operation fails and however a write is torn.
TEST(FaultyFiles, ReplaceThroughATemporaryNameSurvivesEveryFailurePoint) {
    const platform::testing::TempDir dir;
    const Bytes before{1, 1, 1}, after{2, 2, 2, 2};
    // Two operations: the write to v.tmp, then the rename over v.
    const auto replace = [&](FileSystem& fs) -> Result<void> {
        if (auto w = fs.write_file(dir / "v.tmp", after); !w) return w;
        return fs.rename(dir / "v.tmp", dir / "v");
    };
    // Learned from a run with no failures, so the loop below covers each number the replace uses.
    std::uint64_t count = 0;
    {
        ASSERT_TRUE(real_file_system().write_file(dir / "v", before));
        FaultyFileSystem fs(real_file_system());
        ASSERT_TRUE(replace(fs));
        count = fs.operations();
    }
    for (std::uint64_t n = 1; n <= count; ++n) {
        for (const bool torn : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "operation " << n << (torn ? " torn" : ""));
            // v is reset every round, so each case starts from the old content.
            ASSERT_TRUE(real_file_system().write_file(dir / "v", before));
            FaultyFileSystem fs(real_file_system());
            // A torn write leaves a one-byte v.tmp and never touches v; a torn rename simply
            // fails.
            torn ? fs.tear_operation(n, 1) : fs.fail_operation(n);
            ASSERT_FALSE(replace(fs));
            // 9 is more than either content holds, so a longer file would be read whole and fail
            // the comparison.
            const Bytes now = real_file_system().read_file(dir / "v", 9).value();
            ASSERT_TRUE(now == before || now == after);
        }
    }
}

}  // namespace
}  // namespace platform::files::testing
