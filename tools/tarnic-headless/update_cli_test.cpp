// `tarnic-headless update` against a loopback update endpoint, with a key pair, builds and
// manifests the publisher's tool makes for each test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/net/testing/loopback_server.hpp"
#include "tools/common/testing/tool_run.hpp"

namespace {

using ::testing::StartsWith;
namespace fs = std::filesystem;
using tools_common::testing::Outcome;

// Reads every byte of the file in binary mode; the test compares files as these vectors.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A publisher (key pair, a signed build of /bin/true) and an endpoint serving its manifest.
class UpdateCli : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp swaps XXXXXX in tmpl's own buffer for a unique name and creates that folder, so
        // tmpl then names it.
        std::string tmpl = (fs::temp_directory_path() / "update_cli_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        key_ = keygen("author");
        const auto signed_build = release(
            {"sign-build", (dir_ / "author.key").string(), "/bin/true", (dir_ / "build").string()});
        ASSERT_EQ(signed_build.status, 0) << signed_build.err;
        // sign-build prints "SIZE HASH\n" for the signed build; the tests compare check output
        // with this.
        size_and_hash_ = signed_build.out;
        // The build is served as b.bin, the URL the manifest names, and it is published only after
        // the key and the signed build exist.
        server_.put("b.bin", bytes_of(dir_ / "build"));
        publish("author", dir_ / "build", "release");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing.
        fs::remove_all(dir_, ec);
    }

    Outcome release(const std::vector<std::string>& args) {
        return tools_common::testing::run({TARNIC_RELEASE_PATH, args});
    }
    Outcome update(std::vector<std::string> args) {
        args.insert(args.begin(), "update");
        return tools_common::testing::run({TARNIC_HEADLESS_PATH, args});
    }
    // A key pair in the test's folder; the public key's hexadecimal digits.
    std::string keygen(const std::string& name) {
        const auto made = release(
            {"keygen", (dir_ / (name + ".key")).string(), (dir_ / (name + ".pub")).string()});
        EXPECT_EQ(made.status, 0) << made.err;
        // keygen prints the public key in hex followed by a newline; the 32-byte key is the first
        // 64 characters.
        return made.out.substr(0, 64);
    }
    // The channel's manifest, signed by `signer`, offering `build` as 193 "2.7+a1b2c3d".
    void publish(const std::string& signer, const fs::path& build, const std::string& channel) {
        // The endpoint serves manifest-<channel>.wqz, so publishing only the release channel
        // leaves dev missing.
        const fs::path out = dir_ / ("manifest-" + channel + ".wqz");
        const auto made =
            release({"manifest", (dir_ / (signer + ".key")).string(), "--channel", channel,
                     "--build", "193", "--name", "2.7+a1b2c3d", "--url",
                     server_.base_url() + "/b.bin", "--file", build.string(), out.string()});
        ASSERT_EQ(made.status, 0) << made.err;
        server_.put(out.filename().string(), bytes_of(out));
    }
    // Arguments for check and get: --dir points downloads at got, which the tests create only when
    // they need it.
    std::vector<std::string> on(const std::string& action, const std::string& channel = "release") {
        return {action,  "--url", server_.base_url(),     "--key", key_, "--channel",
                channel, "--dir", (dir_ / "got").string()};
    }

    fs::path dir_;
    std::string key_;
    std::string size_and_hash_;  // "SIZE HASH\n" of the build
    platform::net::testing::LoopbackServer server_;
};

TEST_F(UpdateCli, AGoodManifestOffersItsBuildWhichDownloadsAndInstalls) {
    const auto build = bytes_of(dir_ / "build");
    const auto checked = update(on("check"));
    ASSERT_EQ(checked.status, 0) << checked.err;
    // Row line: build, name, URL, then size and hash.
    EXPECT_EQ(checked.out, "193 2.7+a1b2c3d " + server_.base_url() + "/b.bin " + size_and_hash_);
    EXPECT_EQ(size_and_hash_.substr(0, size_and_hash_.find(' ')), std::to_string(build.size()));

    // No development manifest on the endpoint.
    const auto dev = update(on("check", "dev"));
    EXPECT_EQ(dev.status, 1);
    EXPECT_THAT(dev.err, StartsWith("dev manifest: "));

    // get writes into an existing folder under the name tarnic-update.bin.
    fs::create_directories(dir_ / "got");
    const auto got = update(on("get"));
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out,
              checked.out + "downloaded " + (dir_ / "got" / "tarnic-update.bin").string() + "\n");
    EXPECT_EQ(bytes_of(dir_ / "got" / "tarnic-update.bin"), build);

    // Installed over a program that fails: the target now runs the signed build.
    fs::copy_file("/bin/false", dir_ / "program");
    const auto installed = update({"install", (dir_ / "got" / "tarnic-update.bin").string(),
                                   "--key", key_, "--target", (dir_ / "program").string()});
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, "installed " + (dir_ / "program").string() + "\n");
    EXPECT_EQ(bytes_of(dir_ / "program"), build);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "program").c_str(), &st), 0);
    // The install leaves the target executable with mode 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The signed build, with its signature appended, still runs and exits 0 as /bin/true does.
    EXPECT_EQ(std::system((dir_ / "program").c_str()), 0);
}

