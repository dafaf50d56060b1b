/*
 * Tests FileDev on the real file system in a temporary directory. Creation must give a private,
 * fully allocated file, and open must refuse partial blocks and missing files. Blocks and runs
 * must round trip when read through a second open, and growth must extend, never shrink, and put
 * the old length back when it fails. Failures are forced either by a lowered file-size limit or by
 * a FaultyFileSystem told to fail one numbered operation.
 */
#include "corvanta/host.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>
#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/core/testing/faulty_files.hpp"
#include "platform/core/testing/temp_dir.hpp"

namespace corvanta::host {
namespace {

using platform::testing::TempDir;

// Writes the file directly, bypassing FileDev, so a test can start from lengths FileDev never
// produces itself, such as 4097 bytes.
void write_file(const std::filesystem::path& path, std::size_t length, std::uint8_t fill) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes(length, static_cast<char>(fill));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

block::Block filled(std::uint8_t v) {
    block::Block b;
    b.fill(v);
    return b;
}

TEST(FileDev, CreateMakesPrivateFullyAllocatedFileWithDirectIo) {
    TempDir dir;
    const auto path = dir / "vault.wqz";
    // 4352 blocks is 4352 * 4096 = 17,825,792 bytes; st_blocks counts 512-byte units, so allocated
    // bytes below that size would mean a hole in the file.
    auto dev = FileDev::create(path, 4352);
    ASSERT_TRUE(dev) << dev.error().display();
    EXPECT_EQ(dev->blocks(), 4352u);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4352 * 4096);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, 4352u * 4096) << "sparse file";

    struct statfs fs {};
    ASSERT_EQ(::statfs(path.c_str(), &fs), 0);
    // Only on tmpfs may the device run without direct I/O; any other file system here must have
    // accepted it.
    if (fs.f_type != TMPFS_MAGIC) {
        EXPECT_TRUE(dev->direct()) << "tests must exercise O_DIRECT";
    }
}

TEST(FileDev, CreateKeepsLongerFileAndItsContent) {
    TempDir dir;
    const auto path = dir / "old.wqz";
    write_file(path, 3 * 4096, 0xAB);
    // The file already has 3 blocks, at least the 2 asked for, so create neither grows nor syncs
    // it, and block 2 still holds its 0xAB bytes.
    auto dev = FileDev::create(path, 2);
    ASSERT_TRUE(dev) << dev.error().display();
    EXPECT_EQ(dev->blocks(), 3u);
    block::Block b{};
    ASSERT_TRUE(dev->read(2, b));
    EXPECT_EQ(b, filled(0xAB));
}

TEST(FileDev, OpenRefusesPartialBlocksAndMissingFiles) {
    TempDir dir;
    // 4097 % 4096 = 1: one byte past a whole block, which open refuses as corrupt; create would
    // instead cut it.
    write_file(dir / "odd", 4097, 0);
    auto odd = FileDev::open(dir / "odd");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().kind, Error::Kind::Corrupt);
    EXPECT_EQ(odd.error().display(),
              "corrupt: file length 4097 is not 4KB-aligned \u2014 not a corvanta device");

    // Open does not create a missing file, so the error comes from the file system and is expected
    // as an I/O error.
    auto missing = FileDev::open(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::Io);
    EXPECT_TRUE(missing.error().display().starts_with("I/O: ")) << missing.error().display();
}

TEST(FileDev, EmptyFileIsDeviceOfNoBlocks) {
    TempDir dir;
    write_file(dir / "empty", 0, 0);
    auto dev = FileDev::open(dir / "empty");
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->blocks(), 0u);
    block::Block b{};
    // With no blocks, lba 0 already fails the lba >= blocks check, for reads and writes alike.
    EXPECT_EQ(dev->read(0, b).error(), Error::out_of_bounds(0));
    EXPECT_EQ(dev->write(0, b).error(), Error::out_of_bounds(0));
}

TEST(FileDev, BlocksRoundTripAndBoundsAreChecked) {
    TempDir dir;
    auto dev = FileDev::create(dir / "d", 8);
    ASSERT_TRUE(dev);
    for (std::uint64_t lba : {0u, 3u, 7u})
        ASSERT_TRUE(dev->write(lba, filled(static_cast<std::uint8_t>(lba + 1))));
    ASSERT_TRUE(dev->flush());

    // A second open sees the bytes on disk, not a cache of this handle.
    auto again = FileDev::open(dir / "d");
    ASSERT_TRUE(again);
    block::Block b{};
    for (std::uint64_t lba : {0u, 3u, 7u}) {
        ASSERT_TRUE(again->read(lba, b));
        EXPECT_EQ(b, filled(static_cast<std::uint8_t>(lba + 1))) << lba;
    }
    // Block 5 was never written, so it reads back as the zeros the allocation left.
    ASSERT_TRUE(again->read(5, b));
    EXPECT_EQ(b, filled(0));

    // Block 8 is one past the last of 8 blocks, the first position refused.
    auto past = again->read(8, b);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().display(), "block 8 out of device bounds");
    EXPECT_EQ(again->write(8, b).error(), Error::out_of_bounds(8));
}

