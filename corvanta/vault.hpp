#pragma once
// The crash-safe key/value store on a mirrored device pair: 32-byte keys, byte-string values.
// Its committed state is the newest valid spine entry; a commit appends every new index block to
// the tract and then one spine entry (the commit point). The tract never overwrites a block the
// live set references and never appends past the rollback fence, so each of the four newest
// commits still finds all its blocks after a crash at any moment.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "corvanta/hamt.hpp"
#include "corvanta/ring.hpp"
#include "corvanta/shared_bytes.hpp"
#include "corvanta/tract.hpp"

namespace corvanta::vault {

// The tract blocks the committed index references: for each position, the seal of the block there
// (`sealed`), or that it is referenced without a known seal (`pinned`, the furrows listed at
// open). A position is in at most one of the two.
//
// Positions below the cover (the tract's size) are kept in tables indexed by position: a commit
// changes a few entries in place and allocates nothing, where a tree of nodes allocated and freed
// a node for each block written or superseded. Only a damaged index names positions beyond the
// tract; those are kept aside, in order.
class LiveSet final : public tract::Liveness {
  public:
    bool is_live(std::uint64_t position, const block::Seal& seal) const override;
    bool is_referenced(std::uint64_t position) const override;
    std::optional<block::Seal> seal_at(std::uint64_t position) const override;
    bool is_pinned(std::uint64_t position) const;

    // Keeps positions below `size` in the tables from now on (a cover never shrinks).
    void cover(std::uint64_t size);
    // sealed[position] = seal: the position is no longer pinned.
    void set_seal(std::uint64_t position, const block::Seal& seal);
    void mark_referenced(std::uint64_t position);
    void apply(std::span<const hamt::Sealed> written, std::span<const hamt::Sealed> superseded);
    // As `apply`, returning the references it dropped, for `keep` to put back.
    std::vector<hamt::Sealed> apply_noting(std::span<const hamt::Sealed> written,
                                           std::span<const hamt::Sealed> superseded);
    // References dropped by a commit that then failed: the committed index still uses them.
    void keep(std::span<const hamt::Sealed> dropped);
    std::uint64_t count() const { return sealed_count_ + pinned_count_; }
    std::uint64_t sealed_count() const { return sealed_count_; }
    std::uint64_t pinned_count() const { return pinned_count_; }
    // The least distance forwards around a tract of `size` positions from position `c` to a
    // referenced position x, (size + x - c) mod size; `size` when none is referenced.
    std::uint64_t nearest_from(std::uint64_t c, std::uint64_t size) const;
    // Every sealed position with its seal, and every pinned position, in position order.
    std::vector<hamt::Sealed> sealed_list() const;
    std::vector<std::uint64_t> pinned_list() const;

  private:
    enum class Held : std::uint8_t { NONE, SEALED, PINNED };
    // Removes the position's seal where it is this one; whether it did.
    bool drop_seal(std::uint64_t position, const block::Seal& seal);
    bool unpin(std::uint64_t position);

    static constexpr std::uint64_t CHUNK_SHIFT = 12;
    static constexpr std::uint64_t CHUNK = std::uint64_t{1} << CHUNK_SHIFT;
    const block::Seal& seal_of(std::uint64_t position) const {
        return seals_[position >> CHUNK_SHIFT][position & (CHUNK - 1)];
    }

