/*
 * Tests the provenance hash (hp) and the rolling hash (hb) of built files. It covers their fixed
 * offsets in a small file, the texts for short, foreign and half-written headers, the size checks
 * on hash slots, which payloads each hash skips, how the two hashes depend on their order, and
 * that damaged, truncated, mutated or random bytes are always caught without a crash. sample() is
 * the small two-section file that most tests change byte by byte.
 */
#include "wqz/verification.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "wqz/testing/fixtures.hpp"
#include "wqz/wqz_builder.hpp"

namespace wqz::verification {
namespace {

using file_format::WqzHeader;
using fixtures::built;
using fixtures::bytes;
using fixtures::error_of;
using fixtures::operator+;
using ::testing::StartsWith;
using wqz_builder::WqzBuilder;

// hp's 32-byte payload runs from 20 to 52, so hb's marker sits at 52 and its payload at 56. In a
// signed file the ke marker takes that same 52.
constexpr std::size_t kHpPayload = 20;  // magic, z, y, b and l of a small file come first
constexpr std::size_t kHbPayload = 56;

Bytes sample() {
    return built(WqzBuilder::create()
                     .add_section("meta", {{"name", WqzType::a("sample")}, {"v", WqzType::u3(3)}})
                     .add_section("dem", {{"elev", WqzType::bytes(Kind::hs, Bytes(40, 0x61))}}));
}

TEST(FileHashes, BuiltFilesCheck) {
    Bytes file = sample();
    EXPECT_TRUE(is_original(file)) << error_of(is_original(file));
    EXPECT_TRUE(verify_file_hash(file)) << error_of(verify_file_hash(file));
    auto hp = compute_provenance_hash(file);
    ASSERT_TRUE(hp);
    // The builder writes the provenance digest into hp's payload, so recomputing it reproduces
    // those bytes exactly.
    EXPECT_TRUE(std::equal(hp->begin(), hp->end(), file.begin() + kHpPayload));
    auto hb = compute_file_hash(file);
    ASSERT_TRUE(hb);
    EXPECT_TRUE(std::equal(hb->begin(), hb->end(), file.begin() + kHbPayload));
    // The position finders take the marker offset, 4 bytes before the payload, and return the
    // payload offset.
    EXPECT_EQ(find_hp_value_position(file, kHpPayload - 4), kHpPayload);
    EXPECT_EQ(find_hash_value_position(file, kHbPayload - 4), kHbPayload);
}

TEST(FileHashes, SizeMagicAndWalkMessages) {
    // Three bytes are below the minimum size for the hash functions. The slot finders test the
    // magic first and report that instead.
    const Bytes three = {0x52, 0xC3, 0x85};
    EXPECT_EQ(error_of(compute_provenance_hash(three)), "File too small to be valid WQZ");
    EXPECT_EQ(error_of(compute_file_hash(three)), "File too small to be valid WQZ");
    EXPECT_EQ(error_of(write_provenance_hash(three, {})), "File too small to be valid WQZ");
    EXPECT_EQ(error_of(write_file_hash(three, {})), "File too small to be valid WQZ");
    EXPECT_EQ(error_of(find_header_ke(three)), "Invalid WQZ magic");
    EXPECT_EQ(error_of(find_header_ge(three)), "Invalid WQZ magic");

    Bytes foreign = sample();
    foreign[0] = 'X';
    // The hash functions and the slot finders word a foreign magic differently. The tests pin both
    // texts.
    EXPECT_EQ(error_of(compute_provenance_hash(foreign)), "Invalid WQZ magic number");
    EXPECT_EQ(error_of(compute_file_hash(foreign)), "Invalid WQZ magic number");
    EXPECT_EQ(error_of(find_header_ke(foreign)), "Invalid WQZ magic");
    // The write operations do not look at the magic.
    EXPECT_TRUE(write_file_hash(foreign, {}));

    const Bytes magic = {0x52, 0xC3, 0x85, 0x3C};
    struct Case {
        Bytes data;
        std::string hash_words, slot_words;
    };
    // Each case stops the header one step earlier, and both walks name the same failing step with
    // their own prefixes. The last case is 4 + 4 × 3 = 16 bytes and ends where hp should start, so
    // the hash walk reports the pointer and the slot walk the hp parse.
    const Case cases[] = {
        {magic, "Failed to parse version: ", "version: "},
        {magic + bytes("z3\x09"), "Failed to parse backward compat: ", "backward: "},
        {magic + bytes("z3\x09y3\x09"), "Failed to parse header length: ", "header_len: "},
        {magic + bytes("z3\x09y3\x09"
                       "b3\x00l"),
         "Failed to parse file length: ", "file_len: "},
        {magic + bytes("z3\x09y3\x09"
                       "b3\x00l3\x00"
                       "e"),
         "creation_time: ", "creation_time: "},
        {magic + bytes("z3\x09y3\x09"
                       "b3\x00l3\x00"),
         "Pointer 16 beyond file size 16", "hp: "},
    };
    // The same inputs go through compute_provenance_hash and find_header_ke, so both walks report
    // the same step.
    for (const auto& c : cases) {
        EXPECT_THAT(error_of(compute_provenance_hash(c.data)), StartsWith(c.hash_words));
        EXPECT_THAT(error_of(find_header_ke(c.data)), StartsWith(c.slot_words));
    }
}

TEST(FileHashes, PlaceholderMessages) {
    Bytes file = sample();
    Bytes no_hp = file;
    // Offset 16 is hp's marker, which the walk reaches right after the fixed words.
    no_hp[16] = 'u';
    EXPECT_EQ(error_of(compute_provenance_hash(no_hp)),
              "No provenance hash placeholder found at position 16. Found byte: 0x75 ('u')");
    Bytes no_hb = file;
    // Offset 52 is hb's marker. The message shows the found byte in hex and as a character.
    no_hb[52] = 0xE9;
    EXPECT_EQ(error_of(compute_file_hash(no_hb)),
              "No rolling hash placeholder found at position 52. Found byte: 0xE9 ('é')");
    // Cutting the file at hb's marker leaves the walk pointing at the file's end.
    Bytes cut(file.begin(), file.begin() + 52);
    EXPECT_EQ(error_of(compute_file_hash(cut)), "Pointer 52 beyond file size 52");
    Bytes wrong_kind = file;
    // Offset 17 is the second character of hp's marker, so only the kind changes.
    wrong_kind[17] = 's';  // hp becomes hs
    EXPECT_EQ(error_of(compute_provenance_hash(wrong_kind)),
              "Expected BLAKE3 provenance hash (hp)");
    EXPECT_EQ(error_of(write_provenance_hash(wrong_kind, {})),
              "Expected BLAKE3 provenance hash type (hp)");
    wrong_kind = file;
    // Likewise offset 53 changes hb's kind.
    wrong_kind[53] = 's';
    EXPECT_EQ(error_of(compute_file_hash(wrong_kind)), "Expected BLAKE3 rolling hash (hb)");
    EXPECT_EQ(error_of(write_file_hash(wrong_kind, {})), "Expected BLAKE3 hash type (hb)");
    // Offset 0 holds the magic, so parsing a hash value there fails.
    EXPECT_THAT(error_of(find_hp_value_position(file, 0)),
                StartsWith("Failed to parse hp hash at position 0: "));
    EXPECT_THAT(error_of(find_hash_value_position(file, 0)),
                StartsWith("Failed to parse hash at position 0: "));
}

// Hash slots that do not hold exactly 32 bytes are refused, never written past.
TEST(FileHashes, SlotsOfOtherSizesAreRefused) {
    // The start of a header up to the hash slots. Each slot below has the size byte n - 1 followed
    // by n payload bytes, for n of 1, 31 and 33.
    const Bytes start = {0x52, 0xC3, 0x85, 0x3C, 'z', '3', 9, 'y', '3', 9, 'b', '3', 0};
    const Bytes hp32 = bytes("hp3\x1F") + Bytes(32, 0);
    const Bytes hb32 = bytes("hb3\x1F") + Bytes(32, 0);
    for (std::uint8_t n : {1, 31, 33}) {
        Bytes hp_n = bytes("hp3") + Bytes{std::uint8_t(n - 1)} + Bytes(n, 0);
        Bytes hb_n = bytes("hb3") + Bytes{std::uint8_t(n - 1)} + Bytes(n, 0);
        std::string msg = "Invalid hash size: expected 32 bytes, found " + std::to_string(n);
        Bytes short_hp = start + hp_n + hb32 + bytes(">");
        EXPECT_EQ(error_of(compute_provenance_hash(short_hp)), msg);
        EXPECT_EQ(error_of(write_provenance_hash(short_hp, {})), msg);
        Bytes short_hb = start + hp32 + hb_n + bytes(">");
        EXPECT_EQ(error_of(compute_file_hash(short_hb)), msg);
        EXPECT_EQ(error_of(write_file_hash(short_hb, {})), msg);
    }
}

TEST(FileHashes, ProvenanceIgnoresOnlyHashAndSignaturePayloads) {
    // A section meta value of kind ge stands in the header (in a table-of-contents entry); a
    // field of kind ge stands in a section body.
    WqzBuilder b = WqzBuilder::create().add_section(
        "s", {{"sig", WqzType::bytes(Kind::ge, Bytes(8, 0x11))}, {"v", WqzType::u3(1)}});
    // The section meta value of kind gp stands in the header, next to the body field of kind ge.
    b.sections[0].second.value = WqzType::bytes(Kind::gp, Bytes(4, 0x22));
    Bytes file = built(b);
    const Digest original = *compute_provenance_hash(file);
    auto changed = [&](std::size_t at) {
        Bytes copy = file;
        copy[at] ^= 0x5A;
        auto d = compute_provenance_hash(copy);
        return !d || *d != original;
    };
    auto find = [&](const Bytes& needle) {
        return std::search(file.begin(), file.end(), needle.begin(), needle.end()) - file.begin();
    };
    const std::size_t header_sig = find(Bytes(4, 0x22));
    const std::size_t body_sig = find(Bytes(8, 0x11));
    // Bytes inside hp's payload and the last byte of hb's payload (56 + 31) are skipped by the
    // provenance hash.
    EXPECT_FALSE(changed(kHpPayload + 5));
    EXPECT_FALSE(changed(kHbPayload + 31));
    EXPECT_FALSE(changed(header_sig + 1));
    // A value in a section body that looks like a signature is content: it counts.
    EXPECT_TRUE(changed(body_sig + 1));
    // The magic, a byte of the fixed words, the last byte before hp's payload, the last byte
    // before the header signature payload, and bytes near the file's end must all count.
    for (std::size_t at : {std::size_t{0}, std::size_t{9}, kHpPayload - 1, header_sig - 1,
                           file.size() - 1, file.size() - 5}) {
        EXPECT_TRUE(changed(at)) << at;
    }
    // Filling the header signature afterwards keeps the file original; the rolling hash sees it.
    Bytes filled = file;
    filled[header_sig] = 0x99;
    EXPECT_TRUE(is_original(filled));
    EXPECT_EQ(error_of(verify_file_hash(filled)),
              "Rolling hash verification failed: file has been modified");
}

TEST(FileHashes, SignatureScanTouchesOnlyTheHeader) {
    // A lone 'g' must be left as is, with nothing read past the end.
    Bytes one = {'g'};
    zero_all_signatures(one);
    EXPECT_EQ(one, Bytes{'g'});

    WqzBuilder b =
        WqzBuilder::create().add_section("s", {{"x", WqzType::bytes(Kind::hs, bytes("ge3\x01zz"))},
                                               {"y", WqzType::bytes(Kind::ge, Bytes(2, 0x33))}});
    // The header gs value is the only thing zeroed. The body's ge field and the ge-looking bytes
    // inside an hs value stay untouched, so exactly its 3 bytes differ.
    b.extra_value = WqzType::bytes(Kind::gs, Bytes(3, 0x44));
    Bytes file = built(b);
    Bytes zeroed = file;
    zero_all_signatures(zeroed);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] != zeroed[i]) {
            ++differ;
            EXPECT_EQ(file[i], 0x44) << i;
        }
    }
    EXPECT_EQ(differ, 3u);
}

