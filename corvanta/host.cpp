#include "corvanta/host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include "platform/core/format.hpp"

namespace corvanta::host {
namespace {

constexpr std::uint64_t BLOCK = block::BLOCK_SIZE;

// Closes a descriptor on every early return.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

[[nodiscard]] Result<off_t> byte_offset(std::uint64_t lba) {
    if (lba > static_cast<std::uint64_t>(INT64_MAX) / BLOCK)
        return std::unexpected(Error::out_of_bounds(lba));
    return static_cast<off_t>(lba * BLOCK);
}

[[nodiscard]] Result<void> read_block_at(int fd, std::uint64_t lba, std::uint8_t* out) {
    auto base = byte_offset(lba);
    if (!base) return std::unexpected(base.error());
    std::size_t done = 0;
    while (done < BLOCK) {
        const ssize_t n = ::pread(fd, out + done, BLOCK - done, *base + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::os(errno));
        }
        if (n == 0) return std::unexpected(Error::io("failed to fill whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

[[nodiscard]] Result<void> write_block_at(int fd, std::uint64_t lba, const std::uint8_t* data) {
    auto base = byte_offset(lba);
    if (!base) return std::unexpected(base.error());
    std::size_t done = 0;
    while (done < BLOCK) {
        const ssize_t n = ::pwrite(fd, data + done, BLOCK - done, *base + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::os(errno));
        }
        if (n == 0) return std::unexpected(Error::io("failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Gives the file `blocks` blocks of allocated space. Only a file system without fallocate gets a
// sparse length instead: a full disk must be reported now, not as a failed write mid-commit.
[[nodiscard]] Result<void> allocate(int fd, std::uint64_t blocks) {
    if (blocks > static_cast<std::uint64_t>(INT64_MAX) / BLOCK)
        return std::unexpected(Error::os(EFBIG));
    const auto length = static_cast<off_t>(blocks * BLOCK);
    int rc;
    do {
        rc = ::fallocate(fd, 0, 0, length);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return {};
    if (errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(Error::os(errno));
    if (::ftruncate(fd, length) != 0) return std::unexpected(Error::os(errno));
    return {};
}

[[nodiscard]] Result<void> sync_all(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(Error::os(errno));
    return {};
}

}  // namespace

FileDev::FileDev(int fd, std::uint64_t blocks, bool direct)
    : buf_(std::make_unique<Bounce>()), blocks_(blocks), fd_(fd), direct_(direct) {}

FileDev::FileDev(FileDev&& other) noexcept
    : buf_(std::move(other.buf_)),
      blocks_(other.blocks_),
      fd_(std::exchange(other.fd_, -1)),
      direct_(other.direct_) {}

FileDev& FileDev::operator=(FileDev&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        buf_ = std::move(other.buf_);
        blocks_ = other.blocks_;
        fd_ = std::exchange(other.fd_, -1);
        direct_ = other.direct_;
    }
    return *this;
}

FileDev::~FileDev() {
    if (fd_ >= 0) ::close(fd_);
}

Result<FileDev> FileDev::open(const std::filesystem::path& path) {
    bool direct = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_DIRECT);
    if (fd < 0) {
        direct = false;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return std::unexpected(Error::os(errno));
    }
    FdGuard guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(Error::os(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length % BLOCK != 0)
        return std::unexpected(Error::corrupt(platform::format(
            "file length {} is not 4KB-aligned \u2014 not a corvanta device", length)));
    return FileDev(guard.release(), length / BLOCK, direct);
}

Result<FileDev> FileDev::create(const std::filesystem::path& path, std::uint64_t blocks) {
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(Error::os(errno));
        FdGuard guard{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::unexpected(Error::os(errno));
        if (static_cast<std::uint64_t>(st.st_size) / BLOCK < blocks) {
            if (auto r = allocate(fd, blocks); !r) return std::unexpected(r.error());
        }
        if (auto r = sync_all(fd); !r) return std::unexpected(r.error());
    }
    return open(path);
}

Result<void> FileDev::read(std::uint64_t lba, block::BlockOut out) {
    if (lba >= blocks_) return std::unexpected(Error::out_of_bounds(lba));
    if (!direct_) return read_block_at(fd_, lba, out.data());
    if (auto r = read_block_at(fd_, lba, buf_->bytes.data()); !r) return r;
    std::memcpy(out.data(), buf_->bytes.data(), BLOCK);
    return {};
}

Result<void> FileDev::write(std::uint64_t lba, block::BlockIn data) {
    if (lba >= blocks_) return std::unexpected(Error::out_of_bounds(lba));
    if (!direct_) return write_block_at(fd_, lba, data.data());
    std::memcpy(buf_->bytes.data(), data.data(), BLOCK);
    return write_block_at(fd_, lba, buf_->bytes.data());
}

Result<void> FileDev::flush() {
    if (::fdatasync(fd_) != 0) return std::unexpected(Error::os(errno));
    return {};
}

Result<void> FileDev::grow(std::uint64_t count) {
    if (count <= blocks_) return {};
    if (auto r = allocate(fd_, count); !r) return r;
    if (auto r = sync_all(fd_); !r) return r;
    blocks_ = count;
    return {};
}

}  // namespace corvanta::host
