/*
 * Tests for the wqz container reader and writer, built from hand-written byte strings. Small
 * helpers make a minimal valid fixed header, wrap entries and bodies into a whole file, and run
 * decode followed by sections. Decode is checked for its refusals, the kind of each fixed item,
 * its optional items and where the header ends. Sections are checked for locating bodies through
 * the table of contents and for refusing shared or overlapping bodies. Field and section parsing,
 * encoding, name rules and the program stops for names passed from code are covered last.
 */
#include "wqz/file_format.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "wqz/testing/fixtures.hpp"

namespace wqz::file_format {
namespace {

using fixtures::bytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using fixtures::operator+;

// magic, z 9, y 9, b 0, then hp of 32 zero bytes: the smallest header decode accepts.
Bytes header_start(std::uint8_t version = 9, std::uint8_t backward = 9) {
    // The fixed part comes to 13 bytes; with the 4-byte hp prefix and its 32 zero bytes the header
    // is 49 bytes, a length the overlap test below relies on.
    Bytes out = {0x52, 0xC3, 0x85, 0x3C, 'z', '3', version, 'y', '3', backward, 'b', '3', 0};
    out.insert(out.end(), {'h', 'p', '3', 0x1F});
    out.resize(out.size() + 32, 0);
    return out;
}

// Returns "ok" on success so that accepted and refused inputs can be compared as one string in
// table-driven cases.
std::string decode_error(const Bytes& data) {
    auto r = WqzHeader::decode(data);
    return r ? "ok" : r.error();
}

TEST(ValidateName, FollowsTheRulesInOrder) {
    struct Case {
        std::string name;
        std::string error;  // empty: valid
    };
    // Several names break more than one rule, and the expected text shows which rule is checked
    // first. For example, "._" starts with a dot and ends with an underscore, but it is reported
    // for the dot.
    const Case cases[] = {
        {"dem", ""},
        {"a.b_c2", ""},
        {"a_.b", ""},
        {"route.way7", ""},
        {"", "Name cannot be empty"},
        {".a", "Invalid name '.a' - cannot start or end with dot"},
        {"a.", "Invalid name 'a.' - cannot start or end with dot"},
        {"_a", "Invalid name '_a' - cannot start or end with underscore"},
        {"a_", "Invalid name 'a_' - cannot start or end with underscore"},
        {"a..b", "Invalid name 'a..b' - cannot contain consecutive dots"},
        {"a__b", "Invalid name 'a__b' - cannot contain consecutive underscores"},
        {"a.2b", "Invalid name 'a.2b' - segment '2b' must start with lowercase letter (found '2')"},
        {"aB",
         "Invalid name 'aB' - use lowercase letters, digits, and underscores only (found "
         "'B')"},
        // Segment by segment: the first segment's bad character wins over the second's start.
        {"aB.2",
         "Invalid name 'aB.2' - use lowercase letters, digits, and underscores only "
         "(found 'B')"},
        // A non-ASCII letter is reported as itself.
        {"aé",
         "Invalid name 'aé' - use lowercase letters, digits, and underscores only (found "
         "'é')"},
        {"é", "Invalid name 'é' - segment 'é' must start with lowercase letter (found 'é')"},
        // The dot check comes before the underscore check.
        {"._", "Invalid name '._' - cannot start or end with dot"},
    };
    // A valid name must give a value, and an invalid one must give exactly the listed message, not
    // just some error.
    for (const auto& c : cases) {
        auto r = validate_name(c.name);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(WqzHeaderDecode, RefusesShortDataAndForeignMagic) {
    // Zero to three bytes cannot hold the four magic bytes, so each length is refused before the
    // magic is even compared.
    for (std::size_t n = 0; n <= 3; ++n) {
        EXPECT_EQ(decode_error(Bytes(n, 0x52)), "Data too short for WQZ header") << n;
    }
    // The message quotes the first three bytes, each byte shown as one character. So 0xC3 0xFF
    // 0x00 shows as 'Ã', 'ÿ' and a NUL, and the NUL has to be appended separately to the expected
    // string.
    EXPECT_EQ(decode_error(bytes("PK\x03\x04")),
              "Invalid WQZ magic number (expected 'RÅ<', found 'PK\x03')");
    EXPECT_EQ(decode_error(Bytes{0xC3, 0xFF, 0x00, 0x3C}),
              std::string("Invalid WQZ magic number (expected 'RÅ<', found 'Ãÿ") + '\0' + "')");
    // With the right magic and nothing after it, decode gets past the magic check and fails on the
    // first fixed item instead.
    EXPECT_THAT(decode_error(Bytes{0x52, 0xC3, 0x85, 0x3C}),
                StartsWith("Failed to parse version: "));
}

TEST(WqzHeaderDecode, RefusesFilesBelowV9OrRequiringANewerReader) {
    struct Case {
        std::uint8_t version, backward;
        std::string error;
    };
    // backward_compat is checked before version: (8, 10) reports the v10 requirement and not the
    // v8 one. A newer version with a low backward value, such as (200, 0), is still readable.
    const Case cases[] = {
        {9, 9, "ok"},
        {10, 9, "ok"},
        {200, 0, "ok"},
        {9, 10, "File requires WQZ v10 but this implementation is v9"},
        {8, 8,
         "File is WQZ v8 but this build reads v9+ — a compat-v8 feature of wqz is required to "
         "read this archive"},
        {8, 10, "File requires WQZ v10 but this implementation is v9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_error(header_start(c.version, c.backward)), c.error)
            << int(c.version) << "/" << int(c.backward);
    }
}

TEST(WqzHeaderDecode, ChecksTheKindOfEachFixedItem) {
    Bytes magic = {0x52, 0xC3, 0x85, 0x3C};
    // Each case is a valid prefix followed by one wrong item, so every error names the kind it
    // expected and the kind it actually found, in the fixed order z, y, b, hp.
    EXPECT_THAT(decode_error(magic + bytes("y3\x09")), StartsWith("Expected version (z), got y(9"));
    EXPECT_THAT(decode_error(magic + bytes("z3\x09z3\x09")),
                StartsWith("Expected backward_compat (y), got z(9"));
    EXPECT_THAT(decode_error(magic + bytes("z3\x09y3\x09l3\x00")),
                StartsWith("Expected header_length (b), got l(0"));
    EXPECT_THAT(decode_error(magic + bytes("z3\x09y3\x09")),
                StartsWith("Failed to parse header_length: "));
    auto no_hp = magic + bytes(
                             "z3\x09y3\x09"
                             "b3\x00o3\x01");
    EXPECT_THAT(decode_error(no_hp), StartsWith("Expected provenance_hash (hp), got o(1"));
    // After the fixed items, the first byte of each item picks how it is read. '(' starts an
    // entry, 'g', 'h', 'k' and 'n' start their own items, and any other kind is read as an unknown
    // value. A truncated item of each kind reports its own label.
    auto bad_entry = header_start() + bytes("(d3");
    EXPECT_THAT(decode_error(bad_entry), StartsWith("Failed to parse header field: WqzField: "));
    auto bad_unknown = header_start() + bytes("u");
    EXPECT_THAT(decode_error(bad_unknown), StartsWith("Failed to parse unknown type at byte "));
    EXPECT_THAT(decode_error(header_start() + bytes("g")),
                StartsWith("Failed to parse signature: "));
    EXPECT_THAT(decode_error(header_start() + bytes("h")),
                StartsWith("Failed to parse rolling_hash: "));
    EXPECT_THAT(decode_error(header_start() + bytes("k")),
                StartsWith("Failed to parse signer_pubkey: "));
    EXPECT_THAT(decode_error(header_start() + bytes("n")),
                StartsWith("Failed to parse field_count: "));
}

TEST(WqzHeaderDecode, OptionalItemsAreReadAndTheHeaderEndsAtItsMark) {
    // No 'l' and no '>': file length 0 and the header runs to the end of the data.
    Bytes data = header_start();
    // Without a '>', header_end is the data length, so this minimal header decodes with
    // file_length 0 and no rolling hash.
    auto r = WqzHeader::decode(data);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->header.file_length, 0u);
    EXPECT_EQ(r->header_end, data.size());
    EXPECT_FALSE(r->header.rolling_hash);

    // With 'l', a rolling hash, a key, two signatures, a count, an unknown value and '>'.
    Bytes full = {0x52, 0xC3, 0x85, 0x3C, 'z', '3', 9, 'y', '3', 9, 'b', '3', 0, 'l', '3', 77};
    Bytes hp = bytes("hp3\x1F");
    hp.resize(hp.size() + 32, 7);
    full = full + hp + bytes("hb3") + Bytes{0x00, 0xAB} + bytes("ke3") + Bytes{0x00, 1} +
           bytes("ge3") + Bytes{0x00, 2} + bytes("gs3") + Bytes{0x00, 3} + bytes("n3\x01") +
           bytes("u3\x05") + bytes(">") + bytes("junk");
    // The data is 4 bytes longer than the header because "junk" follows the '>'. So header_end =
    // full.size() - 4 shows the position just after '>' and that decoding stopped there.
    r = WqzHeader::decode(full);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->header.file_length, 77u);
    EXPECT_EQ(r->header_end, full.size() - 4);
    EXPECT_EQ(r->header.rolling_hash->kind, Kind::hb);
    EXPECT_EQ(r->header.signer_pubkey->kind, Kind::ke);
    // ge is read before gs, and only the last 'g' entry is kept as the signature.
    EXPECT_EQ(r->header.signature->kind, Kind::gs);  // the last 'g' entry wins
    EXPECT_EQ(*r->header.provenance_hash.get_if<Bytes>(), Bytes(32, 7));
}

// The whole header of a file with one section "image" of 196633 bytes.
Bytes image_header() {
    // Header length b is 0x78 = 120 and file length l is 0x030091 = 196753. The single entry gives
    // offset 120 and body length 0x030019 = 196633, and 120 + 196633 = 196753.
    Bytes out = {0x52, 0xC3, 0x85, 0x3C, 'z', '3', 9, 'y', '3', 9,
                 'b',  '3',  0x78, 'l',  '5', 0,   3, 0,   0x91};
    out = out + bytes("hp3\x1F") + Bytes(32, 0xAA) + bytes("hb3\x1F") + Bytes(32, 0xBB);
    out = out + bytes("n3\x01") + bytes("(d3\x05image:o3\x78,b5") + Bytes{0, 3, 0, 0x19} +
          bytes(",n3\x01)>");
    return out;
}

TEST(WqzHeaderDecode, ImageHeaderExampleGivesItsLengthsAndOffset) {
    Bytes data = image_header();
    // The header fills the whole 120 bytes that its own b value states, so the body of its one
    // entry would start right where the header ends.
    ASSERT_EQ(data.size(), 120u);
    auto r = WqzHeader::decode(data);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->header_end, 120u);
    EXPECT_EQ(r->header.file_length, 196753u);
    ASSERT_EQ(r->header.fields.size(), 1u);
    const HeaderField& e = r->header.fields[0];
    EXPECT_EQ(e.name, "image");
    EXPECT_EQ(e.offset, 120u);
    EXPECT_EQ(e.length, 196633u);
    EXPECT_EQ(e.count, 1u);
}

TEST(HeaderField, SortsValuesByKindWhateverTheOrder) {
    // Values are given in mixed order, with two o values, one value of each of the hash, signature
    // and key groups, and two values of other kinds (a and z).
    WqzField f{"sec",
               {WqzType::size(Kind::n, 3), WqzType::bytes(Kind::hs, Bytes{1}),
                WqzType::size(Kind::o, 10), WqzType::size(Kind::b, 5), WqzType::a("x"),
                WqzType::bytes(Kind::gr, Bytes{2}), WqzType::bytes(Kind::kvf, Bytes{3}),
                WqzType::size(Kind::o, 11), WqzType::size(Kind::z, 1)}};
    HeaderField h = HeaderField::from_field(f);
    // Later values of the same kind replace earlier ones, so o 10 then o 11 gives 11.
    EXPECT_EQ(h.offset, 11u);  // the last o wins
    EXPECT_EQ(h.length, 5u);
    EXPECT_EQ(h.count, 3u);
    EXPECT_EQ(h.hash().value().kind, Kind::hs);
    EXPECT_EQ(h.signature().value().kind, Kind::gr);
    EXPECT_EQ(h.key().value().kind, Kind::kvf);
    // others keeps unmatched values in read order, so the a value comes before the z value.
    ASSERT_EQ(h.others().size(), 2u);
    EXPECT_EQ(h.others()[0], WqzType::a("x"));

    // Without an o value the entry has no body, whatever b and n say.
    HeaderField no_offset = HeaderField::from_field(
        WqzField{"sec", {WqzType::size(Kind::b, 5), WqzType::size(Kind::n, 2)}});
    EXPECT_EQ(no_offset.offset, 0u);
    EXPECT_EQ(no_offset.length, 0u);
    EXPECT_EQ(no_offset.count, 0u);
}

// A header ending in the given entries and '>', followed by `bodies`.
Bytes file_with(const Bytes& entries, const Bytes& bodies) {
    // The bodies are placed right after the '>', which is where an offset of 0 points.
    return header_start() + entries + bytes(">") + bodies;
}

// The decode error gets a "decode: " prefix, so a test can tell a header failure from a sections
// failure.
[[nodiscard]] std::expected<std::vector<WqzSection>, std::string> read_sections(const Bytes& data) {
    auto r = WqzHeader::decode(data);
    if (!r) return std::unexpected("decode: " + r.error());
    return r->header.sections(data, r->header_end);
}

TEST(WqzHeaderSections, EntriesWithoutBodiesReadAsEmptySectionsWithCheckedNames) {
    // Neither entry has an o value, so both become empty sections named after their entries. count
    // stays unset because no named-form body was read.
    auto r = read_sections(file_with(bytes("(d3\x04meta)(d3\x03sec:b3\x05,n3\x02)"), {}));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].name, "meta");
    EXPECT_EQ((*r)[1].name, "sec");
    EXPECT_TRUE((*r)[1].fields.empty());
    EXPECT_FALSE((*r)[1].count);

