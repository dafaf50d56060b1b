/*
 * Implements the file layer over POSIX calls: a process-wide RealFileSystem opens RealFile objects
 * that own a descriptor through Fd and serve positional reads and writes, syncs, preallocation,
 * truncation and a non-blocking exclusive lock. Each failing system call turns its error code into
 * a FileError through error_from, returned as an error value. Renames and removals also sync the
 * parent folder so the directory entry change lasts. open_locked builds on the FileSystem
 * interface, opening or creating a file and retrying its lock a fixed number of times.
 */
#include "platform/core/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::files {
namespace {

namespace fs = std::filesystem;

// Maps an error code to a FileError kind; any code not listed becomes Io. The message joins the
// path with the system text for the code, and the raw code is kept.
FileError error_from(int code, const fs::path& path) {
    FileError::Kind kind = FileError::Kind::Io;
    if (code == ENOENT) kind = FileError::Kind::NotFound;
    if (code == EEXIST) kind = FileError::Kind::Exists;
    if (code == ENOSPC || code == EDQUOT) kind = FileError::Kind::NoSpace;
    return {kind, path.string() + ": " + std::system_category().message(code), code};
}

// Reads errno, so it must be called right after the failing call, before anything else can
// overwrite it.
std::unexpected<FileError> failure(const fs::path& path) {
    return std::unexpected(error_from(errno, path));
}

// Closes the descriptor when it goes out of scope.
class Fd {
  public:
    // Takes ownership of fd; a negative value means nothing to close, so a failed open can be
    // wrapped and checked through get() afterwards.
    explicit Fd(int fd) : fd_(fd) {}
    // The moved-from side keeps -1 so only one destructor closes the descriptor.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Loops pread until out is full or end of file: a short read continues at offset + done, EINTR
// retries, and a zero read stops. The count is below out.size() only at end of file, e.g. a
// 10-byte file read into 16 bytes gives 10.
[[nodiscard]] Result<std::size_t> read_all_at(int fd, std::uint64_t offset,
                                              std::span<std::uint8_t> out, const fs::path& path) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(path);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Loops pwrite until all of data is written, continuing a partial write at offset + done and
// retrying on EINTR.
[[nodiscard]] Result<void> write_all_at(int fd, std::uint64_t offset,
                                        std::span<const std::uint8_t> data, const fs::path& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(path);
        // A regular file never takes nothing; were it to, retrying would never end.
        if (n == 0)
            return std::unexpected(
                FileError{FileError::Kind::Io, path.string() + ": wrote nothing"});
        done += static_cast<std::size_t>(n);
    }
    return {};
}

[[nodiscard]] Result<void> sync_fd(int fd, const fs::path& path) {
    if (::fsync(fd) != 0) return failure(path);
    return {};
}

// A rename or removal changes the folder, not the file, so the folder's own descriptor is synced
// for the entry change to last. A bare file name has an empty parent, which means the current
// folder.
[[nodiscard]] Result<void> sync_folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return failure(folder);
    return sync_fd(fd.get(), folder);
}

// Reserves space for the first length bytes. Lengths above the largest off_t fail as EFBIG before
// any call, since the cast would wrap.
[[nodiscard]] Result<void> allocate_fd(int fd, std::uint64_t length, const fs::path& path) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EFBIG;
        return failure(path);
    }
    const auto want = static_cast<off_t>(length);
    int rc;
    do {
        rc = ::fallocate(fd, 0, 0, want);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return {};
    // Only when fallocate is unsupported does it fall back to ftruncate; other errors, such as no
    // space, are returned.
    if (errno != EOPNOTSUPP && errno != ENOSYS) return failure(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure(path);
    // The fallback only grows: a file already want bytes or longer is left as it is, never cut
    // short.
    if (st.st_size < want && ::ftruncate(fd, want) != 0) return failure(path);
    return {};
}

// A file opened by RealFileSystem; direct_ records whether the O_DIRECT open succeeded.
class RealFile final : public File {
  public:
    RealFile(Fd fd, fs::path path, bool direct)
        : fd_(std::move(fd)), path_(std::move(path)), direct_(direct) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return read_all_at(fd_.get(), offset, out, path_);
    }
    Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return write_all_at(fd_.get(), offset, data, path_);
    }
    Result<std::uint64_t> size() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return failure(path_);
        return static_cast<std::uint64_t>(st.st_size);
    }
    Result<void> sync() override { return sync_fd(fd_.get(), path_); }
    // fdatasync flushes the data and only the metadata needed to read it back, unlike the fsync in
    // sync.
    Result<void> sync_data() override {
        if (::fdatasync(fd_.get()) != 0) return failure(path_);
        return {};
    }
    Result<void> allocate(std::uint64_t length) override {
        return allocate_fd(fd_.get(), length, path_);
    }
    // Sets the length exactly, shrinking or growing the file, with the same off_t bound as
    // allocate_fd.
    Result<void> set_length(std::uint64_t length) override {
        if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            errno = EFBIG;
            return failure(path_);
        }
        int rc;
        do {
            rc = ::ftruncate(fd_.get(), static_cast<off_t>(length));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return failure(path_);
        return {};
    }
    // Takes an exclusive flock without blocking: true when taken, false when another holder has
    // it, an error otherwise. The lock lasts as long as this descriptor.
    Result<bool> try_lock() override {
        int rc;
        do {
            rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        return failure(path_);
    }
    bool direct() const override { return direct_; }

  private:
    Fd fd_;
    fs::path path_;
    bool direct_;
};

