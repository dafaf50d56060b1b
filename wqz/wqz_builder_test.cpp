/*
 * Tests the builder by building files through the built fixture, comparing exact bytes for small
 * files and decoding larger ones with WqzHeader::decode. check_layout is the shared check. It
 * compares the settled header length, file length and every table-of-contents offset and length
 * with the file itself, parses the sections, runs both hash verifications and returns the sections
 * for further checks. The cases cover the empty file, bodyless sections, headers and offsets that
 * need wider numbers, badly estimated body sizes and optional header items. A last case
 * cross-checks both hashes with the external b3sum tool.
 */
#include "wqz/wqz_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/crypto/blake3.hpp"
#include "platform/testing/b3sum.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/testing/fixtures.hpp"
#include "wqz/verification.hpp"

namespace wqz::wqz_builder {
namespace {

using file_format::WqzHeader;
using fixtures::built;
using fixtures::bytes;
using fixtures::operator+;

// Decodes a built file and checks that every number the builder settled describes it exactly.
std::vector<WqzSection> check_layout(const Bytes& file) {
    auto d = WqzHeader::decode(file);
    EXPECT_TRUE(d) << d.error();
    if (!d) return {};
    // With version 9 the header length value stands at byte 10.
    std::size_t pos = 10;
    auto header_length = decoding::parse::parse(file, pos);
    EXPECT_TRUE(header_length && header_length->kind == Kind::b);
    if (header_length) {
        EXPECT_EQ(header_length->size_value(), d->header_end);
    }
    EXPECT_EQ(d->header.file_length, file.size());
    for (const auto& entry : d->header.fields) {
        // Bodyless entries have no offset to check. For the rest, the body must start with '[' and
        // end with ']' exactly where offset and length say.
        if (entry.length == 0) continue;
        EXPECT_LT(entry.offset, file.size());
        if (entry.offset >= file.size()) continue;
        EXPECT_EQ(file[entry.offset], '[') << entry.name;
        EXPECT_EQ(file[entry.offset + entry.length - 1], ']') << entry.name;
    }
    auto sections = d->header.sections(file, d->header_end);
    EXPECT_TRUE(sections) << sections.error();
    EXPECT_TRUE(verification::is_original(file)) << verification::is_original(file).error();
    EXPECT_TRUE(verification::verify_file_hash(file))
        << verification::verify_file_hash(file).error();
    return sections ? *sections : std::vector<WqzSection>{};
}

TEST(WqzBuilder, EmptyBuilderGivesThe92ByteFile) {
    // The fixed prefix is 16 bytes, so the hp payload starts at byte 20 after "hp3\x1F". The hb
    // payload starts at 56, after another 32 bytes and "hb3\x1F". Those 88 bytes plus the count n3
    // 0 and '>' give 92, the value written as both header and file length.
    Bytes expected = {0x52, 0xC3, 0x85, 0x3C, 'z', '3', 9, 'y', '3', 9, 'b', '3', 92, 'l', '3', 92};
    expected = expected + bytes("hp3\x1F") + Bytes(32, 0) + bytes("hb3\x1F") + Bytes(32, 0) +
               bytes("n3") + Bytes{0} + bytes(">");
    ASSERT_EQ(expected.size(), 92u);
    // hp over the file with both hash payloads zero, then hb over the file carrying hp.
    auto hp = platform::blake3::hash(expected);
    std::ranges::copy(hp, expected.begin() + 20);
    auto hb = platform::blake3::hash(expected);
    std::ranges::copy(hb, expected.begin() + 56);

    Bytes file = built(WqzBuilder::create());
    EXPECT_EQ(file, expected);
}

TEST(WqzBuilder, ImageSectionGivesTheExampleHeader) {
    // One field whose body comes to 196633 bytes: '[' '(' d"px" ':' hs(n) ')' ']'.
    Bytes file = built(WqzBuilder::create().add_section(
        "image", {{"px", WqzType::bytes(Kind::hs, Bytes(196616, 0x42))}}));
    // The file length 196753 is the 120-byte header plus the 196633-byte body, so it takes the
    // longer l5 form with four bytes. The fixed prefix is therefore 19 bytes, and the two hash
    // items end at byte 91.
    Bytes header = {0x52, 0xC3, 0x85, 0x3C, 'z', '3', 9, 'y', '3', 9,
                    'b',  '3',  0x78, 'l',  '5', 0,   3, 0,   0x91};
    ASSERT_EQ(file.size(), 196753u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 19), header);
    // The entry's offset is 120, the header length, which is where the body's '[' sits; its length
    // 196633 needs the b5 form.
    Bytes toc = bytes("n3\x01") + bytes("(d3\x05image:o3\x78,b5") + Bytes{0, 3, 0, 0x19} +
                bytes(",n3\x01)>");
    EXPECT_EQ(Bytes(file.begin() + 91, file.begin() + 120), toc);
    EXPECT_EQ(file[120], '[');
    check_layout(file);
}

TEST(WqzBuilder, SectionsFieldsAndOrderRoundTrip) {
    WqzSection multi = WqzSection::create("multi");
    multi.add_field_multi("list", {WqzType::u3(3), WqzType::u3(1), WqzType::u3(2)});
    multi.add_field("flag", WqzType::boolean(true));
    WqzBuilder b = WqzBuilder::create()
                       .add_section("b.first", {{"x", WqzType::a("one")}, {"y", WqzType::i(-5)}})
                       .add_section("empty", {})
                       .add_section_direct(multi);
    Bytes file = built(b);
    auto sections = check_layout(file);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].name, "b.first");
    ASSERT_EQ(sections[0].fields.size(), 2u);
    EXPECT_EQ(sections[0].fields[0].name, "x");
    EXPECT_EQ(sections[0].fields[1].name, "y");
    EXPECT_EQ(sections[1].name, "empty");
    EXPECT_TRUE(sections[1].fields.empty());
    EXPECT_EQ(sections[2].fields, multi.fields);

    // The empty section is an entry '(' d"empty" ')' with no body, counted in n.
    Bytes entry = bytes(
        "(d3\x05"
        "empty)");
    EXPECT_NE(std::search(file.begin(), file.end(), entry.begin(), entry.end()), file.end());
    // n3 3 directly followed by an entry shows that the count includes the bodyless section.
    Bytes count = bytes("n3\x03(");
    EXPECT_NE(std::search(file.begin(), file.end(), count.begin(), count.end()), file.end());

    EXPECT_EQ(b.build(), b.build());  // deterministic
}

