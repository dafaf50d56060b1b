#include "corvanta/host.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "platform/core/format.hpp"
#include "platform/core/try.hpp"

namespace corvanta::host {
namespace {

namespace files = platform::files;

constexpr std::uint64_t BLOCK = block::BLOCK_SIZE;
static_assert(BLOCK % files::DIRECT_ALIGNMENT == 0);

// The vault's error for a file-system failure: the system's message where there is one.
Error from_file(const files::FileError& e) {
    return e.code != 0 ? Error::os(e.code) : Error::io(e.text);
}

template <class T>
[[nodiscard]] Result<T> on_vault_terms(files::Result<T> r) {
    if (!r) return std::unexpected(from_file(r.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// Whether direct I/O can move a block to or from `at` as it is, without the bounce buffer.
bool block_aligned(const std::uint8_t* at) {
    return reinterpret_cast<std::uintptr_t>(at) % BLOCK == 0;
}

[[nodiscard]] Result<std::uint64_t> byte_offset(std::uint64_t lba) {
    if (lba > static_cast<std::uint64_t>(INT64_MAX) / BLOCK)
        return std::unexpected(Error::out_of_bounds(lba));
    return lba * BLOCK;
}

// Gives the file `blocks` blocks of allocated space: a full disk must be reported now, not as a
// failed write in the middle of a commit.
[[nodiscard]] Result<void> allocate(files::File& file, std::uint64_t blocks) {
    if (blocks > static_cast<std::uint64_t>(INT64_MAX) / BLOCK)
        return std::unexpected(Error::os(EFBIG));
    return on_vault_terms(file.allocate(blocks * BLOCK));
}

// As `allocate`, then makes the new length durable. A failure at either step gives the file its
// old length back: a file system may keep part of an allocation that ran out of space, and a
// device file must not grow past what its pair holds, nor end in part of a block.
[[nodiscard]] Result<void> grow_or_restore(files::File& file, std::uint64_t blocks,
                                           std::uint64_t old_length) {
    auto grown = allocate(file, blocks);
    if (grown) grown = on_vault_terms(file.sync());
    if (!grown) (void)file.set_length(old_length);  // the growth's error is the one to report
    return grown;
}

}  // namespace

FileDev::FileDev(std::unique_ptr<files::File> file, std::uint64_t blocks)
    : file_(std::move(file)), buf_(std::make_unique<Bounce>()), blocks_(blocks) {}

Result<FileDev> FileDev::open(const std::filesystem::path& path, files::FileSystem& fs) {
    auto file = TRY(on_vault_terms(fs.open(path, files::OpenMode::ReadWriteDirect)));
    const std::uint64_t length = TRY(on_vault_terms(file->size()));
    if (length % BLOCK != 0)
        return std::unexpected(Error::corrupt(platform::format(
            "file length {} is not 4KB-aligned \u2014 not a corvanta device", length)));
    return FileDev(std::move(file), length / BLOCK);
}

Result<FileDev> FileDev::create(const std::filesystem::path& path, std::uint64_t blocks,
                                files::FileSystem& fs) {
    {
        auto file = TRY(on_vault_terms(fs.open(path, files::OpenMode::Create)));
        std::uint64_t length = TRY(on_vault_terms(file->size()));
        // Part of a block at the end can only be left by a growth that ran out of space: it holds
        // nothing, and cutting it lets the file open again.
        const bool cut = length % BLOCK != 0;
        if (cut) {
            length -= length % BLOCK;
            TRY(on_vault_terms(file->set_length(length)));
        }
        // A file left as it was has nothing to make durable; a sync costs an open a disk flush.
        if (length / BLOCK < blocks) {
            TRY(grow_or_restore(*file, blocks, length));
        } else if (cut) {
            TRY(on_vault_terms(file->sync()));
        }
    }
    return open(path, fs);
}

Result<void> FileDev::read(std::uint64_t lba, block::BlockOut out) {
    if (lba >= blocks_) return std::unexpected(Error::out_of_bounds(lba));
    const std::uint64_t at = TRY(byte_offset(lba));
    // The bounce buffer only where direct I/O needs aligned memory and `out` is not.
    const bool bounce = file_->direct() && !block_aligned(out.data());
    const std::span<std::uint8_t> target = bounce ? std::span(buf_->bytes) : out;
    const std::size_t got = TRY(on_vault_terms(file_->read_at(at, target)));
    if (got < BLOCK) return std::unexpected(Error::io("failed to fill whole buffer"));
    if (bounce) std::memcpy(out.data(), buf_->bytes.data(), BLOCK);
    return {};
}

Result<void> FileDev::read_run(std::uint64_t lba, std::span<std::uint8_t> out) {
    const std::uint64_t count = out.size() / BLOCK;
    if (out.size() % BLOCK != 0 || lba > blocks_ || count > blocks_ - lba)
        return std::unexpected(Error::out_of_bounds(lba + count));
    if (count == 0) return {};
    const std::uint64_t at = TRY(byte_offset(lba));
    std::span<std::uint8_t> target = out;
    const bool bounce = file_->direct() && !block_aligned(out.data());
    if (bounce) {
        if (run_.size() < count) run_.resize(count);
        target = std::span(run_.front().bytes.data(), out.size());
    }
    const std::size_t got = TRY(on_vault_terms(file_->read_at(at, target)));
    if (got < out.size()) return std::unexpected(Error::io("failed to fill whole buffer"));
    if (bounce) std::memcpy(out.data(), target.data(), out.size());
    return {};
}

Result<void> FileDev::write(std::uint64_t lba, block::BlockIn data) {
    if (lba >= blocks_) return std::unexpected(Error::out_of_bounds(lba));
    const std::uint64_t at = TRY(byte_offset(lba));
    if (!file_->direct() || block_aligned(data.data()))
        return on_vault_terms(file_->write_at(at, data));
    std::memcpy(buf_->bytes.data(), data.data(), BLOCK);
    return on_vault_terms(file_->write_at(at, buf_->bytes));
}

Result<void> FileDev::write_run(std::uint64_t lba, std::span<const std::uint8_t> data) {
    const std::uint64_t count = data.size() / BLOCK;
    if (data.size() % BLOCK != 0 || lba > blocks_ || count > blocks_ - lba)
        return std::unexpected(Error::out_of_bounds(lba + count));
    if (count == 0) return {};
    const std::uint64_t at = TRY(byte_offset(lba));
    if (!file_->direct() || block_aligned(data.data()))
        return on_vault_terms(file_->write_at(at, data));
    if (run_.size() < count) run_.resize(count);
    const std::span<std::uint8_t> bounce(run_.front().bytes.data(), data.size());
    std::memcpy(bounce.data(), data.data(), data.size());
    return on_vault_terms(file_->write_at(at, bounce));
}

Result<void> FileDev::flush() {
    return on_vault_terms(file_->sync_data());
}

Result<void> FileDev::grow(std::uint64_t count) {
    if (count <= blocks_) return {};
    TRY(grow_or_restore(*file_, count, blocks_ * BLOCK));
    blocks_ = count;
    return {};
}

}  // namespace corvanta::host
