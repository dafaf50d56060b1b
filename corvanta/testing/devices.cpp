/*
 * Provides block devices for tests. MemDev keeps blocks in memory in chunks of CHUNK blocks.
 * FaultDev wraps another device and injects failures from a shared FaultPlan: garbled reads,
 * failing writes, a torn write, a failing flush and a failing grow. The plan also records every
 * read, write and writing thread. FaultDev holds written blocks in pending_ until flush passes
 * them to the inner device, and reads see pending blocks first.
 */
#include "corvanta/testing/devices.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace corvanta::testing {

Result<void> MemDev::read(std::uint64_t lba, block::BlockOut out) {
    if (lba >= blocks_) return std::unexpected(Error::out_of_bounds(lba));
    // The chunk is lba / CHUNK and the slot within it is lba % CHUNK.
    std::ranges::copy(chunks_[lba / CHUNK][lba % CHUNK], out.begin());
    return {};
}

Result<void> MemDev::write(std::uint64_t lba, block::BlockIn data) {
    if (lba >= blocks_) return std::unexpected(Error::out_of_bounds(lba));
    std::ranges::copy(data, chunks_[lba / CHUNK][lba % CHUNK].begin());
    return {};
}

block::Block& MemDev::at(std::uint64_t lba) {
    if (lba >= blocks_) throw std::out_of_range("MemDev::at past the device's end");
    return chunks_[lba / CHUNK][lba % CHUNK];
}

// Only grows: a count at or below the current size does nothing. With blocks_ = CHUNK - 1 and
// count = CHUNK + 2, the first pass adds 1 block to the last chunk, and the second starts a new
// chunk with 2.
Result<void> MemDev::grow(std::uint64_t count) {
    while (blocks_ < count) {
        if (chunks_.empty() || chunks_.back().size() == CHUNK) chunks_.emplace_back();
        auto& last = chunks_.back();
        const std::uint64_t add = std::min(CHUNK - last.size(), count - blocks_);
        last.resize(last.size() + add);
        blocks_ += add;
    }
    return {};
}

FaultDev::FaultDev(std::unique_ptr<block::BlockDev> inner)
    : inner_(std::move(inner)), plan_(std::make_shared<FaultPlan>()) {}

std::unique_ptr<FaultDev> FaultDev::in_memory(std::uint64_t blocks) {
    return std::make_unique<FaultDev>(std::make_unique<MemDev>(blocks));
}

Result<void> FaultDev::read(std::uint64_t lba, block::BlockOut out) {
    // Counted and recorded before anything can fail, so failed reads appear in the plan too.
    ++plan_->reads;
    plan_->read.push_back(lba);
    if (auto it = pending_.find(lba); it != pending_.end()) {
        std::ranges::copy(it->second, out.begin());
    } else if (auto r = inner_->read(lba, out); !r) {
        return r;
    }
    if (plan_->garble_reads > 0) {
        --plan_->garble_reads;
        // Byte 100 lies past body_start(), so a garbled sealed block fails its seal check.
        out[100] ^= 0x5A;
    }
    return {};
}

Result<void> FaultDev::write(std::uint64_t lba, block::BlockIn data) {
    // The count and thread are taken before the bounds check, so rejected writes still advance the
    // count that fail_writes_from and tear_write_at use. A fail_writes_from of 0 never fails.
    const std::uint64_t n = ++plan_->writes;
    plan_->write_threads.push_back(std::this_thread::get_id());
    if (lba >= blocks()) return std::unexpected(Error::out_of_bounds(lba));
    if (plan_->fail_writes_from != 0 && n >= plan_->fail_writes_from)
        return std::unexpected(Error::os(EIO));
    block::Block next;
    std::ranges::copy(data, next.begin());
    if (n == plan_->tear_write_at) {
        block::Block old{};
        // Keeps the first half of the new data and the second half of what a read would see now,
        // pending or flushed. The torn block is stored as if the write succeeded.
        if (auto r = read_through(lba, old); !r) return r;
        std::copy(old.begin() + block::BLOCK_SIZE / 2, old.end(),
                  next.begin() + block::BLOCK_SIZE / 2);
    }
    pending_[lba] = next;
    plan_->written.push_back(lba);
    return {};
}

Result<void> FaultDev::flush() {
    // Fails before writing anything, leaving pending_ intact. A failing inner write also returns
    // with pending_ still full.
    if (++plan_->flushes == plan_->fail_flush_at) return std::unexpected(Error::os(EIO));
    for (const auto& [lba, data] : pending_) {
        if (auto r = inner_->write(lba, data); !r) return r;
    }
    pending_.clear();
    return inner_->flush();
}

Result<void> FaultDev::grow(std::uint64_t count) {
    if (plan_->fail_grow) return std::unexpected(Error::os(ENOSPC));
    return inner_->grow(count);
}

// Like read but not counted, recorded or garbled, so the torn write's read leaves the plan
// unchanged.
Result<void> FaultDev::read_through(std::uint64_t lba, block::BlockOut out) {
    if (auto it = pending_.find(lba); it != pending_.end()) {
        std::ranges::copy(it->second, out.begin());
        return {};
    }
    return inner_->read(lba, out);
}

}  // namespace corvanta::testing
