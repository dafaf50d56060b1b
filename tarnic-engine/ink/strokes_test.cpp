// The map view's stroke operations: tools, stroke levels, commit and cancel.
#include <gtest/gtest.h>

#include <set>

#include "tarnic-engine/detail/depth.hpp"
#include "tarnic-engine/map_core.hpp"

namespace tarnic_engine {
namespace {

// Frame size used by every stroke call in these tests.
constexpr std::uint64_t SW = 400, SH = 300;

// Returns no stored cell for any key, so the layer starts empty.
struct NoCells : residency::CellStore {
    residency::CellRead get(const residency::CellKey&) override { return std::nullopt; }
};

MapCore stroke_map(double t = 1000) {
    return MapCore(std::make_shared<NoCells>(),
                   Camera::looking_at(45.42, -75.69, t / detail::TEXELS_PER_ZOOM));
}

// Two segments near the view's centre, of about 41 and 45 pixels.
void scribble(MapCore& m) {
    m.begin_stroke(SW, SH, 150, 140, 0.5f);
    m.extend_stroke(SW, SH, 190, 150, 0.5f);
    m.extend_stroke(SW, SH, 230, 170, 0.5f);
}

// Tool 0 starts no stroke. With the pen, a move of about 0.57 pixels adds no point and paints
// nothing.
TEST(MapStroke, ToolZeroAndTinyMovesDoNothing) {
    MapCore m = stroke_map();
    m.begin_stroke(SW, SH, 200, 150, 0.5f);
    EXPECT_FALSE(m.stroke);
    EXPECT_TRUE(m.user.cells.empty());

    m.set_tool(1);
    m.begin_stroke(SW, SH, 200, 150, 0.5f);
    ASSERT_TRUE(m.stroke);
    const auto cells = m.user.cells;
    m.extend_stroke(SW, SH, 200.4, 149.6, 0.5f);
    EXPECT_EQ(m.stroke->points.size(), 1u);
    EXPECT_EQ(m.user.cells, cells);
}

// Each case gives t, depth and the expected level. At t = 1000, depth 0 gives level 9 just as
// depth 10 does. t = 1 gives level 0, and t = 300 at depth 9 gives level 8.
TEST(MapStroke, LevelFollowsTheZoom) {
    struct LevelCase {
        double t;
        std::uint8_t depth, level;
    };
    for (const LevelCase c : {LevelCase{1000, 10, 9}, LevelCase{1000, 0, 9}, LevelCase{1, 0, 0},
                              LevelCase{300, 9, 8}}) {
        MapCore m = stroke_map(c.t);
        m.depth = c.depth;
        m.set_tool(1);
        m.begin_stroke(SW, SH, 200, 150, 0.5f);
        m.end_stroke(SW, SH);
        ASSERT_FALSE(m.user.sources.empty());
        for (const auto& key : m.user.sources)
            EXPECT_EQ(key.level, c.level) << c.t << " " << int{c.depth};
        EXPECT_EQ(m.depth, c.depth) << "the stroke does not store the depth it chose";
    }
}

// While drawing, only level-9 cells are painted and the chain rebuild waits. Ending the stroke
// drops the undo record, builds the coarser copies and marks the map dirty.
TEST(MapStroke, ChainsWaitForTheStrokesEnd) {
    MapCore m = stroke_map();
    m.set_tool(1);
    scribble(m);
    for (const auto& [key, cell] : m.user.cells)
        EXPECT_EQ(key.level, 9);
    EXPECT_TRUE(m.user.chains_pending);
    m.end_stroke(SW, SH);
    EXPECT_FALSE(m.user.undo);
    std::set<std::uint8_t> levels;
    for (const auto& [key, cell] : m.user.cells)
        levels.insert(key.level);
    // Levels 8 and coarser average the line; at the coarsest it fades out altogether.
    EXPECT_TRUE(levels.contains(8));
    EXPECT_EQ(*levels.rbegin(), 9);
    EXPECT_TRUE(m.dirty);
}

// Switching to another tool, or clearing the selection, cancels a stroke in progress and rolls
// back both its cells and their source flags.
TEST(MapStroke, CancelRestoresTheLayer) {
    MapCore m = stroke_map();
    m.set_tool(1);
    // A finished stroke at level 10 leaves derived level-9 cells above it.
    m.depth = 11;
    // Zoom 2000 at depth 11 makes the stroke paint level 10, whose chain derives level 9.
    m.camera.zoom = 2000 / detail::TEXELS_PER_ZOOM;
    scribble(m);
    m.end_stroke(SW, SH);
    m.camera.zoom = 1000 / detail::TEXELS_PER_ZOOM;
    m.depth = 10;
    const auto cells = m.user.cells;
    const auto sources = m.user.sources;

    struct CancelCase {
        const char* name;
        void (*run)(MapCore&);
    };
    const CancelCase cancels[] = {
        {"set_tool", [](MapCore& mc) { mc.set_tool(2); }},
        {"clear_selection", [](MapCore& mc) { mc.clear_selection(); }},
    };
    for (const CancelCase& c : cancels) {
        m.set_tool(1);
        scribble(m);  // paints over the derived level-9 cells
        ASSERT_NE(m.user.cells, cells);
        c.run(m);
        EXPECT_FALSE(m.stroke) << c.name;
        EXPECT_EQ(m.user.cells, cells) << c.name;
        EXPECT_EQ(m.user.sources, sources) << c.name << ": derived cells stay derived";
    }
    // The same tool keeps the stroke.
    m.set_tool(1);
    scribble(m);
    m.set_tool(1);
    EXPECT_TRUE(m.stroke);
}

// clear_ink ends the stroke and removes ink from every cell, but the selection shown earlier
// survives unchanged.
TEST(MapStroke, ClearInkDuringAStrokeKeepsTheSelection) {
    MapCore m = stroke_map();
    m.set_tool(1);
    scribble(m);
    m.end_stroke(SW, SH);
    // The level-9 cell under (300, 250), a point that lies on the globe at this zoom.
    const auto sel_key = ink::texel_at(*ink::grid_at(m.camera, SW, SH, 300, 250), 9).key;
    tarnic_tiles::CovCell cov;
    cov.bytes.assign(cov.bytes.size(), 255);
    m.show_selection(std::vector<tarnic_tiles::area::ShapeCell>{{sel_key, cov}});

    scribble(m);
    m.clear_ink();
    EXPECT_FALSE(m.stroke);
    for (const auto& [key, cell] : m.user.cells)
        EXPECT_FALSE(cell.ink) << key.level;
    ASSERT_TRUE(m.user.cells.contains(sel_key));
    EXPECT_EQ(m.user.cells.at(sel_key).sel, cov);
    EXPECT_TRUE(m.user.has_selection());
}

}  // namespace
}  // namespace tarnic_engine
