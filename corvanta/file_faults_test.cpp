// The vault on real files whose file system fails on purpose. Whichever file operation of a
// commit fails, is torn or is the first of a disk that went away, the commit either reports the
// failure or is durable, and the pair opened afterwards holds every earlier record and the
// batch whole or not at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "corvanta/host.hpp"
#include "corvanta/testing/records.hpp"
#include "corvanta/vault.hpp"
#include "platform/core/files.hpp"
#include "platform/core/testing/faulty_files.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "platform/core/try.hpp"

namespace corvanta::vault {
namespace {

namespace files = platform::files;
using files::testing::FaultyFileSystem;
using testing::key_of;
using testing::value_of;
using wqz::Bytes;

constexpr std::uint8_t SHIFT = 4;
constexpr std::uint64_t BLOCKS = 128;

// The pair of files the vault lives in, with a copy of their bytes to start every run from.
struct Pair {
    platform::testing::TempDir dir;
    std::filesystem::path a = dir / "a.wqz";
    std::filesystem::path b = dir / "b.wqz";
    std::vector<std::uint8_t> saved_a, saved_b;

    [[nodiscard]] Result<Vault> open(files::FileSystem& fs, std::uint64_t now) const {
        auto primary = TRY(FileDev::open(a, fs));
        auto secondary = TRY(FileDev::open(b, fs));
        return Vault::open(Mirror(std::make_unique<FileDev>(std::move(primary)),
                                  std::make_unique<FileDev>(std::move(secondary))),
                           SHIFT, now, false);
    }
    // The primary alone, as the store opens a pair whose mirror file is short.
    [[nodiscard]] Result<Vault> open_primary(std::uint64_t now) const {
        auto primary = TRY(FileDev::open(a, files::real_file_system()));
        return Vault::open(Mirror(std::make_unique<FileDev>(std::move(primary)), nullptr), SHIFT,
                           now, false);
    }
    // The files made and `earlier` committed to them, saved to start every run from.
    void fill(const std::vector<BatchOp>& earlier) {
        ASSERT_TRUE(FileDev::create(a, BLOCKS) && FileDev::create(b, BLOCKS));
        {
            auto v = open(files::real_file_system(), 1);
            ASSERT_TRUE(v) << v.error().display();
            ASSERT_TRUE(v->apply_batch(earlier, 2));
        }
        save();
    }
    void save() {
        saved_a = files::real_file_system().read_file(a, BLOCKS * BLOCK_SIZE).value();
        saved_b = files::real_file_system().read_file(b, BLOCKS * BLOCK_SIZE).value();
    }
    // Without a sync: the files are only ever read back through the page cache.
    void restore() const {
        for (const auto& [path, bytes] : {std::pair{&a, &saved_a}, std::pair{&b, &saved_b}}) {
            std::ofstream out(*path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes->data()),
                      static_cast<std::streamsize>(bytes->size()));
        }
    }
};

enum class Fault { Fails, Torn, DiskGone };
constexpr const char* FAULT_NAMES[] = {"fails", "is torn", "starts a failing disk"};

void arm(FaultyFileSystem& fs, std::uint64_t n, Fault fault) {
    if (fault == Fault::Fails) fs.fail_operation(n);
    if (fault == Fault::Torn) fs.tear_operation(n, BLOCK_SIZE / 2);
    if (fault == Fault::DiskGone) fs.fail_from(n);
}

// Every fault of every file operation from `first` to `last`, each run from the saved files: the
// vault opened over the failing file system runs `steps`, which answers whether its batch was
// acknowledged, and `check` holds that answer against the files opened again.
template <class Steps, class Check>
void for_each_fault(const Pair& pair, std::uint64_t first, std::uint64_t last, Steps steps,
                    Check check) {
    for (std::uint64_t n = first; n <= last; ++n) {
        for (const Fault fault : {Fault::Fails, Fault::Torn, Fault::DiskGone}) {
            SCOPED_TRACE(::testing::Message()
                         << "operation " << n << " " << FAULT_NAMES[static_cast<int>(fault)]);
            pair.restore();
            bool acknowledged = false;
            {
                FaultyFileSystem fs(files::real_file_system());
                arm(fs, n, fault);
                auto v = pair.open(fs, 3);
                ASSERT_TRUE(v) << v.error().display();
                acknowledged = steps(*v);
            }
            check(acknowledged);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// A key's value in the reopened vault; a failed read is a test failure.
std::optional<Bytes> value_at(Vault& v, std::uint8_t k) {
    auto got = v.get(key_of(k));
    EXPECT_TRUE(got) << got.error().display();
    return got ? *got : std::nullopt;
}

TEST(VaultOnFailingFiles, NoFaultInACommitLosesACommittedRecord) {
    const std::vector<BatchOp> earlier = {{key_of(1), value_of(100, 1)},
                                          {key_of(2), value_of(9000, 2)},
                                          {key_of(3), value_of(10, 3)}};
    // A replaced large value, a new small one and a deletion: index, value and spine writes.
    const std::vector<BatchOp> batch = {
        {key_of(1), value_of(5000, 4)}, {key_of(4), value_of(300, 5)}, {key_of(3), std::nullopt}};

    Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.fill(earlier));
    // The operations the open makes, and those of the batch after them.
    std::uint64_t opened = 0, total = 0;
    {
        FaultyFileSystem fs(files::real_file_system());
        auto v = pair.open(fs, 3);
        ASSERT_TRUE(v);
        opened = fs.operations();
        ASSERT_TRUE(v->apply_batch(batch, 4));
        total = fs.operations();
    }
    ASSERT_GT(total, opened + 12) << "the batch should write, sync and read back both files";

    for_each_fault(
        pair, opened + 1, total, [&](Vault& v) { return v.apply_batch(batch, 4).has_value(); },
        [&](bool acknowledged) {
            auto v = pair.open(files::real_file_system(), 5);
            ASSERT_TRUE(v) << v.error().display();
            const auto get = [&](std::uint8_t k) { return value_at(*v, k); };
            ASSERT_EQ(get(2), value_of(9000, 2));
            const bool applied = get(1) == value_of(5000, 4);
            if (acknowledged) {
                ASSERT_TRUE(applied) << "an acknowledged batch was lost";
            }
            if (applied) {
                ASSERT_EQ(get(4), value_of(300, 5));
                ASSERT_EQ(get(3), std::nullopt);
            } else {
                ASSERT_EQ(get(1), value_of(100, 1));
                ASSERT_EQ(get(4), std::nullopt);
                ASSERT_EQ(get(3), value_of(10, 3));
            }
        });
}

// A growth right after an open (which reads the furrows the open listed without their seals),
// then a batch into the grown tract: whichever file operation fails, is torn or starts a failing
// disk, every earlier record stays, and the batch is whole or absent, and present when
// acknowledged.
TEST(VaultOnFailingFiles, NoFaultInAGrowthLosesACommittedRecord) {
    const std::vector<BatchOp> earlier = {{key_of(1), value_of(100, 1)},
                                          {key_of(2), value_of(9000, 2)},
                                          {key_of(3), value_of(10, 3)}};
    const std::vector<BatchOp> batch = {{key_of(2), value_of(5000, 4)},
                                        {key_of(4), value_of(300, 5)}};

    Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.fill(earlier));
    std::uint64_t opened = 0, total = 0;
    {
        FaultyFileSystem fs(files::real_file_system());
        auto v = pair.open(fs, 3);
        ASSERT_TRUE(v);
        ASSERT_GT(v->live.pinned_count(), 0u) << "the open should list furrows without seals";
        opened = fs.operations();
        ASSERT_TRUE(v->grow(2 * v->tract.size, 4));
        ASSERT_TRUE(v->apply_batch(batch, 5));
        total = fs.operations();
    }

    for_each_fault(
        pair, opened + 1, total,
        [&](Vault& v) {
            return v.grow(2 * v.tract.size, 4) && v.apply_batch(batch, 5).has_value();
        },
        [&](bool acknowledged) {
            // A mirror file that could not grow was dropped and the primary grew alone: the
            // store then opens from the primary and heals the mirror, as the primary alone here.
            auto v = pair.open(files::real_file_system(), 6);
            if (!v && std::filesystem::file_size(pair.a) > std::filesystem::file_size(pair.b))
                v = pair.open_primary(6);
            ASSERT_TRUE(v) << v.error().display();
            const auto get = [&](std::uint8_t k) { return value_at(*v, k); };
            ASSERT_EQ(get(1), value_of(100, 1));
            ASSERT_EQ(get(3), value_of(10, 3));
            const bool applied = get(4) == value_of(300, 5);
            if (acknowledged) {
                ASSERT_TRUE(applied) << "an acknowledged batch was lost";
            }
            ASSERT_EQ(get(2), applied ? value_of(5000, 4) : value_of(9000, 2));
        });
}

}  // namespace
}  // namespace corvanta::vault
