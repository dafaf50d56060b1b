#pragma once
// Devices and sinks for tests: memory-backed blocks and a wrapper that injects faults.
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "corvanta/block.hpp"
#include "corvanta/events.hpp"

namespace corvanta::testing {

// Blocks in memory; everything written is at once durable.
class MemDev final : public block::BlockDev {
  public:
    explicit MemDev(std::uint64_t blocks) { (void)grow(blocks); }
    std::uint64_t blocks() const override { return blocks_; }
    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override;
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override;
    [[nodiscard]] Result<void> flush() override { return {}; }
    [[nodiscard]] Result<void> grow(std::uint64_t count) override;
    // Throws std::out_of_range past the end, as a test's slip should.
    block::Block& at(std::uint64_t lba);

  private:
    // Blocks a chunk holds (1 MiB). A vault that doubles its files to gigabytes grows by new
    // chunks: one row of blocks reallocated at each doubling copied and faulted in the whole
    // image again, most of a large benchmark vault's fill.
    static constexpr std::uint64_t CHUNK = 256;

    std::vector<std::vector<block::Block>> chunks_;  // all full but the last
    std::uint64_t blocks_ = 0;
};

// What a FaultDev is told to do wrong, and what it saw. Ordinals count from 1; 0 means never.
struct FaultPlan {
    std::uint64_t fail_writes_from = 0;  // this write and every later one fail (EIO)
    std::uint64_t fail_flush_at = 0;     // this flush fails (EIO)
    bool fail_grow = false;              // every grow fails (ENOSPC)
    std::uint64_t tear_write_at = 0;     // this write keeps only its first half, reports success
    std::uint64_t garble_reads = 0;      // this many next reads come back with a byte flipped

    std::uint64_t writes = 0;
    std::uint64_t flushes = 0;
    std::uint64_t reads = 0;
    std::vector<std::uint64_t> read;             // lba of every read, in order
    std::vector<std::uint64_t> written;          // lba of every successful write, in order
    std::vector<std::thread::id> write_threads;  // the thread of every write
};

// Wraps a device: writes stay pending until a flush carries them to it, so `crash` can drop
// what was never made durable; the plan injects failures, torn writes and bad read-backs.
class FaultDev final : public block::BlockDev {
  public:
    explicit FaultDev(std::unique_ptr<block::BlockDev> inner);
    static std::unique_ptr<FaultDev> in_memory(std::uint64_t blocks);

    // Shared with the test, which keeps it after the device was handed over.
    std::shared_ptr<FaultPlan> plan() const { return plan_; }
    // Forgets every write not yet flushed, as a power cut would.
    void crash() { pending_.clear(); }

    std::uint64_t blocks() const override { return inner_->blocks(); }
    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override;
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override;
    [[nodiscard]] Result<void> flush() override;
    [[nodiscard]] Result<void> grow(std::uint64_t count) override;

  private:
    [[nodiscard]] Result<void> read_through(std::uint64_t lba, block::BlockOut out);

    std::unique_ptr<block::BlockDev> inner_;
    std::shared_ptr<FaultPlan> plan_;
    std::map<std::uint64_t, block::Block> pending_;
};

// Keeps every event it receives; the test holds the shared list.
class RecordingSink final : public events::EventSink {
  public:
    RecordingSink() : seen_(std::make_shared<std::vector<events::StorageEvent>>()) {}
    void emit(events::StorageEvent event) override { seen_->push_back(event); }
    std::shared_ptr<std::vector<events::StorageEvent>> seen() const { return seen_; }

  private:
    std::shared_ptr<std::vector<events::StorageEvent>> seen_;
};

}  // namespace corvanta::testing
