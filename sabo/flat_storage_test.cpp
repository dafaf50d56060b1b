/*
 * Tests the store at two levels. First, a `Manual` harness makes the test its own librarian: it
 * receives each VaultOp the store posts and answers it by hand, so a test sees which writes,
 * deletes and reads reach the vault and which the read cache answers alone. Then stores open real
 * vault files in a temporary directory to check sharing by vault name, that no plaintext reaches
 * disk, batched commits, healing from the mirror, injected disk faults, the exclusive lock,
 * cutting part blocks and the repairing open. Every real-file test drops a store before opening
 * the same files again, because the lock refuses a second opener.
 */
#include "sabo/flat_storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "corvanta/host.hpp"
#include "corvanta/vault.hpp"
#include "platform/core/format.hpp"
#include "platform/core/testing/faulty_files.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "platform/testing/log_capture.hpp"
#include "sabo/paths.hpp"

namespace sabo {
namespace {

// Every store here uses this key, except where a test changes one byte of a copy to reach a
// different vault.
const lumo::DeviceKey KEY{1, 2, 3, 4};

// Copies the text byte for byte into the byte type the store takes and returns, so test keys and
// values can be written as strings.
wqz::Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A store whose librarian is the test itself: it sees every request the store sends.
struct Manual {
    // Receives every request the store posts. Resetting it to an empty receiver makes every later
    // send fail, as if the librarian had ended.
    platform::Receiver<VaultOp> inbox;
    std::unique_ptr<FlatStorage> store;
    Manual() {
        auto [tx, rx] = platform::channel<VaultOp>();
        inbox = std::move(rx);
        // Encryption is on, and neither a writer count nor a seat is passed, so the tests expect
        // every write and delete to arrive here as a request.
        store = std::make_unique<FlatStorage>("tarnic", KEY, std::move(tx), true);
    }
    // Runs `call` on another thread and answers the one request it sends with `answer`.
    template <class Call, class Answer>
    auto served(Call call, Answer answer) {
        // The answering thread takes exactly one request. `call` must therefore send at most one,
        // or it waits for a reply that never comes. An ASSERT inside this lambda ends only the
        // lambda.
        std::thread t([&] {
            auto op = inbox.recv();
            ASSERT_TRUE(op);
            answer(*op);
        });
        // `call` runs on the test thread while the other thread answers. Joining before returning
        // makes sure anything the answer lambda wrote, such as `sent` or `asked`, is set before
        // the test reads it.
        auto result = call();
        t.join();
        return result;
    }
    // True when no request is waiting, that is, when the calls since the last answered one posted
    // nothing.
    bool idle() { return inbox.try_recv().error() == platform::RecvError::Empty; }
};

// A write that succeeded fills the cache with its value, and a successful delete records the key
// as absent. Reads after either are answered without asking the vault.
TEST(FlatStorage, TheCacheAnswersWhatThisRunWroteDeletedOrRead) {
    Manual m;
    const auto key = bytes_of("record");
    auto written = m.served([&] { return m.store->write_device(key, bytes_of("value")); },
                            [](VaultOp& op) {
                                // A write must reach the librarian as a PutOp. An empty reply is
                                // the success answer the store waits for.
                                ASSERT_TRUE(std::holds_alternative<PutOp>(op));
                                (void)std::move(std::get<PutOp>(op).reply).send({});
                            });
    ASSERT_TRUE(written);
    EXPECT_EQ(m.store->read_device(key).value(), bytes_of("value"));
    ASSERT_TRUE(m.served([&] { return m.store->delete_device(key); },
                         [](VaultOp& op) {
                             ASSERT_TRUE(std::holds_alternative<DeleteOp>(op));
                             (void)std::move(std::get<DeleteOp>(op).reply).send({});
                         }));
    EXPECT_EQ(m.store->read_device(key).value(), std::nullopt);
    EXPECT_TRUE(m.idle()) << "reads after a write or delete go nowhere";

    // A read the cache cannot answer asks once; the answer is cached. The empty key has an address.
    auto first =
        m.served([&] { return m.store->read_device({}); },
                 [](VaultOp& op) {
                     (void)std::move(std::get<GetOp>(op).reply).send(GetReply(std::nullopt));
                 });
    // A vault miss comes back as a successful result holding nullopt, not as an error.
    EXPECT_EQ(first.value(), std::nullopt);
    EXPECT_EQ(m.store->read_device({}).value(), std::nullopt);
    EXPECT_TRUE(m.idle());
}

TEST(FlatStorage, AWriteSendsTheVeryBytesItCaches) {
    // A large record is held once, by the cache and the message to the vault together.
    Manual m;
    const auto key = bytes_of("record");
    const wqz::Bytes value(64000, 7);
    const std::uint8_t* sent = nullptr;
    ASSERT_TRUE(m.served([&] { return m.store->write_device(key, value); },
                         [&](VaultOp& op) {
                             auto& put = std::get<PutOp>(op);
                             // Keeps the address of the buffer that travelled in the request, to
                             // compare with the buffer the cache holds.
                             sent = put.stored->data();
                             (void)std::move(put.reply).send({});
                         }));
    const auto cached = m.store->cache().lookup(m.store->address_of(key));
    ASSERT_TRUE(cached.hit && cached.hit->stored);
    // Equal pointers show that the cache and the request share one SharedBytes buffer rather than
    // each holding a copy.
    EXPECT_EQ(cached.hit->stored->data(), sent);
    EXPECT_EQ(m.store->read_device(key).value(), value);
}

TEST(FlatStorage, AFailedWriteOrDeleteLeavesTheCacheAsItWas) {
    Manual m;
    const auto key = bytes_of("k");
    auto ok = [](VaultOp& op) { (void)std::move(std::get<PutOp>(op).reply).send({}); };
    ASSERT_TRUE(m.served([&] { return m.store->write_device(key, bytes_of("old")); }, ok));
    auto refuse = [](VaultOp& op) {
        // The vault's refusal is plain text. The store turns it into StorageError::vault carrying
        // the same words, as the check below shows.
        const ChangeReply no = std::unexpected(std::string("I/O: No space left on device"));
        if (auto* put = std::get_if<PutOp>(&op)) (void)std::move(put->reply).send(ChangeReply(no));
        if (auto* del = std::get_if<DeleteOp>(&op))
            (void)std::move(del->reply).send(ChangeReply(no));
    };
    auto failed = m.served([&] { return m.store->write_device(key, bytes_of("new")); }, refuse);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), StorageError::vault("I/O: No space left on device"));
    // The delete fails the same way, so the cache must not record the key as absent either.
    ASSERT_FALSE(m.served([&] { return m.store->delete_device(key); }, refuse));

