#pragma once
// Broken preconditions: programming errors, never outside input. Outside input is answered with an
// error value; only a fault in the program itself reaches these.
#include <source_location>
#include <string_view>

namespace platform {

// Writes "fatal: {message}" with the caller's position to standard error and ends the process.
// The one way the program stops on a broken invariant, so every such stop looks the same.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Ends the process through `fatal` when `condition` is false.
inline void check(bool condition, std::string_view message,
                  std::source_location where = std::source_location::current()) {
    if (!condition) [[unlikely]]
        fatal(message, where);
}

}  // namespace platform