TEST(FileDev, RunsRoundTripFromAlignedAndUnalignedMemory) {
    // Direct I/O takes block-aligned memory as it is and any other through the device's own
    // aligned copy: both must land the same bytes, and read back into either.
    TempDir dir;
    auto dev = FileDev::create(dir / "d", 8);
    ASSERT_TRUE(dev);
    // Three aligned blocks leave room for a two-block run that starts one byte in (2 * 4096 + 1 <=
    // 3 * 4096).
    std::vector<block::AlignedBlock> memory(3);
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(offset);
        const std::span<std::uint8_t> run(memory.front().bytes.data() + offset,
                                          2 * block::BLOCK_SIZE);
        for (std::size_t i = 0; i < run.size(); ++i)
            run[i] = static_cast<std::uint8_t>(i * 7 + offset);
        const std::vector<std::uint8_t> written(run.begin(), run.end());
        // Offset 0 uses blocks 1-2 and offset 1 blocks 4-5, so the passes never overwrite each
        // other.
        const std::uint64_t lba = 1 + 3 * offset;
        ASSERT_TRUE(dev->write_run(lba, run));
        ASSERT_TRUE(dev->flush());
        // Zeroed first, so a read that leaves the buffer untouched cannot pass.
        std::ranges::fill(run, 0);
        auto again = FileDev::open(dir / "d");
        ASSERT_TRUE(again);
        ASSERT_TRUE(again->read_run(lba, run));
        EXPECT_TRUE(std::ranges::equal(run, written));
    }
}

TEST(FileDev, GrowExtendsButNeverShrinks) {
    TempDir dir;
    const auto path = dir / "g";
    auto dev = FileDev::create(path, 4);
    ASSERT_TRUE(dev);
    // Both counts are at most the 4 blocks already there, so grow returns without touching the
    // file.
    ASSERT_TRUE(dev->grow(2));
    ASSERT_TRUE(dev->grow(4));
    EXPECT_EQ(dev->blocks(), 4u);
    EXPECT_EQ(std::filesystem::file_size(path), 4u * 4096);

    ASSERT_TRUE(dev->grow(10));
    EXPECT_EQ(dev->blocks(), 10u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10 * 4096);
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, 10u * 4096);
    block::Block b = filled(1);
    ASSERT_TRUE(dev->write(9, b));
    ASSERT_TRUE(dev->read(9, b));
    EXPECT_EQ(b, filled(1));
}

// Growth that cannot get real space must fail now rather than leave a sparse file whose later
// block writes fail in the middle of a commit.
TEST(FileDev, GrowWithoutSpaceIsAnErrorAndChangesNothing) {
    TempDir dir;
    const auto path = dir / "full";
    auto dev = FileDev::create(path, 4);
    ASSERT_TRUE(dev);

    // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, which by default ends the process; ignored, the
    // growth instead fails with EFBIG.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The limit of 16 blocks is below the 64 asked for.
    small.rlim_cur = 16 * 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Limit and handler are put back before any assertion, so a failed check cannot leave them
    // changed for later tests.
    auto grown = dev->grow(64);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);

    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().kind, Error::Kind::Io);
    EXPECT_EQ(dev->blocks(), 4u);
    // The failed growth set the file back to its 4 blocks.
    EXPECT_EQ(std::filesystem::file_size(path), 4u * 4096);
}

// Whichever step of a growth fails (the allocation or the sync that makes it durable), the file
// keeps its length and the device its size, and a later growth succeeds.
TEST(FileDev, AFailedGrowthLeavesTheFileAsItWas) {
    namespace files = platform::files;
    TempDir dir;
    const auto path = dir / "g";
    ASSERT_TRUE(FileDev::create(path, 4));
    // A successful grow(64) is run once to learn which operation numbers it uses; each of them is
    // then failed in turn.
    std::uint64_t first = 0, last = 0;  // the growth's operations
    {
        files::testing::FaultyFileSystem fs(files::real_file_system());
        auto dev = FileDev::open(path, fs);
        ASSERT_TRUE(dev);
        // The next operation's number, the first one the growth makes.
        first = fs.operations() + 1;
        ASSERT_TRUE(dev->grow(64));
        last = fs.operations();
    }
    ASSERT_GE(last, first + 1) << "an allocation and a sync";
    for (std::uint64_t n = first; n <= last; ++n) {
        SCOPED_TRACE(::testing::Message() << "step " << n - first << " of the growth fails");
        // Back to 4 blocks and a fresh counting file system, so each run numbers its operations
        // exactly as the measuring run did.
        std::filesystem::resize_file(path, 4 * 4096);
        files::testing::FaultyFileSystem fs(files::real_file_system());
        auto dev = FileDev::open(path, fs);
        ASSERT_TRUE(dev);
        fs.fail_operation(n);
        ASSERT_FALSE(dev->grow(64));
        EXPECT_EQ(dev->blocks(), 4u);
        EXPECT_EQ(std::filesystem::file_size(path), 4u * 4096);
        // The failed growth left nothing that stops a later one.
        ASSERT_TRUE(dev->grow(8));
        EXPECT_EQ(std::filesystem::file_size(path), 8u * 4096);
    }
}

TEST(FileDev, ShortFileUnderReadIsAnError) {
    TempDir dir;
    const auto path = dir / "cut";
    auto dev = FileDev::create(path, 4);
    ASSERT_TRUE(dev);
    // The file is cut under the open device, whose count stays at 4, so block 3 passes the bounds
    // check but the read returns fewer bytes than a block.
    std::filesystem::resize_file(path, 2 * 4096);
    block::Block b{};
    auto r = dev->read(3, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "I/O: failed to fill whole buffer");
    EXPECT_TRUE(dev->read(1, b));
}

}  // namespace
}  // namespace corvanta::host
