/*
 * Runs restart in a forked child whose standard output is a pipe. The child opens a descriptor
 * without close-on-exec and sets TARNIC_AREA, then restarts into a shell that reports whether that
 * descriptor is open and what TARNIC_AREA holds; the parent reads the pipe to its end and
 * compares. A failed exec is then checked in the test process itself.
 */
#include "tarnic-update/restart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tarnic_update {
namespace {

// The restarted image sees no descriptor of the old one beyond 0 to 2 and no TARNIC_AREA.
TEST(Restart, TheNewImageInheritsNoDescriptorAndNoArea) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        const int kept = open("/dev/null", O_RDONLY);  // without close-on-exec
        setenv("TARNIC_AREA", "/tmp/area.wqz", 1);
        const std::string script = "test -e /proc/self/fd/" + std::to_string(kept) +
                                   " && echo open || echo closed; echo ${TARNIC_AREA:-none}";
        const std::string args[] = {"sh", "-c", script};
        (void)restart("/bin/sh", args);
        // Reached only if restart returned; status 3 makes the exit-status check fail.
        _exit(3);
    }
    // The parent drops its own write end, so read sees end of file once the child's copies close.
    close(out[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(got, "closed\nnone\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The exec fails here, so restart returns and this process goes on.
    const std::string none[] = {"missing"};
    auto failed = restart("/nonexistent/program", none);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No such file or directory");
}

}  // namespace
}  // namespace tarnic_update