    // The failed value is never served; the read asks the vault, which still holds the old one.
    const Address a = m.store->address_of(key);
    // Builds what the vault still holds for "old": the value encrypted under the key derived from
    // the record's address. The store can then decrypt the answer as it would a real one.
    auto stored = encrypt_bytes(bytes_of("old"), m.store->derive_device_enc_key_for_addr(a));
    auto read = m.served(
        [&] { return m.store->read_device(key); },
        [&](VaultOp& op) { (void)std::move(std::get<GetOp>(op).reply).send(GetReply(*stored)); });
    // Getting "old" back shows that neither the failed "new" value nor the failed deletion was
    // cached, and that the miss went to the vault.
    EXPECT_EQ(read.value(), bytes_of("old"));
}

TEST(FlatStorage, ACacheClearedAtItsLimitSendsEarlierReadsToTheVault) {
    Manual m;
    auto ok = [](VaultOp& op) { (void)std::move(std::get<PutOp>(op).reply).send({}); };
    ASSERT_TRUE(m.served([&] { return m.store->write_device(bytes_of("a"), bytes_of("1")); }, ok));
    // A value of READ_CACHE_LIMIT bytes reaches the cache's limit. The cache is cleared on the
    // way, so it holds one entry afterwards, the big value.
    const wqz::Bytes big(READ_CACHE_LIMIT, 7);
    ASSERT_TRUE(m.served([&] { return m.store->write_device(bytes_of("big"), big); }, ok));
    EXPECT_EQ(m.store->cache().entries(), 1u);  // "a" went with the clearing
    bool asked = false;
    auto read =
        m.served([&] { return m.store->read_device(bytes_of("a")); },
                 [&](VaultOp& op) {
                     asked = std::holds_alternative<GetOp>(op);
                     (void)std::move(std::get<GetOp>(op).reply).send(GetReply(std::nullopt));
                 });
    // Shows that the read of "a" was sent to the vault, because the clearing removed its cached
    // value.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(read);
}

