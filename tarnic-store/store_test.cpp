/*
 * Tests for the record keys, the device key and the opening of the vault, against real folders in
 * a temporary directory. Home points both the XdgEnv passed in and the process-wide vault lookup
 * at the same folders, since open_in uses the one and the vault files the other. The key tests
 * cover a whole file, files of other lengths, an unreadable path and two threads racing for a
 * missing key, with StartedTogether making both look before either writes. The vault test holds
 * the vault's lock from the test itself, and the session test saves a view and reads it back
 * through a new open.
 */
#include "tarnic-store/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <latch>
#include <thread>

#include "lumo/naming.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "tarnic-store/keys.hpp"

namespace tarnic_store {
namespace {

namespace fs = std::filesystem;
using wqz::WqzType;

TEST(RecordKeys, AreFixedAndTellCellsApart) {
    // The session key is pinned as a literal, so any change to how keys are derived shows up here
    // instead of leaving an earlier saved view unfound.
    EXPECT_EQ(session_key(), "P-VvAujCHrsMoS7YaqKp0iS5r_r8mkRLjfSoCtXpzsQ");
    // cell_key(~0ull >> 4, 30) is the largest 60-bit id, at the level where left_aligned_cell
    // keeps the id unshifted.
    const std::string keys[] = {cell_key(5, 3),    cell_key(5, 4),           tag_key(5, 3),
                                cells_index_key(), cell_key(~0ull >> 4, 30), session_key()};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        // A 32-byte hash in unpadded Base64 takes 43 characters, and each key must differ from
        // every earlier one in the list.
        EXPECT_EQ(keys[i].size(), 43u);
        EXPECT_EQ(keys[i].find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(keys[i], keys[j]) << i << " " << j;
    }
}

TEST(RecordKeys, NumbersAreReadFromFloatVectorsAndTensorsOnly) {
    using wqz::types::tensor::Tensor;
    using wqz::types::tensor::Vector;
    EXPECT_EQ(tensor_f64(WqzType::vector(Vector<float>{{1.5f, -2.0f}})),
              (std::vector<double>{1.5, -2.0}));
    EXPECT_EQ(tensor_f64(WqzType::tensor(Tensor<double>::make({2, 3}, {1, 2, 3, 4, 5, 6}))),
              (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // A lone double and a vector of 32-bit integers are both refused, since only float vectors and
    // tensors count.
    EXPECT_EQ(tensor_f64(WqzType::f6(1.0)), std::nullopt);
    EXPECT_EQ(tensor_f64(WqzType::vector(Vector<std::int32_t>{{1, 2}})), std::nullopt);
}

struct Home {
    platform::testing::TempDir dir;
    sabo::XdgEnv env{(dir / "config").string(), (dir / "data").string(), dir.path().string()};
    // The key file sits in the tarnic folder under the config folder, where device_key_path puts
    // it for this env.
    fs::path key_file = dir / "config/tarnic/device.key";
    // The store finds its files through the process's own lookup: pointed at the same folders.
    Home() { sabo::set_vault_dirs_override(dir / "config", dir / "data"); }
};

// On failure the test is marked failed and a default-constructed key comes back, so the caller can
// go on.
lumo::DeviceKey key_in(const fs::path& file) {
    auto key = device_key(file, platform::files::real_file_system());
    EXPECT_TRUE(key) << key.error();
    return key.value_or(lumo::DeviceKey{});
}

TEST(DeviceKey, KeptWhenWholeAndReplacedOnlyWhenMissingOrOfAnotherLength) {
    Home home;
    fs::create_directories(home.key_file.parent_path());
    const lumo::DeviceKey first = key_in(home.key_file);
    EXPECT_EQ(fs::file_size(home.key_file), 32u);
    // The new key is readable and writable by its owner only.
    EXPECT_EQ(fs::status(home.key_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(key_in(home.key_file), first);
    // 31 bytes is too short. 33 exceeds the 32-byte read cap, which read_key treats as a file that
    // is present but not a key rather than as an error. So both lengths are moved aside and
    // replaced.
    for (const std::size_t length : {31u, 33u}) {
        std::ofstream(home.key_file, std::ios::binary | std::ios::trunc)
            << std::string(length, 'k');
        const lumo::DeviceKey fresh = key_in(home.key_file);
        EXPECT_NE(fresh, first);
        EXPECT_EQ(fs::file_size(home.key_file), 32u);
        EXPECT_EQ(fs::file_size(fs::path(home.key_file) += ".old"), length) << "moved aside";
    }
    // A key file that cannot be read is an error, and stays as it is: it may hold the key of a
    // vault that a new key would orphan.
    fs::remove(home.key_file);
    // A directory in the key file's place fails to read with an error other than not-found or
    // too-large. device_key reports it, and neither moves nor replaces it.
    fs::create_directories(home.key_file / "inside");
    auto unreadable = device_key(home.key_file, platform::files::real_file_system());
    EXPECT_FALSE(unreadable);
    EXPECT_TRUE(fs::is_directory(home.key_file / "inside"));
}

// One of two programs started at the same moment: its first look at the key file waits until the
// other program has looked too, so that both find what was there before either changed it.
class StartedTogether final : public platform::files::FileSystem {
  public:
    explicit StartedTogether(std::latch& both_looked) : both_looked_(both_looked) {}

    [[nodiscard]] platform::files::Result<std::vector<std::uint8_t>> read_file(
        const fs::path& path, std::size_t max_bytes) override {
        // Only the first read, device_key's look before the lock, waits on the latch. The look
        // again under the lock passes straight through, so the two threads meet there once.
        auto bytes = real_.read_file(path, max_bytes);
        if (!looked_) {
            looked_ = true;
            both_looked_.arrive_and_wait();
        }
        return bytes;
    }
    // Every call other than read_file passes to the real file system unchanged.
    [[nodiscard]] platform::files::Result<void> write_file(
        const fs::path& path, std::span<const std::uint8_t> data) override {
        return real_.write_file(path, data);
    }
    [[nodiscard]] platform::files::Result<void> rename(const fs::path& from,
                                                       const fs::path& to) override {
        return real_.rename(from, to);
    }
    [[nodiscard]] platform::files::Result<void> remove(const fs::path& path) override {
        return real_.remove(path);
    }
    [[nodiscard]] platform::files::Result<std::vector<std::string>> list(
        const fs::path& folder) override {
        return real_.list(folder);
    }
    [[nodiscard]] platform::files::Result<void> create_directories(const fs::path& path) override {
        return real_.create_directories(path);
    }
    [[nodiscard]] platform::files::Result<std::unique_ptr<platform::files::File>> open(
        const fs::path& path, platform::files::OpenMode mode) override {
        return real_.open(path, mode);
    }

  private:
    platform::files::FileSystem& real_ = platform::files::real_file_system();
    std::latch& both_looked_;
    // Per instance, so each thread waits only on its own first read.
    bool looked_ = false;
};

TEST(DeviceKey, TwoProgramsStartedTogetherShareOneKey) {
    // A program whose key the file does not hold fills a vault that no later start opens.
    for (const bool old_file : {false, true}) {
        Home home;
        fs::create_directories(home.key_file.parent_path());
        // "not a key" is 9 bytes, so a .old of 9 bytes shows one program alone moved it aside. Had
        // the second program moved the fresh key aside too, .old would hold 32.
        if (old_file) std::ofstream(home.key_file, std::ios::binary) << "not a key";
        std::latch both_looked(2);
        StartedTogether first(both_looked), second(both_looked);
        std::expected<lumo::DeviceKey, std::string> keys[2];
        // The second program runs on its own thread while this one runs inline; both pass the
        // latch before either takes the lock.
        std::thread other([&] { keys[1] = device_key(home.key_file, second); });
        keys[0] = device_key(home.key_file, first);
        other.join();
        ASSERT_TRUE(keys[0]) << keys[0].error();
        ASSERT_TRUE(keys[1]) << keys[1].error();
        EXPECT_EQ(*keys[0], *keys[1]) << old_file;
        // Reading again through the real file system must give the key the two programs agreed on.
        EXPECT_EQ(key_in(home.key_file), *keys[0]) << "the key at the next start";
        if (old_file) {
            EXPECT_EQ(fs::file_size(fs::path(home.key_file) += ".old"), 9u) << "kept aside once";
        }
    }
}

TEST(DeviceKey, NoConfigDirOpensNothing) {
    platform::testing::TempDir dir;
    const sabo::XdgEnv none{std::nullopt, std::nullopt, std::nullopt};
    // Without any config folder there is no key path, so open_in stops before touching a key.
    auto store = open_in(none, platform::files::real_file_system());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "no config dir");
    const sabo::XdgEnv relative{"relative/config", std::nullopt, std::nullopt};
    // A relative config folder counts as none.
    EXPECT_EQ(device_key_path(relative), std::nullopt);
}

// A program closed a moment ago holds the vault until its last saves end. The next start waits
// for it a little; one that keeps holding it past the wait leaves this start without a vault.
TEST(Vault, AnOpenWaitsBrieflyForAVaultAnotherProgramHolds) {
    struct Case {
        std::chrono::milliseconds held;  // how long the other program keeps the vault
        std::chrono::milliseconds wait;  // how long the open waits for it
        bool opens;
    };
    // Held 400 ms within a 3000 ms wait, the open succeeds after retries every 20 ms. Held 1500 ms
    // against a 100 ms wait, it gives up while the vault is still locked.
    for (const Case c :
         {Case{std::chrono::milliseconds(400), std::chrono::milliseconds(3000), true},
          Case{std::chrono::milliseconds(1500), std::chrono::milliseconds(100), false}}) {
        Home home;
        // The first open makes the key and the vault files, whose primary file the test then locks
        // as the other program would.
        ASSERT_TRUE(open_in(home.env, platform::files::real_file_system())) << "made once";
        const std::string name = lumo::device_vault_path_name(APP_NAME, key_in(home.key_file));
        const auto primary = sabo::vault_paths_in(home.env, APP_NAME, name).value().primary;
        auto holder = platform::files::open_locked(platform::files::real_file_system(), primary);
        ASSERT_TRUE(holder && *holder) << "the other program's lock";
        // Releasing the lock after the hold stands for the other program ending its saves.
        std::thread closing([&] {
            std::this_thread::sleep_for(c.held);
            holder->reset();
        });
        const auto store = open_in(home.env, platform::files::real_file_system(), c.wait);
        // Joined before the checks, since the thread still uses holder and c.
        closing.join();
        EXPECT_EQ(store.has_value(), c.opens) << c.held.count();
        if (!c.opens) {
            // The refused open names the vault as in use in its error text.
            EXPECT_NE(store.error().find("in use"), std::string::npos) << store.error();
        }
    }
}

TEST(Session, AMovedViewReturnsAtTheNextStart) {
    Home home;
    const Session moved{45.42, -75.69, 1234.5, 0.25, 190.0, 12.5};
    {
        auto store = open_in(home.env, platform::files::real_file_system());
        ASSERT_TRUE(store) << store.error();
        EXPECT_EQ(load_session(**store), std::nullopt) << "a new vault has no view";
        // The save returns once committed, so the reopen below reads the view this run wrote.
        ASSERT_TRUE(save_session(**store, moved));
    }
    auto store = open_in(home.env, platform::files::real_file_system());
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(load_session(**store), moved);
    const std::string key = session_key();
    const std::span key_bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    // Six doubles take 48 of these 55 bytes; the other 7 belong to the value's encoding.
    EXPECT_EQ((*store)->read_device(key_bytes).value()->size(), 55u) << "one bare t_f6 value";

    // Five numbers, a lone float, or bytes that are no value give no view.
    using wqz::types::tensor::Tensor;
    for (const wqz::Bytes& record :
         {WqzType::tensor(Tensor<double>::make({5}, {1, 2, 3, 4, 5})).flatten(),
          WqzType::f6(3.0).flatten(), wqz::Bytes{0xff, 0x00}}) {
        // Each bad record overwrites the good view, and load_session gives nothing rather than a
        // partial view.
        ASSERT_TRUE((*store)->write_device(key_bytes, record));
        EXPECT_EQ(load_session(**store), std::nullopt);
    }
}

}  // namespace
}  // namespace tarnic_store
