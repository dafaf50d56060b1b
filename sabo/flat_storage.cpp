#include "sabo/flat_storage.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "corvanta/mirror.hpp"
#include "platform/core/thread.hpp"
#include "sabo/detail/log.hpp"
#include "sabo/log_sink.hpp"
#include "sabo/paths.hpp"

namespace sabo {
namespace {

using platform::log::Level;

// The ring of a vault this store formats: 2^8 spine slots.
constexpr std::uint8_t kRingShift = 8;

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::weak_ptr<FlatStorage>>> open;
};

Registry& registry() {
    static Registry r;
    return r;
}

StorageError thread_gone() {
    return StorageError::vault("vault thread gone");
}

corvanta::Mirror mirror_of(std::pair<corvanta::FileDev, corvanta::FileDev> files) {
    corvanta::Mirror m(std::make_unique<corvanta::FileDev>(std::move(files.first)),
                       std::make_unique<corvanta::FileDev>(std::move(files.second)));
    m.set_events(std::make_unique<LogSink>());
    return m;
}

StorageResult<corvanta::Vault> open_vault(const VaultPaths& paths) {
    auto files = open_vault_files(paths);
    if (!files) return std::unexpected(files.error());
    auto vault = corvanta::Vault::open(mirror_of(std::move(*files)), kRingShift, unix_now(), false);
    if (!vault) return std::unexpected(StorageError::vault(vault.error().display()));
    return std::move(*vault);
}

}  // namespace

StorageResult<std::shared_ptr<FlatStorage>> FlatStorage::open_device_shared(
    std::string_view context_name, std::string_view folder_name, const lumo::DeviceKey& key) {
    const std::string vault_name = lumo::device_vault_path_name(context_name, key);
    Registry& reg = registry();
    // Held through the whole open: two threads opening the same device get one store.
    std::lock_guard lock(reg.mutex);
    std::erase_if(reg.open, [](const auto& entry) { return entry.second.expired(); });
    for (const auto& [name, weak] : reg.open) {
        if (name != vault_name) continue;
        if (auto store = weak.lock()) return store;
    }
    auto opened = open(context_name, folder_name, vault_name, key, true);
    if (!opened) return std::unexpected(opened.error());
    std::shared_ptr<FlatStorage> store = std::move(*opened);
    reg.open.emplace_back(vault_name, store);
    return store;
}

StorageResult<std::unique_ptr<FlatStorage>> FlatStorage::open(std::string_view context_name,
                                                              std::string_view folder_name,
                                                              std::string_view vault_name,
                                                              const lumo::DeviceKey& key,
                                                              bool encrypt) {
    auto paths = vault_paths(folder_name, vault_name);
    if (!paths) return std::unexpected(paths.error());
    auto vault = open_vault(*paths);
    if (!vault) return std::unexpected(vault.error());
    return start(context_name, key, std::make_unique<OwnedVault>(std::move(*vault)), encrypt);
}

StorageResult<std::unique_ptr<FlatStorage>> FlatStorage::start(std::string_view context_name,
                                                               const lumo::DeviceKey& key,
                                                               std::unique_ptr<VaultAccess> vault,
                                                               bool encrypt) {
    auto [tx, rx] = platform::channel<VaultOp>();
    auto started = platform::try_spawn_detached(
        "sabo-librarian", [v = std::move(vault), r = std::move(rx)]() mutable {
            librarian(std::move(v), std::move(r));
        });
    if (!started)
        return std::unexpected(
            StorageError::io_error(StorageError::IoKind::Other, std::move(started.error())));
    return std::make_unique<FlatStorage>(context_name, key, std::move(tx), encrypt);
}

FlatStorage::FlatStorage(std::string_view context_name, const lumo::DeviceKey& key,
                         platform::Sender<VaultOp> mailbox, bool encrypt)
    : name_(context_name),
      device_key_(key),
      address_context_(lumo::derive_context(lumo::kEntryAddressPurpose, context_name)),
      key_context_(lumo::derive_context(lumo::kEntryKeyPurpose, context_name)),
      mailbox_(std::move(mailbox)),
      encrypt_(encrypt) {}

Address FlatStorage::address_of(std::span<const std::uint8_t> record_key) const {
    return entry_address(address_context_, record_key);
}

EntryKey FlatStorage::derive_device_enc_key_for_addr(const Address& address) const {
    return entry_key(key_context_, address, device_key_);
}

template <class Reply>
StorageResult<Reply> FlatStorage::post(VaultOp op, platform::ReplyReceiver<Reply> reply) {
    if (!mailbox_.send(std::move(op))) return std::unexpected(thread_gone());
    auto answer = reply.recv();
    if (!answer) return std::unexpected(thread_gone());
    return std::move(*answer);
}

StorageResult<std::optional<wqz::Bytes>> FlatStorage::read_device(
    std::span<const std::uint8_t> record_key) {
    const Address address = address_of(record_key);
    auto cached = cache_.lookup(address);
    std::optional<wqz::Bytes> stored;
    if (cached.hit) {
        stored = std::move(cached.hit->stored);
    } else {
        auto [tx, rx] = platform::reply_channel<GetReply>();
        auto reply = post(GetOp{address, std::move(tx)}, std::move(rx));
        if (!reply) return std::unexpected(reply.error());
        if (!*reply) return std::unexpected(StorageError::vault(std::move(reply->error())));
        stored = std::move(**reply);
        cache_.fill(address, stored, cached.epoch);
    }
    if (!stored) return std::nullopt;
    if (!encrypt_) return std::move(*stored);
    auto plain = decrypt_bytes(*stored, derive_device_enc_key_for_addr(address));
    if (!plain) return std::unexpected(StorageError::crypto(std::move(plain.error())));
    return std::move(*plain);
}

StorageResult<void> FlatStorage::change(const Address& address, std::optional<wqz::Bytes> stored) {
    auto [tx, rx] = platform::reply_channel<ChangeReply>();
    VaultOp op = stored ? VaultOp(PutOp{address, *stored, std::move(tx)})
                        : VaultOp(DeleteOp{address, std::move(tx)});
    // In the cache before the commit, so that readers on other threads see the newest value; a
    // failure takes it out again, so a write that did not happen is never served as stored.
    const std::uint64_t ticket = cache_.put(address, std::move(stored));
    auto reply = post(std::move(op), std::move(rx));
    if (reply && *reply) return {};
    cache_.forget(address, ticket);
    if (!reply) return std::unexpected(reply.error());
    return std::unexpected(StorageError::vault(std::move(reply->error())));
}

StorageResult<void> FlatStorage::write_device(std::span<const std::uint8_t> record_key,
                                              std::span<const std::uint8_t> value) {
    const Address address = address_of(record_key);
    wqz::Bytes stored;
    if (encrypt_) {
        auto sealed = encrypt_bytes(value, derive_device_enc_key_for_addr(address));
        if (!sealed) return std::unexpected(StorageError::crypto(std::move(sealed.error())));
        stored = std::move(*sealed);
    } else {
        stored.assign(value.begin(), value.end());
    }
    return change(address, std::move(stored));
}

StorageResult<void> FlatStorage::delete_device(std::span<const std::uint8_t> record_key) {
    return change(address_of(record_key), std::nullopt);
}

}  // namespace sabo
