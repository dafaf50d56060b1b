// wqz demo [OUT]: builds a small sample file in memory (and writes it to OUT when given),
// checks its hashes, shows what is inside, and signs a copy to show verified reading.
#include <cstdio>
#include <string>

#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"
#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_file.hpp"
#include "tools/wqz/dump_values.hpp"
#include "wqz/verification.hpp"
#include "wqz/wqz_builder.hpp"

namespace wqz_tool::cmd_demo {
namespace {

using wqz::Kind;
using wqz::WqzType;

[[nodiscard]] std::expected<wqz::Bytes, std::string> sample_file() {
    // The samples section is built directly so that one field can hold several values and other
    // fields can hold bytes, a vector, a tensor and text.
    wqz::file_format::WqzSection samples = wqz::file_format::WqzSection::create("samples");
    // All three values sit under one name; dump_file lists them as "heights: a, b, c".
    samples.add_field_multi("heights", {WqzType::i(-12), WqzType::i(0), WqzType::i(4810)});
    samples.add_field("scale", WqzType::f6(0.25));
    samples.add_field("checksum", WqzType::bytes(Kind::hs, wqz::Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    samples.add_field(
        "profile",
        WqzType::vector(wqz::types::tensor::Vector<std::uint16_t>{{120, 135, 150, 180, 240, 310}}));
    // The shape {2, 3} matches the six values given.
    samples.add_field("grid", WqzType::tensor(wqz::types::tensor::Tensor<float>::make(
                                  {2, 3}, {0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f})));
    samples.add_field("label", WqzType::x("Summit ridge"));
    // Adds the meta section with four scalar fields, then samples, then an empty notes section. A
    // builder failure comes back as the error text.
    return wqz::wqz_builder::WqzBuilder::create()
        .add_section("meta", {{"name", WqzType::a("demo cell")},
                              {"level", WqzType::u3(7)},
                              {"complete", WqzType::boolean(true)},
                              {"count", WqzType::size(Kind::n, 3)}})
        .add_section_direct(std::move(samples))
        .add_section("notes", {})
        .build();
}

// Signs the sample with a throwaway key and reads it back pinned to that key and to another.
bool show_signing(const wqz::Bytes& file) {
    // New keys on every run make the signed copy differ from run to run. The stranger's key exists
    // only to show that pinning to the wrong key is refused.
    const auto key = platform::crypto::ed25519_keypair();
    const auto stranger = platform::crypto::ed25519_keypair();
    auto signed_file = wqz::verification::sign_file(file, key.secret_key);
    if (!signed_file) {
        std::printf("signing: %s\n", signed_file.error().c_str());
        return false;
    }
    // The same signed bytes are read twice, once per pinned key, so the only thing that differs is
    // the key.
    auto pinned = wqz::verification::read_verified(*signed_file, key.public_key);
    auto other = wqz::verification::read_verified(*signed_file, stranger.public_key);
    std::printf("signed copy, %zu bytes, signer %s\n", signed_file->size(),
                platform::blake3::to_hex(key.public_key).c_str());
    std::printf("  pinned to its signer: %s\n",
                pinned ? (pinned->trusted ? "trusted" : "not trusted") : pinned.error().c_str());
    std::printf("  pinned to another key: %s\n", other ? "trusted" : other.error().c_str());
    // Signing counts as shown only if the signer is trusted and the stranger's pin fails.
    return pinned && pinned->trusted && !other;
}

int run(std::span<const std::string_view> args) {
    auto file = sample_file();
    if (!file) {
        std::fprintf(stderr, "wqz demo: build failed: %s\n", file.error().c_str());
        return 1;
    }
    // OUT is written before any check, so it exists even when a later check fails.
    if (!args.empty() && !write_output(std::string(args[0]), *file)) {
        std::fprintf(stderr, "wqz demo: cannot write %s\n", std::string(args[0]).c_str());
        return 1;
    }
    auto text = dump_file(*file);
    if (!text) {
        std::fprintf(stderr, "wqz demo: %s\n", text.error().c_str());
        return 1;
    }
    std::fputs(text->c_str(), stdout);
    // Both hashes are checked on the unsigned file.
    auto original = wqz::verification::is_original(*file);
    auto intact = wqz::verification::verify_file_hash(*file);
    std::printf("provenance hash: %s\n", original ? "ok" : original.error().c_str());
    std::printf("rolling hash: %s\n", intact ? "ok" : intact.error().c_str());
    // Short-circuit evaluation skips show_signing when either hash fails.
    return original && intact && show_signing(*file) ? 0 : 1;
}

Registration reg({"demo", "demo [OUT]", run});

}  // namespace
}  // namespace wqz_tool::cmd_demo
