#include "tarnic-engine/residency/dir_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/core/format.hpp"
#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::residency {
namespace {

std::string error_text(const std::filesystem::path& file, int err) {
    return platform::format("{}: {}", file.string(), std::system_category().message(err));
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

CellRead DirStore::get(const CellKey& key) {
    const auto file = dir_ / key.path();
    // Non-blocking, so a FIFO or device named like a cell cannot stall a loader thread; it is
    // refused below as not a regular file.
    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(error_text(file, errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(error_text(file, errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(platform::format("{}: not a regular file", file.string()));
    // A file beyond the largest cell the reader accepts is not read into memory at all.
    if (static_cast<std::uint64_t>(st.st_size) > tarnic_tiles::MAX_CELL_BYTES)
        return std::unexpected(platform::format("{}: {} bytes, more than a cell file can hold",
                                                file.string(), st.st_size));
    CellBytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(error_text(file, errno));
        if (n == 0) break;  // the file shrank while it was read
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace tarnic_engine::residency
