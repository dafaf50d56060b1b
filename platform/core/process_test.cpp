#include "platform/core/process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::process::RunError;
using namespace std::chrono_literals;

TEST(Process, ArgumentsReachTheProgramUntouched) {
    // Characters a shell would act on arrive as plain bytes: no shell is in between.
    const std::vector<std::string> argv = {"printf", "%s|", "a b", "$HOME;`x`", "*", ""};
    const auto r = platform::process::run(argv);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_status, 0);
    EXPECT_EQ(r->out, "a b|$HOME;`x`|*||");
}

TEST(Process, OutcomesOfEndingPrograms) {
    struct Case {
        std::vector<std::string> argv;
        int status;  // expected exit status when it ends normally
        std::optional<RunError> error;
    };
    const Case cases[] = {
        {{"sh", "-c", "exit 3"}, 3, std::nullopt},
        {{"sh", "-c", "echo out; echo err >&2"}, 0, std::nullopt},
        {{"sh", "-c", "kill -9 $$"}, 0, RunError::Signalled},
        {{"tarnic-no-such-program"}, 0, RunError::Spawn},
        {{"yes"}, 0, RunError::TooMuchOutput},
    };
    for (const auto& c : cases) {
        const auto r = platform::process::run(c.argv);
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.argv[0];
            EXPECT_EQ(r.error(), *c.error) << c.argv[0];
        } else {
            ASSERT_TRUE(r.has_value()) << c.argv.back();
            EXPECT_EQ(r->exit_status, c.status) << c.argv.back();
        }
    }
    EXPECT_EQ(platform::process::run(cases[1].argv)->out, "out\n");  // standard error not mixed in
}

TEST(Process, StalledProgramIsKilledWithWhatItStarted) {
    // The script's own child keeps the output pipe open after the script is gone, and a script
    // that closes its output but keeps running must not stall the caller either.
    const auto pid_file =
        std::filesystem::temp_directory_path() / ("tarnic-process-" + std::to_string(::getpid()));
    // The script that records its child's pid gets time to write it even on a loaded machine:
    // killed before that, it would leave nothing to check.
    struct Stall {
        std::vector<std::string> argv;
        std::chrono::milliseconds timeout;
    };
    const std::vector<Stall> stalls = {
        {{"sleep", "30"}, 200ms},
        {{"sh", "-c", "sleep 30 & echo $! > '" + pid_file.string() + "'; wait"}, 2000ms},
        {{"sh", "-c", "exec >&-; sleep 30"}, 200ms},
    };
    for (const auto& [argv, timeout] : stalls) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = platform::process::run(argv, {.timeout = timeout});
        ASSERT_FALSE(r.has_value()) << argv.back();
        EXPECT_EQ(r.error(), RunError::TimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << argv.back();
    }
    std::ifstream f(pid_file);
    pid_t grandchild = 0;
    ASSERT_TRUE(f >> grandchild);
    std::filesystem::remove(pid_file);
    // The group was killed: the orphan is gone or a zombie waiting for init to reap it.
    const auto alive = [&] {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z" && state != "X";
    };
    // A bound for a loaded machine: it goes as soon as the kill is delivered.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (alive() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive());
}

}  // namespace