TEST(WqzBuilder, WideHeadersAndLargeBodiesSettle) {
    // Enough sections to push the header past 255 bytes and the offsets past 65535.
    WqzBuilder b;
    // Section 3's 70000-byte body pushes the offset of every later section past 65535.
    for (int i = 0; i < 30; ++i) {
        b.add_section("section.n" + std::to_string(i),
                      {{"data", WqzType::bytes(Kind::hs, Bytes(i == 3 ? 70000 : 10, 0x28))}});
    }
    Bytes file = built(b);
    EXPECT_EQ(file[10], 'b');
    EXPECT_EQ(file[11], '4');  // the header length took the two-byte form
    auto sections = check_layout(file);
    ASSERT_EQ(sections.size(), 30u);
    EXPECT_EQ(sections[29].name, "section.n29");

    // Bodies of files beyond 1 MiB are still in the short form.
    Bytes big = built(WqzBuilder::create()
                          .add_section("a", {{"x", WqzType::bytes(Kind::hs, Bytes(1 << 20, 1))}})
                          .add_section("b", {{"y", WqzType::u3(9)}}));
    auto d = WqzHeader::decode(big);
    ASSERT_TRUE(d);
    // The second body follows the 1 MiB first body, so its offset lies past 1 << 20, and the byte
    // after its '[' is '('.
    EXPECT_GT(d->header.fields[1].offset, 1u << 20);
    EXPECT_EQ(big[d->header.fields[1].offset + 1], '(');
    auto big_sections = check_layout(big);
    ASSERT_EQ(big_sections.size(), 2u);
    EXPECT_FALSE(big_sections[1].length);
}

// Bodies whose sizes are far from the builder's first guess (many small values, one large
// value) around the widths at which offsets and lengths take a longer form.
TEST(WqzBuilder, HeaderSettlesWhateverTheBodySizes) {
    // Each combination must pass check_layout, so any gap between the estimate and the real body
    // length must be absorbed by build trimming or widening the header room.
    for (const int count : {1, 20, 300, 3000, 7000}) {
        for (const std::size_t large : {std::size_t{0}, std::size_t{200}, std::size_t{70000}}) {
            SCOPED_TRACE(std::to_string(count) + " small values, one of " + std::to_string(large));
            auto many = file_format::WqzSection::create("many");
            for (int i = 0; i < count; ++i)
                many.add_field("v" + std::to_string(i), WqzType::u3(static_cast<std::uint8_t>(i)));
            WqzBuilder b = WqzBuilder::create().add_section_direct(std::move(many));
            b.add_section("large", {{"x", WqzType::bytes(Kind::hs, Bytes(large, 0x28))}});
            auto sections = check_layout(built(b));
            ASSERT_EQ(sections.size(), 2u);
            EXPECT_EQ(sections[0].fields.size(), static_cast<std::size_t>(count));
            ASSERT_EQ(sections[1].fields.size(), 1u);
        }
    }
}