TEST(FlatStorage, WithTheLibrarianGoneOnlyCachedReadsSucceed) {
    Manual m;
    auto ok = [](VaultOp& op) { (void)std::move(std::get<PutOp>(op).reply).send({}); };
    ASSERT_TRUE(
        m.served([&] { return m.store->write_device(bytes_of("kept"), bytes_of("v")); }, ok));
    // A librarian that ends while a request waits: the caller is told, not left hanging.
    auto lost = m.served([&] { return m.store->read_device(bytes_of("x")); },
                         [](VaultOp& op) { VaultOp dropped = std::move(op); });
    EXPECT_EQ(lost.error(), StorageError::vault("vault thread gone"));
    // Replacing the receiver closes the channel. Each later send fails at once, so writes, deletes
    // and uncached reads all report the same error.
    m.inbox = {};
    const StorageError gone = StorageError::vault("vault thread gone");
    EXPECT_EQ(m.store->write_device(bytes_of("k"), bytes_of("v")).error(), gone);
    EXPECT_EQ(m.store->delete_device(bytes_of("k")).error(), gone);
    EXPECT_EQ(m.store->read_device(bytes_of("other")).error(), gone);
    // "kept" is still in the cache from the first write, so it is served without any librarian.
    EXPECT_EQ(m.store->read_device(bytes_of("kept")).value(), bytes_of("v"));
}

// A stored value the store cannot decrypt is reported as a crypto error, not a vault error.
TEST(FlatStorage, AnUndecryptableStoredValueIsACryptoError) {
    Manual m;
    auto read =
        m.served([&] { return m.store->read_device(bytes_of("k")); },
                 [](VaultOp& op) {
                     (void)std::move(std::get<GetOp>(op).reply).send(GetReply(wqz::Bytes(27, 1)));
                 });
    EXPECT_EQ(read.error(),
              StorageError::crypto(
                  "ciphertext too short: 27 bytes (need \u2265 28 for a legacy nonce + tag)"));
}

// ---- over real vault files ----

