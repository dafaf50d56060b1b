/*
 * Spawns a tool with posix_spawn, with standard input from a file, output and error to fresh files
 * in the temporary folder, and the test's environment with the requested entries replaced. finish
 * reaps the child, reads its files, fails the test on sanitizer text and removes the files.
 * has_ended and output_so_far look at a running child without reaping it.
 */
#include "tools/common/testing/tool_run.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

extern char** environ;

namespace tools_common::testing {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh name for one child's output in the temporary folder.
std::string scratch_path(std::string_view suffix) {
    // The process id plus an atomic counter keep names distinct across test processes and across
    // calls; one child's .out and .err take two successive counter values.
    static std::atomic<int> runs{0};
    return (std::filesystem::temp_directory_path() /
            ("tool-run-" + std::to_string(::getpid()) + "-" + std::to_string(runs++)))
               .string() +
           std::string(suffix);
}

// The test's environment with the command's entries in place of those of the same name.
std::vector<std::string> child_env(const std::vector<std::string>& set) {
    // The name is the text before the first '='; an entry without one is named by its whole text.
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        const bool replaced =
            std::ranges::any_of(set, [&](const auto& s) { return name_of(s) == name_of(entry); });
        if (!replaced) env.emplace_back(entry);
    }
    // Requested entries go last, in their given order; a name repeated in `set` appears twice.
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

}  // namespace

Started start(const Invocation& call) {
    Started child;
    child.what = std::filesystem::path(call.tool).filename().string();
    for (const auto& a : call.args)
        child.what += " " + a;
    child.out_path = scratch_path(".out");
    if (!call.merge_err) child.err_path = scratch_path(".err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order in the child, so the later dup2 of 1 onto 2 finds the output file
    // already open.
    posix_spawn_file_actions_addopen(&actions, 0, call.in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, child.out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (call.merge_err)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, child.err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{call.tool};
    args.insert(args.end(), call.args.begin(), call.args.end());
    std::vector<std::string> env = child_env(call.env);
    std::vector<char*> argv, envp;
    // argv and envp point into args and env, which stay alive until posix_spawn returns.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc =
        posix_spawn(&child.pid, call.tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << call.tool << ": " << std::strerror(rc);
        child.pid = -1;
    }
    return child;
}

Outcome finish(const Started& child) {
    Outcome r;
    if (child.pid >= 0) {
        int status = 0;
        pid_t waited;
        // Retries when a signal interrupts the wait.
        while ((waited = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (waited < 0) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        } else {
            // A child ended by signal 9 gives 137.
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            r.out = slurp(child.out_path);
            if (!child.err_path.empty()) r.err = slurp(child.err_path);
            // With merged streams any sanitizer text lands in out, so that is what is searched.
            const std::string& report = child.err_path.empty() ? r.out : r.err;
            EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("Sanitizer"))) << child.what;
            EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("runtime error")))
                << child.what;
        }
    }
    // Errors are ignored, and this runs even when pid is -1: a file never created is no failure.
    std::error_code ignored;
    std::filesystem::remove(child.out_path, ignored);
    if (!child.err_path.empty()) std::filesystem::remove(child.err_path, ignored);
    return r;
}

Outcome run(const Invocation& call) {
    return finish(start(call));
}

std::string output_so_far(const Started& started) {
    return slurp(started.out_path);
}

bool has_ended(const Started& started) {
    if (started.pid < 0) return true;
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by `finish`.
    if (waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    // info was zeroed and si_pid stays 0 while the child runs; it is set once the child has
    // exited.
    return info.si_pid != 0;
}

}  // namespace tools_common::testing