    // An invalid name read from a file is an error text, never a stop.
    r = read_sections(file_with(bytes("(d3\x03"
                                      "Bad)"),
                                {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "WqzHeader: TOC entry without a body has an invalid section name: Invalid name "
              "'Bad' - segment 'Bad' must start with lowercase letter (found 'B')");
    r = read_sections(file_with(bytes("(d3\x00)"), {}));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("Name cannot be empty"));
}

TEST(WqzHeaderSections, BodiesAreFoundAtTheirOffsets) {
    // Offset 0 makes the body start at the header end, so the body can follow the '>' directly.
    Bytes header = header_start() + bytes("(d3\x01s:o3\x00,b3\x09,n3\x01)>");
    // Offset 0 means "at the header end".
    Bytes body = bytes("[(d3\x01x)]");
    auto r = read_sections(header + body);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].name, "s");  // a short-form body takes the entry's name
    ASSERT_EQ((*r)[0].fields.size(), 1u);
    EXPECT_EQ((*r)[0].fields[0].name, "x");

    // Offsets past the data, or at a byte other than '[', name no body.
    for (std::uint8_t offset : {std::uint8_t(200), std::uint8_t(3)}) {
        // Offset 200 lies past the end of the data, and offset 3 falls on the last magic byte,
        // which is not '['. Both give the same "no body starts there" error.
        Bytes data = header_start() + bytes("(d3\x01s:o3") + Bytes{offset} + bytes(",b3\x01)>");
        auto bad = read_sections(data);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "WqzHeader: TOC names section 's' at offset " +
                                   std::to_string(offset) +
                                   " but no body starts there (truncated?)");
    }
    // A truncated body passes the body reader's text on unchanged.
    auto cut = read_sections(header + bytes("[(d3\x01x)"));
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error(), StartsWith("Expected ']' at position "));
}

