// wqz check FILE: verifies a file's hashes (and its signature, when it carries one).
#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/crypto/blake3.hpp"
#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_file.hpp"
#include "wqz/verification.hpp"

namespace wqz_tool::cmd_check {
namespace {

namespace v = wqz::verification;

// Only hex that decodes to exactly 32 bytes becomes a key, so the copy below always fills the key.
// Bad digits or a wrong length give nullopt, which run reports with exit status 2.
std::optional<v::PublicKey> parse_key_hex(std::string_view hex) {
    auto bytes = platform::blake3::from_hex(hex);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    v::PublicKey key;
    std::ranges::copy(*bytes, key.begin());
    return key;
}

// Returns 0 or 1 so that run can add the results into a count of failed checks.
int report(const char* what, const std::expected<void, std::string>& r) {
    if (r) {
        std::printf("%s: ok\n", what);
        return 0;
    }
    std::printf("%s: FAILED: %s\n", what, printable(r.error()).c_str());
    return 1;
}

int run(std::span<const std::string_view> args) {
    std::optional<std::string_view> path;
    std::optional<v::PublicKey> pin;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A trailing "--pin" with no value fails the bound test and is then taken as a file
        // argument.
        if (args[i] == "--pin" && i + 1 < args.size()) {
            pin = parse_key_hex(args[++i]);
            if (!pin) {
                std::fprintf(stderr, "wqz check: --pin needs 64 hexadecimal digits\n");
                return 2;
            }
        } else if (!path) {
            path = args[i];
        } else {
            // A second file argument clears path, which sends the command to the usage message
            // below.
            path.reset();
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: wqz check FILE [--pin PUBKEY_HEX]\n");
        return 2;
    }
    auto data = read_unpacked(*path);
    if (!data) {
        std::fprintf(stderr, "wqz check: %s\n", printable(data.error()).c_str());
        return 1;
    }
    auto decoded = wqz::file_format::WqzHeader::decode(*data);
    // Without a decoded header no hash is checked at all.
    if (!decoded) {
        std::printf("header: FAILED: %s\n", printable(decoded.error()).c_str());
        return 1;
    }
    // The provenance hash is always checked. The rolling hash is checked only on unsigned files
    // that carry one. The signature is checked only when both the signature and the signer key are
    // present.
    int failures = report("provenance hash", v::is_original(*data));
    const auto& h = decoded->header;
    if (h.rolling_hash && !h.signer_pubkey)
        failures += report("rolling hash", v::verify_file_hash(*data));
    if (h.signature && h.signer_pubkey) {
        auto ok = v::verify_file_signature(*data);
        // The verifier has three outcomes: an error, false for a mismatch, or true.
        if (!ok) {
            failures += report("signature", std::unexpected(ok.error()));
        } else if (!*ok) {
            failures += report("signature", std::unexpected("bad signature"));
        } else {
            auto key = v::extract_signer_pubkey(*data);
            // Printing the signer proves nothing about trust; only the pinned check below compares
            // it with a key the user gave.
            std::printf("signature: ok, signer %s%s\n",
                        key ? platform::blake3::to_hex(*key).c_str() : "?",
                        pin ? "" : " (not trusted: no --pin given)");
        }
    }
    if (pin) {
        // read_verified with the pinned key decides whether the signer is trusted, and it counts
        // as one more check.
        auto verified = v::read_verified(*data, pin);
        failures += report("pinned signer", verified ? std::expected<void, std::string>{}
                                                     : std::unexpected(verified.error()));
    }
    // One or more failed checks give exit status 1.
    return failures == 0 ? 0 : 1;
}

Registration reg({"check", "check FILE [--pin PUBKEY_HEX]", run});

}  // namespace
}  // namespace wqz_tool::cmd_check
