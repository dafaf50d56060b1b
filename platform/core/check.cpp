/*
 * Prints "fatal:" with the message, the caller's file and line to standard error, flushes it, then
 * aborts.
 */
#include "platform/core/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

void fatal(std::string_view message, std::source_location where) {
    std::fprintf(stderr, "fatal: %.*s (%s:%u)\n", static_cast<int>(message.size()), message.data(),
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