TEST(WqzHeaderSections, NamedBodyKeepsItsOwnName) {
    WqzSection s = WqzSection::create("inner");
    s.add_field("v", WqzType::u3(1));
    // An offset one past SHORT_FORM_LIMIT forces the named form, which carries its own name, count
    // and length.
    Bytes body = s.encode_at_offset(SHORT_FORM_LIMIT + 1);
    Bytes data = header_start() + bytes("(d3\x05outer:o3\x00,b3\x01)>") + body;
    auto r = read_sections(data);
    ASSERT_TRUE(r) << r.error();
    // The named body's own name "inner" replaces the entry's name "outer". Its count and its
    // length, which equals the whole body size, are read back as well.
    EXPECT_EQ((*r)[0].name, "inner");
    EXPECT_EQ((*r)[0].count, 1u);
    EXPECT_EQ((*r)[0].length, body.size());
}

TEST(WqzHeaderSections, EntriesMayNotShareOrOverlapBodies) {
    // Many entries naming one large body would multiply it in memory; the second is refused.
    Bytes header_entries;
    // Three entries all point at offset 0, the one body. The first is read and the second is
    // refused, so the body is never held twice.
    for (int i = 0; i < 3; ++i)
        header_entries = header_entries + bytes("(d3\x01s:o3\x00,b3\x01)");
    auto r = read_sections(file_with(header_entries, bytes("[(d3\x01x:u3\x01)]")));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("inside the body of another section"));

    // An entry whose body encloses one read before is refused as well. The inner body is a
    // byte string's payload inside the outer body.
    Bytes start = header_start();
    Bytes inner = bytes("[(d3\x01y)]");
    Bytes outer =
        bytes("[(d3\x01x:hs3") + Bytes{std::uint8_t(inner.size() - 1)} + inner + bytes(")]");
    // Two entries of 14 bytes each and '>' follow the fixed header; then the outer body, whose
    // byte string starts 11 bytes in.
    std::size_t header_len = start.size() + 2 * 14 + 1;
    std::size_t inner_at = header_len + 11;
    // Entry "i" comes first and reads the inner body. Entry "o" then names an outer body that
    // encloses it, and that enclosure is what the reader refuses.
    Bytes entries = bytes("(d3\x01i:o3") + Bytes{std::uint8_t(inner_at)} + bytes(",b3\x01)") +
                    bytes("(d3\x01o:o3") + Bytes{std::uint8_t(header_len)} + bytes(",b3\x01)");
    ASSERT_EQ(entries.size(), 28u);
    Bytes data = start + entries + bytes(">") + outer;
    // This checks that the offsets arithmetic really lands on the inner body's '[', so the test
    // exercises overlap and not a missing body.
    ASSERT_EQ(data[inner_at], '[');
    r = read_sections(data);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("overlaps the body of another section"));
}

