// Runs the built vaultctl on device files made by the engine, as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvanta/corvanta.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "tools/common/testing/tool_run.hpp"

namespace {

using ::testing::HasSubstr;

using tools_common::testing::Outcome;

// Runs vaultctl with `env` ("NAME=value" entries) set for it; standard output and error come back
// together.
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return tools_common::testing::run({VAULTCTL_PATH, args, env, "/dev/null", true});
}

// Makes a 300-block file, checks that ring finds nothing on it, writes one batch through the
// engine, then checks ring and dump on the result.
TEST(Vaultctl, CreatesShowsTheRingAndDumpsBlocks) {
    const platform::testing::TempDir dir;
    const std::string path = (dir / "v.wqz").string();

    auto made = run({"create", path, "300"});
    EXPECT_EQ(made.status, 0) << made.out;
    EXPECT_THAT(made.out, HasSubstr("300 blocks"));
    // A freshly created file has no spine entry; show_ring reports that and still exits 0.
    EXPECT_THAT(run({"ring", path}).out, HasSubstr("no spine entry"));

    {
        auto dev = corvanta::FileDev::open(path);
        ASSERT_TRUE(dev);
        auto v = corvanta::Vault::open(
            corvanta::Mirror(std::make_unique<corvanta::FileDev>(std::move(*dev)), nullptr), 4, 5,
            false);
        ASSERT_TRUE(v) << v.error().display();
        // A key that is all zero except its first byte.
        corvanta::hamt::Key key{};
        key[0] = 1;
        const std::vector<corvanta::vault::BatchOp> batch = {{key, wqz::Bytes{1, 2, 3}}};
        ASSERT_TRUE(v->apply_batch(batch, 6));
    }
    auto ring = run({"ring", path});
    EXPECT_EQ(ring.status, 0) << ring.out;
    EXPECT_THAT(ring.out, HasSubstr("head: gen 1 in slot 1, ring 2^4, tract 284 blocks, plow 1"));
    auto lone = run({"dump", path, "16"});
    EXPECT_EQ(lone.status, 0) << lone.out;
    EXPECT_THAT(lone.out, HasSubstr("sealed: "));
    EXPECT_THAT(lone.out, HasSubstr("schema: d(\"corvanta.lone\")"));
    // Block 99 is past anything written, so dump reports it as all zero.
    EXPECT_THAT(run({"dump", path, "99"}).out, HasSubstr("blank"));
    // Blocks count from 0, so 300 is one past the last block of a 300-block file; dump fails with
    // status 1.
    auto past = run({"dump", path, "300"});
    EXPECT_EQ(past.status, 1);
    EXPECT_THAT(past.out, HasSubstr("block 300 out of device bounds"));
    // dump without PATH and LBA fits no command form and ends with the usage status 2.
    EXPECT_EQ(run({"dump"}).status, 2);
}

// ---- the device vault ----

// A home for one test: its own XDG directories and a device key file.
struct Home {
    // Each Home gets a new temporary directory, so tests never share a vault.
    platform::testing::TempDir dir;
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (dir / "config").string(),
                                    "XDG_DATA_HOME=" + (dir / "data").string()};
    std::string key = (dir / "device.key").string();  // --key FILE

    // Exactly 32 bytes, the length read_device_key demands; every Home writes the same bytes, so
    // stat names the same vault in each run.
    Home() { std::ofstream(key, std::ios::binary) << std::string(32, '\x2a'); }
    // cmd adds --key for the device vault commands; run_in leaves it out, for the commands where
    // the program finds its own key.
    Outcome cmd(std::vector<std::string> args) const {
        args.insert(args.end(), {"--key", key});
        return run_in(args);
    }
    Outcome run_in(const std::vector<std::string>& args) const { return run(args, env); }
};

