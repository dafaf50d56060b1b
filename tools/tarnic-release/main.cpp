// tarnic-release: the publisher's side of updates.
//   keygen SEC PUB         makes an Ed25519 key pair: SEC gets the 64-byte secret key (readable by
//                          its owner only), PUB the public key in hexadecimal (the build setting
//                          TARNIC_UPDATE_KEY)
//   sign-build SEC IN OUT  appends to the program IN the signature of its BLAKE3 hash
//   manifest SEC --channel release|dev --build N --name S --url U --file F OUT
//                          writes a signed manifest offering the build file F for Linux x86_64
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/core/files.hpp"
#include "platform/core/format.hpp"
#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"
#include "tarnic-update/lib.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Secret = std::array<std::uint8_t, 64>;

// 1 << 30 bytes, 1 GiB: the cap on the program and build files read in.
constexpr std::size_t MAX_INPUT_BYTES = std::size_t{1} << 30;

// Messages carry the tool name and exit with 1; usage mistakes exit with 2.
int fail(std::string_view text) {
    std::fputs(platform::format("tarnic-release: {}\n", text).c_str(), stderr);
    return 1;
}

int usage() {
    std::fputs(
        "usage: tarnic-release keygen SEC PUB\n"
        "       tarnic-release sign-build SEC IN OUT\n"
        "       tarnic-release manifest SEC --channel release|dev --build N --name S --url U "
        "--file F OUT\n",
        stderr);
    return 2;
}

[[nodiscard]] std::expected<Bytes, std::string> read(const std::string& path, std::size_t max) {
    auto bytes = platform::files::real_file_system().read_file(path, max);
    if (!bytes) return std::unexpected(bytes.error().text);
    return std::move(*bytes);
}

// A secret key file holds the 64-byte secret key (seed and public key), or the 32-byte seed.
[[nodiscard]] std::expected<Secret, std::string> read_secret(const std::string& path) {
    // The first 32 bytes are the seed, and the key pair is derived from it. A 64-byte file must
    // end in that pair's public key. Both forms return the derived secret key, so they sign alike.
    auto raw = read(path, 64);
    if (!raw) return std::unexpected(raw.error());
    if (raw->size() != 32 && raw->size() != 64)
        return std::unexpected(path + ": a secret key file holds 32 or 64 bytes");
    std::array<std::uint8_t, 32> seed;
    std::copy_n(raw->begin(), 32, seed.begin());
    const auto pair = platform::crypto::ed25519_keypair_from_seed(seed);
    if (raw->size() == 64 && !std::equal(raw->begin() + 32, raw->end(), pair.public_key.begin()))
        return std::unexpected(path + ": the public half does not belong to the seed");
    return pair.secret_key;
}

bool write(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    if (!platform::files::real_file_system().write_file(path, bytes)) return false;
    // Fails if either writing or changing the mode fails.
    return chmod(path.c_str(), mode) == 0;
}

int keygen(std::span<const std::string_view> a) {
    if (a.size() != 2) return usage();
    const auto pair = platform::crypto::ed25519_keypair();
    // The secret key gets mode 0600 and the hex public key 0644. The hex is also printed, and
    // callers take its first 64 characters.
    if (!write(std::string(a[0]), pair.secret_key, 0600))
        return fail("cannot write the secret key");
    const std::string hex = platform::blake3::to_hex(pair.public_key) + "\n";
    const std::span text(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size());
    if (!write(std::string(a[1]), text, 0644)) return fail("cannot write the public key");
    std::fputs(hex.c_str(), stdout);
    return 0;
}

int sign_build(std::span<const std::string_view> a) {
    if (a.size() != 3) return usage();
    auto secret = read_secret(std::string(a[0]));
    if (!secret) return fail(secret.error());
    auto program = read(std::string(a[1]), MAX_INPUT_BYTES);
    if (!program) return fail(program.error());
    const Bytes build = tarnic_update::sign_build(*program, *secret);
    // Mode 0755 so the signed build can run. The size and BLAKE3 hash printed are those the
    // manifest records when given this file.
    if (!write(std::string(a[2]), build, 0755)) return fail("cannot write the build");
    std::fputs(platform::format("{} {}\n", build.size(),
                                platform::blake3::to_hex(platform::blake3::hash(build)))
                   .c_str(),
               stdout);
    return 0;
}

int manifest(std::span<const std::string_view> a) {
    // a holds SEC, option pairs, then OUT: for 5 pairs that is 12 entries, and 12 - 2 = 10 is
    // even.
    if (a.size() < 2 || (a.size() - 2) % 2 != 0) return usage();
    auto secret = read_secret(std::string(a[0]));
    if (!secret) return fail(secret.error());
    std::map<std::string_view, std::string_view> o;
    // For 12 entries the pairs start at 1, 3 … 9, and the loop ends before OUT at 11. A repeated
    // option keeps its last value.
    for (std::size_t i = 1; i + 1 < a.size(); i += 2)
        o[a[i]] = a[i + 1];
    for (auto k : {"--channel", "--build", "--name", "--url", "--file"})
        if (!o.contains(k)) return usage();
    if (o["--channel"] != "release" && o["--channel"] != "dev") return usage();
    tarnic_update::Row row;
    row.platform = "Linux";
    row.arch = "x86_64";
    row.name = std::string(o["--name"]);
    row.url = std::string(o["--url"]);
    const auto b = o["--build"];
    // The number must consume all of b; the empty check refuses "".
    if (std::from_chars(b.data(), b.data() + b.size(), row.build).ptr != b.data() + b.size() ||
        b.empty())
        return fail("--build takes a whole number");
    auto file = read(std::string(o["--file"]), MAX_INPUT_BYTES);
    if (!file) return fail(file.error());
    // The row records the file exactly as read, so it must be the signed build that will be
    // served.
    row.hash = platform::blake3::hash(*file);
    row.size = file->size();
    auto bytes =
        tarnic_update::write_manifest(std::span(&row, 1), o["--channel"] == "dev", *secret);
    if (!bytes) return fail(bytes.error());
    if (!write(std::string(a.back()), *bytes, 0644)) return fail("cannot write the manifest");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    // Skips the program name and the subcommand word, so each handler sees only its own arguments.
    std::vector<std::string_view> args(argv + 2, argv + argc);
    const std::string_view what = argv[1];
    if (what == "keygen") return keygen(args);
    if (what == "sign-build") return sign_build(args);
    if (what == "manifest") return manifest(args);
    return usage();
}
