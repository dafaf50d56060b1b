#pragma once
// The two vault files as one device pair: every block goes to both and is read back; a failing
// second device is dropped for the rest of the process and the pair runs on the first alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "corvanta/block.hpp"
#include "corvanta/events.hpp"

namespace corvanta::mirror {

// One block bound for a device position.
struct BlockWrite {
    std::uint64_t lba = 0;
    block::BlockIn data;
};

// Writes one block, syncs and reads it back; a mismatch is written once more before it counts as
// `VerifyFailed`.
[[nodiscard]] Result<void> write_one(block::BlockDev& device, std::uint64_t lba,
                                     block::BlockIn data, block::BlockOut scratch);
// Writes the blocks in list order, syncs once, then reads each back and rewrites any that differ.
[[nodiscard]] Result<void> write_each(block::BlockDev& device, std::span<const BlockWrite> list);

// From this many blocks on, a batch writes the two devices in parallel.
inline constexpr std::size_t PARALLEL_BATCH = 4;

class Twin;

class Mirror {
  public:
    Mirror(std::unique_ptr<block::BlockDev> primary, std::unique_ptr<block::BlockDev> secondary);
    Mirror(Mirror&&) noexcept;
    Mirror& operator=(Mirror&&) noexcept;
    ~Mirror();

    // Replaces the event sink (a new mirror has a NullSink).
    Mirror with_events(std::unique_ptr<events::EventSink> sink) &&;
    void set_events(std::unique_ptr<events::EventSink> sink);

    block::BlockDev& primary() { return *primary_; }
    block::BlockDev* secondary() { return secondary_.get(); }
    events::EventSink& sink() { return *sink_; }
    bool degraded() const { return degraded_; }

    // One block to both devices: the secondary is written only once the primary's copy is
    // durable and read back, so a crash never leaves the secondary ahead. A failing primary is
    // returned with the secondary untouched.
    [[nodiscard]] Result<void> write_verified(std::uint64_t lba, block::BlockIn data);
    // As `write_verified`, with the primary's read-back taking the consecutive blocks from
    // `first` (`around` holds whole blocks, `lba` among them) in the same request: `around` then
    // holds them as the primary gives them after the write.
    [[nodiscard]] Result<void> write_verified_among(std::uint64_t lba, block::BlockIn data,
                                                    std::uint64_t first,
                                                    std::span<std::uint8_t> around);
    // Several blocks to both devices, in list order per device.
    [[nodiscard]] Result<void> write_verified_batch(std::span<const BlockWrite> list);
    // Takes the blocks for both devices without touching either: the next `settle` writes
    // them, makes them durable and reads them back. Until then the mirror's reads give them.
    void write_unsettled(std::span<const BlockWrite> list);
    // Writes every block taken since the last settle to each device (neighbours in one
    // request), syncs both devices (at once) and reads the blocks back, rewriting any that
    // differs as `write_one` does: one write run and one sync per device for a whole commit
    // instead of one of each per append. A failing second device is dropped. When the primary
    // fails, the blocks stay taken and the next settle writes them again: a later commit may
    // name them.
    [[nodiscard]] Result<void> settle();
    // Whether blocks are taken and not settled yet.
    bool unsettled() const { return !unsettled_.empty(); }
    // Forgets the blocks taken since the last settle, which then writes none of them: for
    // appends that no commit will name, made while the mirror held nothing else unsettled.
    void drop_unsettled();
    // Block `lba` as the primary holds it once settled: a block still waiting for the settle
    // is given from memory.
    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out);
    // The same for consecutive blocks from `lba` (`out` holds whole blocks), in one request.
    [[nodiscard]] Result<void> read_run(std::uint64_t lba, std::span<std::uint8_t> out);
    // Reads block `lba` as `read` does. When that read fails or `sound` refuses what the
    // primary holds, the secondary's copy is tried: if `sound` accepts it, it is used and
    // written back to the primary. Otherwise the primary's outcome stands. A block waiting for
    // the settle is given as taken: the secondary has no other copy of it.
    [[nodiscard]] Result<void> read_sound(std::uint64_t lba, block::BlockOut out,
                                          const std::function<bool(block::BlockIn)>& sound);
    // Both devices to `count` blocks.
    [[nodiscard]] Result<void> grow(std::uint64_t count);

  private:
    // A taken block's place, made without zeroing: the block is copied over it at once.
    struct alignas(block::BLOCK_SIZE) Taken {
        Taken() {}  // not `= default`, with which `emplace_back()` zeroes the block
        block::Block bytes;
    };

    void drop_secondary();
    // A taken block's device position and its place in `taken_`.
    struct Waiting {
        std::uint64_t lba = 0;
        std::size_t slot = 0;
    };
    // The first waiting block at or after `lba`.
    std::vector<Waiting>::const_iterator waiting_from(std::uint64_t lba) const;
    // The block waiting at `lba`, if any.
    const Waiting* waiting_at(std::uint64_t lba) const;
    // A block written now replaces what an earlier append left waiting at the same place.
    void forget_unsettled(std::uint64_t lba);
    block::BlockIn unsettled_block(std::size_t slot) const { return taken_[slot].bytes; }
    // Puts the waiting blocks in `taken_` in device order (a block taken again for another place,
    // one written since by `write_verified`, or appends that wrapped around the tract's end), in
    // place: a second buffer for them was faulted in again after each commit that outgrew it.
    // Places no block waits in any more are dropped.
    void order_taken();

    std::unique_ptr<block::BlockDev> primary_;
    std::unique_ptr<block::BlockDev> secondary_;
    std::unique_ptr<events::EventSink> sink_;
    // The read-back of single blocks: block-aligned, so that a file with direct I/O reads into it
    // without a copy of its own.
    std::unique_ptr<block::AlignedBlock> scratch_;
    // The blocks taken since the last settle, in the order taken: both devices write them from
    // here, each neighbouring run in one request, so a commit copies a block once, not once per
    // device (a 64 KB put's seventeen blocks were copied three times). Block-aligned, so that a
    // file with direct I/O writes them without a copy of its own. Kept from commit to commit up
    // to a bound: a fresh buffer at every commit is zeroed and faulted in again.
    std::vector<Taken> taken_;
    // By device block, the place in `taken_` of its last write. A sorted list rather than a
    // tree: appends take rising positions, so each goes at the end (only a wrap around the
    // tract's end inserts before others), and the list keeps its room from commit to commit,
    // where a tree made and freed a node for each of a commit's blocks.
    std::vector<Waiting> unsettled_;
    std::unique_ptr<Twin> twin_;  // settles the secondary; made at first use
    // The settle's read-back buffers, one per device (the twin fills the secondary's at the same
    // time), kept from commit to commit: a fresh megabyte zeroed at every commit cost more than
    // the copy.
    std::vector<block::AlignedBlock> primary_back_;
    std::vector<block::AlignedBlock> secondary_back_;
    bool degraded_ = false;
};

}  // namespace corvanta::mirror

namespace corvanta {
using mirror::Mirror;
}  // namespace corvanta