TEST(WqzSectionParse, ReadsBracketedFieldListsOrSaysWhatIsMissing) {
    struct Case {
        Bytes data;
        std::string result;  // field names joined by ',', or the error's start
    };
    // Whitespace between fields is skipped. A '[' not followed by '(' is read as a named-form
    // header: d name, then n count, then b length. Each missing or wrong piece there gets its own
    // message.
    const Case cases[] = {
        {bytes("[(d3\x01"
               "a)(d3\x01"
               "b)]"),
         "a,b"},
        {bytes("[(d3\x01"
               "a) \n (d3\x01"
               "b)]"),
         "a,b"},  // stray bytes are skipped
        {bytes("[(d3\x01"
               "a)"),
         "Expected ']' at position 7, found None"},
        {bytes("["), "WqzSection: Failed to parse name: "},
        {bytes("[]"), "WqzSection: Failed to parse name: "},
        {bytes("x"), "Expected '[' at position 0, found Some(120)"},
        {bytes(""), "Expected '[' at position 0, found None"},
        {bytes("[u3\x01"), "WqzSection: Expected section name (d type), got u3(1)"},
        {bytes("[d3\x01sb3\x00"), "WqzSection: Expected n{count} after section name, got b(0"},
        {bytes("[d3\x01sn3\x00n3\x00"), "WqzSection: Expected b{length} after n{count}, got n(0"},
        {bytes("[d3\x01sn3\x00"), "WqzSection: Failed to parse b{length}: "},
        {bytes("[d3\x01s"), "WqzSection: Failed to parse n{count}: "},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        auto r = WqzSection::parse(c.data, pos);
        std::string got;
        if (r) {
            for (const auto& f : r->fields)
                got += (got.empty() ? "" : ",") + f.name;
            // A successful parse must move pos past the closing ']', so the caller can go on
            // reading from the next byte.
            EXPECT_EQ(pos, c.data.size());
        } else {
            got = r.error();
        }
        EXPECT_THAT(got, StartsWith(c.result));
    }
}

