#include "tarnic-engine/ink/layer_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/detail/depth.hpp"
#include "tarnic-engine/raster/frame.hpp"
#include "tarnic-engine/testing/scene.hpp"

namespace tarnic_engine::ink {
namespace {

constexpr std::uint64_t QW = 400, QH = 300;

// Ottawa at a zoom whose strokes paint level 9.
Camera query_camera() {
    return Camera::looking_at(45.42, -75.69, 1000 / detail::TEXELS_PER_ZOOM);
}

std::uint64_t coord_of(const GridPos& p) {
    return std::uint64_t{p.diamond} << 60 |
           tarnic_coord::spread_bits(static_cast<std::uint32_t>(p.u >> 16)) << 1 |
           tarnic_coord::spread_bits(static_cast<std::uint32_t>(p.v >> 16));
}

// The answers of a run asked in pieces of 37 pixels, which start and end anywhere within a cell,
// checked against the layer's own for each pixel's Coord; whether the run showed anything.
void expect_run_answers(const UserLayer& layer, const LayerQuery& query, std::uint8_t level,
                        const raster::UserRun& run, const std::vector<std::uint64_t>& coords) {
    std::vector<std::uint32_t> ink(run.n, 7);
    std::vector<raster::SelEdge> sel(run.n, {9, true});
    bool any = false;
    for (std::size_t from = 0; from < run.n; from += 37) {
        raster::UserRun piece = run;
        piece.u += from;
        piece.v += from;
        if (run.coord != nullptr) piece.coord += from;
        piece.n = std::min<std::size_t>(37, run.n - from);
        any = query.run_at(piece, level, ink.data() + from, sel.data() + from) || any;
    }
    bool shown = false;
    for (std::size_t i = 0; i < run.n; ++i) {
        const auto want = layer.ink_at(coords[i], level);
        ASSERT_EQ(ink[i], want.value_or(0)) << "pixel " << i << " level " << +level;
        const auto want_sel = layer.sel_edge_at(coords[i], level);
        ASSERT_EQ(sel[i], want_sel) << "pixel " << i << " level " << +level;
        shown = shown || want || want_sel.coverage != 0 || want_sel.edge;
    }
    ASSERT_EQ(any, shown) << "level " << +level;
}

// Every answer the per-frame view gives must be the layer's own, at every level a frame asks for,
// with the pixels of each level asked in rows as the shader asks them.
void expect_same_answers(const UserLayer& layer, const Camera& cam) {
    const LayerQuery query(layer);
    EXPECT_EQ(query.empty(), layer.empty());
    std::size_t inked = 0, selected = 0, edges = 0;
    for (const std::uint8_t level : std::array<std::uint8_t, 9>{0, 4, 8, 9, 10, 11, 12, 17, 30}) {
        for (double y = 1; y < QH; y += 3) {
            std::vector<std::uint64_t> row, u, v;
            const std::uint8_t diamond = grid_at(cam, QW, QH, 1, y)->diamond;
            for (double x = 1; x < QW; x += 3) {
                const GridPos p = *grid_at(cam, QW, QH, x, y);
                ASSERT_EQ(p.diamond, diamond) << "the view must lie in one diamond";
                const std::uint64_t coord = coord_of(p);
                row.push_back(coord);
                // The shader's positions carry fractions of a grid unit, which a Coord drops.
                // Their sums carry into the whole units, which moves some pixels to the other
                // triangle of their texel unless the fractions are dropped.
                const auto fraction = static_cast<std::uint64_t>(x * 7919 + y * 104729) & 0x7FFF;
                u.push_back(p.u | 0x8000 | fraction);
                v.push_back(p.v | 0x8000 | (0x7FFF - fraction));
                const auto ink = layer.ink_at(coord, level);
                ASSERT_EQ(query.ink_at(coord, level), ink) << x << "," << y << " level " << +level;
                const auto sel = layer.sel_edge_at(coord, level);
                ASSERT_EQ(query.sel_edge_at(coord, level), sel)
                    << x << "," << y << " level " << +level;
                inked += ink ? 1u : 0u;
                selected += sel.coverage != 0 ? 1u : 0u;
                edges += sel.edge ? 1u : 0u;
            }
            SCOPED_TRACE(::testing::Message() << "row " << y);
            expect_run_answers(layer, query, level,
                               {u.data(), v.data(), nullptr, diamond, u.size()}, row);
            // A run along a diamond's edge gives each pixel's Coord: here every other pixel lies
            // in a diamond the layer has no cell in.
            std::vector<std::uint64_t> mixed = row;
            for (std::size_t i = 1; i < mixed.size(); i += 2)
                mixed[i] ^= std::uint64_t{1} << 60;
            expect_run_answers(layer, query, level,
                               {u.data(), v.data(), mixed.data(), diamond, u.size()}, mixed);
        }
    }
    // The layer under test must give the comparison something to find.
    if (!layer.empty()) {
        EXPECT_GT(inked, 0u);
        EXPECT_GT(selected, 0u);
        EXPECT_GT(edges, 0u);
    }
}

TEST(InkLayerQuery, AnswersAsTheLayerDoes) {
    const Camera cam = query_camera();
    UserLayer layer;
    expect_same_answers(layer, cam);

    // Ink at level 9 with its chains down to level 0, a selection at level 11 whose lasso
    // crosses the ink, and a second stroke at level 12 over part of the first.
    const std::vector<StrokePoint> line = {{60, 80, 8}, {200, 150, 8}, {340, 220, 8}};
    layer.stroke(cam, QW, QH, 9, line, 1.0f, 230 | 40 << 8 | 40 << 16);
    const std::vector<ScreenPoint> lasso = {{120, 60}, {300, 90}, {280, 250}, {100, 230}};
    layer.select(cam, QW, QH, 11, lasso, true);
    const std::vector<StrokePoint> fine = {{180, 120, 5}, {260, 190, 5}};
    layer.stroke(cam, QW, QH, 12, fine, 0.5f, 30 | 60 << 8 | 220 << 16);
    expect_same_answers(layer, cam);

    // Cells the walk must pass over or stop at: a finer cell with a selection only (the ink
    // query goes on past it), one with clear ink (it stops there and finds none) and one with
    // ink but no selection (the selection query goes on past it).
    const auto mid = *grid_at(cam, QW, QH, 200, 150);
    layer.cells[texel_at(mid, 14).key].sel = CovCell{};
    layer.cells[texel_at(mid, 13).key].ink = InkGrid(INK_BYTES, 0);
    const auto side = *grid_at(cam, QW, QH, 320, 210);
    layer.cells[texel_at(side, 15).key].ink = InkGrid(INK_BYTES, 200);
    expect_same_answers(layer, cam);

    // A view made after the layer changed answers from the layer as it now is, also for the very
    // pixel and level the previous view answered last on this thread.
    const std::uint64_t coord = coord_of(mid);
    const auto before = LayerQuery(layer).ink_at(coord, 17);
    layer.cells[texel_at(mid, 16).key].ink = InkGrid(INK_BYTES, 90);
    const auto after = LayerQuery(layer).ink_at(coord, 17);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, layer.ink_at(coord, 17));
}

// A selection whose boundary runs between texel columns or rows 7 and 8 of a level-0 cell, on
// either side, with ink where it is: each triangle nearby, asked as a run of its own, must get
// the layer's answer, the outline on both sides of the boundary included, though one side holds
// nothing but zeros for eight texels around.
TEST(InkLayerQuery, RunsBesideTheSelectionsBoundaryFindIt) {
    constexpr std::uint64_t TEXEL = std::uint64_t{1} << 38;  // grid units of a level-0 texel
    struct Case {
        const char* name;
        bool (*selected)(std::uint32_t x, std::uint32_t y);
    };
    const std::array<Case, 4> cases = {{
        {"columns from 8", [](std::uint32_t x, std::uint32_t) { return x >= 8; }},
        {"columns to 7", [](std::uint32_t x, std::uint32_t) { return x <= 7; }},
        {"rows from 8", [](std::uint32_t, std::uint32_t y) { return y >= 8; }},
        {"rows to 7", [](std::uint32_t, std::uint32_t y) { return y <= 7; }},
    }};
    for (const Case& c : cases) {
        UserLayer layer;
        UserCell& cell = layer.cells[CellKey{3, 0}];
        cell.sel = CovCell{};
        cell.ink = InkGrid(INK_BYTES, 0);
        for (std::uint32_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; ++i) {
            if (!c.selected(i >> 1 & 255, i >> 9)) continue;
            cell.sel->bytes[i] = 255;
            (*cell.ink)[4 * std::size_t{i} + 3] = 200;
        }
        const LayerQuery query(layer);
        std::size_t edges = 0;
        for (std::uint64_t y = 0; y < 16; ++y) {
            for (std::uint64_t x = 0; x < 16; ++x) {
                for (const std::uint64_t quarter : {1u, 3u}) {
                    const std::uint64_t u = x * TEXEL + quarter * TEXEL / 4;
                    const std::uint64_t v = y * TEXEL + quarter * TEXEL / 4;
                    const std::uint64_t coord =
                        std::uint64_t{3} << 60 |
                        tarnic_coord::spread_bits(static_cast<std::uint32_t>(u >> 16)) << 1 |
                        tarnic_coord::spread_bits(static_cast<std::uint32_t>(v >> 16));
                    for (const std::uint8_t level : {std::uint8_t{0}, std::uint8_t{12}}) {
                        std::uint32_t ink = 7;
                        raster::SelEdge sel{9, true};
                        query.run_at({&u, &v, nullptr, 3, 1}, level, &ink, &sel);
                        ASSERT_EQ(sel, layer.sel_edge_at(coord, level))
                            << c.name << " at " << x << "," << y << " triangle " << quarter;
                        ASSERT_EQ(ink, layer.ink_at(coord, level).value_or(0))
                            << c.name << " at " << x << "," << y << " triangle " << quarter;
                        edges += sel.edge ? 1u : 0u;
                    }
                }
            }
        }
        EXPECT_GT(edges, 0u) << c.name;
    }
}

// The user layer as the shader read it before it asked a run at once: every run through the
// overlay stage pixel by pixel, whether the layer shows anything there or not.
struct EveryRunThroughTheOverlays final : raster::UserView {
    const raster::UserView& layer;
    explicit EveryRunThroughTheOverlays(const raster::UserView& l) : layer(l) {}
    bool empty() const override { return layer.empty(); }
    std::optional<std::uint32_t> ink_at(std::uint64_t coord, std::uint8_t level) const override {
        return layer.ink_at(coord, level);
    }
    raster::SelEdge sel_edge_at(std::uint64_t coord, std::uint8_t level) const override {
        return layer.sel_edge_at(coord, level);
    }
    bool run_at(const raster::UserRun& run, std::uint8_t level, std::uint32_t* ink,
                raster::SelEdge* sel) const override {
        UserView::run_at(run, level, ink, sel);
        return true;
    }
};

// Runs the user layer does not reach take the passes of a frame without one; runs it reaches
// take its answers for the run. The frames must be those of the overlay stage pixel by pixel,
// over imagery and over the Trail layers, with ink and a selection that cover part of the view.
TEST(InkLayerQuery, FramesWithInkKeepThePixelByPixelColours) {
    const std::size_t w = 480, h = 270;
    for (const bool imagery : {true, false}) {
        testing::Scene scene = testing::Scene::synthetic(46.5, 9.8, 2500, w, h, true);
        if (!imagery) scene.shade.layers[raster::IMAGERY] = 0;
        scene.shade.detail_depth = scene.depth;
        UserLayer layer;
        const std::vector<StrokePoint> line = {{40, 60, 6}, {240, 130, 6}, {300, 250, 6}};
        layer.stroke(scene.camera, w, h, scene.depth, line, 0.8f, 230 | 40 << 8 | 40 << 16);
        const std::vector<ScreenPoint> lasso = {{200, 40}, {420, 70}, {400, 200}, {220, 180}};
        layer.select(scene.camera, w, h, scene.depth, lasso, true);
        const LayerQuery query(layer);
        const EveryRunThroughTheOverlays pixels(query);
        std::vector<std::uint32_t> by_run(w * h), by_pixel(w * h), bare(w * h);
        const auto render = [&](std::vector<std::uint32_t>& frame, const raster::UserView& user) {
            return raster::render_frame(frame, w, h, scene.camera, scene.cells, scene.shade,
                                        scene.depth, scene.depth, user);
        };
        const auto a = render(by_run, query);
        const auto b = render(by_pixel, pixels);
        render(bare, raster::no_user());
        EXPECT_EQ(by_run, by_pixel) << (imagery ? "imagery" : "trail layers");
        EXPECT_EQ(a.range, b.range);
        // The ink and selection show on part of the view and leave the rest as it was.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < by_run.size(); ++i)
            changed += by_run[i] != bare[i] ? 1u : 0u;
        EXPECT_GT(changed, w * h / 20);
        EXPECT_LT(changed, w * h / 2);
    }
}

}  // namespace
}  // namespace tarnic_engine::ink
