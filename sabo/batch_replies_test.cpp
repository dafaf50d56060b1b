// What the writers of a batch are told when a file operation fails in the middle of it. Making
// room inside a batch commits what the index holds, so a batch can fail after part of it became
// durable: every writer must be told what a read finds afterwards, success exactly when its
// change (or a later change of the same key) is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "corvanta/host.hpp"
#include "corvanta/testing/records.hpp"
#include "corvanta/vault.hpp"
#include "platform/core/files.hpp"
#include "platform/core/testing/faulty_files.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "platform/core/try.hpp"
#include "sabo/librarian.hpp"

namespace sabo {
namespace {

namespace files = platform::files;
using corvanta::FileDev;
using corvanta::Mirror;
using corvanta::Vault;
using corvanta::testing::key_of;
using corvanta::testing::value_of;
using corvanta::vault::BatchOp;
using files::testing::FaultyFileSystem;

constexpr std::uint8_t RING_SHIFT = 4;
constexpr std::uint64_t FILE_BLOCKS = 16 + 192;

// A vault pair on real files, and a copy of their bytes to start every faulty run from.
struct FilePair {
    platform::testing::TempDir dir;
    std::filesystem::path a = dir / "a.wqz";
    std::filesystem::path b = dir / "b.wqz";
    std::vector<std::uint8_t> saved_a, saved_b;

    [[nodiscard]] corvanta::Result<Vault> open(files::FileSystem& fs) const {
        auto primary = TRY(FileDev::open(a, fs));
        auto secondary = TRY(FileDev::open(b, fs));
        return Vault::open(Mirror(std::make_unique<FileDev>(std::move(primary)),
                                  std::make_unique<FileDev>(std::move(secondary))),
                           RING_SHIFT, 1, false);
    }
    void save() {
        saved_a = files::real_file_system().read_file(a, FILE_BLOCKS * 4096).value();
        saved_b = files::real_file_system().read_file(b, FILE_BLOCKS * 4096).value();
    }
    void restore() const {
        for (const auto& [path, bytes] : {std::pair{&a, &saved_a}, std::pair{&b, &saved_b}}) {
            std::ofstream out(*path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes->data()),
                      static_cast<std::streamsize>(bytes->size()));
        }
    }
};

constexpr std::uint8_t KEYS = 16;

std::vector<BatchOp> round_of(std::uint8_t salt) {
    std::vector<BatchOp> batch;
    for (std::uint8_t k = 0; k < KEYS; ++k)
        batch.push_back({key_of(k), value_of(6000, static_cast<std::uint8_t>(salt + k))});
    // One key written again at the end and one deleted.
    batch.push_back({key_of(0), value_of(100, salt)});
    batch.push_back({key_of(KEYS - 1), std::nullopt});
    return batch;
}

// Runs one batch as the librarian does and returns what each writer is told.
std::vector<bool> told_committed(const FilePair& pair, files::FileSystem& fs,
                                 std::span<const BatchOp> batch) {
    auto v = pair.open(fs);
    EXPECT_TRUE(v) << v.error().display();
    if (!v) return {};
    OwnedVault owned(std::move(*v));
    std::vector<bool> told;
    for (const auto& reply : writer_replies(owned, batch, commit_batch(owned, batch)))
        told.push_back(reply.has_value());
    return told;
}

enum class FileFault { Fails, DiskGone };

TEST(BatchReplies, EveryWriterIsToldWhatAReadWillFind) {
    constexpr std::uint8_t WARM_UP = 3;  // rounds of rewrites: the next needs room made inside it
    FilePair pair;
    ASSERT_TRUE(FileDev::create(pair.a, FILE_BLOCKS) && FileDev::create(pair.b, FILE_BLOCKS));
    for (std::uint8_t round = 0; round < WARM_UP; ++round) {
        auto v = pair.open(files::real_file_system());
        ASSERT_TRUE(v) << v.error().display();
        ASSERT_TRUE(v->apply_batch(round_of(round), round + 2u));
    }
    pair.save();
    const auto before = round_of(WARM_UP - 1);
    const auto batch = round_of(WARM_UP);

    std::uint64_t opened = 0, total = 0;
    {
        FaultyFileSystem fs(files::real_file_system());
        ASSERT_TRUE(pair.open(fs));
        opened = fs.operations();
    }
    {
        FaultyFileSystem fs(files::real_file_system());
        const auto told = told_committed(pair, fs, batch);
        ASSERT_EQ(std::ranges::count(told, true), std::ssize(batch));
        total = fs.operations();
    }
    std::size_t failed_in_part = 0;
    // Every third operation fails alone; every twelfth starts a disk that is gone for good.
    for (std::uint64_t n = opened + 1; n <= total; n += 3) {
        for (const FileFault fault : {FileFault::Fails, FileFault::DiskGone}) {
            if (fault == FileFault::DiskGone && (n - opened) % 12 != 1) continue;
            SCOPED_TRACE(::testing::Message()
                         << "operation " << n
                         << (fault == FileFault::Fails ? " fails" : " starts a gone disk"));
            pair.restore();
            std::vector<bool> told;
            {
                FaultyFileSystem fs(files::real_file_system());
                if (fault == FileFault::Fails) fs.fail_operation(n);
                if (fault == FileFault::DiskGone) fs.fail_from(n);
                told = told_committed(pair, fs, batch);
            }
            ASSERT_EQ(told.size(), batch.size());
            auto v = pair.open(files::real_file_system());
            ASSERT_TRUE(v) << v.error().display();
            std::vector<bool> held(batch.size(), false);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const auto now = v->get(batch[i].key);
                ASSERT_TRUE(now) << now.error().display();
                for (std::size_t j = i; j < batch.size(); ++j)
                    held[i] = held[i] || (batch[j].key == batch[i].key && *now == batch[j].value);
                EXPECT_TRUE(!told[i] || held[i]) << "change " << i << " told committed, yet lost";
                if (!held[i]) {
                    bool earlier = false;  // what the key held before, or what came earlier
                    for (const auto& op : before)
                        earlier = earlier || (op.key == batch[i].key && *now == op.value);
                    for (std::size_t j = 0; j < i; ++j)
                        earlier =
                            earlier || (batch[j].key == batch[i].key && *now == batch[j].value);
                    EXPECT_TRUE(earlier) << "change " << i << " left neither value";
                }
            }
            // A failed write or sync of the commit point may still have reached the disk: a
            // batch found whole afterwards may have been told it failed. One found in part was
            // made durable by an earlier commit inside it, which the vault knows of.
            const auto count = std::ranges::count(held, true);
            if (count == 0 || count == std::ssize(batch)) continue;
            ++failed_in_part;
            if (fault == FileFault::Fails) {
                EXPECT_EQ(told, held);
            }
        }
    }
    std::printf("partial %zu ops %d\n", failed_in_part, int(total - opened));
    EXPECT_GT(failed_in_part, 0u) << "no fault left the batch durable in part";
}

}  // namespace
}  // namespace sabo
