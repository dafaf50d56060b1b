// wqz sign --key KEYFILE IN OUT: signs a built file with an Ed25519 secret key. The key is read
// from a file only: arguments and the environment are visible to other processes.
#include <sys/stat.h>

#include <cstdio>

#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"
#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_file.hpp"
#include "tools/wqz/dump_values.hpp"
#include "wqz/verification.hpp"

namespace wqz_tool::cmd_sign {
namespace {

namespace v = wqz::verification;

// A key file holds the 32-byte seed, or the 64-byte secret key (seed and public key); its size is
// checked before anything is read.
[[nodiscard]] std::expected<v::SecretKey, std::string> read_key(std::string_view path) {
    struct stat st {};
    if (stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 32 &&
        st.st_size != 64) {
        return std::unexpected("key file must hold 32 or 64 raw bytes, found " +
                               std::to_string(st.st_size));
    }
    auto read = read_input(std::string(path), 64);
    if (!read) return std::unexpected("key file: " + read.error());
    const std::vector<std::uint8_t>& raw = *read;
    if (raw.size() != 32 && raw.size() != 64) {
        return std::unexpected("key file must hold 32 or 64 raw bytes, found " +
                               std::to_string(raw.size()));
    }
    std::array<std::uint8_t, 32> seed;
    std::copy_n(raw.begin(), 32, seed.begin());
    auto pair = platform::crypto::ed25519_keypair_from_seed(seed);
    if (raw.size() == 64 && !std::equal(raw.begin() + 32, raw.end(), pair.public_key.begin())) {
        return std::unexpected("key file: the public half does not belong to the seed");
    }
    return pair.secret_key;
}

int run(std::span<const std::string_view> args) {
    if (args.size() != 4 || args[0] != "--key") {
        std::fprintf(stderr, "usage: wqz sign --key KEYFILE IN OUT\n");
        return 2;
    }
    auto key = read_key(args[1]);
    if (!key) {
        std::fprintf(stderr, "wqz sign: %s\n", key.error().c_str());
        return 1;
    }
    auto input = read_unpacked(args[2]);
    if (!input) {
        std::fprintf(stderr, "wqz sign: %s\n", printable(input.error()).c_str());
        return 1;
    }
    auto signed_file = v::sign_file(*input, *key);
    if (!signed_file) {
        std::fprintf(stderr, "wqz sign: %s\n", printable(signed_file.error()).c_str());
        return 1;
    }
    if (!write_output(std::string(args[3]), *signed_file)) {
        std::fprintf(stderr, "wqz sign: cannot write %.*s\n", int(args[3].size()), args[3].data());
        return 1;
    }
    auto signer = v::extract_signer_pubkey(*signed_file);
    std::printf("signed %.*s, signer %s\n", int(args[3].size()), args[3].data(),
                signer ? platform::blake3::to_hex(*signer).c_str() : "?");
    return 0;
}

Registration reg({"sign", "sign --key KEYFILE IN OUT", run});

}  // namespace
}  // namespace wqz_tool::cmd_sign
