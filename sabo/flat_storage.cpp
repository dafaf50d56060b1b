#include "sabo/flat_storage.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "corvanta/mirror.hpp"
#include "corvanta/replicate.hpp"
#include "platform/core/thread.hpp"
#include "platform/core/try.hpp"
#include "platform/crypto/blake3.hpp"
#include "sabo/detail/log.hpp"
#include "sabo/log_sink.hpp"
#include "sabo/paths.hpp"

namespace sabo {
namespace {

using platform::log::Level;

// The ring of a vault this store formats: 2^8 spine slots.
constexpr std::uint8_t RING_SHIFT = 8;

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::weak_ptr<FlatStorage>>> open;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Counts a caller in for the length of one write or delete, and rings the librarian when it waits
// for this caller's change and the caller leaves without one still to come.
struct Inside {
    WriterCount& count;
    const platform::Sender<VaultOp>& librarian;
    Inside(WriterCount& c, const platform::Sender<VaultOp>& l) : count(c), librarian(l) {
        count.enter();
    }
    ~Inside() {
        // A librarian gone waits for nothing.
        (void)librarian.send_if(LeftOp{}, [&](std::size_t queued) { return count.leave(queued); });
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

// A caller waits for one answer at a time: its thread's slot carries all the answers it gets, so
// a request allocates no reply channel of its own.
template <class Reply>
std::pair<platform::ReplySender<Reply>, platform::ReplyReceiver<Reply>> reply_for_this_thread() {
    thread_local platform::ReplySlot<Reply> slot;
    return slot.next();
}

// The writers of a batch hear its outcome with few wake-ups: their slots share one bell, on which
// the librarian wakes many of them with one call (see `ReplyBell`).
template <>
std::pair<platform::ReplySender<ChangeReply>, platform::ReplyReceiver<ChangeReply>>
reply_for_this_thread<ChangeReply>() {
    static const auto bell = platform::ReplyBell::shared_one();
    thread_local platform::ReplySlot<ChangeReply> slot(bell);
    return slot.next();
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

// The first 8 bytes in hexadecimal: enough to tell blocks apart in a log record.
std::string hex_prefix(std::span<const std::uint8_t> bytes) {
    return platform::blake3::to_hex(bytes.first(std::min<std::size_t>(bytes.size(), 8)));
}

// Brings the two files to the same committed state; a failure is left for the open to judge.
bool heal_mirror(corvanta::FileDev& primary, corvanta::FileDev& mirror) {
    auto copied = corvanta::vault::verified_replicate(primary, mirror, RING_SHIFT);
    if (!copied) {
        detail::log(Level::Warn,
                    "sabo: mirror replicate failed ({}) \u2014 skipping the heal, the open path "
                    "decides",
                    copied.error().display());
        return false;
    }
    if (copied->spine != 0 || copied->tract != 0) {
        detail::log(Level::Info,
                    "sabo: mirrors diverged at open \u2014 replicated {} spine + {} tract blocks",
                    copied->spine, copied->tract);
    }
    return true;
}

void log_repair(const corvanta::vault::RepairReport& report) {
    detail::log(Level::Warn,
                "sabo: repair open succeeded \u2014 {} stale pointer(s) unlinked, {} dangling "
                "pointer(s) pruned (those values are LOST)",
                report.stale.size(), report.dangling.size());
    for (const auto& d : report.dangling) {
        detail::log(Level::Warn, "sabo: pruned dangling \u2014 lba {} hash {} key {} route {}: {}",
                    d.at, hex_prefix(d.hash), d.key ? hex_prefix(*d.key) : std::string("?"),
                    hex_prefix(d.prefix), d.error.display());
    }
    for (const auto& s : report.stale) {
        detail::log(Level::Info,
                    "sabo: unlinked stale \u2014 lba {} hash {} route {} (fast-deleted, no data "
                    "behind it)",
                    s.at, hex_prefix(s.hash), hex_prefix(s.prefix));
    }
}

// The lock that keeps a second process (or a second store of this one) off the vault: two
// librarians committing to the same files overwrite each other's blocks.
[[nodiscard]] StorageResult<std::unique_ptr<platform::files::File>> lock_vault(
    const VaultPaths& paths, platform::files::FileSystem& fs) {
    auto io = [](const platform::files::FileError& e) {
        return std::unexpected(StorageError::io_error(
            e.kind == platform::files::FileError::Kind::NotFound ? StorageError::IoKind::NotFound
                                                                 : StorageError::IoKind::Other,
            e.text));
    };
    if (auto made = fs.create_directories(paths.primary.parent_path()); !made)
        return io(made.error());
    auto file = platform::files::open_locked(fs, paths.primary);
    if (!file) return io(file.error());
    if (!*file)
        return std::unexpected(StorageError::io_error(StorageError::IoKind::InUse,
                                                      "the vault is in use by another process"));
    return std::move(*file);
}

corvanta::Mirror lone_mirror(corvanta::FileDev file) {
    corvanta::Mirror m(std::make_unique<corvanta::FileDev>(std::move(file)), nullptr);
    m.set_events(std::make_unique<LogSink>());
    return m;
}

// The committed state a file holds, and whether the file is long enough for it.
struct Judged {
    bool found = false;
    std::uint64_t gen = 0;
    bool whole = false;
};

Judged judge(corvanta::FileDev& file) {
    auto layout = corvanta::vault::resolve_layout(file, RING_SHIFT);
    if (!layout || !layout->found) return {};
    return {true, layout->gen, file.blocks() >= layout->need};
}

// After a heal that failed (a full disk cannot lengthen the shorter file): when one file holds
// the newest commit whole and the other cannot carry it, the vault runs on that file alone, and
// the next open heals the other once there is room. Which file, if any.
std::optional<bool> lone_file(corvanta::FileDev& primary, corvanta::FileDev& mirror) {
    const Judged a = judge(primary);
    const Judged b = judge(mirror);
    const bool primary_newest = a.found && (!b.found || a.gen >= b.gen);
    const Judged& newest = primary_newest ? a : b;
    const Judged& other = primary_newest ? b : a;
    if (!newest.found || !newest.whole) return std::nullopt;
    corvanta::FileDev& other_file = primary_newest ? mirror : primary;
    corvanta::FileDev& newest_file = primary_newest ? primary : mirror;
    const bool other_short = other_file.blocks() < newest_file.blocks() || !other.whole;
    if (!other_short) return std::nullopt;
    return primary_newest;
}

// Opens both files and builds the mirror. A file that cannot be opened, or that is too short for
// the newest commit while the disk is full, leaves the other to serve alone (degraded): a full
// disk must never make acknowledged records unreachable.
[[nodiscard]] StorageResult<corvanta::Mirror> open_mirror(const VaultPaths& paths,
                                                          platform::files::FileSystem& fs,
                                                          bool heal) {
    for (const auto* p : {&paths.primary, &paths.mirror}) {
        if (auto made = fs.create_directories(p->parent_path()); !made)
            return std::unexpected(
                StorageError::io_error(StorageError::IoKind::Other, made.error().text));
    }
    auto primary = corvanta::FileDev::create(paths.primary, VAULT_FILE_BLOCKS, fs);
    auto mirror = corvanta::FileDev::create(paths.mirror, VAULT_FILE_BLOCKS, fs);
    auto alone = [&](corvanta::FileDev file, std::string_view which, const std::string& why) {
        detail::log(Level::Warn,
                    "sabo: running on the {} file alone ({}) \u2014 the other is "
                    "healed at a later open",
                    which, why);
        return lone_mirror(std::move(file));
    };
    if (!primary && !mirror) return std::unexpected(StorageError::vault(primary.error().display()));
    if (!mirror) return alone(std::move(*primary), "primary", mirror.error().display());
    if (!primary) return alone(std::move(*mirror), "mirror", primary.error().display());
    // After a heal both files hold the same; without one (the repairing open, a heal that failed
    // on a full disk) a file may be short.
    if (!heal || !heal_mirror(*primary, *mirror)) {
        if (const auto use_primary = lone_file(*primary, *mirror)) {
            if (*use_primary) return alone(std::move(*primary), "primary", "the mirror is short");
            return alone(std::move(*mirror), "mirror", "the primary is short");
        }
    }
    return mirror_of({std::move(*primary), std::move(*mirror)});
}

// Opens the pair: heal, plain open, and on a damaged index the pruning repair open.
struct Opened {
    corvanta::Vault vault;
    std::optional<RepairSummary> repair;
};

[[nodiscard]] StorageResult<Opened> open_vault(const VaultPaths& paths,
                                               platform::files::FileSystem& fs) {
    auto vault =
        corvanta::Vault::open(TRY(open_mirror(paths, fs, true)), RING_SHIFT, unix_now(), false);
    if (vault) return Opened{std::move(*vault), std::nullopt};
    using Kind = corvanta::Error::Kind;
    if (vault.error().kind != Kind::SealFailed && vault.error().kind != Kind::Corrupt)
        return std::unexpected(StorageError::vault(vault.error().display()));

    detail::log(Level::Warn,
                "sabo: vault open refused ({}) \u2014 retrying with the pruning repair open",
                vault.error().display());
    // The first pair went with the failed open.
    auto repaired = corvanta::Vault::open_repairing(TRY(open_mirror(paths, fs, false)), RING_SHIFT,
                                                    unix_now(), false);
    if (!repaired) return std::unexpected(StorageError::vault(repaired.error().display()));
    log_repair(repaired->second);
    const auto& report = repaired->second;
    const RepairSummary repair{unix_now(), report.dangling.size(), report.stale.size()};
    if (repair.pruned + repair.unlinked == 0) return Opened{std::move(repaired->first), {}};
    note_repair(fs, paths.primary, repair);
    return Opened{std::move(repaired->first), repair};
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
    auto opened = TRY(open(context_name, folder_name, vault_name, key, true));
    std::shared_ptr<FlatStorage> store = std::move(opened);
    reg.open.emplace_back(vault_name, store);
    return store;
}

StorageResult<std::unique_ptr<FlatStorage>> FlatStorage::open(
    std::string_view context_name, std::string_view folder_name, std::string_view vault_name,
    const lumo::DeviceKey& key, bool encrypt, platform::files::FileSystem& fs) {
    auto paths = TRY(vault_paths(folder_name, vault_name));
    auto lock = TRY(lock_vault(paths, fs));
    auto opened = TRY(open_vault(paths, fs));
    auto store = TRY(
        start(context_name, key, std::make_unique<OwnedVault>(std::move(opened.vault)), encrypt));
    store->lock_ = std::move(lock);
    store->repair_ = opened.repair;
    return store;
}

StorageResult<std::unique_ptr<FlatStorage>> FlatStorage::start(std::string_view context_name,
                                                               const lumo::DeviceKey& key,
                                                               std::unique_ptr<VaultAccess> vault,
                                                               bool encrypt) {
    auto [tx, rx] = platform::channel<VaultOp>();
    auto writers = std::make_shared<WriterCount>(0);
    auto seat = std::make_shared<VaultSeat>(std::move(vault));
    auto started = platform::try_spawn_detached(
        "sabo-librarian", [seat, r = std::move(rx), writers]() mutable {
            librarian(std::move(seat), std::move(r), std::move(writers));
        });
    if (!started)
        return std::unexpected(
            StorageError::io_error(StorageError::IoKind::Other, std::move(started.error())));
    return std::make_unique<FlatStorage>(context_name, key, std::move(tx), encrypt,
                                         std::move(writers), std::move(seat));
}

FlatStorage::FlatStorage(std::string_view context_name, const lumo::DeviceKey& key,
                         platform::Sender<VaultOp> mailbox, bool encrypt,
                         std::shared_ptr<WriterCount> writers, std::shared_ptr<VaultSeat> seat)
    : name_(context_name),
      device_key_(key),
      address_context_(lumo::derive_context(lumo::ENTRY_ADDRESS_PURPOSE, context_name)),
      key_context_(lumo::derive_context(lumo::ENTRY_KEY_PURPOSE, context_name)),
      mailbox_(std::move(mailbox)),
      writers_(writers ? std::move(writers) : std::make_shared<WriterCount>(0)),
      seat_(std::move(seat)),
      encrypt_(encrypt) {}

Address FlatStorage::address_of(std::span<const std::uint8_t> record_key) const {
    return entry_address(address_context_, record_key);
}

EntryKey FlatStorage::derive_device_enc_key_for_addr(const Address& address) const {
    return entry_key(key_context_, address, device_key_);
}

template <class Reply>
StorageResult<Reply> FlatStorage::post(VaultOp op, platform::ReplyReceiver<Reply> reply) {
    const bool change = !std::holds_alternative<GetOp>(op);
    auto wake = [&](std::size_t queued) { return !change || writers_->wakes(queued); };
    if (!mailbox_.send_waking_if(std::move(op), wake)) return std::unexpected(thread_gone());
    auto answer = reply.recv();
    if (!answer) return std::unexpected(thread_gone());
    return std::move(*answer);
}

StorageResult<std::optional<wqz::Bytes>> FlatStorage::read_device(
    std::span<const std::uint8_t> record_key) {
    const Address address = address_of(record_key);
    auto cached = cache_.lookup(address);
    corvanta::SharedBytes stored;
    if (cached.hit) {
        stored = std::move(cached.hit->stored);
    } else {
        auto [tx, rx] = reply_for_this_thread<GetReply>();
        auto reply = TRY(post(GetOp{address, std::move(tx)}, std::move(rx)));
        if (!reply) return std::unexpected(StorageError::vault(std::move(reply.error())));
        if (*reply) stored = std::move(**reply);
        cache_.fill(address, stored, cached.epoch);
    }
    if (!stored) return std::nullopt;
    if (!encrypt_) return stored.copy();
    auto plain = decrypt_bytes(*stored, derive_device_enc_key_for_addr(address));
    if (!plain) return std::unexpected(StorageError::crypto(std::move(plain.error())));
    return std::move(*plain);
}

StorageResult<ChangeReply> FlatStorage::commit(const Address& address,
                                               const corvanta::SharedBytes& stored,
                                               std::span<const corvanta::Block> sealed) {
    // The message, the batch and the cache hold the same bytes: a large record is not copied.
    if (seat_) {
        if (auto alone = commit_alone(*seat_, *writers_, {address, stored, sealed})) return *alone;
    }
    auto [tx, rx] = reply_for_this_thread<ChangeReply>();
    VaultOp op = stored ? VaultOp(PutOp{address, stored, std::move(tx), sealed})
                        : VaultOp(DeleteOp{address, std::move(tx)});
    return post(std::move(op), std::move(rx));
}

StorageResult<void> FlatStorage::change(const Address& address, corvanta::SharedBytes stored,
                                        std::span<const corvanta::Block> sealed) {
    // In the cache before the commit, so that readers on other threads see the newest value; a
    // failure takes it out again, so a write that did not happen is never served as stored.
    const std::uint64_t ticket = cache_.put(address, stored);
    auto reply = commit(address, stored, sealed);
    if (reply && *reply) return {};
    cache_.forget(address, ticket);
    if (!reply) return std::unexpected(reply.error());
    return std::unexpected(StorageError::vault(std::move(reply->error())));
}

StorageResult<void> FlatStorage::write_device(std::span<const std::uint8_t> record_key,
                                              std::span<const std::uint8_t> value) {
    const Inside inside(*writers_, mailbox_);  // from here on the librarian expects this change
    const Address address = address_of(record_key);
    auto room = cache_.room(encrypt_ ? value.size() + SEALED_EXTRA : value.size());
    if (encrypt_) {
        encrypt_into(room.bytes, value, derive_device_enc_key_for_addr(address));
    } else if (!value.empty()) {
        std::memcpy(room.bytes.data(), value.data(), value.size());
    }
    // The record's blocks are made and sealed here, on the writer's thread: writers seal theirs
    // side by side, where the librarian sealed one record's after another's (most of its work in a
    // batch of eight records of 64 KB), and a batch drafted while it gathers sealed its small
    // records' blocks a few at a time. The thread keeps its buffer from write to write, up to the
    // vault's own cap, since a new one took fresh pages from the system every time.
    thread_local std::vector<corvanta::Block> kept;
    std::vector<corvanta::Block> own;  // a record beyond the kept buffer's size
    const auto stored = *room.stored;
    if (stored.size() <= corvanta::hamt::lone_capacity()) {
        kept.resize(1);
        kept.front() = corvanta::hamt::encode_lone(address, stored);
        return change(address, std::move(room.stored), kept);
    }
    std::vector<corvanta::Block>& made =
        corvanta::hamt::furrow_count(stored.size()) <= corvanta::hamt::KEPT_FURROW_BLOCKS ? kept
                                                                                          : own;
    corvanta::hamt::encode_furrows_into(address, stored, made);
    return change(address, std::move(room.stored), made);
}

StorageResult<void> FlatStorage::delete_device(std::span<const std::uint8_t> record_key) {
    const Inside inside(*writers_, mailbox_);
    return change(address_of(record_key), std::nullopt);
}

}  // namespace sabo
