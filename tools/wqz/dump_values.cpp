/*
 * Prints wqz values one debug line each, loads a whole input into memory under a byte cap, and
 * writes a byte span to a file. dump_values parses values back to back from a starting offset
 * until the data ends or one fails. read_input takes a path or "-" for standard input, rejects
 * directories and oversized input, and reads in 64 KiB chunks. write_output truncates the target
 * and reports whether every byte reached it.
 */
#include "tools/wqz/dump_values.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/core/format.hpp"

#include "wqz/decoding/parse.hpp"

namespace wqz_tool {

std::expected<std::size_t, DumpFailure> dump_values(std::span<const std::uint8_t> data,
                                                    std::size_t pos, std::FILE* out,
                                                    std::string_view indent) {
    std::size_t count = 0;
    while (pos < data.size()) {
        // The offset is saved before parsing so that a failure reports the byte where the failing
        // value began, not wherever parsing gave up.
        std::size_t start = pos;
        auto value = wqz::decoding::parse::parse(data, pos);
        // The first bad value ends the dump. Lines already printed stay written to `out`.
        if (!value) return std::unexpected(DumpFailure{start, value.error()});
        // Indent, debug text and newline are built into one string so each value goes out in a
        // single fwrite.
        std::string line(indent);
        line += value->debug();
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
        ++count;
    }
    return count;
}

std::expected<wqz::Bytes, std::string> read_input(const std::string& path, std::size_t limit) {
    const bool from_stdin = path == "-";
    // With "-" the existing standard input descriptor is used. Otherwise the file is opened
    // read-only, and O_CLOEXEC keeps the descriptor out of any child process.
    const int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
    // Closer closes the descriptor on every return path below, but only when it was opened here;
    // standard input is left open.
    struct Closer {
        int fd;
        bool owned;
        ~Closer() {
            if (owned) close(fd);
        }
    } closer{fd, !from_stdin};
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(path + ": is a directory");
    const auto too_large = [&] {
        return platform::format("{}: larger than {} bytes", path, limit);
    };
    // A regular file says its size; devices and pipes are read until they pass the limit.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(too_large());
    wqz::Bytes data;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        // Compares against the room left instead of adding, so the sum cannot overflow.
        // data.size() never exceeds limit, so the subtraction cannot wrap. With limit 100 and 90
        // bytes held, a 16-byte read fails because 16 > 10.
        if (static_cast<std::size_t>(n) > limit - data.size()) return std::unexpected(too_large());
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

bool write_output(const std::string& path, std::span<const std::uint8_t> data) {
    // trunc drops any earlier content, so a shorter output leaves no stale tail.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    // close flushes the buffer; a failed open, write or flush all leave the stream failed, so this
    // one check covers the whole write.
    return static_cast<bool>(out);
}

}  // namespace wqz_tool