TEST(WqzFieldParse, ReadsValueListsWithOrWithoutCommas) {
    struct Case {
        Bytes data;
        std::size_t values;  // when it parses
        std::string error;   // start of the error otherwise
    };
    // Commas between values are optional, and one comma right after ':' is allowed. A comma before
    // ')' or a doubled comma is read as a value and fails there.
    const Case cases[] = {
        {bytes("(d3\x01"
               "a)"),
         0, ""},
        {bytes("(d3\x01"
               "a:u3\x01)"),
         1, ""},
        {bytes("(d3\x01"
               "a:u3\x01,u3\x02)"),
         2, ""},
        {bytes("(d3\x01"
               "a:u3\x01u3\x02)"),
         2, ""},  // no ',' between values
        {bytes("(d3\x01"
               "a:,u3\x01)"),
         1, ""},  // one ',' right after ':'
        {bytes("(d3\x01"
               "a:"),
         0, "Unexpected end of data in field"},
        {bytes("(d3\x01"
               "a:u3\x01"),
         0, "Unexpected end of data in field"},
        {bytes("(d3\x01"
               "a:u3\x01,"),
         0, "Unexpected end of data after comma"},
        {bytes("(d3\x01"
               "a:u3\x01,)"),
         0, "WqzField: Failed to parse value: "},
        {bytes("(d3\x01"
               "a:u3\x01,,u3\x01)"),
         0, "WqzField: Failed to parse value: "},
        {bytes("(d3\x01"
               "a"),
         0, "Expected ')' at position 5, found None"},
        {bytes("(d3\x01"
               "ax"),
         0, "Expected ')' at position 5, found Some(120)"},
        {bytes("(u3\x01)"), 0, "WqzField: Expected field name (d type), got u3(1)"},
        {bytes("(d3\x05"
               "a)"),
         0, "WqzField: Failed to parse name: "},
        {bytes("[d3\x01"
               "a)"),
         0, "Expected '(' at position 0, found Some(91)"},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        auto r = WqzField::parse(c.data, pos);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->name, "a");
            EXPECT_EQ(r->values.size(), c.values);
            EXPECT_EQ(pos, c.data.size());
        } else {
            ASSERT_FALSE(r);
            EXPECT_THAT(r.error(), StartsWith(c.error));
        }
    }
}