    std::uint64_t cover_ = 0;
    std::vector<Held> held_;  // by position below the cover
    // By position below the cover, in chunks of CHUNK positions made when a position of theirs is
    // first sealed, and read only where `held_` says sealed: a growth moves no seal, and pages
    // where no block was ever sealed stay untouched.
    std::vector<std::unique_ptr<block::Seal[]>> seals_;
    std::map<std::uint64_t, block::Seal> far_sealed_;
    std::set<std::uint64_t> far_pinned_;
    std::uint64_t sealed_count_ = 0;
    std::uint64_t pinned_count_ = 0;
};

// What a repairing open found and unlinked.
struct RepairReport {
    std::vector<hamt::StalePointer> stale;
    std::vector<hamt::DanglingPointer> dangling;
};

// One write or delete of a batch: a value to store, or none to delete the key. The value is
// shared with whoever else holds it (a store's read cache), not copied into the batch.
struct BatchOp {
    hamt::Key key{};
    SharedBytes value;
    // The value's blocks as the vault would make them, made and sealed by the writer on its own
    // thread: a small value's lone block (`hamt::encode_lone`, one block), a large value's furrows
    // (`hamt::encode_furrows`). Empty: the vault makes them. The writer keeps them until the batch
    // is applied.
    std::span<const Block> sealed{};
};

// Where one device keeps its ring and tract, as replication sees it.
struct Layout {
    bool found = false;
    std::uint64_t gen = 0;
    std::uint64_t ring_base = 0;
    std::uint64_t tract_base = 0;
    bool rooted = false;
    std::uint64_t slot = 0;
    std::uint64_t need = 0;  // device blocks the found entry's tract reaches to (0: none found)
};

[[nodiscard]] std::optional<std::uint64_t> fence_from(std::span<const std::uint64_t> fences);
// The counter at which the oldest live block was written, seen from the plow.
std::uint64_t derive_reap(std::uint64_t plow, std::uint64_t size, const LiveSet& live);
// Blocks of the reaper's window for a tract of `size` blocks.
std::uint64_t window_cap(std::uint64_t size);
// The rescue's next window: at most a window's cap from the reap, ending before the first live
// block that the tract's free room cannot take again; 0 when that is the oldest block.
std::uint64_t rescue_window(const Tract& t, const LiveSet& live);
[[nodiscard]] Result<Layout> resolve_layout(BlockDev& device, std::uint8_t shift);

// What `Vault::draft` applied of a batch, and what it found before, to put back when the draft
// is dropped.
struct BatchDraft {
    std::vector<BatchOp> ops;
    bool changed = false;  // some op changed the index
    bool ended = false;    // drafting ended early: the rest waits for the batch
    std::optional<hamt::Child> root;
    std::uint64_t plow = 0;
};

class Vault {
  public:
    Tract tract;
    std::optional<RootEntry> root;
    hamt::Hamt hamt;
    Ring ring;
    LiveSet live;
    bool scrub = false;

    // Opens the pair (rooted, rootless, or formats an empty pair with 2^shift ring slots).
    [[nodiscard]] static Result<Vault> open(Mirror mirror, std::uint8_t shift, std::uint64_t now,
                                            bool scrub);
    // The second attempt after `open` failed on a damaged index: unlinks every pointer whose
    // target is blank or unusable, commits, and reports what it removed. It never formats.
    // `shift` is not used: the ring's own shift is found on the device.
    [[nodiscard]] static Result<std::pair<Vault, RepairReport>> open_repairing(Mirror mirror,
                                                                               std::uint8_t shift,
                                                                               std::uint64_t now,
                                                                               bool scrub);
    [[nodiscard]] static Result<Vault> resume_common_with(Ring ring, std::uint64_t tract_base,
                                                          std::optional<RootEntry> root,
                                                          RepairReport* report, bool scrub);

    [[nodiscard]] Result<std::optional<wqz::Bytes>> get(const hamt::Key& key);
    [[nodiscard]] Result<void> commit(std::uint64_t now);
    [[nodiscard]] Result<void> apply_batch(std::span<const BatchOp> batch, std::uint64_t now);
    // Applies the changes of a batch still being gathered to the index, so that little of that
    // work is left between the batch's completion and its first write: `head` is the batch so
    // far, of which only the changes not drafted yet are applied. The next `apply_batch` goes on
    // from there when its batch begins with `head`; it writes, in the same order, what it would
    // have written without the draft. Nothing is written, made durable or changed in the live set
    // here. A change that needs room made (a commit, the reaper, a growth), a delete that scrubs,
    // or any failure ends the drafting and drops what was drafted, as do `get`, `commit`, a growth,
    // `held_changes` and `rollback_index`: the batch is then applied from its start.
    void draft(std::span<const BatchOp> head);
    // How many changes of the batch being gathered the index holds drafted.
    std::size_t drafted() const { return draft_ ? draft_->ops.size() : 0; }
    // `ahead`: the put's blocks, sealed ahead (see `Hamt::put`).
    [[nodiscard]] Result<void> put_no_commit(const hamt::Key& key,
                                             std::span<const std::uint8_t> value, std::uint64_t now,
                                             const hamt::SealedAhead& ahead = {});
    [[nodiscard]] Result<bool> holds_committed(const hamt::Key& key,
                                               std::span<const std::uint8_t> value,
                                               const hamt::SealedAhead& ahead = {});
    // For each change of a batch, whether the committed vault holds its outcome or that of a
    // later change of the same key: the changes that happened. Asked after `apply_batch` failed
    // (which leaves the index at the committed state), since making room commits what the index
    // holds, so part of a failed batch may be durable.
    [[nodiscard]] Result<std::vector<bool>> held_changes(std::span<const BatchOp> batch);
    [[nodiscard]] Result<void> grow(std::uint64_t new_size, std::uint64_t now);
    [[nodiscard]] Result<void> grow_preserving(std::uint64_t new_size, std::uint64_t now);
    [[nodiscard]] Result<bool> reap_one_window(std::uint64_t now);
    [[nodiscard]] Result<std::uint64_t> rescue(std::uint64_t now);
    [[nodiscard]] Result<void> migrate_ring(std::uint64_t now);

