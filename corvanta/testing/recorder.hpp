#pragma once
// Devices for crash tests: a pair that records every write, flush and growth in the order the
// pair saw them, and a device that reads a recorded image with changes of its own on top.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "corvanta/block.hpp"
#include "corvanta/testing/devices.hpp"

namespace corvanta::testing {

// One operation that reached a device of the pair.
struct Recorded {
    enum class Kind : std::uint8_t { Write, Flush, Grow };
    Kind kind = Kind::Write;
    int device = 0;         // 0 primary, 1 secondary
    std::uint64_t lba = 0;  // Write: the block; Grow: the new length
    block::Block data{};    // Write only
};

// The operations of both devices in one order; the mirror's second writer thread records too.
struct Recording {
    std::mutex lock;
    std::vector<Recorded> ops;

    std::size_t size() {
        std::lock_guard guard(lock);
        return ops.size();
    }
};

// A memory device whose every write, flush and growth is appended to a shared recording.
class RecordingDev final : public block::BlockDev {
  public:
    RecordingDev(std::uint64_t blocks, int device, std::shared_ptr<Recording> log)
        : blocks_(blocks), device_(device), log_(std::move(log)) {}

    std::uint64_t blocks() const override { return blocks_.blocks(); }
    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override {
        return blocks_.read(lba, out);
    }
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override {
        if (auto w = blocks_.write(lba, data); !w) return w;
        Recorded r{Recorded::Kind::Write, device_, lba, {}};
        std::ranges::copy(data, r.data.begin());
        append(std::move(r));
        return {};
    }
    [[nodiscard]] Result<void> flush() override {
        append({Recorded::Kind::Flush, device_, 0, {}});
        return {};
    }
    [[nodiscard]] Result<void> grow(std::uint64_t count) override {
        if (count <= blocks_.blocks()) return {};
        if (auto g = blocks_.grow(count); !g) return g;
        append({Recorded::Kind::Grow, device_, count, {}});
        return {};
    }

  private:
    void append(Recorded op) {
        std::lock_guard guard(log_->lock);
        log_->ops.push_back(std::move(op));
    }

    MemDev blocks_;
    int device_;
    std::shared_ptr<Recording> log_;
};

// A device image: its blocks, and with them its length.
struct Image {
    std::vector<block::Block> blocks;

    void apply(const Recorded& op) {
        if (op.kind == Recorded::Kind::Grow && op.lba > blocks.size()) blocks.resize(op.lba);
        if (op.kind == Recorded::Kind::Write) blocks.at(op.lba) = op.data;
    }
};

// A view of an image that stays unchanged: what is written goes on top of it. It notes which
// blocks of the image it read, so that a test knows what an image's other blocks cannot have
// changed.
class OverlayDev final : public block::BlockDev {
  public:
    explicit OverlayDev(const Image& base) : base_(&base), blocks_(base.blocks.size()) {}

    // Replaces one block of the view (a torn write, say) without touching the image.
    void put(std::uint64_t lba, const block::Block& data) { over_[lba] = data; }

    std::uint64_t blocks() const override { return blocks_; }
    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override {
        if (lba >= blocks_) return std::unexpected(Error::out_of_bounds(lba));
        if (auto it = over_.find(lba); it != over_.end()) {
            std::ranges::copy(it->second, out.begin());
            return {};
        }
        read_.insert(lba);
        if (lba < base_->blocks.size()) {
            std::ranges::copy(base_->blocks[lba], out.begin());
        } else {
            std::ranges::fill(out, 0);
        }
        return {};
    }
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override {
        if (lba >= blocks_) return std::unexpected(Error::out_of_bounds(lba));
        std::ranges::copy(data, over_[lba].begin());
        return {};
    }
    [[nodiscard]] Result<void> flush() override { return {}; }
    [[nodiscard]] Result<void> grow(std::uint64_t count) override {
        blocks_ = std::max(blocks_, count);
        return {};
    }

    // The image's blocks that were read (blocks written first and read back are not).
    const std::set<std::uint64_t>& read_from_image() const { return read_; }

  private:
    const Image* base_;
    std::uint64_t blocks_;
    std::map<std::uint64_t, block::Block> over_;
    std::set<std::uint64_t> read_;
};

}  // namespace corvanta::testing