TEST(WqzField, FlattenRoundTrips) {
    // The value 300 does not fit in one byte and is written as the two bytes 0x01 0x2C. Text is
    // written with its length in front.
    WqzField f{"a.b", {WqzType::u3(1), WqzType::a("text"), WqzType::size(Kind::n, 300)}};
    Bytes b = f.flatten();
    EXPECT_EQ(b, bytes("(d3\x03"
                       "a.b:u3\x01,a3\x04text,n4\x01\x2C)"));
    std::size_t pos = 0;
    auto back = WqzField::parse(b, pos);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, f);
    EXPECT_EQ(WqzField{"e"}.flatten(), bytes("(d3\x01"
                                             "e)"));
    // Whatever the reader takes is written back, bit-packed values without dimensions included.
    const Bytes read = bytes("(d3\x00:p3\x00\x01))");
    pos = 0;
    auto scalar = WqzField::parse(read, pos);
    ASSERT_TRUE(scalar) << scalar.error();
    EXPECT_EQ(scalar->flatten(), read);
}

TEST(WqzSectionEncode, ShortFormUpToTheLimitNamedBeyond) {
    WqzSection s = WqzSection::create("sec");
    s.add_field("a", WqzType::u3(7));
    Bytes field = s.fields[0].flatten();
    EXPECT_EQ(s.encode_at_offset(0), bytes("[") + field + bytes("]"));
    // SHORT_FORM_LIMIT is 1 << 20 = 1048576. At that offset the body is still short form, and at
    // 1048577 it switches to named form.
    EXPECT_EQ(s.encode_at_offset(1'048'576), bytes("[") + field + bytes("]"));
    Bytes named = s.encode_at_offset(1'048'577);
    EXPECT_EQ(named, bytes("[d3\x03secn3\x01"
                           "b3") +
                         Bytes{std::uint8_t(named.size())} + field + bytes("]"));
    // A section without fields encodes to nothing, at any offset and in either form.
    EXPECT_TRUE(WqzSection::create("empty").encode_at_offset(0).empty());
    EXPECT_TRUE(WqzSection::create("empty").encode_at_offset(5'000'000).empty());
}