TEST(VaultctlDevice, PutGetDeleteAndStat) {
    Home home;
    const std::string file = (home.dir / "value.bin").string();
    std::ofstream(file, std::ios::binary) << "a record's bytes";
    auto put = home.cmd({"put", "view", file});
    ASSERT_EQ(put.status, 0) << put.out;
    auto got = home.cmd({"get", "view"});
    EXPECT_EQ(got.status, 0);
    // get writes the stored bytes with no newline, so the comparison is exact.
    EXPECT_EQ(got.out, "a record's bytes");
    ASSERT_EQ(home.cmd({"delete", "view"}).status, 0);
    auto gone = home.cmd({"get", "view"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_THAT(gone.out, HasSubstr("view: no record"));

    auto stat = home.cmd({"stat"});
    EXPECT_EQ(stat.status, 0) << stat.out;
    // The vault name of a key of 32 bytes 0x2a, and both files at their first size.
    EXPECT_THAT(stat.out, HasSubstr("vault "));
    EXPECT_THAT(stat.out, HasSubstr("config/tarnic/"));
    EXPECT_THAT(stat.out, HasSubstr("data/tarnic/"));
    // 4352 blocks is 4352 × 4096 = 17,825,792 bytes, since stat divides the file size by 4096.
    EXPECT_THAT(stat.out, HasSubstr(".wqz: 4352 blocks"));
    EXPECT_THAT(stat.out, HasSubstr("head: gen "));

    // A wrong key file is refused before anything is read or opened.
    std::ofstream(home.dir / "short.key") << "too short";
    // The 9-byte file fails read_device_key's size check.
    auto bad = home.run_in({"get", "view", "--key", (home.dir / "short.key").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.out, HasSubstr("a device key file holds exactly 32 bytes"));
    // Without --key, open_store refuses and the command exits 1.
    EXPECT_EQ(home.run_in({"get", "view"}).status, 1);
    // fill without --size and --seed fails fill_plan and ends with the usage status 2.
    EXPECT_EQ(home.cmd({"fill", "--count", "3"}).status, 2);
}

TEST(VaultctlDevice, FillAndVerifyFromSeveralWriters) {
    Home home;
    // 24 records over 4 writers, 6 each.
    auto fill =
        home.cmd({"fill", "--count", "24", "--size", "5000", "--seed", "7", "--threads", "4"});
    ASSERT_EQ(fill.status, 0) << fill.out;
    EXPECT_THAT(fill.out, HasSubstr("filled 24 record(s) of 5000 bytes, 0 failed"));
    auto verify = home.cmd({"verify", "--count", "24", "--size", "5000", "--seed", "7"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_THAT(verify.out, HasSubstr("verified 24: 24 ok, 0 missing, 0 wrong"));
    // Seed 8 was never filled, so both records are absent; verify lists them in order and exits 1.
    auto other = home.cmd({"verify", "--count", "2", "--size", "5000", "--seed", "8"});
    EXPECT_EQ(other.status, 1);
    EXPECT_THAT(other.out, HasSubstr("missing 0\nmissing 1\n"));
}

// The saved view through the device key the program finds itself; it survives the process.
TEST(VaultctlRecords, KeysAndTheSavedView) {
    Home home;
    auto key = home.run_in({"key", "session"});
    EXPECT_EQ(key.status, 0);
    EXPECT_EQ(key.out, "P-VvAujCHrsMoS7YaqKp0iS5r_r8mkRLjfSoCtXpzsQ\n");
    EXPECT_EQ(home.run_in({"key", "cell", "5", "31"}).status, 2) << "levels end at 30";
    EXPECT_THAT(home.run_in({"session", "get"}).out, HasSubstr("no saved view"));
    auto set = home.run_in({"session", "set", "45.5", "-75.25", "800", "0.5", "180", "-3"});
    ASSERT_EQ(set.status, 0) << set.out;
    auto get = home.run_in({"session", "get"});
    EXPECT_EQ(get.status, 0) << get.out;
    EXPECT_EQ(get.out, "lat 45.5 lon -75.25 zoom 800 bearing 0.5 sun azimuth 180 altitude -3\n");
    // No key file was given, so the program created its own under the XDG config directory.
    EXPECT_TRUE(std::filesystem::exists(home.dir / "config/tarnic/device.key"));

    // Views the program would not open on are refused, and the saved one stays.
    const std::vector<std::vector<std::string>> refused = {
        {"nan", "-75.25", "800", "0.5", "180", "-3"},
        {"45.5", "inf", "800", "0.5", "180", "-3"},
        {"45.5", "-75.25", "0", "0.5", "180", "-3"},
        {"45.5", "-75.25", "-800", "0.5", "180", "-3"},
        {"45.5", "-75.25", "800", "-nan", "180", "-3"},
        {"45.5", "-75.25", "800", "0.5", "180", "-inf"},
    };
    for (const auto& view : refused) {
        std::vector<std::string> args{"session", "set"};
        args.insert(args.end(), view.begin(), view.end());
        auto bad = home.run_in(args);
        EXPECT_EQ(bad.status, 2) << view[0] << " " << view[1] << " " << view[2];
        EXPECT_THAT(bad.out, HasSubstr("every number must be finite and the zoom above 0"));
    }
    EXPECT_EQ(home.run_in({"session", "get"}).out, get.out);
}

// The theme store and the cell cache through the device key the program finds itself.
TEST(VaultctlRecords, ThemesAndCells) {
    Home home;
    auto key = home.run_in({"key", "theme-index"});
    EXPECT_EQ(key.status, 0);
    // 44 bytes counting the trailing newline.
    EXPECT_EQ(key.out.size(), 44u) << key.out;
    EXPECT_NE(key.out, home.run_in({"key", "cells-index"}).out);
    auto none = home.run_in({"themes", "list"});
    EXPECT_EQ(none.status, 0);
    // An empty store lists nothing at all, not even a header line.
    EXPECT_EQ(none.out, "");
    auto loaded = home.run_in({"themes", "load-all"});
    EXPECT_EQ(loaded.status, 0) << loaded.out;
    EXPECT_THAT(loaded.out, HasSubstr("\n20 themes\n"));
    auto listed = home.run_in({"themes", "list"});
    // One line per loaded theme.
    EXPECT_EQ(std::ranges::count(listed.out, '\n'), 20) << listed.out;
    EXPECT_EQ(home.run_in({"cells", "stat"}).out, "cells 0 bytes 0\n");
    // themes show is not a listed subcommand, so it exits 2.
    EXPECT_EQ(home.run_in({"themes", "show"}).status, 2);
}

// Two programs on one vault: the second is refused before it touches anything, and the first
// loses nothing.
TEST(VaultctlDevice, ASecondProgramOnTheVaultIsRefused) {
    Home home;
    // The vault exists before the concurrent run, so the first program is not also creating it.
    ASSERT_EQ(home.cmd({"fill", "--count", "1", "--size", "10", "--seed", "1"}).status, 0);
    const auto first =
        tools_common::testing::start({VAULTCTL_PATH,
                                      {"fill", "--count", "400", "--size", "1000", "--seed", "2",
                                       "--threads", "4", "--acks", "--key", home.key},
                                      home.env});
    ASSERT_GE(first.pid, 0);
    // With --acks, the first output is an "ok" line, which means the first program has the vault
    // open; the loop also stops if that program has already ended.
    while (tools_common::testing::output_so_far(first).empty() &&
           !tools_common::testing::has_ended(first))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Held still while the second one runs: on a loaded machine the second program's start can
    // outlast all of the first one's writes, and the vault would be free by then.
    ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
    // True only if the first program is still running and has not printed its summary, so it still
    // held the vault while the second one ran.
    const bool held =
        !tools_common::testing::has_ended(first) &&
        tools_common::testing::output_so_far(first).find("filled") == std::string::npos;
    const auto second = home.cmd({"fill", "--count", "50", "--size", "1000", "--seed", "3"});
    // Resumed and reaped before any assertion, so a failing ASSERT cannot leave a stopped child
    // behind.
    ASSERT_EQ(kill(first.pid, SIGCONT), 0);
    const auto done = tools_common::testing::finish(first);
    ASSERT_TRUE(held) << "the first program ended before it was held: " << done.out;
    EXPECT_THAT(done.out, HasSubstr("filled 400 record(s) of 1000 bytes, 0 failed"));
    EXPECT_EQ(second.status, 1);
    EXPECT_THAT(second.out, HasSubstr("the vault is in use by another process"));
    // All 400 of the first program's records read back intact.
    auto verify = home.cmd({"verify", "--count", "400", "--size", "1000", "--seed", "2"});
    EXPECT_THAT(verify.out, HasSubstr("verified 400: 400 ok, 0 missing, 0 wrong"));
}

// A writer killed at a random moment: every record it reported as written must read back after
// the vault is opened again.
TEST(VaultctlDevice, AWriterKilledAtAnyMomentLosesNoAcknowledgedRecord) {
    Home home;
    ASSERT_EQ(home.cmd({"fill", "--count", "1", "--size", "10", "--seed", "999"}).status,
              0);  // the vault exists
    std::mt19937 random(std::random_device{}());
    std::vector<std::string> env = home.env;
    env.push_back("HOME=/nonexistent");
    // The seed is the round number, so each round writes its own keys "fill/SEED/I".
    for (int round = 0; round < 4; ++round) {
        const std::string seed = std::to_string(round);
        const auto writer =
            tools_common::testing::start({VAULTCTL_PATH,
                                          {"fill", "--count", "100000", "--size", "3000", "--seed",
                                           seed, "--threads", "4", "--acks", "--key", home.key},
                                          env});
        ASSERT_GE(writer.pid, 0);
        // Let it write for a random while after its first acknowledgement, then kill it.
        const auto kill_after =
            std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 300)(random));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::optional<std::chrono::steady_clock::time_point> deadline;
        // Before the first acknowledgement, polling stops after 60 s or when the writer ends; once
        // a deadline is set, it waits only until that deadline.
        while (deadline ? std::chrono::steady_clock::now() < *deadline
                        : std::chrono::steady_clock::now() < give_up &&
                              !tools_common::testing::has_ended(writer)) {
            if (!deadline && !tools_common::testing::output_so_far(writer).empty())
                deadline = std::chrono::steady_clock::now() + kill_after;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(writer.pid, SIGKILL);
        const std::string seen = tools_common::testing::finish(writer).out;

        std::set<std::uint64_t> acked;
        std::istringstream lines(seen);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("ok ")) acked.insert(std::stoull(line.substr(3)));
        // Makes sure the kill came after at least one acknowledgement.
        ASSERT_FALSE(acked.empty()) << seen;
        // Checking up to the highest acknowledged index covers every acknowledged record. With
        // acks {0, 3, 5}, verify checks 6 records, and 1, 2 and 4 may legitimately be missing.
        const auto verify = home.cmd({"verify", "--count", std::to_string(*acked.rbegin() + 1),
                                      "--size", "3000", "--seed", seed});
        std::istringstream report(verify.out);
        for (std::string line; std::getline(report, line);) {
            std::uint64_t i = 0;
            // A "wrong I: reason" line still matches, because sscanf stops after the number.
            if (std::sscanf(line.c_str(), "missing %lu", &i) == 1 ||
                std::sscanf(line.c_str(), "wrong %lu", &i) == 1) {
                EXPECT_FALSE(acked.contains(i)) << "acknowledged record " << i << " lost: " << line;
            }
        }
        // The exit status is not checked, because unacknowledged records may be missing or partly
        // written.
        EXPECT_THAT(verify.out, HasSubstr("verified ")) << verify.out;
    }
}

}  // namespace
