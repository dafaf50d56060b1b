#include "tarnic-store/store.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <thread>

#include "platform/core/format.hpp"
#include "platform/crypto/crypto.hpp"
#include "tarnic-store/keys.hpp"
#include "wqz/decoding/parse.hpp"

namespace tarnic_store {
namespace {

namespace files = platform::files;

constexpr std::size_t KEY_BYTES = 32;

[[nodiscard]] std::expected<lumo::DeviceKey, std::string> new_key(
    const std::filesystem::path& key_file, files::FileSystem& fs) {
    lumo::DeviceKey key{};
    platform::crypto::random_bytes(key);
    (void)fs.create_directories(key_file.parent_path());  // the write below reports the failure
    auto temporary = key_file;
    temporary += ".new";
    auto written = fs.write_file(temporary, key);
    if (written) written = fs.rename(temporary, key_file);
    if (!written)
        return std::unexpected(platform::format("{}: {}", key_file.string(), written.error().text));
    return key;
}

// What the key file holds: the key, nothing (`present` false: no such file), or a file of
// another length.
struct KeyRead {
    std::optional<lumo::DeviceKey> key;
    bool present = false;
};

[[nodiscard]] std::expected<KeyRead, std::string> read_key(const std::filesystem::path& key_file,
                                                           files::FileSystem& fs) {
    auto bytes = fs.read_file(key_file, KEY_BYTES);
    if (bytes && bytes->size() == KEY_BYTES) {
        lumo::DeviceKey key{};
        std::copy(bytes->begin(), bytes->end(), key.begin());
        return KeyRead{key, true};
    }
    if (!bytes && bytes.error().kind == files::FileError::Kind::NotFound) return KeyRead{};
    if (!bytes && bytes.error().kind != files::FileError::Kind::TooLarge)
        return std::unexpected(platform::format("{}: {}", key_file.string(), bytes.error().text));
    return KeyRead{std::nullopt, true};
}

// Two programs started together both find no key file. Each would write a key of its own, and
// the one whose key the file no longer holds would fill a vault that no later start opens again:
// everything it saved lost. So a key is made by one program at a time, holding this lock (a file
// beside the key, "device.key.lock"), and the next one reads the key the first one made.
[[nodiscard]] std::expected<std::unique_ptr<files::File>, std::string> lock_key_file(
    const std::filesystem::path& key_file, files::FileSystem& fs) {
    auto lock_file = key_file;
    lock_file += ".lock";
    // Making a key takes a write, a sync and a rename: a program that holds the lock for seconds
    // is stuck, and this one then runs without a vault rather than wait on it.
    auto file = files::open_locked(fs, lock_file, 500, 10);
    if (!file) return std::unexpected(file.error().text);
    if (!*file)
        return std::unexpected(platform::format("{}: held by another program", lock_file.string()));
    return std::move(*file);
}

}  // namespace

std::optional<std::filesystem::path> device_key_path(const sabo::XdgEnv& env) {
    // The vault files' own lookup, so that the key always sits beside its vault.
    auto paths = sabo::vault_paths_in(env, APP_NAME, "device");
    if (!paths) return std::nullopt;
    return paths->primary.parent_path() / "device.key";
}

std::expected<lumo::DeviceKey, std::string> device_key(const std::filesystem::path& key_file,
                                                       files::FileSystem& fs) {
    auto found = read_key(key_file, fs);
    if (!found) return std::unexpected(found.error());
    if (found->key) return *found->key;
    (void)fs.create_directories(key_file.parent_path());  // the lock below reports the failure
    auto lock = lock_key_file(key_file, fs);
    if (!lock) return std::unexpected(lock.error());
    // Again under the lock: another program started at the same moment may have made it since.
    found = read_key(key_file, fs);
    if (!found) return std::unexpected(found.error());
    if (found->key) return *found->key;
    if (found->present) {
        // Not a key: kept aside, not overwritten, in case it is something the user wants back.
        auto aside = key_file;
        aside += ".old";
        if (auto moved = fs.rename(key_file, aside); !moved)
            return std::unexpected(
                platform::format("{}: {}", key_file.string(), moved.error().text));
    }
    return new_key(key_file, fs);
}

std::expected<std::shared_ptr<sabo::FlatStorage>, std::string> open_in(
    const sabo::XdgEnv& env, files::FileSystem& fs, std::chrono::milliseconds held_wait) {
    const auto key_file = device_key_path(env);
    if (!key_file) return std::unexpected(std::string("no config dir"));
    if (auto made = fs.create_directories(key_file->parent_path()); !made)
        return std::unexpected(made.error().text);
    auto key = device_key(*key_file, fs);
    if (!key) return std::unexpected(key.error());
    // A program closed a moment ago hides its window first and holds the vault until its last
    // saves end; whoever starts the map again at once expects the vault, not a run without it.
    // The lock is taken before anything is read, so asking again costs nothing.
    const auto until = std::chrono::steady_clock::now() + held_wait;
    auto store = sabo::FlatStorage::open_device_shared(APP_NAME, APP_NAME, *key);
    while (!store && store.error().kind == sabo::StorageError::Kind::Io &&
           store.error().io == sabo::StorageError::IoKind::InUse &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        store = sabo::FlatStorage::open_device_shared(APP_NAME, APP_NAME, *key);
    }
    if (!store) return std::unexpected("vault open: " + store.error().debug());
    return *store;
}

std::expected<std::shared_ptr<sabo::FlatStorage>, std::string> open() {
    return open_in(sabo::XdgEnv::current(), files::real_file_system());
}

std::optional<Session> load_session(sabo::FlatStorage& store) {
    const std::string key = session_key();
    auto record =
        store.read_device({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
    if (!record || !*record) return std::nullopt;
    std::size_t at = 0;
    auto value = wqz::decoding::parse::parse(**record, at);
    if (!value) return std::nullopt;
    auto numbers = tensor_f64(std::move(*value));
    if (!numbers || numbers->size() != 6) return std::nullopt;
    Session view{};
    std::copy(numbers->begin(), numbers->end(), view.begin());
    return view;
}

bool opens_a_view(const Session& view) {
    return std::ranges::all_of(view, [](double v) { return std::isfinite(v); }) && view[2] > 0;
}

sabo::StorageResult<void> save_session(sabo::FlatStorage& store, const Session& view) {
    const auto value = wqz::WqzType::tensor(
        wqz::types::tensor::Tensor<double>::make({6}, {view.begin(), view.end()}));
    const std::string key = session_key();
    return store.write_device({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()},
                              value.flatten());
}

}  // namespace tarnic_store
