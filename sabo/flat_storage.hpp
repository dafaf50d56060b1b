#pragma once
// The encrypted key/value record store of one device. Record keys become entry addresses by a key
// derivation, so the vault never sees them; values are encrypted per record; one librarian thread
// owns the mirrored vault and commits writes in batches, and callers block until theirs is
// committed. One store per device vault in a process, shared by handle.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumo/naming.hpp"
#include "platform/core/channel.hpp"
#include "platform/core/files.hpp"
#include "sabo/error.hpp"
#include "sabo/librarian.hpp"
#include "sabo/read_cache.hpp"
#include "sabo/repairs.hpp"
#include "sabo/sealing.hpp"

namespace sabo {

class FlatStorage {
  public:
    // The device's store: the one already open in this process under the same vault name, else a
    // new one opened in the XDG directories (or the override pair).
    [[nodiscard]] static StorageResult<std::shared_ptr<FlatStorage>> open_device_shared(
        std::string_view context_name, std::string_view folder_name, const lumo::DeviceKey& key);
    // Opens (creating when missing) the vault files named `vault_name` through `files`,
    // reconciles and opens the vault, and starts its librarian. The store holds an exclusive lock
    // on the primary file for its whole life: a vault another process (or another store) has
    // open is refused with `IoKind::InUse`, before anything is read or written.
    [[nodiscard]] static StorageResult<std::unique_ptr<FlatStorage>> open(
        std::string_view context_name, std::string_view folder_name, std::string_view vault_name,
        const lumo::DeviceKey& key, bool encrypt,
        platform::files::FileSystem& files = platform::files::real_file_system());
    // A store over a vault that is already open: starts the librarian on it.
    [[nodiscard]] static StorageResult<std::unique_ptr<FlatStorage>> start(
        std::string_view context_name, const lumo::DeviceKey& key,
        std::unique_ptr<VaultAccess> vault, bool encrypt);

    // A store whose librarian is whoever receives `mailbox`; `writers` (made here when absent)
    // counts the callers inside a write or delete for it. With the librarian's `seat`, a writer
    // alone in the store may commit its change itself (`commit_alone`).
    FlatStorage(std::string_view context_name, const lumo::DeviceKey& key,
                platform::Sender<VaultOp> mailbox, bool encrypt,
                std::shared_ptr<WriterCount> writers = nullptr,
                std::shared_ptr<VaultSeat> seat = nullptr);

    [[nodiscard]] StorageResult<std::optional<wqz::Bytes>> read_device(
        std::span<const std::uint8_t> record_key);
    // Returns once the write is committed. A failed write leaves the read cache as it was.
    [[nodiscard]] StorageResult<void> write_device(std::span<const std::uint8_t> record_key,
                                                   std::span<const std::uint8_t> value);
    // Returns once the deletion is committed.
    [[nodiscard]] StorageResult<void> delete_device(std::span<const std::uint8_t> record_key);

    Address address_of(std::span<const std::uint8_t> record_key) const;
    EntryKey derive_device_enc_key_for_addr(const Address& address) const;
    const ReadCache& cache() const { return cache_; }
    // What the repairing open removed when this store opened its vault (none after a plain open).
    // The program logs it; the lines of the repairs file keep it for the inspector.
    const std::optional<RepairSummary>& repair() const { return repair_; }

  private:
    template <class Reply>
    [[nodiscard]] StorageResult<Reply> post(VaultOp op, platform::ReplyReceiver<Reply> reply);
    // `sealed`: the stored value's blocks, made on this thread (see `BatchOp`).
    [[nodiscard]] StorageResult<void> change(const Address& address, corvanta::SharedBytes stored,
                                             std::span<const corvanta::Block> sealed = {});
    // The vault's answer to one change, from this thread or from the librarian.
    [[nodiscard]] StorageResult<ChangeReply> commit(const Address& address,
                                                    const corvanta::SharedBytes& stored,
                                                    std::span<const corvanta::Block> sealed);

    std::string name_;
    lumo::DeviceKey device_key_;
    std::string address_context_;
    std::string key_context_;
    // The channel serialises concurrent senders itself; no lock of the store's own is needed.
    platform::Sender<VaultOp> mailbox_;
    std::shared_ptr<WriterCount> writers_;
    std::shared_ptr<VaultSeat> seat_;
    ReadCache cache_;
    bool encrypt_;
    // Holds the vault's lock. Dropped with the store: by then no request is in flight, and the
    // librarian, left without senders, only closes the files.
    std::unique_ptr<platform::files::File> lock_;
    std::optional<RepairSummary> repair_;
};

}  // namespace sabo