std::string file_text(const std::filesystem::path& p) {
    // Reads the whole file in binary mode into a string of its size, so it can be searched for
    // markers or compared whole.
    std::string text(std::filesystem::file_size(p), '\0');
    std::ifstream in(p, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Opens the primary file directly and resolves the vault layout on it. Tests subtract two
// generations to count the commits made between them.
std::uint64_t head_generation(const std::filesystem::path& primary) {
    auto dev = corvanta::FileDev::open(primary);
    EXPECT_TRUE(dev);
    auto layout = corvanta::vault::resolve_layout(*dev, 8);
    EXPECT_TRUE(layout && layout->found);
    // Gives 0 when no layout was found; the EXPECT above has already recorded that failure.
    return layout ? layout->gen : 0;
}

TEST(DeviceVault, OneStorePerVaultWhileAHandleLives) {
    platform::testing::TempDir dir;
    // Points the config and data directories into the temporary directory, so the vault files are
    // made there.
    set_vault_dirs_override(dir / "config", dir / "data");
    std::weak_ptr<FlatStorage> first_seen;
    {
        auto a = FlatStorage::open_device_shared("tarnic", "tarnic", KEY);
        ASSERT_TRUE(a) << a.error().debug();
        // The folder name differs, but the context and key are the same and so is the vault name.
        // The store already open in this process is returned.
        auto b = FlatStorage::open_device_shared("tarnic", "elsewhere", KEY);
        ASSERT_TRUE(b);
        EXPECT_EQ(a->get(), b->get()) << "the same vault name gives the same store";
        ASSERT_TRUE((*a)->write_device(bytes_of("k"), bytes_of("v")));
        first_seen = *a;
    }
    // Once both handles are gone the store is gone too; holding the weak pointer did not keep it
    // alive.
    EXPECT_TRUE(first_seen.expired());
    auto c = FlatStorage::open_device_shared("tarnic", "tarnic", KEY);
    ASSERT_TRUE(c) << c.error().debug();
    // A fresh store reads "k" from the files, so the write was committed before the first store
    // was dropped.
    EXPECT_EQ((*c)->read_device(bytes_of("k")).value(), bytes_of("v"));

    const std::string name = lumo::device_vault_path_name("tarnic", KEY);
    // The file name comes from the context and key alone. The primary sits under the config
    // directory and the mirror under the data directory, each in the folder name.
    EXPECT_TRUE(std::filesystem::exists(dir / ("config/tarnic/" + name + ".wqz")));
    EXPECT_TRUE(std::filesystem::exists(dir / ("data/tarnic/" + name + ".wqz")));
    lumo::DeviceKey other = KEY;
    // Changing one byte of the key changes the vault name, giving a separate store over an empty
    // vault.
    other[31] = 1;
    auto d = FlatStorage::open_device_shared("tarnic", "tarnic", other);
    ASSERT_TRUE(d);
    EXPECT_NE(c->get(), d->get());
    EXPECT_EQ((*d)->read_device(bytes_of("k")).value(), std::nullopt) << "a new key, a new vault";
}

TEST(DeviceVault, NoPlaintextReachesEitherFile) {
    platform::testing::TempDir dir;
    set_vault_dirs_override(dir / "c", dir / "d");
    const std::string name = lumo::device_vault_path_name("tarnic", KEY);
    const VaultPaths paths{dir / ("c/tarnic/" + name + ".wqz"),
                           dir / ("d/tarnic/" + name + ".wqz")};
    std::string large;
    // The marker repeats through the whole value, so any unencrypted stretch of it in a file would
    // contain it.
    while (large.size() < 20000)
        large += "PLAINTEXT-MARKER-of-a-large-record ";
    {
        auto store = FlatStorage::open("tarnic", "tarnic", name, KEY, true);
        ASSERT_TRUE(store) << store.error().debug();
        ASSERT_TRUE((*store)->write_device(bytes_of("KEY-MARKER-small"), bytes_of("SMALL-MARKER")));
        ASSERT_TRUE((*store)->write_device(bytes_of("KEY-MARKER-large"), bytes_of(large)));
        // An empty value is a record too: it is written, and later read back as present and empty,
        // not as absent.
        ASSERT_TRUE((*store)->write_device(bytes_of("KEY-MARKER-empty"), {}));
    }
    for (const auto& p : {paths.primary, paths.mirror}) {
        const std::string text = file_text(p);
        // Both files have exactly this length after these three writes.
        ASSERT_EQ(text.size(), 17825792u);
        // Record keys must not appear either, since the vault sees only the addresses derived from
        // them.
        for (std::string_view marker : {"PLAINTEXT-MARKER", "SMALL-MARKER", "KEY-MARKER"})
            EXPECT_EQ(text.find(marker), std::string::npos) << marker << " in " << p;
    }
    auto again = FlatStorage::open("tarnic", "tarnic", name, KEY, true);
    ASSERT_TRUE(again);
    // Reopening shows the large and empty values were stored, encrypted, rather than dropped.
    EXPECT_EQ((*again)->read_device(bytes_of("KEY-MARKER-large")).value(), bytes_of(large));
    EXPECT_EQ((*again)->read_device(bytes_of("KEY-MARKER-empty")).value(), wqz::Bytes{});
}

TEST(DeviceVault, ConcurrentWritersShareCommits) {
    platform::testing::TempDir dir;
    set_vault_dirs_override(dir / "c", dir / "d");
    const std::string name = lumo::device_vault_path_name("tarnic", KEY);
    constexpr int THREADS = 8;
    constexpr int EACH = 12;
    // Opening and closing a store first creates the vault and reads its generation, so only the
    // concurrent phase's commits are counted.
    const std::uint64_t before = [&] {
        auto store = FlatStorage::open("tarnic", "tarnic", name, KEY, true);
        EXPECT_TRUE(store);
        return head_generation(dir / ("c/tarnic/" + name + ".wqz"));
    }();
    {
        auto opened = FlatStorage::open("tarnic", "tarnic", name, KEY, true);
        ASSERT_TRUE(opened);
        FlatStorage& store = **opened;
        std::vector<std::thread> writers;
        for (int t = 0; t < THREADS; ++t) {
            writers.emplace_back([&store, t] {
                for (int i = 0; i < EACH; ++i) {
                    const std::string k = platform::format("w{}/{}", t, i);
                    // Each write returns only once it is committed, so when all threads are joined
                    // every one of the 8 × 12 writes is in the vault.
                    EXPECT_TRUE(store.write_device(bytes_of(k), bytes_of(k + "-value")));
                }
            });
        }
        for (auto& w : writers)
            w.join();
    }
    const std::uint64_t commits = head_generation(dir / ("c/tarnic/" + name + ".wqz")) - before;
    RecordProperty("commits", static_cast<int>(commits));
    // Without sharing every write would be a commit of its own. How many share depends on how the
    // threads meet (a slow, instrumented or loaded run shares less), so the bound asks for two per
    // commit on average: far from what one commit per write gives, and not a timing bet.
    EXPECT_LE(commits * 2, std::uint64_t{THREADS * EACH}) << commits << " commits";
    auto store = FlatStorage::open("tarnic", "tarnic", name, KEY, true);
    ASSERT_TRUE(store);
    // A fresh store reads back every value, so shared commits lost no write.
    for (int t = 0; t < THREADS; ++t)
        for (int i = 0; i < EACH; ++i) {
            const std::string k = platform::format("w{}/{}", t, i);
            EXPECT_EQ((*store)->read_device(bytes_of(k)).value(), bytes_of(k + "-value"));
        }
}

// Sets the override directories and returns the pair of files the "tarnic" store for KEY uses: the
// primary under c, the mirror under d.
VaultPaths device_paths(const platform::testing::TempDir& dir) {
    set_vault_dirs_override(dir / "c", dir / "d");
    const std::string name = lumo::device_vault_path_name("tarnic", KEY);
    return {dir / ("c/tarnic/" + name + ".wqz"), dir / ("d/tarnic/" + name + ".wqz")};
}

[[nodiscard]] StorageResult<std::unique_ptr<FlatStorage>> open_device(const VaultPaths& paths) {
    // The vault name is the primary's stem, its file name without ".wqz".
    return FlatStorage::open("tarnic", "tarnic", paths.primary.stem().string(), KEY, true);
}

TEST(DeviceVault, APrimaryThatMissedItsLastWriteIsHealedFromTheMirror) {
    platform::testing::TempDir dir;
    const VaultPaths paths = device_paths(dir);
    {
        auto store = open_device(paths);
        ASSERT_TRUE(store) << store.error().debug();
        ASSERT_TRUE((*store)->write_device(bytes_of("first"), bytes_of("1")));
    }
    // Saves the primary as it was after the first write only.
    std::filesystem::copy_file(paths.primary, dir / "older.wqz");
    {
        auto store = open_device(paths);
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->write_device(bytes_of("second"), bytes_of("2")));
    }
    // Putting the saved primary back makes it miss the second write, which the mirror still holds.
    std::filesystem::copy_file(dir / "older.wqz", paths.primary,
                               std::filesystem::copy_options::overwrite_existing);
    platform::fixtures::LogCapture log(platform::log::Level::Info);
    auto store = open_device(paths);
    ASSERT_TRUE(store) << store.error().debug();
    // The open logs one divergence. The pattern requires a nonzero count of both spine and tract
    // blocks copied across.
    const auto healed = log.messages("sabo: mirrors diverged at open");
    ASSERT_EQ(healed.size(), 1u);
    EXPECT_THAT(healed[0], ::testing::MatchesRegex(
                               "sabo: mirrors diverged at open .* replicated [1-9][0-9]* spine \\+ "
                               "[1-9][0-9]* tract blocks"));
    EXPECT_EQ((*store)->read_device(bytes_of("second")).value(), bytes_of("2"));
    // After healing, the two files are identical byte for byte.
    EXPECT_EQ(file_text(paths.primary), file_text(paths.mirror));
}

// A disk that goes away under a write: the writer is told, the failed value is never served,
// and the files opened again hold everything written before.
TEST(DeviceVault, AWriteWhenTheDiskGoesAwayFailsAndLosesNothingEarlier) {
    platform::testing::TempDir dir;
    const VaultPaths paths = device_paths(dir);
    // Passes each file operation through to the real file system until told to fail from a given
    // operation count on.
    platform::files::testing::FaultyFileSystem fs(platform::files::real_file_system());
    {
        auto store =
            FlatStorage::open("tarnic", "tarnic", paths.primary.stem().string(), KEY, true, fs);
        ASSERT_TRUE(store) << store.error().debug();
        FlatStorage& s = **store;
        ASSERT_TRUE(s.write_device(bytes_of("kept"), bytes_of("1")));
        ASSERT_TRUE(s.write_device(bytes_of("changed"), bytes_of("old")));
        // Sets failures to start just past the operations made so far, so the coming write meets a
        // failing disk.
        fs.fail_from(fs.operations() + 1);
        EXPECT_FALSE(s.write_device(bytes_of("changed"), bytes_of("new")));
        const auto read = s.read_device(bytes_of("changed"));
        // The read may fail as well, the disk being gone, but if it succeeds it must give the old
        // value.
        EXPECT_TRUE(!read || *read == bytes_of("old"));
    }
    auto store = open_device(paths);
    ASSERT_TRUE(store) << store.error().debug();
    EXPECT_EQ((*store)->read_device(bytes_of("kept")).value(), bytes_of("1"));
    // Opening over the real file system finds everything committed before the fault, with
    // "changed" still "old".
    EXPECT_EQ((*store)->read_device(bytes_of("changed")).value(), bytes_of("old"));
}

// Two librarians on one pair of files overwrite each other's blocks: the second opener must be
// turned away before it reads or writes anything, and the first keep working.
TEST(DeviceVault, ASecondOpenerIsRefusedWhileTheFirstHoldsTheVault) {
    platform::testing::TempDir dir;
    const VaultPaths paths = device_paths(dir);
    auto first = open_device(paths);
    ASSERT_TRUE(first) << first.error().debug();
    ASSERT_TRUE((*first)->write_device(bytes_of("a"), bytes_of("1")));
    // Snapshots both files so the test can show the refused opener changed neither.
    const std::string primary = file_text(paths.primary);
    const std::string mirror = file_text(paths.mirror);

    auto second = open_device(paths);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, StorageError::Kind::Io);
    // The refusal is an Io error of kind InUse, raised while the first store still holds the lock.
    EXPECT_EQ(second.error().io, StorageError::IoKind::InUse);
    EXPECT_EQ(second.error().text, "the vault is in use by another process");
    EXPECT_EQ(file_text(paths.primary), primary);
    EXPECT_EQ(file_text(paths.mirror), mirror);

    ASSERT_TRUE((*first)->write_device(bytes_of("b"), bytes_of("2")));
    // Dropping the first store releases its lock, so the next open succeeds.
    first->reset();
    auto later = open_device(paths);
    ASSERT_TRUE(later) << later.error().debug();
    EXPECT_EQ((*later)->read_device(bytes_of("a")).value(), bytes_of("1"));
    // Both of the first store's writes are there, including the one made after the refusal.
    EXPECT_EQ((*later)->read_device(bytes_of("b")).value(), bytes_of("2"));
}