TEST_F(UpdateCli, AForeignSignatureIsRefusedAndNothingChanges) {
    // A manifest signed by another key.
    keygen("stranger");
    publish("stranger", dir_ / "build", "release");
    const auto foreign = update(on("check"));
    EXPECT_EQ(foreign.status, 1);
    // The check is refused before any row is printed, so stdout stays empty.
    EXPECT_THAT(foreign.err, StartsWith("manifest not signed by the author: "));
    EXPECT_EQ(foreign.out, "");

    // A build signed by the stranger, offered by the author's manifest: downloaded as the
    // manifest names it, but never installed.
    ASSERT_EQ(release({"sign-build", (dir_ / "stranger.key").string(), "/bin/true",
                       (dir_ / "strange-build").string()})
                  .status,
              0);
    // The author's manifest hashes the stranger's build, so the download matches and succeeds;
    // only install checks the build's own signature and refuses it.
    server_.put("b.bin", bytes_of(dir_ / "strange-build"));
    publish("author", dir_ / "strange-build", "release");
    fs::create_directories(dir_ / "got");
    ASSERT_EQ(update(on("get")).status, 0);
    fs::copy_file("/bin/false", dir_ / "program");
    const auto before = bytes_of(dir_ / "program");
    const auto refused = update({"install", (dir_ / "got" / "tarnic-update.bin").string(), "--key",
                                 key_, "--target", (dir_ / "program").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Update failed, nothing changed: the signature does not match: the file is "
              "damaged or was changed\n");
    EXPECT_EQ(bytes_of(dir_ / "program"), before);
}

TEST_F(UpdateCli, HostileRepliesGiveAnErrorAndLeaveNoFile) {
    fs::create_directories(dir_ / "got");
    const auto final_file = dir_ / "got" / "tarnic-update.bin";
    const auto part_file = dir_ / "got" / "tarnic-update.part";
    struct Case {
        const char* what;
        std::string mode;
        std::string error;
    };
    // Each reply mode must end with status 1 and leave neither the final file nor the .part file
    // in got.
    const Case cases[] = {
        {"a length no build has", "claim 99999999999",
         "Update failed, nothing changed: download: "},
        {"a body that is not the build", "big 5000", "Update failed, nothing changed: "},
        {"the build file missing", "status 404", "Update failed, nothing changed: download: "},
    };
    for (const Case& c : cases) {
        server_.set_mode("b.bin", c.mode);
        const auto got = update(on("get"));
        EXPECT_EQ(got.status, 1) << c.what;
        EXPECT_THAT(got.err, StartsWith(c.error)) << c.what;
        EXPECT_FALSE(fs::exists(final_file)) << c.what;
        EXPECT_FALSE(fs::exists(part_file)) << c.what;
    }
    // An empty mode makes the server send b.bin normally again.
    server_.set_mode("b.bin", "");

    // A tampered build: one byte changed.
    auto tampered = bytes_of(dir_ / "build");
    // Flipping one bit keeps the size the same, so only the hash check can catch it.
    tampered[tampered.size() / 2] ^= 1;
    server_.put("b.bin", tampered);
    const auto got = update(on("get"));
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err,
              "Update failed, nothing changed: the download does not match the signed "
              "manifest\n");
    EXPECT_FALSE(fs::exists(final_file));
    EXPECT_FALSE(fs::exists(part_file));

    // A manifest of more than 4 MiB is cut and so fails its signature check.
    server_.set_mode("manifest-release.wqz", "big 5000000");
    const auto huge = update(on("check"));
    EXPECT_EQ(huge.status, 1);
    EXPECT_THAT(huge.err, StartsWith("manifest not signed by the author: "));
}

}  // namespace
