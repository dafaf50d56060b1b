/*
 * Runs a program with standard input and error on /dev/null, collecting its standard output
 * through a pipe within a deadline and an output limit. run spawns the child as leader of its own
 * process group, reads until end of file, then reaps it in the time left; on a timeout or too much
 * output it kills the group and reaps it before returning the error. Fd and SpawnSetup release the
 * pipe and spawn objects on every return.
 */
#include "platform/core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/check.hpp"

extern char** environ;

namespace platform::process {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Rounds up, so 0.2 ms left gives 1 rather than 0, which would make poll return at once; a passed
// deadline gives 0.
int millis_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// The child leads its own process group, so killing the group also ends whatever it started
// (a shell script's `sleep`, say) instead of leaving it behind holding the pipe.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    // Retried on EINTR so the killed child is reaped and leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits for the child to end, at most until the deadline. nullopt: still running.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;  // not ours to wait for any more: count as failed
        if (Clock::now() >= deadline) return std::nullopt;
        // Checks every 2 ms, or sooner when the deadline is nearer: with 1 ms left it sleeps 1 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2, millis_left(deadline))));
    }
}

}  // namespace

std::expected<Finished, RunError> run(std::span<const std::string> argv,
                                      const RunOptions& options) {
    platform::check(!argv.empty(), "process::run needs a program name");
    const auto deadline = Clock::now() + options.timeout;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(RunError::Spawn);
    Fd read_end, write_end;
    read_end.fd = ends[0];
    write_end.fd = ends[1];

    SpawnSetup setup;
    // Descriptor 1 becomes the pipe's write end; the dup2 copy does not carry O_CLOEXEC, so it
    // survives the exec while the original ends close.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.fd, 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    // Group 0 makes the child's pid its group id, which kill_and_reap relies on with kill(-pid).
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ) != 0)
        return std::unexpected(RunError::Spawn);
    // The parent's write end must close here, or read would never see end of file after the child
    // and its descendants close theirs.
    write_end.reset();

    Finished done;
    char buf[4096];
    for (;;) {
        pollfd p{read_end.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, millis_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the deadline passed; any other poll failure is also treated as a timeout.
        if (ready <= 0) {
            kill_and_reap(pid);
            return std::unexpected(RunError::TimedOut);
        }
        const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done.out.append(buf, static_cast<std::size_t>(n));
        // Checked after appending, so a limit of 0 fails on the first byte read.
        if (done.out.size() > options.max_output) {
            kill_and_reap(pid);
            return std::unexpected(RunError::TooMuchOutput);
        }
    }

    // End of file can come before the child exits, so the wait shares the same deadline.
    const auto status = wait_until(pid, deadline);
    if (!status) {
        kill_and_reap(pid);
        return std::unexpected(RunError::TimedOut);
    }
    if (!WIFEXITED(*status)) return std::unexpected(RunError::Signalled);
    done.exit_status = WEXITSTATUS(*status);
    return done;
}

}  // namespace platform::process