// A disk that fills up while the vault grows: the write that needed the room may fail, but no
// acknowledged record becomes unreachable, neither while the disk stays full nor once there is
// room again, and no file is left with part of a block at its end.
TEST(DeviceVault, AFullDiskLeavesEveryAcknowledgedRecordReachable) {
    constexpr std::uint64_t FULL_AT = 20'000'001;  // bytes a file may reach; no whole block count
    const wqz::Bytes big(12u << 20, 7);            // needs a tract twice the first one
    // Runs the same steps twice: once with the primary on the full disk, once with the mirror.
    for (const bool primary_full : {true, false}) {
        SCOPED_TRACE(primary_full ? "primary on the full disk" : "mirror on the full disk");
        platform::testing::TempDir dir;
        const VaultPaths paths = device_paths(dir);
        platform::files::testing::FaultyFileSystem fs(platform::files::real_file_system());
        auto open = [&] {
            return FlatStorage::open("tarnic", "tarnic", paths.primary.stem().string(), KEY, true,
                                     fs);
        };
        // Reads back the 30 small records. An ASSERT here ends only this lambda on failure.
        auto all_there = [&](FlatStorage& store) {
            for (int i = 0; i < 30; ++i) {
                const std::string k = platform::format("r{}", i);
                ASSERT_EQ(store.read_device(bytes_of(k)).value(), bytes_of(k + "-value")) << k;
            }
        };
        {
            auto store = open();
            ASSERT_TRUE(store) << store.error().debug();
            for (int i = 0; i < 30; ++i) {
                const std::string k = platform::format("r{}", i);
                ASSERT_TRUE((*store)->write_device(bytes_of(k), bytes_of(k + "-value")));
            }
            // The cap is set after the 30 small records are committed, so only the big write meets
            // the full disk.
            fs.cap_length(primary_full ? paths.primary : paths.mirror, FULL_AT);
            const auto wrote = (*store)->write_device(bytes_of("big"), big);
            // Only a full primary fails the write; a full mirror is dropped for the session.
            EXPECT_EQ(wrote.has_value(), !primary_full);
        }
        // No file ends with part of a block: each length is a multiple of 4096.
        for (const auto& p : {paths.primary, paths.mirror})
            EXPECT_EQ(std::filesystem::file_size(p) % 4096, 0u) << p;
        {
            auto store = open();  // the disk still full
            ASSERT_TRUE(store) << store.error().debug();
            all_there(**store);
            // With the primary full the big write failed and is absent. With the mirror full it
            // was committed through the primary and is read back.
            EXPECT_EQ((*store)->read_device(bytes_of("big")).value().has_value(), !primary_full);
        }
        // Lifts the cap, so the disk has room again.
        fs.cap_length(primary_full ? paths.primary : paths.mirror, std::nullopt);
        {
            auto store = open();
            ASSERT_TRUE(store) << store.error().debug();
            all_there(**store);
            // With room, the big write succeeds in both cases.
            ASSERT_TRUE((*store)->write_device(bytes_of("big"), big));
        }
        // After the write with room, the two files have grown to the same length.
        EXPECT_EQ(std::filesystem::file_size(paths.primary),
                  std::filesystem::file_size(paths.mirror));
        // The mirror alone holds everything too, once healed.
        std::filesystem::copy_file(paths.mirror, paths.primary,
                                   std::filesystem::copy_options::overwrite_existing);
        // With the primary replaced by the mirror, every record is still reachable, the big one
        // included.
        auto store = open();
        ASSERT_TRUE(store) << store.error().debug();
        all_there(**store);
        EXPECT_EQ((*store)->read_device(bytes_of("big")).value(), big);
    }
}

