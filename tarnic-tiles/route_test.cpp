/*
 * Tests the route cell end to end. A hand-built cell must survive writing and reading a file, with
 * its fields in a fixed order and fixed stored forms, and the per-triangle look-ups must answer as
 * expected. Hand-made field maps, built by editing a valid two-way base, show what decode refuses
 * and what it quietly repairs. Damaged copies of a written section must either fail to decode or
 * yield only way numbers that name a way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarnic-tiles/detail/columns.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tarnic-tiles/route.hpp"
#include "tarnic-tiles/testing/sections.hpp"

namespace tarnic_tiles::route {
namespace {

using testing::fields_after_file;
using wqz::Kind;
using wqz::WqzType;

// Three ways of every sign of oneway and the edges of layer; names that hold line breaks.
RouteCell sample_cell() {
    RouteCell c;
    // Way 1 has oneway -1, way 3 has oneway 1, and ways 3 and 4 hold the layer extremes -128 and
    // 127. The second name holds \n and \r\n.
    c.ways = {
        {9001, 3, 0b10010011, 50, -1, 0, "Kings Road"},
        {9002, 7, 1, 0, 0, -1, "Old\nMill\r\nLane"},
        {9003, 12, 0x80, 120, 1, -128, ""},
        {9004, 1, 0, 0, 0, 127, "Top"},
    };
    // A full-size plane is needed, or section() leaves out "way".
    c.way_plane.assign(PLANE_SAMPLES, 0);
    c.way_plane[0] = 1;
    c.way_plane[513] = 2;
    c.way_plane[131071] = 4;
    // Sorted by triangle. The two entries at 513 keep stored order (3, then 1), and ways_at
    // returns them after the plane's way 2. Triangle 700 has plane entry 0, so only way 4 shows
    // there.
    c.stack = {{513, 3}, {513, 1}, {700, 4}};
    c.headings = {{0, 1, 64}, {513, 2, 0}, {513, 3, 255}};
    c.joins = {5, 513, 131071};
    return c;
}

// Collects the iterator range, which checks begin, end and the forward iterator all at once.
std::vector<std::uint16_t> ways_list(const WaysAt& w) {
    return {w.begin(), w.end()};
}

TEST(RouteCell, RoundTripsThroughAFile) {
    const RouteCell c = sample_cell();
    auto section = c.section();
    ASSERT_TRUE(section);
    auto back = RouteCell::decode(fields_after_file(*section));
    ASSERT_TRUE(back);
    RouteCell want = c;
    // Each \n and each \r in the name becomes a space, so "\r\n" leaves two spaces; nothing else
    // may change.
    want.ways[1].name = "Old Mill  Lane";
    EXPECT_EQ(*back, want);
}

TEST(RouteCell, WritesFieldsInOrderWithStoredOffsets) {
    // The section is reread so the test checks what a reader sees, not what the writer held.
    const auto section = testing::reread(*sample_cell().section());
    std::vector<std::string> names;
    for (const auto& f : section.fields)
        names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"way", "osm", "class", "uses", "speed", "oneway",
                                               "layer", "name", "stack", "stackway", "join", "dir",
                                               "dirway", "dirangle"}));
    auto values = [&](const char* name) {
        return section.get_fields(name).front().get().values.front();
    };
    // oneway -1, 0, 1, 0 is stored as 0, 1, 2, 1.
    EXPECT_EQ(values("oneway").tensor_if<std::uint8_t>()->data,
              (std::vector<std::uint8_t>{0, 1, 2, 1}));
    // layer 0, -1, -128, 127 is stored with the top bit flipped as 128, 127, 0, 255.
    EXPECT_EQ(values("layer").tensor_if<std::uint8_t>()->data,
              (std::vector<std::uint8_t>{128, 127, 0, 255}));
    // Pins the kind each column is stored as.
    EXPECT_EQ(values("osm").kind, Kind::v_u6);
    EXPECT_EQ(values("stack").kind, Kind::v_u5);
    EXPECT_EQ(values("stackway").kind, Kind::v_u4);
    // The empty third name leaves an empty line between its neighbours.
    EXPECT_EQ(*values("name").text_if(), "Kings Road\nOld Mill  Lane\n\nTop");
    EXPECT_EQ(values("name").kind, Kind::x);

    RouteCell bare;
    bare.ways = {{1, 0, 0, 0, 0, 0, ""}};
    bare.way_plane.assign(PLANE_SAMPLES, 1);
    const auto bare_section = bare.section();
    std::vector<std::string> bare_names;
    for (const auto& f : bare_section->fields)
        bare_names.push_back(f.name);
    // The plane plus the seven way columns make eight.
    EXPECT_EQ(bare_names.size(), 8u) << "no stack, join or direction fields";
    EXPECT_FALSE(RouteCell{}.section()) << "a cell without ways has no section";
}

TEST(RouteCell, WayPlaneIsBytesBelow256WaysElse16Bit) {
    // 255 and 256 ways sit on either side of the switch in plane storage; the largest way number n
    // must survive both.
    for (std::size_t n : {255u, 256u}) {
        RouteCell c;
        c.ways.resize(n);
        c.way_plane.assign(PLANE_SAMPLES, 0);
        c.way_plane[77] = static_cast<std::uint16_t>(n);
        const auto section = testing::reread(*c.section());
        const auto& way = section.get_fields("way").front().get().values.front();
        EXPECT_EQ(way.kind, n < 256 ? Kind::t_u3 : Kind::t_u4) << n;
        auto back = RouteCell::decode(field_map(section));
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(back->way_plane[77], n);
        EXPECT_EQ(back->ways.size(), n);
    }
}

TEST(RouteCell, EmptyWayPlaneIsLeftOutAndReadsBackEmpty) {
    RouteCell c = sample_cell();
    c.way_plane.clear();
    auto section = c.section();
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->get_fields("way").empty());
    auto back = RouteCell::decode(fields_after_file(*section));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->way_plane.empty());
    // Without a plane, only the stacked ways at 513 remain.
    EXPECT_EQ(ways_list(back->ways_at(513)), (std::vector<std::uint16_t>{3, 1}));
}

TEST(RouteCell, AngleBytesAreFractionsOfATurn) {
    // 64 is a quarter turn.
    EXPECT_EQ(angle_radians(64), 1.5707964f);
    EXPECT_EQ(angle_radians(0), 0.0f);
    EXPECT_EQ(angle_radians(255), 6.2586417f);
    const RouteCell c = sample_cell();
    EXPECT_EQ(c.direction(0, 1), 1.5707964f);
    EXPECT_EQ(c.direction(513, 3), 6.2586417f);
    EXPECT_EQ(c.direction(513, 2), 0.0f);
    // Way 1 passes 513 as a stacked way but has no heading there.
    EXPECT_FALSE(c.direction(513, 1));
    EXPECT_FALSE(c.direction(1, 1));
    // 200000 lies beyond every heading and the plane.
    EXPECT_FALSE(c.direction(200000, 1));
}

TEST(RouteCell, LookupsPerTriangle) {
    const RouteCell c = sample_cell();
    EXPECT_EQ(ways_list(c.ways_at(0)), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(ways_list(c.ways_at(513)), (std::vector<std::uint16_t>{2, 3, 1}));
    // The plane holds 0 at 700, so only stacked way 4 is listed.
    EXPECT_EQ(ways_list(c.ways_at(700)), (std::vector<std::uint16_t>{4}));
    EXPECT_TRUE(c.ways_at(1).empty());
    EXPECT_EQ(c.ways_at(513).size(), 3u);
    // The plane read is guarded by its size, and the stack search simply finds nothing.
    EXPECT_TRUE(c.ways_at(PLANE_SAMPLES + 5).empty()) << "past the plane";
    for (std::uint32_t t : {5u, 513u, 131071u})
        EXPECT_TRUE(c.is_join(t)) << t;
    // Neighbours of each junction and a triangle far past the plane.
    for (std::uint32_t t : {0u, 4u, 6u, 514u, 131070u, 4000000000u})
        EXPECT_FALSE(c.is_join(t)) << t;
    EXPECT_FALSE(RouteCell{}.is_join(0));
}

// A section of hand-made fields, as other writers (or damage) may leave them.
FieldMap fields(std::vector<std::pair<std::string, WqzType>> list) {
    FieldMap map;
    for (auto& [name, value] : list)
        map[name] = {std::move(value)};
    return map;
}

// The smallest valid input: two ways with oneway byte 1 (0) and layer byte 128 (0), named "A" and
// "B".
std::vector<std::pair<std::string, WqzType>> two_way_fields() {
    using detail::column_value;
    return {{"osm", column_value<std::uint64_t>({11, 12})},
            {"class", column_value<std::uint8_t>({1, 2})},
            {"uses", column_value<std::uint8_t>({0, 0})},
            {"speed", column_value<std::uint8_t>({0, 0})},
            {"oneway", column_value<std::uint8_t>({1, 1})},
            {"layer", column_value<std::uint8_t>({128, 128})},
            {"name", WqzType::a("A\nB")}};
}

// Changes replace same-named fields or append new ones, and dropping runs last, so a name both
// changed and dropped ends up missing.
std::optional<RouteCell> decode_with(std::vector<std::pair<std::string, WqzType>> changes,
                                     std::vector<std::string> dropped = {}) {
    auto list = two_way_fields();
    for (auto& [name, value] : changes) {
        auto it = std::ranges::find(list, name, &std::pair<std::string, WqzType>::first);
        if (it == list.end()) {
            list.emplace_back(name, std::move(value));
        } else {
            it->second = std::move(value);
        }
    }
    std::erase_if(list, [&](const auto& f) { return std::ranges::count(dropped, f.first) > 0; });
    return RouteCell::decode(fields(std::move(list)));
}

// A u16 column of n zeros with `value` at `at`; a position past the end leaves all zeros, which
// lets a short plane be built.
WqzType plane_of(std::size_t n, std::uint16_t value, std::size_t at) {
    std::vector<std::uint16_t> disk(n);
    if (at < n) disk[at] = value;
    return detail::column_value(std::move(disk));
}

TEST(RouteCell, DecodeRefusesWhatTheRouterCouldNotUse) {
    using detail::column_value;
    // The unchanged base decodes; each later case changes one thing.
    EXPECT_TRUE(decode_with({}));
    EXPECT_FALSE(RouteCell::decode({}));
    EXPECT_FALSE(decode_with({}, {"osm"}));
    // "osm" must be a u64 column; u32 is refused.
    EXPECT_FALSE(decode_with({{"osm", column_value<std::uint32_t>({11, 12})}}));
    EXPECT_FALSE(decode_with({{"class", column_value<std::uint8_t>({1})}}));
    EXPECT_FALSE(decode_with({}, {"class"}));
    // A u16 "class" is not a u8 column, so it reads as empty and fails the length check.
    EXPECT_FALSE(decode_with({{"class", column_value<std::uint16_t>({1, 2})}}));
    // A text with no line break is one name for two ways.
    EXPECT_FALSE(decode_with({{"name", WqzType::x("one name")}}));
    // Way numbers that name no way of the list.
    EXPECT_TRUE(decode_with({{"way", plane_of(PLANE_SAMPLES, 2, 9)}}));
    EXPECT_FALSE(decode_with({{"way", plane_of(PLANE_SAMPLES, 3, 9)}}));
    EXPECT_FALSE(decode_with({{"stack", column_value<std::uint32_t>({4})},
                              {"stackway", column_value<std::uint16_t>({3})}}));
    EXPECT_FALSE(decode_with({{"stack", column_value<std::uint32_t>({4})},
                              {"stackway", column_value<std::uint16_t>({0})}}));
    // A u8 "dirway" is still read, and its 3 is past the two ways.
    EXPECT_FALSE(decode_with({{"dir", column_value<std::uint32_t>({4})},
                              {"dirway", column_value<std::uint8_t>({3})},
                              {"dirangle", column_value<std::uint8_t>({9})}}));
}

TEST(RouteCell, DecodeToleratesMissingAndOddOptionalFields) {
    using detail::column_value;
    auto unnamed = decode_with({}, {"name"});
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->ways[0].name, "");
    EXPECT_EQ(unnamed->ways[1].name, "");
    // Byte 1 decodes to oneway 0.
    EXPECT_EQ(unnamed->ways[1].oneway, 0);

    // An empty "osm" column is a valid cell with no ways.
    auto none = RouteCell::decode(fields({{"osm", column_value<std::uint64_t>({})}}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->ways.empty());
    EXPECT_FALSE(RouteCell::decode(
        fields({{"osm", column_value<std::uint64_t>({})}, {"name", WqzType::x("")}})))
        << "an empty text is one name";

    // A plane one sample short, and a full-length u32 plane: both give an empty plane, not a
    // refusal.
    for (auto plane : {plane_of(PLANE_SAMPLES - 1, 1, 0),
                       WqzType::vector(wqz::types::tensor::Vector<std::uint32_t>{
                           std::vector<std::uint32_t>(PLANE_SAMPLES, 1)})}) {
        auto c = decode_with({{"way", plane},
                              {"stack", column_value<std::uint32_t>({0, 0})},
                              {"stackway", column_value<std::uint8_t>({2, 1})}});
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->way_plane.empty());
        // With no plane, the u8 "stackway" values are both listed, in stored order.
        EXPECT_EQ(ways_list(c->ways_at(0)), (std::vector<std::uint16_t>{2, 1}));
    }

    auto shortened = decode_with({{"stack", column_value<std::uint32_t>({1, 2, 3})},
                                  {"stackway", column_value<std::uint16_t>({1, 2})},
                                  {"dir", column_value<std::uint32_t>({1, 2})},
                                  {"dirway", column_value<std::uint16_t>({1, 2})},
                                  {"dirangle", column_value<std::uint8_t>({7})}});
    ASSERT_TRUE(shortened);
    EXPECT_EQ(shortened->stack.size(), 2u);
    EXPECT_EQ(shortened->headings, (std::vector<Heading>{{1, 1, 7}}));
}

TEST(RouteCell, MutatedSectionsNeverCrashTheReader) {
    // Decodes damaged copies of the written section; the callback reports whether each decode
    // succeeded.
    const int decoded = testing::read_damaged_sections(
        testing::file_with(*sample_cell().section()), 16, [](const FieldMap& fields) {
            auto cell = RouteCell::decode(fields);
            if (!cell) return false;
            for (std::uint32_t t : {0u, 513u, 131071u, 4000000000u}) {
                // Every way number a decoded cell yields must name a way, even for a triangle far
                // past the plane.
                for (std::uint16_t w : cell->ways_at(t))
                    EXPECT_TRUE(w >= 1 && w <= cell->ways.size()) << "way " << w << " at " << t;
                (void)cell->is_join(t);
                (void)cell->direction(t, 1);
            }
            return true;
        });
    // At least one damaged copy must still decode, so the checks inside actually run.
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace tarnic_tiles::route
