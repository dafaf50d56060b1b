// Route and name parts travelling inside whole cell files, next to the planes of a real cell.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"
#include "tarnic-tiles/testing/sections.hpp"

namespace tarnic_tiles {
namespace {

route::RouteCell route_part() {
    route::RouteCell r;
    r.ways = {{77, 2, 3, 60, 1, 2, "North\rRoad"}, {78, 9, 0, 0, -1, -1, "Trail"}};
    r.way_plane.assign(PLANE_SAMPLES, 0);
    // Way-plane values refer to the two-entry ways list; a value of 3 would be beyond it, which
    // the hostile test below uses.
    r.way_plane[4096] = 2;
    r.stack = {{4096, 1}};
    r.headings = {{4096, 2, 32}};
    r.joins = {4096};
    return r;
}

names::NameCell names_part() {
    names::NameCell n;
    n.names = {{"Bear Lake", "", 3, 44}, {"Highway 9", "9", 1, 2}};
    // Every area sample refers to name 1 and line sample 10 to name 2, both inside the two-entry
    // list.
    n.area.assign(PLANE_SAMPLES, 1);
    n.line.assign(PLANE_SAMPLES, 0);
    n.line[10] = 2;
    return n;
}

Cell full_cell() {
    Cell c = testing::sample_cell(16);
    c.route = route_part();
    c.names = names_part();
    return c;
}

TEST(CellParts, RouteAndNamesRoundTripThroughAFullCellFile) {
    auto file = full_cell().quantize().encode({});
    ASSERT_TRUE(file) << file.error();
    std::vector<std::string> order;
    for (const auto& s : testing::read_sections(*file))
        order.push_back(s.name);
    // Sections come out in the writer's fixed order: dem, the class sections, water, img, name,
    // route. There is no geoid here.
    EXPECT_EQ(order,
              (std::vector<std::string>{"dem", "line", "land", "water", "img", "name", "route"}));

    auto want_route = route_part();
    // The carriage return in the written way name reads back as a space, so the expected route
    // differs from route_part only in this field.
    want_route.ways[0].name = "North Road";
    const auto framed = platform::zstd::compress(*file, 3);
    const wqz::Bytes& plain = *file;
    // The same checks run on the plain file and on a zstd frame of it, so every decoder must
    // accept both.
    for (const wqz::Bytes* bytes : {&plain, &framed}) {
        auto cell = decode_cell(*bytes);
        ASSERT_TRUE(cell) << cell.error();
        EXPECT_EQ(cell->route, want_route);
        EXPECT_EQ(cell->names, names_part());
        EXPECT_TRUE(cell->dem && cell->img && cell->land);
        EXPECT_EQ(decode_route(*bytes), want_route);
        EXPECT_EQ(decode_names(*bytes), names_part());
        // Chosen sections only: the same parts, the others left absent.
        constexpr std::array<std::string_view, 2> SOME{"land", "name"};
        auto some = decode_cell_sections(*bytes, SOME);
        ASSERT_TRUE(some) << some.error();
        EXPECT_EQ(some->land, cell->land);
        EXPECT_EQ(some->names, names_part());
        EXPECT_FALSE(some->dem || some->img || some->line || some->water || some->route);
    }
    // Arbitrary bytes must fail even when only one section is asked for.
    const std::vector<std::uint8_t> junk(300, 0x5A);
    EXPECT_FALSE(decode_cell_sections(junk, std::array<std::string_view, 1>{"land"}));

    // A cell without route or names parts: the part decoders fail, while decode_cell still
    // succeeds and leaves route empty.
    Cell bare = testing::sample_cell(3);
    auto without = bare.quantize().encode({});
    ASSERT_TRUE(without);
    EXPECT_FALSE(decode_route(*without));
    EXPECT_FALSE(decode_names(*without));
    EXPECT_FALSE(decode_cell(*without)->route);
}

TEST(CellParts, EmptyPartsWriteNoSection) {
    Cell c;
    // Parts that are present but hold nothing produce no section, and with no planes at all the
    // file lists no sections.
    c.route = route::RouteCell{};
    c.names = names::NameCell{};
    auto file = c.quantize().encode({});
    ASSERT_TRUE(file);
    EXPECT_TRUE(testing::read_sections(*file).empty());
}

TEST(CellParts, HostileRouteOrNameSectionStaysInsideItsPart) {
    Cell c = full_cell();
    // A way number beyond the list, and a name number beyond the list.
    c.route->way_plane[5] = 3;
    c.names->area[6] = 3;
    auto file = c.quantize().encode({});
    ASSERT_TRUE(file);
    // The out-of-range numbers cost only their own parts. route and names come back absent, every
    // plane still decodes, and the part decoders fail outright.
    auto cell = decode_cell(*file);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->route);
    EXPECT_FALSE(cell->names);
    EXPECT_TRUE(cell->dem && cell->img && cell->land && cell->line && cell->water);
    EXPECT_FALSE(decode_route(*file));
    EXPECT_FALSE(decode_names(*file));
}

}  // namespace
}  // namespace tarnic_tiles
