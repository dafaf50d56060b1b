#pragma once
// The librarian: the one thread that owns a device's vault. Every read the store's cache cannot
// answer, every write and every delete reaches the vault as a message; reads are answered at
// once, and every write and delete waiting when the librarian looks is committed as one batch.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "corvanta/vault.hpp"
#include "platform/core/channel.hpp"
#include "sabo/sealing.hpp"

namespace sabo {

using GetReply = std::expected<std::optional<wqz::Bytes>, std::string>;
using ChangeReply = std::expected<void, std::string>;

struct GetOp {
    Address address{};
    platform::ReplySender<GetReply> reply;
};
struct PutOp {
    Address address{};
    corvanta::SharedBytes stored;  // the same bytes the writer's read cache holds
    platform::ReplySender<ChangeReply> reply;
    std::span<const corvanta::Block> sealed{};  // made by the writer (see `BatchOp`)
};
struct DeleteOp {
    Address address{};
    platform::ReplySender<ChangeReply> reply;
};
// A writer left the store while the librarian was waiting for its change (see `WriterCount`).
struct LeftOp {};
using VaultOp = std::variant<GetOp, PutOp, DeleteOp, LeftOp>;

// What the librarian needs of the vault; tests stand in a vault that misbehaves on purpose.
class VaultAccess {
  public:
    virtual ~VaultAccess() = default;
    [[nodiscard]] virtual corvanta::Result<std::optional<wqz::Bytes>> get(const Address& a) = 0;
    [[nodiscard]] virtual corvanta::Result<void> apply_batch(
        std::span<const corvanta::vault::BatchOp> batch, std::uint64_t now) = 0;
    // The changes of a batch still gathering, so far (see `Vault::draft`); a vault may apply them
    // ahead of `apply_batch` as long as that then writes what it would have written.
    virtual void draft(std::span<const corvanta::vault::BatchOp> head) { (void)head; }
    [[nodiscard]] virtual corvanta::Result<void> grow(std::uint64_t size, std::uint64_t now) = 0;
    virtual std::uint64_t tract_size() const = 0;
    virtual std::uint64_t live_count() const = 0;
    // After a failed batch: which of its changes the committed vault holds all the same (none
    // known when empty).
    [[nodiscard]] virtual corvanta::Result<std::vector<bool>> held_changes(
        std::span<const corvanta::vault::BatchOp>) {
        return std::vector<bool>{};
    }
};

// The engine's vault behind that interface.
class OwnedVault final : public VaultAccess {
  public:
    explicit OwnedVault(corvanta::Vault vault) : vault_(std::move(vault)) {}
    [[nodiscard]] corvanta::Result<std::optional<wqz::Bytes>> get(const Address& a) override {
        return vault_.get(a);
    }
    [[nodiscard]] corvanta::Result<void> apply_batch(
        std::span<const corvanta::vault::BatchOp> batch, std::uint64_t now) override {
        return vault_.apply_batch(batch, now);
    }
    void draft(std::span<const corvanta::vault::BatchOp> head) override { vault_.draft(head); }
    [[nodiscard]] corvanta::Result<void> grow(std::uint64_t size, std::uint64_t now) override {
        return vault_.grow(size, now);
    }
    [[nodiscard]] corvanta::Result<std::vector<bool>> held_changes(
        std::span<const corvanta::vault::BatchOp> batch) override {
        return vault_.held_changes(batch);
    }
    std::uint64_t tract_size() const override { return vault_.tract.size; }
    std::uint64_t live_count() const override { return vault_.live.count(); }
    corvanta::Vault& vault() { return vault_; }

