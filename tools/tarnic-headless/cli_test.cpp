// Runs the built tarnic-headless as a child process, the way a user does.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/net/testing/loopback_server.hpp"
#include "tarnic-tiles/lib.hpp"

extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HeadlessCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "headless_cli_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Outcome run(const std::vector<std::string>& args) {
        const std::string out = (dir_ / "run.out").string(), err = (dir_ / "run.err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::string tool = TARNIC_HEADLESS_PATH;
        std::vector<std::string> copies = args;
        std::vector<char*> argv{tool.data()};
        for (auto& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        Outcome r;
        const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << tool;
            return r;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out);
        r.err = slurp(err);
        EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
        EXPECT_THAT(r.err, Not(HasSubstr("runtime error")));
        return r;
    }

    fs::path dir_;
};

TEST_F(HeadlessCli, CellgetReadsThroughEitherStore) {
    const tarnic_tiles::CellKey key{0b0101'11, 2}, missing{3, 1};
    std::ofstream(dir_ / key.path(), std::ios::binary) << std::string(1234, 'x');

    auto from_dir = run({"cellget", "--dir", dir_.string(), key.name()});
    EXPECT_EQ(from_dir.status, 0) << from_dir.err;
    EXPECT_EQ(from_dir.out, "1234 bytes\n");

    auto absent = run({"cellget", "--dir", dir_.string(), missing.path()});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err, "cell " + missing.path() + ": absent\n");

    platform::net::testing::LoopbackServer server;
    server.put(key.path(), std::vector<std::uint8_t>(777, 1));
    auto from_http = run({"cellget", "--base", server.base_url() + "/", key.name()});
    EXPECT_EQ(from_http.status, 0) << from_http.err;
    EXPECT_EQ(from_http.out, "777 bytes\n");

    server.kill();
    auto dead = run({"cellget", "--base", server.base_url(), key.name()});
    EXPECT_EQ(dead.status, 1);
    EXPECT_THAT(dead.err, HasSubstr("cell " + key.path() + ": "));

    EXPECT_EQ(run({"cellget", "--dir", dir_.string(), "no-cell"}).status, 1);
    EXPECT_EQ(run({"cellget", key.name()}).status, 2);
    EXPECT_EQ(run({}).status, 2);
}

}  // namespace