class RealFileSystem final : public FileSystem {
  public:
    Result<std::vector<std::uint8_t>> read_file(const fs::path& path,
                                                std::size_t max_bytes) override {
        // Non-blocking, so a FIFO or device in the file's place cannot stall the reader; it is
        // refused below as not a regular file.
        const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) return failure(path);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return failure(path);
        if (!S_ISREG(st.st_mode))
            return std::unexpected(
                FileError{FileError::Kind::Io, path.string() + ": not a regular file"});
        const auto too_large = [&] {
            return std::unexpected(
                FileError{FileError::Kind::TooLarge,
                          path.string() + ": longer than " + std::to_string(max_bytes) + " bytes"});
        };
        // Refuses early by the size seen at open time.
        if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
        // The file may grow while it is read: read one byte past the limit to notice.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t done = 0;
        for (;;) {
            // Each pass reads into the unfilled tail. A short read means end of file; a full
            // buffer means the file grew, so the buffer doubles, capped at max_bytes + 1 so the
            // extra byte shows the limit was crossed. E.g. size 100, max 150: buffer 101 fills,
            // grows to 151, fills again and gives TooLarge.
            auto n = read_all_at(fd.get(), done, std::span(bytes).subspan(done), path);
            if (!n) return std::unexpected(n.error());
            done += *n;
            if (done < bytes.size()) break;
            if (done > max_bytes) return too_large();
            bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
        }
        // Trims to the bytes actually read.
        bytes.resize(done);
        return bytes;
    }

    // Creates or truncates the file with owner-only permission, writes data from offset zero and
    // fsyncs it before returning.
    Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> data) override {
        const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) return failure(path);
        if (auto w = write_all_at(fd.get(), 0, data, path); !w) return w;
        return sync_fd(fd.get(), path);
    }

    // An error from rename itself names the source path; the folder sync then makes the new entry
    // last in the destination folder.
    Result<void> rename(const fs::path& from, const fs::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return failure(from);
        return sync_folder_of(to);
    }

    Result<void> remove(const fs::path& path) override {
        if (::remove(path.c_str()) != 0) return failure(path);
        return sync_folder_of(path);
    }

    // Names are sorted so the result does not depend on the directory's own order. An iteration
    // error stops the loop and fails the whole list.
    Result<std::vector<std::string>> list(const fs::path& folder) override {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        std::vector<std::string> names;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
            names.push_back(it->path().filename().string());
        if (ec) return std::unexpected(error_from(ec.value(), folder));
        std::ranges::sort(names);
        return names;
    }

    // Creates the folder and any missing parents; folders that already exist are not an error.
    Result<void> create_directories(const fs::path& path) override {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) return std::unexpected(error_from(ec.value(), path));
        return {};
    }

    // Only Create adds O_CREAT, so the 0600 permission matters only when a file is made.
    Result<std::unique_ptr<File>> open(const fs::path& path, OpenMode mode) override {
        int flags = O_CLOEXEC;
        switch (mode) {
            case OpenMode::Read:
                flags |= O_RDONLY;
                break;
            case OpenMode::ReadWrite:
                flags |= O_RDWR;
                break;
            case OpenMode::Create:
                flags |= O_RDWR | O_CREAT;
                break;
            case OpenMode::ReadWriteDirect:
                flags |= O_RDWR;
                break;
        }
        // ReadWriteDirect first tries O_DIRECT; if that open fails for any reason it opens again
        // without it, and the file reports direct() false.
        if (mode == OpenMode::ReadWriteDirect) {
            // File systems without direct I/O (tmpfs, some network ones) refuse the flag.
            Fd direct(::open(path.c_str(), flags | O_DIRECT));
            if (direct.get() >= 0) return std::make_unique<RealFile>(std::move(direct), path, true);
        }
        Fd fd(::open(path.c_str(), flags, 0600));
        if (fd.get() < 0) return failure(path);
        return std::make_unique<RealFile>(std::move(fd), path, false);
    }
};

}  // namespace

// One RealFileSystem for the process, built on first use; function-local static initialization is
// thread-safe.
FileSystem& real_file_system() {
    static RealFileSystem system;
    return system;
}

// Opens with Create, then tries the lock up to tries times, sleeping pause_ms between attempts but
// not before the first. Returns the locked file, an error if open or a lock attempt fails, or
// nullptr when every try found the lock held; with tries at zero or less, nullptr at once. E.g.
// tries 3, pause 100 waits about 200 ms at most.
Result<std::unique_ptr<File>> open_locked(FileSystem& fs, const fs::path& path, int tries,
                                          int pause_ms) {
    auto file = fs.open(path, OpenMode::Create);
    if (!file) return std::unexpected(file.error());
    for (int tried = 0; tried < tries; ++tried) {
        if (tried > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        auto locked = (*file)->try_lock();
        if (!locked) return std::unexpected(locked.error());
        if (*locked) return std::move(*file);
    }
    return nullptr;
}

}  // namespace platform::files
