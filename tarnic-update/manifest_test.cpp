/*
 * Tests manifest parsing, channel selection, signature enforcement, fetching from a loopback
 * endpoint and the publisher round trip. Manifests are built section by section with WqzBuilder
 * and signed, unless asked not to be, by one key pair kept for the whole process, so parse() with
 * author_pair().public_key accepts exactly the files signed here with its secret key.
 */
#include "tarnic-update/manifest.hpp"

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "platform/net/testing/loopback_server.hpp"
#include "wqz/verification.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_update {
namespace {

using wqz::WqzType;
using wqz::types::wqz_type::Kind;
using Fields = std::vector<std::pair<std::string, WqzType>>;

const platform::crypto::Ed25519Keypair& author_pair() {
    static const auto pair = platform::crypto::ed25519_keypair();
    return pair;
}

Hash hash_of_byte(std::uint8_t b) {
    Hash h;
    h.fill(b);
    return h;
}

// The five fields row_of() requires, with no name or size; the hash is 32 copies of one byte.
Fields fields_of(std::uint64_t build, std::string platform = "Linux", std::uint8_t hash = 7) {
    return {{"platform", WqzType::x(std::move(platform))},
            {"arch", WqzType::x("x86_64")},
            {"url", WqzType::x("https://example.invalid/b.bin")},
            {"build", WqzType::u6(build)},
            {"hash", WqzType::bytes(Kind::hb, wqz::Bytes(32, hash))}};
}

// With no key the built file is returned unsigned; EXPECT is used instead of ASSERT because
// gtest's ASSERT macros need a function returning void.
std::vector<std::uint8_t> manifest(
    const std::vector<std::pair<std::string, Fields>>& sections,
    const std::optional<platform::crypto::Ed25519SecretKey>& key = author_pair().secret_key) {
    auto b = wqz::wqz_builder::WqzBuilder::create();
    for (const auto& [name, fields] : sections)
        b.add_section(name, fields);
    auto built = b.build();
    EXPECT_TRUE(built);
    if (!key) return *built;
    auto signed_file = wqz::verification::sign_file(*built, *key);
    EXPECT_TRUE(signed_file) << signed_file.error();
    return *signed_file;
}

constexpr std::string_view RELEASE = "manifest.tarnic.release";
constexpr std::string_view DEV = "manifest.tarnic.development";

TEST(Manifest, SectionsWithoutUsableFieldsAreSkipped) {
    // with() replaces the value of a named field; without() drops the field altogether.
    auto with = [](Fields f, std::string name, WqzType v) {
        for (auto& [n, value] : f)
            if (n == name) value = std::move(v);
        return f;
    };
    auto without = [](Fields f, std::string name) {
        std::erase_if(f, [&](const auto& field) { return field.first == name; });
        return f;
    };
    struct Case {
        const char* what;
        Fields fields;
        std::optional<std::uint64_t> build;  // nothing: skipped
    };
    // Each case breaks or bends one field of an otherwise good section: wrong hash lengths, a
    // build as text, a build of 2^64 and a missing url must be skipped, while a u7 below 2^64 and
    // a u3 must be read as their numbers.
    const Case cases[] = {
        {"hash of 31 bytes", with(fields_of(1), "hash", WqzType::bytes(Kind::hb, wqz::Bytes(31))),
         std::nullopt},
        {"hash of 33 bytes", with(fields_of(1), "hash", WqzType::bytes(Kind::hb, wqz::Bytes(33))),
         std::nullopt},
        {"build as text", with(fields_of(1), "build", WqzType::x("193")), std::nullopt},
        {"build of 2^64", with(fields_of(1), "build", WqzType::u7(wqz::u128{1} << 64)),
         std::nullopt},
        {"build below 2^64 as u7", with(fields_of(1), "build", WqzType::u7(193)), 193},
        {"build as u3", with(fields_of(1), "build", WqzType::u3(7)), 7},
        {"no url", without(fields_of(1), "url"), std::nullopt},
    };
    for (const Case& c : cases) {
        // A good section after the case's one still counts.
        auto rows = parse(
            manifest({{std::string(RELEASE), c.fields}, {std::string(RELEASE), fields_of(500)}}),
            false, author_pair().public_key);
        ASSERT_TRUE(rows) << c.what << ": " << rows.error();
        ASSERT_EQ(rows->size(), c.build ? 2u : 1u) << c.what;
        if (c.build) {
            EXPECT_EQ(rows->front().build, *c.build) << c.what;
        }
        EXPECT_EQ(rows->back().build, 500u) << c.what;
    }
}

TEST(Manifest, ChannelsAndThisComputersRow) {
    Fields named = fields_of(3);
    named.emplace_back("name", WqzType::x("2.7+a1b2c3d"));
    named.emplace_back("size", WqzType::u5(4096));
    // One dev section, three release sections (the first with platform "linux"), and one section
    // of another name that no channel reads.
    const auto file = manifest({{std::string(DEV), fields_of(9)},
                                {std::string(RELEASE), fields_of(1, "linux")},
                                {std::string(RELEASE), fields_of(2)},
                                {std::string(RELEASE), named},
                                {"other.section", fields_of(4)}});
    auto release = parse(file, false, author_pair().public_key);
    ASSERT_TRUE(release);
    ASSERT_EQ(release->size(), 3u);
    // The second release row has neither name nor size, so it gets "" and 0; the third reads its
    // size from a u5.
    EXPECT_EQ((*release)[1].name, "");
    EXPECT_EQ((*release)[1].size, 0u);
    EXPECT_EQ((*release)[2].name, "2.7+a1b2c3d");
    EXPECT_EQ((*release)[2].size, 4096u);
    EXPECT_EQ((*release)[2].hash, hash_of_byte(7));
    auto mine = row_for_this_computer(*release);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->build, 2u) << "the first row for Linux and x86_64; \"linux\" does not match";
    auto dev = parse(file, true, author_pair().public_key);
    ASSERT_TRUE(dev);
    ASSERT_EQ(dev->size(), 1u);
    EXPECT_EQ(dev->front().build, 9u);
}

