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

class BlockDev {
  public:
    virtual ~BlockDev() = default;
    // The device's length in blocks.
    virtual std::uint64_t blocks() const = 0;
    [[nodiscard]] virtual Result<void> read(std::uint64_t lba, BlockOut out) = 0;
    [[nodiscard]] virtual Result<void> write(std::uint64_t lba, BlockIn data) = 0;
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
    [[nodiscard]] Result<void> write(std::uint64_t lba, BlockIn data) override {
        return inner_->write(lba, data);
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
