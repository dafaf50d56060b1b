#pragma once
// A block device over one ordinary file, with direct I/O where the file system allows it. The
// file is reached through the program's file-system seam, so tests can make it fail.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "corvanta/block.hpp"
#include "platform/core/files.hpp"

namespace corvanta::host {

class FileDev final : public block::BlockDev {
  public:
    // Opens an existing device file; a length that is not a whole number of blocks is refused.
    [[nodiscard]] static Result<FileDev> open(
        const std::filesystem::path& path,
        platform::files::FileSystem& files = platform::files::real_file_system());
    // Opens the file, creating it (mode 0600) when missing, and makes it at least `blocks`
    // blocks long with its space allocated; a longer file keeps its length and content. A tail of
    // less than a block (left by a growth that ran out of space) is cut first; a growth that
    // fails leaves the file at its earlier length.
    [[nodiscard]] static Result<FileDev> create(
        const std::filesystem::path& path, std::uint64_t blocks,
        platform::files::FileSystem& files = platform::files::real_file_system());

    std::uint64_t blocks() const override { return blocks_; }
    // Whether the file is open with direct I/O (the file system accepted O_DIRECT).
    bool direct() const { return file_->direct(); }

    [[nodiscard]] Result<void> read(std::uint64_t lba, block::BlockOut out) override;
    // One read request for the whole run; into block-aligned memory it touches no state of the
    // device, so several threads may read at once.
    [[nodiscard]] Result<void> read_run(std::uint64_t lba, std::span<std::uint8_t> out) override;
    bool reads_in_parallel() const override { return true; }
    [[nodiscard]] Result<void> write(std::uint64_t lba, block::BlockIn data) override;
    [[nodiscard]] Result<void> write_run(std::uint64_t lba,
                                         std::span<const std::uint8_t> data) override;
    [[nodiscard]] Result<void> flush() override;
    [[nodiscard]] Result<void> grow(std::uint64_t count) override;

  private:
    // Direct I/O moves whole blocks between block-aligned memory and the file: the caller's
    // memory is copied through these when it is not aligned.
    using Bounce = block::AlignedBlock;
    FileDev(std::unique_ptr<platform::files::File> file, std::uint64_t blocks);

    std::unique_ptr<platform::files::File> file_;
    std::unique_ptr<Bounce> buf_;
    std::vector<Bounce> run_;  // the bounce buffer of runs, grown to the longest run
    std::uint64_t blocks_ = 0;
};

}  // namespace corvanta::host

namespace corvanta {
using host::FileDev;
}  // namespace corvanta