// Part of a block at a file's end, as a growth on a full disk left it before that was mended,
// is cut at the next open instead of making the vault unopenable.
TEST(DeviceVault, APartBlockAtAFilesEndIsCut) {
    platform::testing::TempDir dir;
    const VaultPaths paths = device_paths(dir);
    {
        auto store = open_device(paths);
        ASSERT_TRUE(store) << store.error().debug();
        ASSERT_TRUE((*store)->write_device(bytes_of("k"), bytes_of("v")));
    }
    for (const auto& p : {paths.primary, paths.mirror})
        std::filesystem::resize_file(p, std::filesystem::file_size(p) + 3072);
    auto store = open_device(paths);
    ASSERT_TRUE(store) << store.error().debug();
    EXPECT_EQ((*store)->read_device(bytes_of("k")).value(), bytes_of("v"));
    // The open cuts each file back to the length it had before, the same length the plaintext test
    // saw.
    for (const auto& p : {paths.primary, paths.mirror})
        EXPECT_EQ(std::filesystem::file_size(p), 17825792u) << p;
}

// Garbles, in both files, the first block of the tract that holds one small value.
void garble_first_lone_block(const VaultPaths& paths) {
    const std::string text = file_text(paths.primary);
    // Starts at block 256 and steps one block at a time until a block contains the text
    // "corvanta.lone".
    std::size_t lba = 256;
    for (; lba * 4096 < text.size(); ++lba)
        if (text.substr(lba * 4096, 4096).find("corvanta.lone") != std::string::npos) break;
    // Fails the test if no block holds that text.
    ASSERT_LT(lba * 4096, text.size());
    for (const auto& p : {paths.primary, paths.mirror}) {
        // Both files are garbled, so the mirror cannot heal the block from a good copy.
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites bytes starting 100 bytes into the found block.
        f.seekp(static_cast<std::streamoff>(lba * 4096 + 100));
        f << "garbage where a sealed value was";
    }
}

