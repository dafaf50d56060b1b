// The lasso, its preview and the selection grids.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tarnic-engine/detail/depth.hpp"
#include "tarnic-engine/map_core.hpp"

namespace tarnic_engine {
namespace {

using ink::CellKey;
using ink::CovCell;
using ink::PLANE_SAMPLES;

// Frame size shared by the lasso strokes and the queries; both project through a view of this
// size, so they must agree.
constexpr std::uint64_t LSW = 400, LSH = 300;

// Answers no key, so each map starts with an empty user layer and only the tests' strokes fill it.
struct NoLassoCells : residency::CellStore {
    residency::CellRead get(const residency::CellKey&) override { return std::nullopt; }
};

// t is divided by TEXELS_PER_ZOOM to give the camera zoom. The default of 1000 makes strokes land
// on level 9, which is the level the selected helper queries.
MapCore lasso_map(double t = 1000) {
    return MapCore(std::make_shared<NoLassoCells>(),
                   Camera::looking_at(45.42, -75.69, t / detail::TEXELS_PER_ZOOM));
}

// Tool 2 is the area selection. The first point starts the stroke and each further point extends
// it; the list must not be empty, because its first element is read unconditionally.
void lasso(MapCore& m, std::initializer_list<std::array<double, 2>> pts) {
    m.set_tool(2);
    auto it = pts.begin();
    m.begin_stroke(LSW, LSH, (*it)[0], (*it)[1], 0.5f);
    for (++it; it != pts.end(); ++it)
        m.extend_stroke(LSW, LSH, (*it)[0], (*it)[1], 0.5f);
}

// Asks at level 9, the level that a lasso drawn at the default zoom selects.
bool selected(const MapCore& m, double x, double y) {
    return m.user.selected_at(m.camera, LSW, LSH, 9, x, y);
}

// Two points enclose no area. While drawing, the preview is a full-size mask of zeros; ending the
// stroke leaves no cells and an empty mask.
TEST(Lasso, TwoPointsSelectNothing) {
    MapCore m = lasso_map();
    lasso(m, {{100, 100}, {300, 200}});
    EXPECT_EQ(m.sel_mask, std::vector<std::uint8_t>(LSW * LSH, 0));
    m.end_stroke(LSW, LSH);
    EXPECT_TRUE(m.user.cells.empty());
    EXPECT_TRUE(m.sel_mask.empty());
}

// The first lasso starts on unselected ground and adds its rectangle. The second starts inside it
// and so cuts a hole, leaving the rest of the rectangle, such as (120, 100), selected.
TEST(Lasso, StartInsideRemovesOutsideAdds) {
    MapCore m = lasso_map();
    lasso(m, {{100, 80}, {300, 80}, {300, 220}, {100, 220}});
    // The preview shows the polygon while it is drawn.
    EXPECT_EQ(m.sel_mask[150 * LSW + 200], 255);
    // Row 50 lies above the rectangle's top edge at y = 80.
    EXPECT_EQ(m.sel_mask[50 * LSW + 200], 0);
    m.end_stroke(LSW, LSH);
    EXPECT_TRUE(selected(m, 200, 150));
    EXPECT_FALSE(selected(m, 60, 150));
    EXPECT_TRUE(m.user.has_selection());

    lasso(m, {{180, 130}, {220, 130}, {220, 170}, {180, 170}});
    EXPECT_FALSE(m.stroke->add);
    m.end_stroke(LSW, LSH);
    EXPECT_FALSE(selected(m, 200, 150));
    EXPECT_TRUE(selected(m, 120, 100));
    // Every source the selection records is at the stroke level, 9.
    for (const auto& key : m.user.sources)
        EXPECT_EQ(key.level, 9);
}

// Joining every second vertex of a regular pentagon draws a self-crossing star. Its centre
// pentagon is enclosed twice and comes out unselected, while each point, enclosed once, is
// selected, as under an even-odd rule.
TEST(Lasso, PentagramLeavesItsCentreOut) {
    MapCore m = lasso_map();
    const double cx = 200, cy = 150, r = 120;
    std::vector<std::array<double, 2>> star;
    for (int k = 0; k < 5; ++k) {
        // The angle steps by 4π/5, two fifths of a turn, so consecutive points skip one vertex.
        const double a = -std::numbers::pi / 2 + 2 * k * 2 * std::numbers::pi / 5;
        star.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    m.set_tool(2);
    m.begin_stroke(LSW, LSH, star[0][0], star[0][1], 0.5f);
    for (std::size_t k = 1; k < star.size(); ++k)
        m.extend_stroke(LSW, LSH, star[k][0], star[k][1], 0.5f);
    m.end_stroke(LSW, LSH);
    EXPECT_FALSE(selected(m, cx, cy));
    for (int k = 0; k < 5; ++k) {
        // Here the step is 2π/5, so these probes sit at 0.8 r along the direction of each star
        // point.
        const double a = -std::numbers::pi / 2 + 2 * k * std::numbers::pi / 5;
        EXPECT_TRUE(selected(m, cx + 0.8 * r * std::cos(a), cy + 0.8 * r * std::sin(a))) << k;
    }
}

TEST(Lasso, PartlyOffTheGlobe) {
    // The globe's radius is about 231 pixels: the view's corners lie off it.
    MapCore m = lasso_map(1);
    // With t = 1 the corners, 250 pixels from the centre, are off the globe; the lasso still
    // selects what it covers on the globe.
    lasso(m, {{0, 0}, {LSW, 0}, {LSW, LSH}, {0, LSH}});
    m.end_stroke(LSW, LSH);
    // The level is read from the result rather than assumed, since it follows from this zoom.
    const std::uint8_t level = m.user.sources.begin()->level;
    for (const auto& [x, y] :
         {std::pair{200.0, 150.0}, std::pair{200.0, 290.0}, std::pair{70.0, 150.0}})
        EXPECT_TRUE(m.user.selected_at(m.camera, LSW, LSH, level, x, y)) << x << "," << y;
    // (10, 10) is about 236 pixels from the centre, just outside the globe's radius.
    EXPECT_FALSE(m.user.selected_at(m.camera, LSW, LSH, level, 10, 10));

    // A view without pixels selects and previews nothing.
    MapCore none = lasso_map();
    lasso(none, {{0, 0}, {10, 0}, {10, 10}});
    // With a 0 x 0 frame the preview mask is left empty rather than sized to the view.
    none.rebuild_preview(0, 0);
    EXPECT_TRUE(none.sel_mask.empty());
    none.end_stroke(0, 0);
    EXPECT_TRUE(none.user.cells.empty());
}

// The selected state is bit 7 of a byte: 128 is in and 127 is out, and the raw byte is reported as
// coverage. A uniform grid has no boundary anywhere, so the query at level 12 walks down to the
// stored level-8 cell and reports no edge.
TEST(Selection, BitSevenDecidesAndBordersHaveNoOutline) {
    const CellKey key{0x5 << 16, 8};
    for (const auto& [byte, on] : {std::pair{128, true}, std::pair{127, false}}) {
        ink::UserLayer l;
        l.cells[key].sel = CovCell{};
        l.cells[key].sel->bytes.assign(PLANE_SAMPLES, static_cast<std::uint8_t>(byte));
        const auto sample = l.cells[key].sel->bytes.front();
        const std::uint64_t coord = key.raw() | 0x2AAAAAAA;  // inside the cell's first texels
        EXPECT_EQ(l.sel_edge_at(coord, 12).coverage, sample);
        EXPECT_EQ((l.sel_edge_at(coord, 12).coverage & 0x80) != 0, on);
        EXPECT_FALSE(l.sel_edge_at(coord, 12).edge);
    }
    // The right half selected: an outline along x = 128 only, none at the cell's own border.
    CovCell half;
    // In plane index i, bit 0 is the triangle, bits 1 to 8 are x and the bits above are y, as the
    // at lambda builds it. Every x from 128 up is selected.
    for (std::uint32_t i = 0; i < PLANE_SAMPLES; ++i)
        if ((i >> 1 & 255) >= 128) half.bytes[i] = 255;
    const auto at = [](std::uint32_t x, std::uint32_t y, std::uint32_t t) {
        return y << 9 | x << 1 | t;
    };
    // (128, 40, 0) and (127, 40, 1) face each other across x = 128, while (129, 40, 0) has only
    // selected neighbours. Triangles at x = 0, y = 0, x = 255 or y = 255 skip their neighbours
    // outside the cell, so the cell border gives no outline.
    EXPECT_TRUE(ink::sel_edge(half, at(128, 40, 0)));
    EXPECT_TRUE(ink::sel_edge(half, at(127, 40, 1)));
    EXPECT_FALSE(ink::sel_edge(half, at(129, 40, 0)));
    EXPECT_FALSE(ink::sel_edge(half, at(255, 40, 1)));
    EXPECT_FALSE(ink::sel_edge(half, at(0, 0, 0)));
    EXPECT_FALSE(ink::sel_edge(half, at(200, 255, 1)));
}

// A present but all-zero grid is no selection, while a single byte of 1, though under 128, makes
// one. drawn_selection lists the cell only once it is also a source.
TEST(Selection, HasSelectionNeedsANonZeroByte) {
    ink::UserLayer l;
    l.cells[{7, 1}].sel = CovCell{};
    EXPECT_FALSE(l.has_selection());
    EXPECT_TRUE(l.drawn_selection().empty());
    l.cells[{7, 1}].sel->bytes[77] = 1;
    l.sources.insert({7, 1});
    EXPECT_TRUE(l.has_selection());
    EXPECT_EQ(l.drawn_selection().size(), 1u);
}

TEST(Selection, ShowingAnAreaReachesFinerSourcesAndKeepsInk) {
    MapCore m = lasso_map(2000 * 8);  // strokes at level 13
    m.set_tool(1);
    m.depth = 14;
    m.begin_stroke(LSW, LSH, 200, 150, 0.5f);
    m.end_stroke(LSW, LSH);
    const CellKey fine = *m.user.sources.begin();
    ASSERT_EQ(fine.level, 13);
    const auto ink_before = m.user.cells.at(fine).ink;
    m.user.cells[fine].sel = CovCell{};
    m.user.cells[fine].sel->bytes.assign(PLANE_SAMPLES, 255);

    // An area of one level-12 cell whose left half is covered.
    const CellKey area{fine.id >> 2, 12};
    CovCell cov;
    for (std::uint32_t i = 0; i < PLANE_SAMPLES; ++i)
        if ((i >> 1 & 255) < 128) cov.bytes[i] = 200;
    m.show_selection(std::vector<ink::ShapeCell>{{area, cov}});

    EXPECT_EQ(m.user.cells.at(fine).ink, ink_before);
    const auto map = ink::map_to_ancestor(fine, area);
    const auto& got = m.user.cells.at(fine).sel->bytes;
    for (std::uint32_t i = 0; i < PLANE_SAMPLES; ++i)
        ASSERT_EQ(got[i], cov.bytes[map[i]]);
    EXPECT_TRUE(m.user.sources.contains(area));
}

}  // namespace
}  // namespace tarnic_engine
