#pragma once
// The program's file-system access behind one small interface, so that code which must survive a
// failing disk (a full disk, a write torn by a crash) can be tested against a double that fails
// on purpose (platform/core/testing/faulty_files.hpp). Code that only reads a file once may keep
// using the standard library.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::files {

struct FileError {
    enum class Kind {
        NotFound,  // the file or folder does not exist
        Exists,    // the name is taken
        TooLarge,  // the file passed the size limit of the read
        NoSpace,   // the disk or the quota is full
        Io         // any other failure of the system call
    };
    Kind kind = Kind::Io;
    // The path and the system's message, for the user.
    std::string text;
    // The system's error number (errno), 0 when the failure has none.
    int code = 0;
};

template <typename T>
using Result = std::expected<T, FileError>;

// An open file for reads and writes at given offsets; safe to use from one thread at a time.
class File {
  public:
    virtual ~File() = default;
    // Fills `out` from `offset`; fewer bytes only at the end of the file. Returns the count read.
    [[nodiscard]] virtual Result<std::size_t> read_at(std::uint64_t offset,
                                                      std::span<std::uint8_t> out) = 0;
    // Writes all of `data` at `offset`, growing the file when needed.
    [[nodiscard]] virtual Result<void> write_at(std::uint64_t offset,
                                                std::span<const std::uint8_t> data) = 0;
    [[nodiscard]] virtual Result<std::uint64_t> size() = 0;
    // Returns once what was written has reached the disk.
    [[nodiscard]] virtual Result<void> sync() = 0;
    // The same for the data and the length only, leaving times and other metadata to later: for
    // files rewritten in place, where that saves a journal write per sync.
    [[nodiscard]] virtual Result<void> sync_data() = 0;
    // Makes the file at least `length` bytes long with its space reserved, so that a full disk
    // shows now and not as a failed write later; a longer file is left as it is. Where the file
    // system cannot reserve space, the length alone is set.
    [[nodiscard]] virtual Result<void> allocate(std::uint64_t length) = 0;
    // Sets the length: a longer file is cut, a shorter one extended with zeros (no space reserved).
    [[nodiscard]] virtual Result<void> set_length(std::uint64_t length) = 0;
    // Takes an exclusive advisory lock, held until this object closes the file; false at once
    // when another open of the same file, in this process or another, holds it.
    [[nodiscard]] virtual Result<bool> try_lock() = 0;
    // Whether reads and writes bypass the page cache (see OpenMode::ReadWriteDirect).
    virtual bool direct() const = 0;
};

enum class OpenMode {
    Read,       // an existing file, read only
    ReadWrite,  // an existing file
    Create,     // read and write, created empty when missing
    // An existing file, read and write past the page cache where the file system allows it (and
    // through it, silently, where not). Buffers, offsets and lengths must then be multiples of
    // DIRECT_ALIGNMENT.
    ReadWriteDirect
};

inline constexpr std::size_t DIRECT_ALIGNMENT = 4096;

// Files are created readable and writable by their owner only: they hold the user's own data.
class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // The whole file; a file longer than `max_bytes` is refused (TooLarge) without reading it,
    // so a damaged or hostile file cannot fill memory. Only regular files are read: a FIFO or
    // device in their place is refused at once (Io) instead of waited on.
    [[nodiscard]] virtual Result<std::vector<std::uint8_t>> read_file(
        const std::filesystem::path& path, std::size_t max_bytes) = 0;
    // Replaces the file's content with `data` and returns once it has reached the disk. Not
    // atomic: write a temporary name and `rename` it for that.
    [[nodiscard]] virtual Result<void> write_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> data) = 0;
    // Atomically replaces `to` by `from`, then syncs the folder so the new name survives a crash.
    [[nodiscard]] virtual Result<void> rename(const std::filesystem::path& from,
                                              const std::filesystem::path& to) = 0;
    // Removes a file or an empty folder.
    [[nodiscard]] virtual Result<void> remove(const std::filesystem::path& path) = 0;
    // The names in a folder, sorted.
    [[nodiscard]] virtual Result<std::vector<std::string>> list(
        const std::filesystem::path& folder) = 0;
    // Creates the folder and any missing parents; an existing folder is fine.
    [[nodiscard]] virtual Result<void> create_directories(const std::filesystem::path& path) = 0;
    [[nodiscard]] virtual Result<std::unique_ptr<File>> open(const std::filesystem::path& path,
                                                             OpenMode mode) = 0;
};

// The real file system, shared by the whole program (it keeps no state).
FileSystem& real_file_system();

// Opens `path` (made when missing) and takes its lock (File::try_lock), trying up to `tries`
// times `pause_ms` milliseconds apart; the file holds the lock until it is closed. Null when
// another holder kept it through every try.
[[nodiscard]] Result<std::unique_ptr<File>> open_locked(FileSystem& fs,
                                                        const std::filesystem::path& path,
                                                        int tries = 1, int pause_ms = 0);

}  // namespace platform::files
