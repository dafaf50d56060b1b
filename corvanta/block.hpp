#pragma once
// The device interface that every layer of the engine reads and writes through: a row of
// 4096-byte blocks addressed by number.
#include <array>
#include <cstdint>
#include <span>

#include "corvanta/error.hpp"

namespace corvanta::block {

inline constexpr std::size_t BLOCK_SIZE = 4096;

using Block = std::array<std::uint8_t, BLOCK_SIZE>;
using BlockOut = std::span<std::uint8_t, BLOCK_SIZE>;
using BlockIn = std::span<const std::uint8_t, BLOCK_SIZE>;

// A block in block-aligned memory, as direct I/O moves it: a device reads into it or writes from
// it with no bounce copy.
struct alignas(BLOCK_SIZE) AlignedBlock {
    Block bytes;
};

// The same, its bytes left unset when made: room that is always read or copied into before it is
// used, where zeroing it first costs about as much as filling it.
struct alignas(BLOCK_SIZE) UnsetBlock {
    UnsetBlock() {}  // not `= default`, with which a vector's `resize` zeroes the block
    Block bytes;
};

class BlockDev {
  public:
    virtual ~BlockDev() = default;
    // The device's length in blocks.
    virtual std::uint64_t blocks() const = 0;
    [[nodiscard]] virtual Result<void> read(std::uint64_t lba, BlockOut out) = 0;
    // Reads `out.size() / BLOCK_SIZE` consecutive blocks from `lba` (`out` holds whole blocks).
    // A device that can fetch them in one request overrides it: one large read costs about as
    // much as one small read on a disk, far less than one small read per block.
    [[nodiscard]] virtual Result<void> read_run(std::uint64_t lba, std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i * BLOCK_SIZE < out.size(); ++i) {
            auto r = read(lba + i, BlockOut(out.subspan(i * BLOCK_SIZE, BLOCK_SIZE)));
            if (!r) return r;
        }
        return {};
    }
    // Whether `read_run` may be called from several threads at once, each into its own
    // block-aligned memory: several requests in flight keep a disk busier than one at a time.
    virtual bool reads_in_parallel() const { return false; }
    [[nodiscard]] virtual Result<void> write(std::uint64_t lba, BlockIn data) = 0;
    // Writes `data` (whole blocks) to consecutive blocks from `lba`, in one request where the
    // device can.
    [[nodiscard]] virtual Result<void> write_run(std::uint64_t lba,
                                                 std::span<const std::uint8_t> data) {
        for (std::size_t i = 0; i * BLOCK_SIZE < data.size(); ++i) {
            auto r = write(lba + i, BlockIn(data.subspan(i * BLOCK_SIZE, BLOCK_SIZE)));
            if (!r) return r;
        }
        return {};
    }
    // Makes what was written durable.
    [[nodiscard]] virtual Result<void> flush() = 0;
    // Extends the device to `count` blocks; a smaller count changes nothing.
    [[nodiscard]] virtual Result<void> grow(std::uint64_t count) = 0;
};

// A device lent to code that takes ownership of its devices (a ring over another vault's file).
class BorrowedDev final : public BlockDev {
  public:
    explicit BorrowedDev(BlockDev& inner) : inner_(&inner) {}
    std::uint64_t blocks() const override { return inner_->blocks(); }
    [[nodiscard]] Result<void> read(std::uint64_t lba, BlockOut out) override {
        return inner_->read(lba, out);
    }
    [[nodiscard]] Result<void> read_run(std::uint64_t lba, std::span<std::uint8_t> out) override {
        return inner_->read_run(lba, out);
    }
    bool reads_in_parallel() const override { return inner_->reads_in_parallel(); }
    [[nodiscard]] Result<void> write(std::uint64_t lba, BlockIn data) override {
        return inner_->write(lba, data);
    }
    [[nodiscard]] Result<void> write_run(std::uint64_t lba,
                                         std::span<const std::uint8_t> data) override {
        return inner_->write_run(lba, data);
    }
    [[nodiscard]] Result<void> flush() override { return inner_->flush(); }
    [[nodiscard]] Result<void> grow(std::uint64_t count) override { return inner_->grow(count); }

  private:
    BlockDev* inner_;
};

}  // namespace corvanta::block

namespace corvanta {
using block::Block;
using block::BLOCK_SIZE;
using block::BlockDev;
}  // namespace corvanta
