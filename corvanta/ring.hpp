#pragma once
// Commit records and where they live. Every commit ends by writing one spine entry into the
// ring, a fixed area of 2^shift blocks where generation g always sits in slot g mod 2^shift; the
// newest valid entry is the vault's committed state and is found again by a halving search.
// Rooted devices also carry root entries in blocks 0 to 3 that say where their ring lies.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "corvanta/block.hpp"
#include "corvanta/mirror.hpp"
#include "corvanta/sealed.hpp"

namespace corvanta::ring {

using block::Seal;

// Where a rooted device keeps its ring, and how long it stays there.
struct RootEntry {
    std::uint64_t gen = 0;
    Seal prev{};  // body_hash of the previous root entry (written, not checked)
    std::uint8_t ring = 0;
    std::uint64_t at = 0;
    std::uint64_t was = 0;
    std::uint64_t since = 0;
    std::uint64_t band = 0;
    std::uint64_t stay = 0;
    std::int64_t time = 0;

    Block encode() const;
    [[nodiscard]] static Result<RootEntry> decode(block::BlockIn block);
    // The seal of the encoded entry.
    Seal body_hash() const;
    bool operator==(const RootEntry&) const = default;
};

// One commit: its generation, the chain to its predecessor, the index root and the tract's state.
struct SpineEntry {
    std::uint64_t gen = 0;
    Seal prev{};  // body_hash of generation gen - 1; zeros in the genesis entry
    std::uint8_t ring = 0;
    std::uint64_t tract = 0;
    Seal hamt{};  // seal of the index root node; zeros for an empty index
    std::uint64_t hamtat = 0;
    std::uint64_t plow = 0;
    std::uint64_t live = 0;
    std::int64_t time = 0;
    std::optional<std::uint64_t> reap;

    Block encode() const;
    [[nodiscard]] static Result<SpineEntry> decode(block::BlockIn block);
    Seal body_hash() const;
    // The plow value from which appending could overwrite what this commit may reference.
    std::uint64_t fence() const { return reap ? tract + *reap : plow; }
    bool operator==(const SpineEntry&) const = default;
};

// What one ring block holds for a given slot.
struct Empty {};    // 4096 zero bytes
struct Foreign {};  // anything but a valid entry of this slot
using SlotClass = std::variant<Empty, Foreign, SpineEntry>;

// The newest root entry in the root slots whose generation matches its slot, if any.
[[nodiscard]] Result<std::optional<RootEntry>> read_root(BlockDev& device);

// Classifies a ring block for `slot`; with `check`, an entry of another ring shift is Foreign.
SlotClass classify(block::BlockIn block, std::uint64_t slot, bool check, std::uint8_t shift);

struct Found {
    std::uint64_t slot = 0;
    SpineEntry entry;
};

class Ring {
  public:
    Ring(Mirror mirror, std::uint64_t base, std::uint8_t shift);

    // The shift of a rootless ring, from the first valid entry among the first 16 blocks.
    [[nodiscard]] static Result<std::optional<std::uint8_t>> bootstrap_n(Mirror& mirror);
    // A ring over borrowed devices, opened (its head found).
    [[nodiscard]] static Result<Ring> open_at(BlockDev& primary, BlockDev* secondary,
                                              std::uint8_t shift, std::uint64_t base);

    [[nodiscard]] Result<SlotClass> gen_at(std::uint64_t slot);
    // The newest entry between slots lo and hi.
    [[nodiscard]] Result<std::optional<Found>> search(std::uint64_t lo, std::uint64_t hi);
    // Finds the head over the whole ring.
    [[nodiscard]] Result<void> open();
    // Writes the next entry: the commit point.
    [[nodiscard]] Result<void> append(const SpineEntry& entry);
    // The fences of up to n newest generations, newest first; 0 where a slot no longer holds
    // its generation.
    [[nodiscard]] Result<std::vector<std::uint64_t>> recent_fences(std::size_t n);
    // `append`, then `recent_fences(n)`: where the slots lie side by side, the entry's read-back
    // on the primary reads them in the same request, after the entry is durable there.
    [[nodiscard]] Result<std::vector<std::uint64_t>> append_then_fences(const SpineEntry& entry,
                                                                        std::size_t n);

    std::uint64_t slots() const { return std::uint64_t{1} << shift_; }
    const std::optional<SpineEntry>& head() const { return head_; }
    // The head's `body_hash`, which the next entry chains to (zeros without a head).
    const Seal& head_seal() const { return head_seal_; }
    std::uint64_t head_slot() const { return head_slot_; }
    Mirror& mirror() { return mirror_; }
    std::uint64_t base() const { return base_; }
    void set_base(std::uint64_t base) { base_ = base; }
    std::uint8_t shift() const { return shift_; }

  private:
    [[nodiscard]] Result<void> check_next(const SpineEntry& entry) const;
    // The fences of `count` generations from the head down, from the slots `first` on as `run`
    // holds them.
    std::vector<std::uint64_t> fences_in(std::span<const std::uint8_t> run, std::uint64_t first,
                                         std::uint64_t count);
    // `classify` of a ring block, answered from the blocks classified before when the slot
    // still holds the very same bytes.
    SlotClass classify_known(block::BlockIn block, std::uint64_t slot);
    // Keeps `what` as the class of `block` in `slot`, for `classify_known`.
    void know(block::BlockIn block, std::uint64_t slot, const SlotClass& what);
    // The first `count` blocks of the buffer the fence slots are read into.
    std::span<std::uint8_t> fence_run(std::uint64_t count);
    void set_head(const SpineEntry& entry, std::uint64_t slot, const Seal& seal);

    // A ring block as classified, kept for the next fence reads.
    struct Known {
        std::uint64_t slot = 0;
        Block bytes{};
        SlotClass what;
    };

    std::uint64_t head_slot_ = 0;
    std::optional<SpineEntry> head_;
    Seal head_seal_{};
    // Every commit reads the newest slots again, three of them unchanged since the last commits:
    // comparing their bytes costs far less than checking each seal and parsing each entry anew.
    std::vector<Known> known_;
    std::size_t next_known_ = 0;  // the entry the next new block replaces once `known_` is full
    // The newest slots as the primary gives them at every commit, kept from commit to commit and
    // block-aligned: a file with direct I/O reads into it without a copy of its own, and it is
    // not zeroed anew.
    std::vector<block::AlignedBlock> fence_blocks_;
    Mirror mirror_;
    std::uint64_t base_ = 0;
    std::uint8_t shift_ = 0;
};

}  // namespace corvanta::ring

namespace corvanta {
using ring::Ring;
using ring::RootEntry;
using ring::SpineEntry;
}  // namespace corvanta