TEST(FileHashes, HashesDependOnTheirOrder) {
    // An hb that does not directly follow hp is part of the provenance hash, so filling it
    // after hp makes the file look modified.
    WqzBuilder b = WqzBuilder::create().add_section("s", {{"v", WqzType::u3(1)}});
    // The gs value after hp pushes hb away from hp, so hb's payload falls inside the provenance
    // hash and filling it makes the file look modified.
    b.extra_value = WqzType::bytes(Kind::gs, Bytes(2, 0));
    Bytes file = built(b);
    EXPECT_EQ(error_of(is_original(file)),
              "File has been modified - provenance hash does not match content");
    EXPECT_TRUE(verify_file_hash(file));

    // The rolling hash covers hp: replacing hp after hb was filled breaks it.
    Bytes plain = sample();
    // hb was filled with the original hp in place, so writing a new hp afterwards breaks the
    // rolling hash.
    auto refilled = write_provenance_hash(plain, Digest{1});
    ASSERT_TRUE(refilled);
    EXPECT_EQ(error_of(verify_file_hash(*refilled)),
              "Rolling hash verification failed: file has been modified");
}

TEST(FileHashes, VerifyFileHashNeedsAnHbEntry) {
    Bytes file = sample();
    // An extra 'h' entry at the end of the header is the header's rolling hash now.
    auto d = WqzHeader::decode(file);
    ASSERT_TRUE(d);
    // Cutting at header_end - 1 keeps the header's final byte after the inserted hs entry.
    Bytes moved(file.begin(), file.begin() + d->header_end - 1);
    moved = moved + bytes("hs3\x00\x01>") + Bytes(file.begin() + d->header_end, file.end());
    EXPECT_EQ(error_of(verify_file_hash(moved)), "Missing rolling hash (hb) in header");
}

