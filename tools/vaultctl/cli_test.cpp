// Runs the built vaultctl on device files made by the engine, as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "corvanta/corvanta.hpp"

namespace {

using ::testing::HasSubstr;

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome run(const std::string& args) {
    Outcome o;
    const std::string command = std::string(VAULTCTL_PATH) + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return o;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) o.out.append(buf, n);
    const int raw = ::pclose(pipe);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

TEST(Vaultctl, CreatesShowsTheRingAndDumpsBlocks) {
    const auto dir = std::filesystem::path(TARNIC_BINARY_DIR) / "test-files" / "vaultctl";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "v.wqz").string();

    auto made = run("create " + path + " 300");
    EXPECT_EQ(made.status, 0) << made.out;
    EXPECT_THAT(made.out, HasSubstr("300 blocks"));
    EXPECT_THAT(run("ring " + path).out, HasSubstr("no spine entry"));

    {
        auto dev = corvanta::FileDev::open(path);
        ASSERT_TRUE(dev);
        auto v = corvanta::Vault::open(
            corvanta::Mirror(std::make_unique<corvanta::FileDev>(std::move(*dev)), nullptr), 4, 5,
            false);
        ASSERT_TRUE(v) << v.error().display();
        corvanta::hamt::Key key{};
        key[0] = 1;
        const std::vector<corvanta::vault::BatchOp> batch = {{key, wqz::Bytes{1, 2, 3}}};
        ASSERT_TRUE(v->apply_batch(batch, 6));
    }
    auto ring = run("ring " + path);
    EXPECT_EQ(ring.status, 0) << ring.out;
    EXPECT_THAT(ring.out, HasSubstr("head: gen 1 in slot 1, ring 2^4, tract 284 blocks, plow 1"));
    auto lone = run("dump " + path + " 16");
    EXPECT_EQ(lone.status, 0) << lone.out;
    EXPECT_THAT(lone.out, HasSubstr("sealed: "));
    EXPECT_THAT(lone.out, HasSubstr("schema: d(\"corvanta.lone\")"));
    EXPECT_THAT(run("dump " + path + " 99").out, HasSubstr("blank"));
    auto past = run("dump " + path + " 300");
    EXPECT_EQ(past.status, 1);
    EXPECT_THAT(past.out, HasSubstr("block 300 out of device bounds"));
    EXPECT_EQ(run("dump").status, 2);
    std::filesystem::remove_all(dir);
}

}  // namespace
