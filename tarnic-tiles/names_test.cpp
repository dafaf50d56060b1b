/*
 * Tests NameCell through a written and reread file: the order and kinds of the fields section()
 * writes, the switch from byte to 16-bit planes, which column kinds and counts decode accepts or
 * refuses, and that damaged sections never crash it. Most cases build a cell or a field list by
 * hand and check decode's result and the names that line_at and area_at select.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarnic-tiles/detail/columns.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tarnic-tiles/names.hpp"
#include "tarnic-tiles/testing/sections.hpp"

namespace tarnic_tiles::names {
namespace {

using testing::fields_after_file;
using wqz::Kind;
using wqz::WqzType;
namespace tensor = wqz::types::tensor;

NameCell sample_cell() {
    NameCell c;
    // The second text holds a newline, which the newline-joined text column cannot keep; the round
    // trip below expects it back as a space.
    c.names = {
        {"Main Street", "A1", 7, 3},
        {"Lake\nTahoe", "", 900000, 44},
        {"", "S1", 0, 68},
    };
    c.line.assign(PLANE_SAMPLES, 0);
    c.area.assign(PLANE_SAMPLES, 0);
    // Numbers count from 1, so 1 names "Main Street", 2 the lake and 3 the entry with empty text
    // and ref "S1"; 131071 is the last sample of a plane.
    c.line[1025] = 1;
    c.area[1025] = 2;
    c.area[131071] = 3;
    return c;
}

TEST(NameCell, RoundTripsThroughAFile) {
    auto section = sample_cell().section();
    ASSERT_TRUE(section);
    auto back = NameCell::decode(fields_after_file(*section));
    ASSERT_TRUE(back);
    NameCell want = sample_cell();
    want.names[1].text = "Lake Tahoe";
    EXPECT_EQ(*back, want);
    EXPECT_EQ(back->line_at(1025)->text, "Main Street");
    EXPECT_EQ(back->area_at(1025)->text, "Lake Tahoe");
    EXPECT_EQ(back->area_at(131071)->ref, "S1");
    // 0 means no name, and an index of PLANE_SAMPLES or more gives nullptr as well.
    EXPECT_EQ(back->line_at(0), nullptr);
    EXPECT_EQ(back->area_at(PLANE_SAMPLES), nullptr);
}

TEST(NameCell, WritesFieldsInOrderAndLeavesEmptyPlanesOut) {
    NameCell c = sample_cell();
    // With area cleared, section() leaves that plane out, so the field list ends at "line".
    c.area.clear();
    const auto section = testing::reread(*c.section());
    std::vector<std::string> names;
    for (const auto& f : section.fields)
        names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"kind", "rank", "text", "ref", "line"}));
    auto value = [&](const char* name) {
        return section.get_fields(name).front().get().values.front();
    };
    EXPECT_EQ(value("kind").kind, Kind::t_u3);
    EXPECT_EQ(value("rank").kind, Kind::v_u5);
    // Each text but the last is followed by a newline; the empty third text leaves the trailing
    // one, and the second name's empty ref gives the double newline in "A1\n\nS1".
    EXPECT_EQ(*value("text").text_if(), "Main Street\nLake Tahoe\n");
    EXPECT_EQ(*value("ref").text_if(), "A1\n\nS1");
    EXPECT_FALSE(NameCell{}.section());
}

TEST(NameCell, PlanesAreBytesBelow256NamesElse16Bit) {
    // 255 names fit every number in a byte and 256 need 16 bits; both planes switch together,
    // though only line holds a nonzero number.
    for (std::size_t n : {255u, 256u}) {
        NameCell c;
        c.names.resize(n);
        c.line.assign(PLANE_SAMPLES, 0);
        c.area.assign(PLANE_SAMPLES, 0);
        c.line[3] = static_cast<std::uint16_t>(n);
        const auto section = testing::reread(*c.section());
        for (const char* plane : {"line", "area"}) {
            EXPECT_EQ(section.get_fields(plane).front().get().values.front().kind,
                      n < 256 ? Kind::t_u3 : Kind::t_u4)
                << n << plane;
        }
        auto back = NameCell::decode(field_map(section));
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(back->line_at(3), &back->names.back()) << "the last name is in range";
    }
}

// Feeds decode directly, without a file, so each column keeps the kind column_value built.
FieldMap fields(std::vector<std::pair<std::string, WqzType>> list) {
    FieldMap map;
    for (auto& [name, value] : list)
        map[name] = {std::move(value)};
    return map;
}

// Kinds 10 and 70, texts "a" and "b", two empty refs; only the rank column differs between cases.
std::vector<std::pair<std::string, WqzType>> two_names(WqzType rank) {
    return {{"kind", detail::column_value<std::uint8_t>({10, 70})},
            {"rank", std::move(rank)},
            {"text", WqzType::x("a\nb")},
            {"ref", WqzType::a("\n")}};
}

TEST(NameCell, RankKindsThatAreAccepted) {
    using detail::column_value;
    struct Case {
        const char* what;
        WqzType rank;
        bool readable;
    };
    // Kinds are judged after a file round trip, which changes some: a byte column returns as a
    // tensor and is read, a u16 column returns as a vector and is refused.
    const Case cases[] = {
        {"u32 column", column_value<std::uint32_t>({1, 2}), true},
        {"byte column (reads back as a tensor)", column_value<std::uint8_t>({1, 2}), true},
        {"u16 tensor", WqzType::tensor(tensor::Tensor<std::uint16_t>::make({1, 2}, {1, 2})), true},
        {"u16 column (reads back as a vector)", column_value<std::uint16_t>({1, 2}), false},
        {"u64 column", column_value<std::uint64_t>({1, 2}), false},
        {"one rank short", column_value<std::uint32_t>({1}), false},
    };
    for (const auto& c : cases) {
        auto section = wqz::file_format::WqzSection::create("name");
        for (auto& [name, value] : two_names(c.rank))
            section.add_field(name, std::move(value));
        auto cell = NameCell::decode(fields_after_file(section));
        ASSERT_EQ(cell.has_value(), c.readable) << c.what;
        if (cell) {
            EXPECT_EQ(cell->names[1], (Named{"b", "", 2, 70})) << c.what;
        }
    }
}

TEST(NameCell, DecodeRefusesMissingColumnsAndNumbersBeyondTheList) {
    using detail::column_value;
    // Starts from a valid two-name list with u32 ranks, drops the column named dropped (none by
    // default) and appends extra.
    auto with = [](std::vector<std::pair<std::string, WqzType>> extra, const char* dropped = "") {
        auto list = two_names(column_value<std::uint32_t>({1, 2}));
        std::erase_if(list, [&](const auto& f) { return f.first == dropped; });
        for (auto& e : extra)
            list.push_back(std::move(e));
        return NameCell::decode(fields(std::move(list)));
    };
    // Zero except the last sample, so one number exercises the range check.
    auto plane = [](std::size_t n, std::uint16_t value) {
        std::vector<std::uint16_t> disk(n);
        disk[n - 1] = value;
        return column_value(std::move(disk));
    };
    EXPECT_TRUE(with({}));
    EXPECT_FALSE(NameCell::decode({}));
    for (const char* dropped : {"kind", "rank", "text", "ref"})
        EXPECT_FALSE(with({}, dropped)) << dropped;
    // With two names, 2 is the highest number accepted and 3 is refused in either plane.
    EXPECT_TRUE(with({{"line", plane(PLANE_SAMPLES, 2)}}));
    EXPECT_FALSE(with({{"line", plane(PLANE_SAMPLES, 3)}}));
    EXPECT_FALSE(with({{"area", plane(PLANE_SAMPLES, 3)}}));

    // A plane one sample short does not fail decode: that plane comes back empty with null
    // lookups, while the full area plane is kept.
    auto short_line =
        with({{"line", plane(PLANE_SAMPLES - 1, 1)}, {"area", plane(PLANE_SAMPLES, 1)}});
    ASSERT_TRUE(short_line);
    EXPECT_TRUE(short_line->line.empty());
    EXPECT_EQ(short_line->line_at(0), nullptr);
    EXPECT_EQ(short_line->area.size(), PLANE_SAMPLES);

    auto empty = NameCell::decode(fields(
        {{"kind", column_value<std::uint8_t>({})}, {"rank", column_value<std::uint32_t>({})}}));
    ASSERT_TRUE(empty) << "no names need no texts";
    EXPECT_TRUE(empty->names.empty());
}

TEST(NameCell, MutatedSectionsNeverCrashTheReader) {
    // Each variant that decodes is probed at every 97th triangle, calling label() and is_area() on
    // whatever the lookups return.
    const int decoded = testing::read_damaged_sections(
        testing::file_with(*sample_cell().section()), 108, [](const FieldMap& fields) {
            auto cell = NameCell::decode(fields);
            if (!cell) return false;
            for (std::size_t t = 0; t < PLANE_SAMPLES; t += 97) {
                if (const auto* n = cell->line_at(t)) (void)n->label();
                if (const auto* n = cell->area_at(t)) (void)n->is_area();
            }
            return true;
        });
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace tarnic_tiles::names
