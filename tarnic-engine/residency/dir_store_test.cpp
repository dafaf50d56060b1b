/*
 * Tests how DirStore answers for a present file, a missing file, an empty file, a directory, a
 * FIFO and an oversized file, and for injected disk faults. Absent cells are nullopt, and failures
 * are error texts.
 */
#include "tarnic-engine/residency/dir_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/testing/faulty_files.hpp"
#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::residency {
namespace {

namespace fs = std::filesystem;

TEST(DirStore, ReadsFilesAndTellsMissingFromBroken) {
    // The process id in the name keeps parallel test runs out of each other's files.
    const fs::path dir = fs::path(::testing::TempDir()) / ("dirstore-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const CellKey present{5, 1}, missing{6, 1}, broken{7, 1}, empty{3, 1};
    {
        std::ofstream(dir / present.path(), std::ios::binary) << "cell bytes";
        const std::ofstream created_empty(dir / empty.path(), std::ios::binary);
        // The block ends before any read, so the empty file's stream is closed by then.
        fs::create_directory(dir / broken.path());  // a directory where a file should be
    }
    const CellKey fifo{8, 1};
    // A FIFO stands where a cell file should be; mkfifo returns 0 on success.
    ASSERT_EQ(mkfifo((dir / fifo.path()).c_str(), 0600), 0);
    DirStore store(dir);

    auto got = store.get(present);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(std::string((*got)->begin(), (*got)->end()), "cell bytes");

    auto none = store.get(missing);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    auto zero = store.get(empty);
    // A zero-length file is a present cell with no bytes, not an absent one.
    ASSERT_TRUE(zero.has_value() && zero->has_value());
    EXPECT_TRUE((*zero)->empty());

    auto bad = store.get(broken);
    ASSERT_FALSE(bad.has_value());
    // The error text must name the key's path.
    EXPECT_NE(bad.error().find(broken.path()), std::string::npos) << bad.error();

    auto pipe = store.get(fifo);  // refused at once, not waited on
    ASSERT_FALSE(pipe.has_value());
    EXPECT_NE(pipe.error().find("not a regular file"), std::string::npos) << pipe.error();

    const CellKey huge{9, 1};  // sparse: no disk space, but far larger than any cell
    std::ofstream(dir / huge.path()).close();
    // One byte more than the limit, so the read takes the TooLarge branch and its size message.
    fs::resize_file(dir / huge.path(), tarnic_tiles::MAX_CELL_BYTES + 1);
    auto big = store.get(huge);
    ASSERT_FALSE(big.has_value());
    EXPECT_NE(big.error().find("more than a cell file can hold"), std::string::npos);

    // The default operations read the same directory.
    EXPECT_EQ(store.get_local(present), got);
    EXPECT_EQ(store.refresh(present), got);
    EXPECT_TRUE(store.take_changed().empty());

    // A store over a directory that does not exist reports cells as absent, not as errors.
    DirStore gone(dir / "no-such-dir");
    auto r = gone.get(present);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    fs::remove_all(dir);
}

// A failing disk is an error the loader retries, never a cell that does not exist.
TEST(DirStore, DiskFaultsAreErrorsNotAbsentCells) {
    using Kind = platform::files::FileError::Kind;
    const fs::path dir = fs::path(::testing::TempDir()) / ("dirfaults-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const CellKey key{5, 1};
    std::ofstream(dir / key.path(), std::ios::binary) << "cell bytes";
    // Here TooLarge is injected on a small file, so the size message reports that file's real
    // size.
    for (const Kind kind : {Kind::Io, Kind::NoSpace, Kind::TooLarge}) {
        platform::files::testing::FaultyFileSystem faulty(platform::files::real_file_system());
        faulty.fail_operation(1, kind);
        DirStore store(dir, faulty);
        auto got = store.get(key);
        ASSERT_FALSE(got.has_value()) << static_cast<int>(kind);
        EXPECT_NE(got.error().find(key.path()), std::string::npos) << got.error();
        // The store keeps no memory of the fault: the same key reads successfully right after.
        EXPECT_TRUE(store.get(key).has_value());  // the next read goes through
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnic_engine::residency