TEST(WqzSectionEncode, NamedFormLengthCountsItsOwnWidth) {
    // Body lengths on both sides of the points where the b value widens (255 and 65535).
    for (std::size_t payload :
         {230u, 240u, 244u, 245u, 246u, 250u, 65500u, 65515u, 65520u, 65530u}) {
        WqzSection s = WqzSection::create("s");
        s.add_field("f", WqzType::bytes(Kind::hs, Bytes(payload, 0x5B)));
        Bytes body = s.encode_at_offset(SHORT_FORM_LIMIT + 1);
        std::size_t pos = 0;
        auto back = WqzSection::parse(body, pos);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->length, body.size()) << payload;
        EXPECT_EQ(back->count, 1u);
        // Named-form parse must return the written fields unchanged and leave pos at the body's
        // end.
        EXPECT_EQ(back->fields, s.fields);
        EXPECT_EQ(pos, body.size());
    }
}

TEST(WqzSection, GetFieldsMatchesWholeNames) {
    WqzSection s = WqzSection::create("s");
    s.add_field("a", WqzType::u3(1));
    s.add_field("ab", WqzType::u3(2));
    // A multi-value field with the same name adds a second field and does not merge into the
    // first. get_fields returns both "a" fields in stored order and skips "ab", whose name only
    // starts the same way.
    s.add_field_multi("a", {WqzType::u3(3), WqzType::u3(4)});
    auto a = s.get_fields("a");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].get().values[0], WqzType::u3(1));
    EXPECT_EQ(a[1].get().values.size(), 2u);
    EXPECT_TRUE(s.get_fields("b").empty());
}

TEST(WqzSectionDeathTest, InvalidNamesFromCodeStopTheProgram) {
    // Names passed from code stop the program with the validation text, prefixed by "Invalid
    // section name" or "Invalid field name".
    EXPECT_DEATH(WqzSection::create("Bad"), "Invalid section name: Invalid name 'Bad'");
    WqzSection s = WqzSection::create("ok");
    EXPECT_DEATH(s.add_field("a..b", WqzType::u3(1)),
                 "Invalid field name: Invalid name 'a..b' - cannot contain consecutive dots");
    EXPECT_DEATH(s.add_field_multi("", {}), "Invalid field name: Name cannot be empty");
}

}  // namespace
}  // namespace wqz::file_format