// Every truncation and every changed byte of a file is caught by the rolling hash, and nothing
// read from damaged or random bytes crashes.
TEST(FileHashes, DamagedTruncatedAndRandomInputs) {
    Bytes file = sample();
    // Every reader runs for the crash check, but the result is only whether the rolling hash still
    // verifies, which must never happen for a damaged input.
    auto read_all = [](const Bytes& data) {
        auto d = WqzHeader::decode(data);
        if (d) (void)d->header.sections(data, d->header_end);
        (void)compute_provenance_hash(data);
        (void)is_original(data);
        (void)find_header_ge(data);
        (void)verify_file_signature(data);
        (void)read_verified(data, std::nullopt);
        Bytes copy = data;
        zero_all_signatures(copy);
        return verify_file_hash(data).has_value();
    };
    // Every proper prefix of the file is tried.
    for (std::size_t n = 0; n < file.size(); ++n) {
        EXPECT_FALSE(read_all(Bytes(file.begin(), file.begin() + n))) << n;
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        // Each byte gets a low-bit, a high-bit and a full flip.
        for (std::uint8_t x : {0x01, 0x80, 0xFF}) {
            Bytes copy = file;
            copy[i] ^= x;
            EXPECT_FALSE(read_all(copy)) << i;
        }
    }
    // A fixed seed makes the random rounds the same on every run. Each round keeps 4 to 63 bytes
    // of the real file and adds up to 200 random bytes.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        Bytes noise(file.begin(), file.begin() + 4 + round % 60);
        std::uniform_int_distribution<int> len(0, 200), byte(0, 255);
        for (int k = len(rng); k > 0; --k)
            noise.push_back(std::uint8_t(byte(rng)));
        // Some rounds keep a valid start so the readers get deep into the header.
        if (round % 2 == 0 && noise.size() >= 16)
            std::copy(file.begin(), file.begin() + 16, noise.begin());
        read_all(noise);
    }
}