TEST(WqzBuilder, OptionalHeaderItemsKeepTheLayoutExact) {
    std::array<std::uint8_t, 32> id{};
    id.fill(0x11);
    WqzBuilder b = WqzBuilder::create().add_section("s", {{"v", WqzType::u3(1)}});
    b.avatar_id = id;
    b.header_fields.push_back(WqzField{"note", {WqzType::a("hi")}});
    b.sections[0].second.value = WqzType::size(Kind::z, 4);
    b.raw_sections.push_back({"raw", bytes("[(d3\x01r)]"), {}});
    Bytes file = built(b);
    auto d = WqzHeader::decode(file);
    ASSERT_TRUE(d) << d.error();
    const auto& fields = d->header.fields;
    // The entries come in the order settled_header writes them: sections, raw sections, header
    // fields, then the avatar entry.
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].others(), std::vector{WqzType::size(Kind::z, 4)});
    EXPECT_EQ(fields[1].name, "raw");
    EXPECT_EQ(fields[2].name, "note");
    EXPECT_EQ(fields[3].name, "avatar_id");
    const Bytes* avatar = fields[3].hash().value().get_if<Bytes>();
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(*avatar, Bytes(id.begin(), id.end()));
    // The raw body sits after the section bodies, where its entry says.
    EXPECT_EQ(Bytes(file.end() - 8, file.end()), bytes("[(d3\x01r)]"));
    // The raw body is the last 8 bytes, so its offset is the file size minus 8.
    EXPECT_EQ(fields[1].offset, file.size() - 8);
    EXPECT_EQ(d->header.file_length, file.size());
    EXPECT_TRUE(verification::is_original(file));
    EXPECT_TRUE(verification::verify_file_hash(file));

    // Without a rolling hash; and with a given provenance hash, which is written as it stands.
    WqzBuilder plain = WqzBuilder::create().add_section("s", {{"v", WqzType::u3(1)}});
    plain.write_rolling_hash = false;
    Bytes no_hb = built(plain);
    // With write_rolling_hash false the header has no rolling hash slot, yet the provenance hash
    // still checks.
    EXPECT_FALSE(WqzHeader::decode(no_hb).value().header.rolling_hash);
    EXPECT_TRUE(verification::is_original(no_hb));
    plain.provenance_hash = id;
    EXPECT_EQ(*WqzHeader::decode(built(plain)).value().header.provenance_hash.get_if<Bytes>(),
              Bytes(id.begin(), id.end()));
}

TEST(WqzBuilder, HashesCheckWithB3sum) {
    // The test is skipped where the b3sum tool isn't installed.
    if (!platform::fixtures::have_b3sum()) GTEST_SKIP() << "b3sum not found";
    Bytes file = built(WqzBuilder::create()
                           .add_section("dem", {{"elev", WqzType::bytes(Kind::hs, Bytes(999, 3))}})
                           .add_section("meta", {{"name", WqzType::a("x")}}));
    auto d = WqzHeader::decode(file);
    ASSERT_TRUE(d);
    const Bytes& hp = *d->header.provenance_hash.get_if<Bytes>();
    const Bytes& hb = *d->header.rolling_hash->get_if<Bytes>();
    // hb directly follows hp; find both payloads by their values.
    auto hp_at = std::search(file.begin(), file.end(), hp.begin(), hp.end()) - file.begin();
    auto hb_at = std::search(file.begin(), file.end(), hb.begin(), hb.end()) - file.begin();
    // hb's payload starts 36 bytes after hp's: hp's 32 payload bytes plus the four bytes
    // "hb3\x1F".
    ASSERT_EQ(hb_at, hp_at + 36);

    Bytes rolling = file;
    // hb is checked over the file with only its own payload zeroed, and hp over the file with both
    // payloads zeroed, matching the order in which build writes them.
    std::fill_n(rolling.begin() + hb_at, 32, 0);
    EXPECT_EQ(platform::fixtures::b3sum(rolling), platform::blake3::to_hex(hb));
    Bytes provenance = rolling;
    std::fill_n(provenance.begin() + hp_at, 32, 0);
    EXPECT_EQ(platform::fixtures::b3sum(provenance), platform::blake3::to_hex(hp));
}

}  // namespace
}  // namespace wqz::wqz_builder
