#pragma once
// Running a helper program and reading what it prints, without a shell: the arguments reach the
// program exactly as given, whatever characters they hold.
#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace platform::process {

struct Finished {
    int exit_status = 0;  // the program's own exit status (it ended normally)
    std::string out;      // everything it wrote to standard output
};

enum class RunError {
    Spawn,          // the program could not be started (not found on PATH, not executable, ...)
    TimedOut,       // it was still running at the deadline and was killed
    TooMuchOutput,  // it wrote more than the caller accepts and was killed
    Signalled,      // it was ended by a signal
};

struct RunOptions {
    std::chrono::milliseconds timeout{2000};
    std::size_t max_output = 64 * 1024;
};

// Runs argv[0], looked up on PATH, with the remaining arguments; standard input is empty and
// standard error is discarded. The program and everything it started in its process group are
// killed when it outlives `timeout` or prints more than `max_output` bytes, so a stalled helper
// can never hold the caller up for longer than the timeout. `argv` must not be empty.
[[nodiscard]] std::expected<Finished, RunError> run(std::span<const std::string> argv,
                                                    const RunOptions& options = {});

}  // namespace platform::process
