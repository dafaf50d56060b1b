#include "tarnic-engine/residency/dir_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/core/format.hpp"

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
    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(error_text(file, errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(error_text(file, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(error_text(file, EISDIR));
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