  private:
    corvanta::Vault vault_;
};

// Seconds since the UNIX epoch; 0 when the clock is before it.
std::uint64_t unix_now();

// The tract length a batch of `batch_bytes` value bytes is given before it is applied: the
// current length doubled until it covers a block per 3072 value bytes, the live blocks and 64
// blocks of headroom (saturating at the largest 64-bit number). `size` when that already fits.
std::uint64_t presized_tract(std::uint64_t size, std::uint64_t live, std::uint64_t batch_bytes);

// Applies one batch: pre-sizing, then at most 40 applications, each `TractFull` answered by
// doubling the tract. The outcome every writer of the batch gets.
[[nodiscard]] ChangeReply commit_batch(VaultAccess& vault,
                                       std::span<const corvanta::vault::BatchOp> changes);

// What each writer of the batch is told, given the batch's outcome. Making room inside a batch
// commits what the index holds, so a failed batch may be durable in part: a writer whose change
// the committed vault holds is told it succeeded, the others get the failure. Neither is told
// the opposite of what a read will find.
std::vector<ChangeReply> writer_replies(VaultAccess& vault,
                                        std::span<const corvanta::vault::BatchOp> changes,
                                        const ChangeReply& outcome);

// How many callers are inside a store write or delete, counted by the store. Those the librarian
// has not heard from yet are on their way to the mailbox. While the librarian gathers a batch it
// says how many changes it holds, and a writer whose leaving brings the count down to that rings
// it (a `LeftOp`): the librarian sleeps until a change or a ring comes, instead of looking again
// every so often for writers that left without sending one. A change sent while it gathers wakes
// it only when it completes the batch: each wake-up of a librarian that would go back to sleep
// cost the commit a task switch.
//
// `queued`: the messages waiting in the mailbox, counted under its lock, as the librarian takes
// them all before it sleeps. A message other than a change counts too: that wakes the librarian
// early, never late.
class WriterCount {
  public:
    explicit WriterCount(std::size_t inside = 0) : inside_(inside) {}
    void enter() { inside_.fetch_add(1); }
    // True when the librarian is to be rung.
    [[nodiscard]] bool leave(std::size_t queued = 0) {
        const std::size_t left = inside_.fetch_sub(1) - 1;
        const std::size_t held = gathered_.load();
        return held != 0 && left <= held + queued;
    }
    // Whether a change just queued must wake the librarian: always unless it gathers.
    [[nodiscard]] bool wakes(std::size_t queued) const {
        const std::size_t held = gathered_.load();
        return held == 0 || held + queued >= inside_.load();
    }
    std::size_t inside() const { return inside_.load(std::memory_order_relaxed); }
    // The librarian, holding `changes` (at least one): whether writers inside are still to send
    // theirs. Until `done`, a writer that leaves rings it if it then holds all there are.
    [[nodiscard]] bool awaits(std::size_t changes) {
        gathered_.store(changes);
        return changes < inside_.load();
    }
    void done() { gathered_.store(0, std::memory_order_relaxed); }

  private:
    // Both orders are sequentially consistent: of the librarian's `awaits` and a writer's `leave`,
    // at least one sees what the other stored. Either the librarian sees the count already down,
    // or the writer sees it waiting and rings, so no leaving goes unnoticed while it sleeps. A
    // writer asks `leave` and `wakes` under the mailbox's lock: one that queues after the
    // librarian fell asleep sees what it held then, and one that queues before is seen by it.
    std::atomic<std::size_t> inside_;
    std::atomic<std::size_t> gathered_{0};
};

// The vault and whose turn it is. The librarian holds `turn` while it serves what it received; a
// writer alone in the store may take it while the librarian waits for mail, and commit its own
// change on its own thread: for one writer that spares the wake-ups of the message and its reply.
struct VaultSeat {
    explicit VaultSeat(std::unique_ptr<VaultAccess> v) : vault(std::move(v)) {}
    std::mutex turn;
    std::unique_ptr<VaultAccess> vault;  // guarded by `turn`; dropped by the librarian at its end
    // Set while the librarian's batches carry several writers: writers that come back one by one
    // after a shared commit must join the next batch rather than commit alone in between.
    std::atomic<bool> crowded{false};
};

// Commits `change` on the caller's thread when the caller is the only writer inside the store,
// the librarian is not serving and its last batch was not shared; nothing otherwise (the change
// then goes to the librarian).
[[nodiscard]] std::optional<ChangeReply> commit_alone(VaultSeat& seat, const WriterCount& writers,
                                                      const corvanta::vault::BatchOp& change);

// The thread's body: serves the mailbox until every sender is gone, then drops the vault. With
// `writers`, a batch waits a moment for writers still on their way, so that concurrent writers
// share one commit: at most half the last commit's time and never over 20 ms, or at most
// `longest_gather` when given, whatever the commits take (so that the batches a set of writers
// makes do not depend on how quickly a loaded machine lets them come back).
void librarian(std::shared_ptr<VaultSeat> seat, platform::Receiver<VaultOp> mailbox,
               std::shared_ptr<WriterCount> writers = nullptr,
               std::optional<std::chrono::steady_clock::duration> longest_gather = std::nullopt);
void librarian(std::unique_ptr<VaultAccess> vault, platform::Receiver<VaultOp> mailbox,
               std::shared_ptr<WriterCount> writers = nullptr,
               std::optional<std::chrono::steady_clock::duration> longest_gather = std::nullopt);

}  // namespace sabo