    Mirror& mirror() { return ring.mirror(); }
    // Discards every uncommitted change of the index.
    void rollback_index();

  private:
    // Whether a draft may begin: the index and the mirror hold nothing that is not committed.
    bool draftable();
    // Puts the index, the plow and the mirror back as they were before the draft.
    void drop_draft();
    // Whether `batch` begins with the drafted changes.
    bool continues_draft(std::span<const BatchOp> batch) const;
    // Finds the ring (rooted or rootless) and resumes from it; nothing, with the mirror left
    // untouched, when the pair holds no spine to bootstrap from.
    [[nodiscard]] static Result<std::optional<Vault>> resume_existing(Mirror& mirror,
                                                                      RepairReport* report,
                                                                      bool scrub);
    Vault(Tract t, std::optional<RootEntry> r, Ring g, bool s)
        : tract(t), root(std::move(r)), ring(std::move(g)), scrub(s) {
        live.cover(t.size);
    }
    [[nodiscard]] Result<void> heartbeat(std::uint64_t now);
    [[nodiscard]] Result<void> refresh_fence();
    [[nodiscard]] Result<void> rescue_or_grow(std::uint64_t now, bool& grown);
    // From op `from` on (those before are applied already).
    [[nodiscard]] Result<bool> apply_ops(std::span<const BatchOp> batch, std::uint64_t now,
                                         std::size_t from = 0);
    // Whether the committed vault holds the outcome of this one change.
    [[nodiscard]] Result<bool> holds_change(const BatchOp& op);
    [[nodiscard]] Result<void> remap(std::uint64_t new_size, std::uint64_t now);
    // The live set made anew from the committed index by walking it (the growth's step where
    // the live set may name more than the index does).
    [[nodiscard]] Result<void> relist_live();
    // Whether more than a quarter of the tract is dead once the index's changes are committed,
    // and the reaper is not resting (or the free room runs short).
    bool reap_due() const;
    // Reaps one window into the index's pending changes, so that they share one commit; false
    // when the fence leaves too little room for it (the reaper then commits on its own).
    bool reap_into_commit();
    // Sets the reaper resting when a window won back less than half the positions it freed, and
    // the tract crowded when such a window ran where the free room was short.
    void note_window(std::uint64_t freed, std::uint64_t appended, bool short_room);
    // Positions of the tract in use once the index's pending nodes are committed.
    std::uint64_t used_after_commit() const;
    // Whether the free room is under a few reaper windows.
    bool room_short() const;
    // Grows a crowded tract once the batch is committed, while its live blocks fill more than a
    // quarter of it and at most half.
    void grow_if_crowded(std::uint64_t now);

    std::uint64_t rollbacks_ = 0;  // how often the index was rolled back
    // The committed reap while a window reaped into pending changes is not yet committed: a
    // rollback discards the window's moves, so the reap must go back too.
    std::optional<std::uint64_t> reap_undo_;
    // The last window won little: the reaper waits for the free room to run short.
    bool reap_resting_ = false;
    // A window at short room won little: the tract should grow after the batch.
    bool crowded_ = false;
    // A commit point that failed left the blocks its commit wrote in the live set, though the
    // committed index may not name them: only a walk of the index tells which it does.
    bool live_surplus_ = false;
    std::optional<BatchDraft> draft_;
};

}  // namespace corvanta::vault

namespace corvanta {
using vault::Vault;
}  // namespace corvanta
