#include "wqz/verification.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string_view>
#include <utility>

#include "platform/crypto/blake3.hpp"
#include "platform/testing/b3sum.hpp"
#include "wqz/testing/fixtures.hpp"
#include "wqz/wqz_builder.hpp"

namespace wqz::verification {
namespace {

using file_format::WqzHeader;
using fixtures::built;
using fixtures::bytes;
using fixtures::error_of;
using fixtures::prefix;
using fixtures::operator+;
using ::testing::StartsWith;
using wqz_builder::WqzBuilder;

constexpr std::size_t HP_PAYLOAD = 20;  // magic, z, y, b and l of a small file come first
constexpr std::size_t HB_PAYLOAD = 56;

// The signature scan as the file format defines it, written apart from the library's: every run
// that reads as g[defmprs], an EWE count n - 1 of the narrowest form and n bytes gets its n bytes
// zeroed, and the scan goes on after it.
std::size_t scan_runs(Bytes& data) {
    std::size_t runs = 0;
    for (std::size_t c = 0; data.size() >= 2 && c < data.size() - 1;) {
        const bool marker = data[c] == 'g' && std::string_view("defmprs").find(char(data[c + 1])) !=
                                                  std::string_view::npos;
        const std::size_t m = c + 2;
        if (!marker || m >= data.size() || data[m] < '3' || data[m] > '6') {
            ++c;
            continue;
        }
        const std::size_t width = std::size_t{1} << (data[m] - '3');
        if (data.size() - m - 1 < width) {
            ++c;
            continue;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v = (v << 8) | data[m + 1 + i];
        const bool narrowest = width == 1 || v >= (std::uint64_t{1} << (4 * width));
        const std::uint64_t n = v + 1;
        const std::size_t start = m + 1 + width;
        if (!narrowest || n > data.size() - start) {
            ++c;
            continue;
        }
        std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(start), n, 0);
        c = start + static_cast<std::size_t>(n);
        ++runs;
    }
    return runs;
}

Bytes reference_signature_scan(Bytes data) {
    scan_runs(data);
    return data;
}

// The file with the payload of its first 32-byte hp, and of a 32-byte hb right after it, zeroed.
Bytes hashes_zeroed(Bytes file) {
    const Bytes hp = bytes("hp3\x1F");
    auto at = std::search(file.begin(), file.end(), hp.begin(), hp.end());
    EXPECT_NE(at, file.end());
    if (at == file.end()) return file;
    std::fill_n(at + 4, 32, 0);
    const Bytes hb = bytes("hb3\x1F");
    if (file.end() - at >= 72 && std::equal(hb.begin(), hb.end(), at + 36)) {
        std::fill_n(at + 40, 32, 0);
    }
    return file;
}

std::size_t reference_runs(const Bytes& file) {
    Bytes copy = hashes_zeroed(file);
    return scan_runs(copy);
}

// b3sum's digest of the file prepared as the provenance hash defines, and the number of runs the
// scan zeroed.
std::pair<std::string, std::size_t> reference_provenance_hex(const Bytes& file) {
    Bytes copy = hashes_zeroed(file);
    const std::size_t runs = scan_runs(copy);
    return {platform::fixtures::b3sum(copy), runs};
}

Bytes sample() {
    return built(WqzBuilder::create()
                     .add_section("meta", {{"name", WqzType::a("sample")}, {"v", WqzType::u3(3)}})
                     .add_section("dem", {{"elev", WqzType::bytes(Kind::hs, Bytes(40, 0x61))}}));
}

TEST(FileHashes, BuiltFilesPassEveryCheck) {
    Bytes file = sample();
    EXPECT_TRUE(is_original(file)) << error_of(is_original(file));
    EXPECT_TRUE(verify_file_hash(file)) << error_of(verify_file_hash(file));
    auto hp = compute_provenance_hash(file);
    ASSERT_TRUE(hp);
    EXPECT_TRUE(std::equal(hp->begin(), hp->end(), file.begin() + HP_PAYLOAD));
    auto hb = compute_file_hash(file);
    ASSERT_TRUE(hb);
    EXPECT_TRUE(std::equal(hb->begin(), hb->end(), file.begin() + HB_PAYLOAD));
    EXPECT_EQ(find_hp_value_position(file, HP_PAYLOAD - 4), HP_PAYLOAD);
    EXPECT_EQ(find_hash_value_position(file, HB_PAYLOAD - 4), HB_PAYLOAD);
}

// What an operation answered next to what it should have.
struct Message {
    std::string_view what;
    std::string got;
    std::string_view want;
};

void expect_messages(std::initializer_list<Message> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

TEST(FileHashes, ShortForeignAndCutHeadersFailWithTheirTexts) {
    const Bytes three = {0x52, 0xC3, 0x85};
    Bytes foreign = sample();
    foreign[0] = 'X';
    expect_messages({
        {"provenance, 3 bytes", error_of(compute_provenance_hash(three)),
         "File too small to be valid WQZ"},
        {"file hash, 3 bytes", error_of(compute_file_hash(three)),
         "File too small to be valid WQZ"},
        {"write provenance, 3 bytes", error_of(write_provenance_hash(three, {})),
         "File too small to be valid WQZ"},
        {"write file hash, 3 bytes", error_of(write_file_hash(three, {})),
         "File too small to be valid WQZ"},
        {"ke slot, 3 bytes", error_of(find_header_ke(three)), "Invalid WQZ magic"},
        {"ge slot, 3 bytes", error_of(find_header_ge(three)), "Invalid WQZ magic"},
        {"provenance, foreign magic", error_of(compute_provenance_hash(foreign)),
         "Invalid WQZ magic number"},
        {"file hash, foreign magic", error_of(compute_file_hash(foreign)),
         "Invalid WQZ magic number"},
        {"ke slot, foreign magic", error_of(find_header_ke(foreign)), "Invalid WQZ magic"},
    });
    // The write operations do not look at the magic.
    EXPECT_TRUE(write_file_hash(foreign, {}));

    const Bytes magic = {0x52, 0xC3, 0x85, 0x3C};
    struct Case {
        Bytes data;
        std::string hash_words, slot_words;
    };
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
    for (const auto& c : cases) {
        EXPECT_THAT(error_of(compute_provenance_hash(c.data)), StartsWith(c.hash_words));
        EXPECT_THAT(error_of(find_header_ke(c.data)), StartsWith(c.slot_words));
    }
}

TEST(FileHashes, MissingOrWrongHashSlotsFailWithTheirTexts) {
    const Bytes file = sample();
    auto with = [&](std::size_t at, std::uint8_t byte) {
        Bytes copy = file;
        copy[at] = byte;
        return copy;
    };
    const Bytes no_hp = with(16, 'u');
    const Bytes no_hb = with(52, 0xE9);
    const Bytes hp_as_hs = with(17, 's');
    const Bytes hb_as_hs = with(53, 's');
    expect_messages({
        {"provenance, no hp", error_of(compute_provenance_hash(no_hp)),
         "No provenance hash placeholder found at position 16. Found byte: 0x75 ('u')"},
        {"file hash, no hb", error_of(compute_file_hash(no_hb)),
         "No rolling hash placeholder found at position 52. Found byte: 0xE9 ('é')"},
        {"file hash, cut before hb", error_of(compute_file_hash(prefix(file, 52))),
         "Pointer 52 beyond file size 52"},
        {"provenance, hs for hp", error_of(compute_provenance_hash(hp_as_hs)),
         "Expected BLAKE3 provenance hash (hp)"},
        {"write provenance, hs for hp", error_of(write_provenance_hash(hp_as_hs, {})),
         "Expected BLAKE3 provenance hash type (hp)"},
        {"file hash, hs for hb", error_of(compute_file_hash(hb_as_hs)),
         "Expected BLAKE3 rolling hash (hb)"},
        {"write file hash, hs for hb", error_of(write_file_hash(hb_as_hs, {})),
         "Expected BLAKE3 hash type (hb)"},
    });
    EXPECT_THAT(error_of(find_hp_value_position(file, 0)),
                StartsWith("Failed to parse hp hash at position 0: "));
    EXPECT_THAT(error_of(find_hash_value_position(file, 0)),
                StartsWith("Failed to parse hash at position 0: "));
}

// Hash slots that do not hold exactly 32 bytes are refused, never written past.
TEST(FileHashes, SlotsOfOtherSizesAreRefused) {
    const Bytes start = {0x52, 0xC3, 0x85, 0x3C, 'z', '3', 9, 'y', '3', 9, 'b', '3', 0};
    const Bytes hp32 = bytes("hp3\x1F") + Bytes(32, 0);
    const Bytes hb32 = bytes("hb3\x1F") + Bytes(32, 0);
    for (const std::uint8_t n : std::initializer_list<std::uint8_t>{1, 31, 33}) {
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
    b.sections[0].second.value = WqzType::bytes(Kind::gp, Bytes(4, 0x22));
    Bytes file = built(b);
    const Digest original = compute_provenance_hash(file).value();
    auto changed = [&](std::size_t at) {
        Bytes copy = file;
        copy[at] ^= 0x5A;
        auto d = compute_provenance_hash(copy);
        return !d || *d != original;
    };
    auto find = [&](const Bytes& needle) {
        return static_cast<std::size_t>(
            std::search(file.begin(), file.end(), needle.begin(), needle.end()) - file.begin());
    };
    const std::size_t header_sig = find(Bytes(4, 0x22));
    const std::size_t body_sig = find(Bytes(8, 0x11));
    EXPECT_FALSE(changed(HP_PAYLOAD + 5));
    EXPECT_FALSE(changed(HB_PAYLOAD + 31));
    EXPECT_FALSE(changed(header_sig + 1));
    // A signature value in a section body is skipped by the scan like one in the header.
    EXPECT_FALSE(changed(body_sig + 1));
    for (std::size_t at : {std::size_t{0}, std::size_t{9}, HP_PAYLOAD - 1, header_sig - 1,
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

TEST(FileHashes, SignatureScanCoversTheWholeFile) {
    Bytes one = {'g'};
    zero_all_signatures(one);
    EXPECT_EQ(one, Bytes{'g'});

    // Header value gs, a body field of kind ge, and a run inside another value's payload.
    WqzBuilder b =
        WqzBuilder::create().add_section("s", {{"x", WqzType::bytes(Kind::hs, bytes("ge3\x01zz"))},
                                               {"y", WqzType::bytes(Kind::ge, Bytes(2, 0x33))}});
    b.extra_value = WqzType::bytes(Kind::gs, Bytes(3, 0x44));
    Bytes file = built(b);
    Bytes zeroed = file;
    zero_all_signatures(zeroed);
    Bytes changed;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] != zeroed[i]) changed.push_back(file[i]);
    }
    EXPECT_EQ(changed, bytes("\x44\x44\x44zz\x33\x33"));
    EXPECT_EQ(reference_signature_scan(file), zeroed);
}

// Whatever the hash slots hold, they count as zeros before the signature scan looks at them: a
// digest that reads as a signature marker, or as the length of one, changes nothing.
TEST(FileHashes, DigestBytesNeverStartOrSizeASignature) {
    WqzBuilder b = WqzBuilder::create().add_section(
        "s", {{"x", WqzType::bytes(Kind::hs, bytes("ge3\x01zz"))}});
    const Bytes file = built(b);
    const auto expected = compute_provenance_hash(file);
    ASSERT_TRUE(expected) << expected.error();
    const auto decoded = WqzHeader::decode(file);
    ASSERT_TRUE(decoded);
    const Bytes* stored = decoded->header.provenance_hash.get_if<Bytes>();
    ASSERT_TRUE(stored);
    const auto slot = std::search(file.begin(), file.end(), stored->begin(), stored->end());
    ASSERT_NE(slot, file.end());
    const std::size_t at = static_cast<std::size_t>(slot - file.begin());
    const std::vector<Bytes> fillings = {
        Bytes(32, 'g'),
        bytes("gd3\x00") + Bytes(28, 'A'),  // a whole signature inside the slot
        bytes("gs3\xff") + Bytes(28, 'A'),  // one running far past it
        Bytes(30, 'A') + bytes("gm"),       // a marker whose length lies beyond
        bytes("\x01") + Bytes(29, 0) + bytes("gp"),
    };
    for (const auto& filling : fillings) {
        Bytes changed = file;
        std::ranges::copy(filling, changed.begin() + static_cast<std::ptrdiff_t>(at));
        const auto got = compute_provenance_hash(changed);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, *expected) << platform::blake3::to_hex(filling);
    }
}

// The provenance hash as the file format defines it, computed outside the library: hp and the hb
// right after it zeroed, then the signature scan, then b3sum.
TEST(FileHashes, ProvenanceHashMatchesAnIndependentComputation) {
    if (!platform::fixtures::have_b3sum()) GTEST_SKIP() << "b3sum not found";
    auto check = [](const Bytes& file, std::size_t expected_runs) {
        auto [expected, runs] = reference_provenance_hex(file);
        EXPECT_EQ(runs, expected_runs);
        auto computed = compute_provenance_hash(file);
        ASSERT_TRUE(computed) << computed.error();
        EXPECT_EQ(platform::blake3::to_hex(*computed), expected);
        auto d = WqzHeader::decode(file);
        ASSERT_TRUE(d);
        EXPECT_EQ(platform::blake3::to_hex(*d->header.provenance_hash.get_if<Bytes>()), expected);
        EXPECT_TRUE(is_original(file)) << error_of(is_original(file));
    };
    {
        SCOPED_TRACE("a signature-shaped run in a section body");
        Bytes file = built(WqzBuilder::create().add_section(
            "s", {{"x", WqzType::bytes(Kind::hs, bytes("xxge3\x03"
                                                       "ABCDyy"))}}));
        check(file, 1);
    }
    {
        // About one in ten random bodies of this size holds such a run.
        SCOPED_TRACE("random bodies of 200 KB");
        std::mt19937 rng(2027);
        std::uniform_int_distribution<int> byte(0, 255);
        int with_runs = 0;
        for (int round = 0; round < 60 && with_runs < 2; ++round) {
            Bytes body(200'000);
            for (auto& x : body)
                x = static_cast<std::uint8_t>(byte(rng));
            Bytes only_body = body;
            if (reference_signature_scan(only_body) == body) continue;
            ++with_runs;
            Bytes file = built(
                WqzBuilder::create().add_section("s", {{"x", WqzType::bytes(Kind::hs, body)}}));
            check(file, reference_runs(file));
        }
        EXPECT_EQ(with_runs, 2);
    }
}

TEST(FileHashes, HashesDependOnTheirOrder) {
    // An hb that does not directly follow hp is part of the provenance hash, so filling it
    // after hp makes the file look modified.
    WqzBuilder b = WqzBuilder::create().add_section("s", {{"v", WqzType::u3(1)}});
    b.extra_value = WqzType::bytes(Kind::gs, Bytes(2, 0));
    Bytes file = built(b);
    EXPECT_EQ(error_of(is_original(file)),
              "File has been modified - provenance hash does not match content");
    EXPECT_TRUE(verify_file_hash(file));

    // The rolling hash covers hp: replacing hp after hb was filled breaks it.
    Bytes plain = sample();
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
    Bytes moved = prefix(file, d->header_end - 1);
    moved = moved + bytes("hs3\x00\x01>") +
            Bytes(file.begin() + static_cast<std::ptrdiff_t>(d->header_end), file.end());
    EXPECT_EQ(error_of(verify_file_hash(moved)), "Missing rolling hash (hb) in header");
}

// Every truncation and every changed byte of a file is caught by the rolling hash, and nothing
// read from damaged or random bytes crashes.
TEST(FileHashes, DamagedTruncatedAndRandomInputs) {
    Bytes file = sample();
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
    for (std::size_t n = 0; n < file.size(); ++n) {
        ASSERT_FALSE(read_all(prefix(file, n))) << n;
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        for (const std::uint8_t x : std::initializer_list<std::uint8_t>{0x01, 0x80, 0xFF}) {
            Bytes copy = file;
            copy[i] ^= x;
            ASSERT_FALSE(read_all(copy)) << i << " ^ " << int(x);
        }
    }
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
        if (copy == file) continue;
        auto d = WqzHeader::decode(copy);
        if (d) (void)d->header.sections(copy, d->header_end);
        ASSERT_FALSE(verify_file_hash(copy)) << round;
        ASSERT_FALSE(read_verified(copy, std::nullopt)) << round;
    }
}

}  // namespace
}  // namespace wqz::verification
