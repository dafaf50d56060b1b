/*
 * Builds a null-terminated argv over the given strings, marks every descriptor from 3 up
 * close-on-exec, drops TARNIC_AREA and execs the program; a successful exec never returns, so both
 * returns carry the errno text of the step that failed.
 */
#include "tarnic-update/restart.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarnic_update {

std::expected<void, std::string> restart(const std::filesystem::path& program,
                                         std::span<const std::string> args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Marked close-on-exec rather than closed: a failed exec leaves this process as it was.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    // Removed only after the descriptor step, so a failed close_range returns with the environment
    // untouched.
    unsetenv("TARNIC_AREA");
    execv(program.c_str(), argv.data());
    return std::unexpected(std::string(std::strerror(errno)));
}

}  // namespace tarnic_update
