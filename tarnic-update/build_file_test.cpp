/*
 * Tests the build-file side against a loopback HTTP server and temporary directories: download()
 * fetching, hash-checking and caching a served build; verify_build() telling good, changed,
 * unsigned, short and foreign-signed bytes apart; and install_over() replacing a program file only
 * with bytes that verify. All builds are signed by one key pair shared by the whole test process,
 * so a build made in any test verifies against signing_pair().public_key.
 */
#include "tarnic-update/build_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/core/testing/temp_dir.hpp"
#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/net/testing/loopback_server.hpp"

namespace tarnic_update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Made once on first use and kept for the process, so every call returns the same pair.
const platform::crypto::Ed25519Keypair& signing_pair() {
    static const auto pair = platform::crypto::ed25519_keypair();
    return pair;
}

// Deterministic filler: byte i is seed + 31·i cut to 8 bits, so seed 1 gives 1, 32, 63, 94, … and
// different seeds give different programs of the same length.
Bytes program_bytes(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 31);
    return b;
}

Bytes file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A signed 200,000-byte program served at "b.bin", with a row whose hash and size are those of the
// whole signed file (program plus its 64-byte signature).
struct Served {
    platform::net::testing::LoopbackServer server;
    Bytes build = sign_build(program_bytes(200'000, 1), signing_pair().secret_key);
    Row row;
    // The row is filled after put() because its URL needs the server's base address.
    Served() {
        server.put("b.bin", build);
        row = {"Linux",     "x86_64",
               "2.7",       server.base_url() + "/b.bin",
               193,         platform::blake3::hash(build),
               build.size()};
    }
};

TEST(Download, StreamsTheBuildAndChecksItsHash) {
    Served s;
    platform::testing::TempDir dir;
    const fs::path target = dir / download_name(s.row);
    std::uint64_t last_done = 0, last_expected = 0;
    auto ok = download(s.row, target, [&](std::uint64_t done, std::uint64_t expected) {
        last_done = done;
        last_expected = expected;
    });
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(file_bytes(target), s.build);
    EXPECT_EQ(last_done, s.build.size());
    EXPECT_EQ(last_expected, s.build.size());
    // Streaming goes to a temporary name beside the target; after a good download it must be gone.
    EXPECT_FALSE(fs::exists(dir / "tarnic-update.part"));
    const auto log = s.server.requests();
    ASSERT_EQ(log.size(), 1u);
    // The request carries the row's hash in hex as its ?v= query.
    EXPECT_TRUE(log[0].starts_with("/b.bin?v=" + platform::blake3::to_hex(s.row.hash))) << log[0];

    // Already there with the right hash: no request.
    ASSERT_TRUE(download(s.row, target, nullptr));
    // The request count stays at one: the second download found the file at the target with the
    // right hash and fetched nothing.
    EXPECT_EQ(s.server.requests().size(), 1u);
}

TEST(Download, RefusesWhatTheManifestDoesNotName) {
    struct Case {
        const char* what;
        std::string mode;
        Bytes served;
        std::uint64_t size;
        std::string error;
    };
    Served s;
    Bytes tampered = s.build;
    tampered[1000] ^= 1;
    // Each case serves its bytes in its server mode with its row size; size 0 means the manifest
    // states none, so the cap is MAX_BUILD_BYTES. "huge length" announces more than that cap;
    // "longer than the manifest says" serves the 200,064-byte build against a stated 1000; the two
    // wrong-bytes cases flip one bit at offset 1000 and fail only at the hash check.
    const Case cases[] = {
        {"tampered", "", tampered, s.build.size(),
         "the download does not match the signed manifest"},
        {"missing", "status 404", s.build, s.build.size(), "download: HTTP status 404"},
        {"huge length", "claim 99999999999", s.build, 0, "download: the server announces"},
        {"longer than the manifest says", "", s.build, 1000, "download: "},
        {"no length, wrong bytes", "nolength", tampered, 0,
         "the download does not match the signed manifest"},
    };
    for (const Case& c : cases) {
        platform::testing::TempDir dir;
        // The server is shared by all cases, so each case resets both the served bytes and the
        // mode.
        s.server.put("b.bin", c.served);
        s.server.set_mode("b.bin", c.mode);
        Row row = s.row;
        row.size = c.size;
        const fs::path target = dir / "tarnic-update.bin";
        auto r = download(row, target, nullptr);
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
        // A refused download leaves neither the target nor the temporary file behind.
        EXPECT_FALSE(fs::exists(target)) << c.what;
        EXPECT_FALSE(fs::exists(dir / "tarnic-update.part")) << c.what;
    }
    // Without a length the body is taken to its end.
    platform::testing::TempDir dir;
    s.server.put("b.bin", s.build);
    s.server.set_mode("b.bin", "nolength");
    // The good build without a length succeeds with the row's true size, so only the wrong bytes
    // above made the nolength case fail.
    ASSERT_TRUE(download(s.row, dir / "tarnic-update.bin", nullptr));
}

TEST(BuildFile, SignatureChecks) {
    const Bytes good = sign_build(program_bytes(1000, 2), signing_pair().secret_key);
    Bytes changed = good;
    changed[10] ^= 1;
    Bytes unsigned_build = program_bytes(1000, 2);
    // 1000 program bytes followed by 64 zero bytes, where a signature would be; this must be
    // reported as "not signed", not as a mismatch.
    unsigned_build.resize(1064, 0);
    const auto other = platform::crypto::ed25519_keypair();
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;  // empty: verifies
    };
    const Case cases[] = {
        {"good", good, ""},
        {"changed", changed, "the signature does not match: the file is damaged or was changed"},
        {"not signed", unsigned_build, "not signed"},
        {"short", Bytes(63, 1), "too small to carry a signature"},
        {"other key", sign_build(program_bytes(1000, 2), other.secret_key),
         "the signature does not match: the file is damaged or was changed"},
    };
    for (const Case& c : cases) {
        auto r = verify_build(c.bytes, signing_pair().public_key);
        // Error texts are compared whole; an empty expected text means the bytes must verify.
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.what;
    }
}

TEST(Install, ReplacesTheProgramWithTheCheckedBytesOnly) {
    platform::testing::TempDir dir;
    const fs::path program = dir / "tarnic";
    const Bytes old_program = program_bytes(5000, 9);
    write_bytes(program, old_program);
    const Bytes build = sign_build(program_bytes(6000, 4), signing_pair().secret_key);

    Bytes bad = build;
    bad[3] ^= 1;
    write_bytes(dir / "bad.bin", bad);
    // A build with one bit flipped at offset 3 is refused before the program file is touched.
    auto refused = install_over(dir / "bad.bin", program, signing_pair().public_key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(file_bytes(program), old_program) << "nothing changed";

    write_bytes(dir / "tarnic-update.bin", build);
    auto done = install_over(dir / "tarnic-update.bin", program, signing_pair().public_key);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, program);
    // The installed program is the whole build file, its signature tail included.
    EXPECT_EQ(file_bytes(program), build);
    struct stat st {};
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    // Installing leaves the program with mode 0755, whatever mode the downloaded file had.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(dir / "tarnic-update.bin"));
    // Both the downloaded file and the temporary copy beside the program are gone after a good
    // install.
    EXPECT_FALSE(fs::exists(dir / ".tarnic.new"));
}

}  // namespace
}  // namespace tarnic_update