TEST(DeviceVault, ADamagedValueIsPrunedByTheRepairingOpenAndTheRestKept) {
    platform::testing::TempDir dir;
    const VaultPaths paths = device_paths(dir);
    {
        auto store = open_device(paths);
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->write_device(bytes_of("lost"), bytes_of("a")));
        ASSERT_TRUE((*store)->write_device(bytes_of("kept"), bytes_of("b")));
    }
    garble_first_lone_block(paths);
    platform::fixtures::LogCapture log(platform::log::Level::Info);
    auto store = open_device(paths);
    ASSERT_TRUE(store) << store.error().debug();
    // The first open is refused and a repairing open follows; the log shows one line for each.
    EXPECT_EQ(log.messages("sabo: vault open refused").size(), 1u);
    EXPECT_EQ(log.messages("sabo: repair open succeeded \u2014 0 stale pointer(s) unlinked, 1 "
                           "dangling pointer(s) pruned")
                  .size(),
              1u);
    const auto pruned = log.messages("sabo: pruned dangling \u2014 lba ");
    // Exactly one damaged pointer was pruned.
    ASSERT_EQ(pruned.size(), 1u);
    // The pruned record now reads as absent rather than as an error, and the other record
    // survives.
    EXPECT_EQ((*store)->read_device(bytes_of("lost")).value(), std::nullopt);
    EXPECT_EQ((*store)->read_device(bytes_of("kept")).value(), bytes_of("b"));
    // The loss is no secret: the opener hears of it, and the repairs file keeps it.
    ASSERT_TRUE((*store)->repair());
    EXPECT_EQ((*store)->repair()->pruned, 1u);
    EXPECT_EQ((*store)->repair()->unlinked, 0u);
    // Reads the repairs file kept beside the primary. The single repairing open left one line in
    // it.
    const auto lines = repair_lines(platform::files::real_file_system(), paths.primary);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("repaired at open: at least 1 record(s) lost (1 "
                                              "damaged pointer(s) pruned), 0 stale pointer(s) "
                                              "unlinked"));
    store->reset();
    // Reopening after the repair finds nothing to remove, so this open is a plain one.
    auto plain = open_device(paths);
    ASSERT_TRUE(plain);
    // A summary exists only when the open had to repair.
    EXPECT_FALSE((*plain)->repair()) << "a plain open repaired nothing";
}

}  // namespace
}  // namespace sabo
