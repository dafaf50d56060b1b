#pragma once
// A block device over one ordinary file, with direct I/O where the file system allows it.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "corvanta/block.hpp"

namespace corvanta::host {

class FileDev final : public block::BlockDev {
  public:
    // Opens an existing device file; a length that is not a whole number of blocks is refused.
    [[nodiscard]] static Result<FileDev> open(const std::filesystem::path& path);
    // Opens the file, creating it (mode 0600) when missing, and makes it at least `blocks`
    // blocks long with its space allocated; a longer file keeps its length and content.
    [[nodiscard]] static Result<FileDev> create(const std::filesystem::path& path,
                                                std::uint64_t blocks);

    FileDev(FileDev&& other) noexcept;
    FileDev& operator=(FileDev&& other) noexcept;
    FileDev(const FileDev&) = delete;
    FileDev& operator=(const FileDev&) = delete;
    ~FileDev() override;

    std::uint64_t blocks() const override { return blocks_; }
    // Whether the file is open with direct I/O (the file system accepted O_DIRECT).
    bool direct() const { return direct_; }

    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override;
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override;
    [[nodiscard]] Result<void> flush() override;
    [[nodiscard]] Result<void> grow(std::uint64_t count) override;

  private:
    struct alignas(block::BLOCK_SIZE) Bounce {
        block::Block bytes{};
    };
    FileDev(int fd, std::uint64_t blocks, bool direct);

    std::unique_ptr<Bounce> buf_;
    std::uint64_t blocks_ = 0;
    int fd_ = -1;
    bool direct_ = false;
};

}  // namespace corvanta::host

namespace corvanta {
using host::FileDev;
}  // namespace corvanta
