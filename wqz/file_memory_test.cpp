// Hostile files must cost at most MEMORY_FACTOR times their size plus 1 MiB to read: small files
// that expand into many values, tables of contents of many entries, values that hold much more
// than their bytes. Peak heap use is measured in the sanitizer build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/alloc_meter.hpp"
#include "wqz/file_format.hpp"
#include "wqz/verification.hpp"

namespace wqz::file_format {
namespace {

using platform::fixtures::AllocMeter;
using ::testing::HasSubstr;

constexpr std::size_t SLACK = std::size_t{1} << 20;

std::size_t bound(const Bytes& file) {
    return MEMORY_FACTOR * file.size() + SLACK;
}

// magic, z 9, y 9, b 0 and hp of 32 zero bytes, then `entries` and '>'.
Bytes file_with_header(const Bytes& entries) {
    Bytes out = {0x52, 0xC3, 0x85, 0x3C, 'z', '3', 9,   'y', '3',
                 9,    'b',  '3',  0,    'h', 'p', '3', 0x1F};
    out.resize(out.size() + 32, 0);
    out.insert(out.end(), entries.begin(), entries.end());
    out.push_back('>');
    return out;
}

Bytes repeated(std::string_view unit, std::size_t n) {
    Bytes out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// A file whose one section holds one field "f" with `values` (its bytes, back to back: the
// reader needs no comma between values).
Bytes file_with_field(const Bytes& values) {
    Bytes entry = {'(', 'd', '3', 1, 's', ':', 'o', '3', 0, ',', 'b', '3', 1, ')'};
    Bytes file = file_with_header(entry);
    const std::size_t body = file.size();
    const Bytes field_start = {'[', '(', 'd', '3', 1, 'f', ':'};
    file.insert(file.end(), field_start.begin(), field_start.end());
    file.insert(file.end(), values.begin(), values.end());
    file.push_back(')');
    file.push_back(']');
    // The entry's offset is its ninth byte, after the 49 bytes up to hp's end; one byte wide.
    EXPECT_LT(body, 256u);
    const std::size_t offset_at = 49 + 8;
    EXPECT_EQ(file[offset_at - 1], '3');
    file[offset_at] = static_cast<std::uint8_t>(body);
    return file;
}

// decode followed by sections, the way every reader reads a file.
[[nodiscard]] std::expected<std::size_t, std::string> read_all(const Bytes& file) {
    auto decoded = WqzHeader::decode(file);
    if (!decoded) return std::unexpected(decoded.error());
    auto sections = decoded->header.sections(file, decoded->header_end);
    if (!sections) return std::unexpected(sections.error());
    return sections->size();
}

TEST(HostileFiles, TableOfContentsOfManyEntries) {
    // 100,000 entries of six bytes each, '(' d"a" ')': 600 KB that become as many empty sections.
    const Bytes file =
        file_with_header(repeated("(d3\x01"
                                  "a)",
                                  100'000));
    const AllocMeter meter;
    auto n = read_all(file);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 100'000u);
    if (AllocMeter::available()) {
        EXPECT_LE(meter.peak_growth(), bound(file)) << "file of " << file.size() << " bytes";
    }
}

TEST(HostileFiles, ReadVerifiedDecodesTheHeaderOnce) {
    Bytes file =
        file_with_header(repeated("(d3\x01"
                                  "a)",
                                  100'000));
    const auto digest = verification::compute_provenance_hash(file);
    ASSERT_TRUE(digest) << digest.error();
    auto filled = verification::write_provenance_hash(std::move(file), *digest);
    ASSERT_TRUE(filled) << filled.error();
    const Bytes& good = *filled;
    const AllocMeter meter;
    auto verified = verification::read_verified(good, std::nullopt);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->header.fields.size(), 100'000u);
    if (AllocMeter::available()) {
        EXPECT_LE(meter.peak_growth(), bound(good)) << "file of " << good.size() << " bytes";
    }
}

// Fields of many small values: each either reads within the bound or is refused within it.
TEST(HostileFiles, FieldsOfManySmallValues) {
    struct Case {
        const char* name;
        std::string_view unit;
        bool refused;
    } const cases[] = {
        {"booleans", "u\xFF", false},
        {"offsets", "o3\x07", false},
        {"empty names", std::string_view("d3\x00", 3), false},
        {"empty byte strings", "hp6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false},
        {"one-byte vectors", std::string_view("tn3\x01u3\x00", 7), false},
        {"empty postal addresses", std::string_view("wa\x00", 3), true},
        {"empty host names", std::string_view("nh\x00", 3), true},
        {"booleans and addresses", std::string_view("u\xFFu\xFFu\xFFu\xFFu\xFFu\xFFwa\x00", 15),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = file_with_field(repeated(c.unit, 100'000));
        const AllocMeter meter;
        auto n = read_all(file);
        if (c.refused) {
            ASSERT_FALSE(n);
            EXPECT_THAT(n.error(), HasSubstr("more than 28 times as much"));
        } else {
            ASSERT_TRUE(n) << n.error();
        }
        if (AllocMeter::available()) {
            EXPECT_LE(meter.peak_growth(), bound(file)) << "file of " << file.size() << " bytes";
        }
    }
}

// Legitimate files of large values read with little more memory than their size.
TEST(HostileFiles, LargeValuesCostAboutTheirSize) {
    const Bytes plane = repeated(std::string_view("\x07", 1), 1 << 20);
    Bytes values = {'h', 's', '5', 0x00, 0x0F, 0xFF, 0xFF};
    values.insert(values.end(), plane.begin(), plane.end());
    const Bytes file = file_with_field(values);
    const AllocMeter meter;
    auto n = read_all(file);
    ASSERT_TRUE(n) << n.error();
    if (AllocMeter::available()) {
        EXPECT_LE(meter.peak_growth(), 2 * file.size() + SLACK);
    }
}

}  // namespace
}  // namespace wqz::file_format
