// Signing a built file: the release tooling and the tests make signed files with it.
#include <algorithm>

#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"
#include "wqz/verification/signatures.hpp"
#include "wqz/wqz_builder.hpp"

namespace wqz::verification {
namespace {

using file_format::WqzHeader;
using wqz_builder::WqzBuilder;

// Every value of the file must be writable again before the builder sees it (the builder
// treats an unwritable value as a programming error).
[[nodiscard]] std::expected<void, std::string> check_writable(
    const std::vector<file_format::WqzSection>& all) {
    for (const auto& section : all) {
        for (const auto& field : section.fields) {
            for (const auto& value : field.values) {
                if (auto r = value.flatten_inner(); !r) {
                    return std::unexpected(platform::format(
                        "cannot sign: field '{}' of section '{}' cannot be written again: {}",
                        field.name, section.name, r.error().text));
                }
            }
        }
    }
    return {};
}

// A builder holding the file's content, in the form the file has now.
[[nodiscard]] std::expected<WqzBuilder, std::string> builder_for(Input file) {
    const auto decoded = TRY(WqzHeader::decode(file));
    auto sections = TRY(decoded.header.sections(file, decoded.header_end));
    TRY(check_writable(sections));
    const WqzHeader& h = decoded.header;
    WqzBuilder builder;
    builder.version = h.version;
    builder.backward_compat = h.backward_compat;
    builder.creation_time = h.creation_time;
    if (h.signer_pubkey && h.signature) {
        builder.extra_value = h.signer_pubkey;
        builder.rolling_hash_override = std::pair{*h.signature, Bytes{}};
    } else {
        builder.write_rolling_hash = h.rolling_hash.has_value();
    }
    for (auto& s : sections)
        builder.add_section_direct(std::move(s));
    return builder;
}

}  // namespace

[[nodiscard]] std::expected<Bytes, std::string> sign_file(Input file, const SecretKey& secret_key) {
    if (auto ok = is_original(file); !ok) return std::unexpected("cannot sign: " + ok.error());
    // Signing rebuilds the file, so only a file that rebuilds to the very same bytes may be
    // signed: anything the rebuild would drop or change is refused instead of lost.
    auto builder = builder_for(file);
    if (!builder) return std::unexpected("cannot sign: " + builder.error());
    auto again = builder->build();
    if (!again || !std::ranges::equal(*again, file)) {
        return std::unexpected(
            "cannot sign: the file is not in the form this system writes, so signing it would "
            "change its content");
    }

    std::array<std::uint8_t, 32> seed;
    std::copy_n(secret_key.begin(), 32, seed.begin());
    auto pair = platform::crypto::ed25519_keypair_from_seed(seed);
    if (!std::ranges::equal(pair.public_key, std::span(secret_key).subspan(32))) {
        return std::unexpected("cannot sign: the secret key does not match its public half");
    }
    builder->extra_value =
        WqzType::bytes(Kind::ke, Bytes(pair.public_key.begin(), pair.public_key.end()));
    builder->rolling_hash_override = std::pair{WqzType::bytes(Kind::ge, Bytes(64, 0)), Bytes{}};
    builder->provenance_hash.reset();
    Bytes signed_file = TRY(builder->build());

    const SlotLocation slot = TRY(find_header_ge(signed_file));
    // The signature slot is still all zeros, so the digest is simply that of the bytes.
    Digest digest = platform::blake3::hash(signed_file);
    auto signature = platform::crypto::ed25519_sign(digest, pair.secret_key);
    std::ranges::copy(signature,
                      signed_file.begin() + static_cast<std::ptrdiff_t>(slot.payload_pos));

    auto check = read_verified(signed_file, pair.public_key);
    if (!check) return std::unexpected("signed file does not verify: " + check.error());
    return signed_file;
}

}  // namespace wqz::verification