// Several bytes changed at once anywhere in a file of several sections, table of contents
// included: always caught, never a crash.
TEST(FileHashes, MutatedFilesAreCaught) {
    // Several sections, one of them empty, so the mutations also land in the table of contents.
    WqzBuilder b =
        WqzBuilder::create()
            .add_section(
                "a",
                {{"v", WqzType::vector(types::tensor::Vector<std::uint16_t>{{1, 2, 3, 40000}})}})
            .add_section("empty", {})
            .add_section("c", {{"t", WqzType::a("text")}, {"n", WqzType::i(-300)}});
    const Bytes file = built(b);
    std::mt19937 rng(777);
    std::uniform_int_distribution<std::size_t> at(0, file.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255), count(1, 4);
    for (int round = 0; round < 3000; ++round) {
        Bytes copy = file;
        for (int k = count(rng); k > 0; --k)
            copy[at(rng)] = std::uint8_t(byte(rng));
        // Random writes can restore the original bytes, and such a copy would rightly verify, so
        // it is skipped.
        if (copy == file) continue;
        auto d = WqzHeader::decode(copy);
        if (d) (void)d->header.sections(copy, d->header_end);
        // The rolling hash must catch every change, and read_verified must refuse the copy too.
        EXPECT_FALSE(verify_file_hash(copy));
        EXPECT_FALSE(read_verified(copy, std::nullopt));
    }
}

}  // namespace
}  // namespace wqz::verification
