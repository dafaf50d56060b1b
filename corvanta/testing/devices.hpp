#pragma once
// Devices and sinks for tests: memory-backed blocks and a wrapper that injects faults. Kept
// header-only: the component glob makes every non-test .cpp in this folder a library source.
#include <cerrno>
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
    explicit MemDev(std::uint64_t blocks) : blocks_(blocks) {}
    std::uint64_t blocks() const override { return blocks_.size(); }
    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override {
        if (lba >= blocks_.size()) return std::unexpected(Error::out_of_bounds(lba));
        std::ranges::copy(blocks_[lba], out.begin());
        return {};
    }
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override {
        if (lba >= blocks_.size()) return std::unexpected(Error::out_of_bounds(lba));
        std::ranges::copy(data, blocks_[lba].begin());
        return {};
    }
    [[nodiscard]] Result<void> flush() override { return {}; }
    [[nodiscard]] Result<void> grow(std::uint64_t count) override {
        if (count > blocks_.size()) blocks_.resize(count);
        return {};
    }
    block::Block& at(std::uint64_t lba) { return blocks_.at(lba); }

  private:
    std::vector<block::Block> blocks_;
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
    std::vector<std::uint64_t> written;        // lba of every successful write, in order
    std::vector<std::thread::id> write_threads;  // the thread of every write
};

// Wraps a device: writes stay pending until a flush carries them to it, so `crash` can drop
// what was never made durable; the plan injects failures, torn writes and bad read-backs.
class FaultDev final : public block::BlockDev {
  public:
    explicit FaultDev(std::unique_ptr<block::BlockDev> inner)
        : inner_(std::move(inner)), plan_(std::make_shared<FaultPlan>()) {}
    static std::unique_ptr<FaultDev> in_memory(std::uint64_t blocks) {
        return std::make_unique<FaultDev>(std::make_unique<MemDev>(blocks));
    }

    // Shared with the test, which keeps it after the device was handed over.
    std::shared_ptr<FaultPlan> plan() const { return plan_; }
    // Forgets every write not yet flushed, as a power cut would.
    void crash() { pending_.clear(); }

    std::uint64_t blocks() const override { return inner_->blocks(); }

    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override {
        ++plan_->reads;
        if (auto it = pending_.find(lba); it != pending_.end()) {
            std::ranges::copy(it->second, out.begin());
        } else if (auto r = inner_->read(lba, out); !r) {
            return r;
        }
        if (plan_->garble_reads > 0) {
            --plan_->garble_reads;
            out[100] ^= 0x5A;
        }
        return {};
    }

    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override {
        const std::uint64_t n = ++plan_->writes;
        plan_->write_threads.push_back(std::this_thread::get_id());
        if (lba >= blocks()) return std::unexpected(Error::out_of_bounds(lba));
        if (plan_->fail_writes_from != 0 && n >= plan_->fail_writes_from)
            return std::unexpected(Error::os(EIO));
        block::Block next;
        std::ranges::copy(data, next.begin());
        if (n == plan_->tear_write_at) {
            block::Block old{};
            if (auto r = read_through(lba, old); !r) return r;
            std::copy(old.begin() + block::kBlockSize / 2, old.end(),
                      next.begin() + block::kBlockSize / 2);
        }
        pending_[lba] = next;
        plan_->written.push_back(lba);
        return {};
    }

    [[nodiscard]] Result<void> flush() override {
        if (++plan_->flushes == plan_->fail_flush_at) return std::unexpected(Error::os(EIO));
        for (const auto& [lba, data] : pending_) {
            if (auto r = inner_->write(lba, data); !r) return r;
        }
        pending_.clear();
        return inner_->flush();
    }

    [[nodiscard]] Result<void> grow(std::uint64_t count) override {
        if (plan_->fail_grow) return std::unexpected(Error::os(ENOSPC));
        return inner_->grow(count);
    }

  private:
    Result<void> read_through(std::uint64_t lba, block::BlockOut out) {
        if (auto it = pending_.find(lba); it != pending_.end()) {
            std::ranges::copy(it->second, out.begin());
            return {};
        }
        return inner_->read(lba, out);
    }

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