TEST(Manifest, OnlyTheAuthorsSignatureCounts) {
    const auto other = platform::crypto::ed25519_keypair();
    const std::vector<std::pair<std::string, Fields>> one = {{std::string(RELEASE), fields_of(2)}};
    // Unsigned, signed by a stranger, and signed by the author but with a byte flipped halfway
    // through: all three must fail with the same prefix.
    for (const auto& [what, file] : {std::pair{"unsigned", manifest(one, std::nullopt)},
                                     std::pair{"foreign key", manifest(one, other.secret_key)},
                                     std::pair{"damaged", [&] {
                                                   auto f = manifest(one);
                                                   f[f.size() / 2] ^= 1;
                                                   return f;
                                               }()}}) {
        auto rows = parse(file, false, author_pair().public_key);
        ASSERT_FALSE(rows) << what;
        EXPECT_TRUE(rows.error().starts_with("manifest not signed by the author: "))
            << rows.error();
    }
}

TEST(Manifest, FetchedFromTheEndpoint) {
    platform::net::testing::LoopbackServer server;
    Source source{server.base_url(), author_pair().public_key};
    // Nothing is served yet, so the release fetch fails with the channel word leading the message.
    auto missing = check(source, false);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("release manifest: ")) << missing.error();

    server.put("manifest-dev.wqz", manifest({{std::string(DEV), fields_of(5)}}));
    auto dev = check(source, true);
    ASSERT_TRUE(dev) << dev.error();
    ASSERT_TRUE(*dev);
    EXPECT_EQ((*dev)->build, 5u);
    const auto log = server.requests();
    // Two requests: the failed release one and the dev one, whose address carries the ?v= query.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].starts_with("/manifest-dev.wqz?v=")) << log[1];

    // Past 4 MiB the body is cut, and what was cut fails the signature check.
    Fields big = fields_of(5);
    // A padding field of MAX_MANIFEST_BYTES characters alone puts the file past the cap, so the
    // fetched body is cut short.
    big.emplace_back("padding", WqzType::a(std::string(MAX_MANIFEST_BYTES, 'p')));
    server.put("manifest-release.wqz", manifest({{std::string(RELEASE), big}}));
    auto cut = check(source, false);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("manifest not signed by the author: ")) << cut.error();
}

TEST(Manifest, PublisherWritesWhatTheReaderTakes) {
    Row row{"Linux", "x86_64", "2.7+a1b2c3d", "http://127.0.0.1/b.bin", 193, hash_of_byte(3), 99};
    auto file = write_manifest(std::span(&row, 1), false, author_pair().secret_key);
    ASSERT_TRUE(file) << file.error();
    auto rows = parse(*file, false, author_pair().public_key);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front(), row);
    // The same file holds no dev rows, so parsing it for the dev channel gives an empty list
    // rather than an error.
    EXPECT_TRUE(parse(*file, true, author_pair().public_key)->empty());
}

}  // namespace
}  // namespace tarnic_update
