/*
 * Tests how a UserLayer paints strokes, answers ink queries and rebuilds the cells above its
 * sources. Each test builds a layer by hand, filling `cells`, `sources` and `stale` directly, then
 * calls `stroke`, `ink_at` or `rebuild_chains` and checks the result one triangle at a time. Every
 * triangle owns four bytes of an ink grid, with opacity in the fourth. The helpers below fix one
 * window size and one camera, so pixel positions passed to `grid_at` and to `stroke` agree.
 */
#include "tarnic-engine/ink/user_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tarnic-engine/detail/depth.hpp"

namespace tarnic_engine::ink {
namespace {

// Window size used by every stroke and texel lookup here; `stroke` and `grid_at` must see the same
// size or the texels tested differ from those painted.
constexpr std::uint64_t LW = 400, LH = 300;
// Packed with red in the low byte, then green, then blue: here 230, 40, 40.
constexpr std::uint32_t RED = 230 | 40 << 8 | 40 << 16;
constexpr std::uint32_t BLUE = 30 | 60 << 8 | 220 << 16;

// Ottawa at a zoom whose strokes paint level 9.
Camera ink_camera() {
    return Camera::looking_at(45.42, -75.69, 1000 / detail::TEXELS_PER_ZOOM);
}

// Every four-byte sample gets grey `c` in its first three bytes and opacity `a` in its fourth.
InkGrid solid_ink(std::uint8_t c, std::uint8_t a) {
    InkGrid g(INK_BYTES);
    for (std::size_t i = 0; i < INK_BYTES; i += 4)
        g[i] = g[i + 1] = g[i + 2] = c, g[i + 3] = a;
    return g;
}

// Dereferences `grid_at` unconditionally, so the pixel must land on the globe.
Texel texel_under(const Camera& cam, double x, double y, std::uint8_t level) {
    return texel_at(*grid_at(cam, LW, LH, x, y), level);
}

void draw(UserLayer& l, const Camera& cam, std::vector<StrokePoint> pts, float opacity,
          std::uint32_t colour) {
    // Always paints level 9 in the fixed test window.
    l.stroke(cam, LW, LH, 9, pts, opacity, colour);
}

const std::vector<StrokePoint> LINE = {{150, 140, 6}, {190, 150, 6}, {230, 170, 6}};

TEST(InkStroke, RestrokingOpaqueInkKeepsItsBytes) {
    const Camera cam = ink_camera();
    UserLayer l;
    draw(l, cam, LINE, 1, RED);
    // Snapshot of every cell after the first stroke, for the byte comparisons below.
    const auto first = l.cells;
    // The middle point of LINE must have reached a level-9 cell.
    ASSERT_TRUE(l.cells.contains(texel_under(cam, 190, 150, 9).key));

    draw(l, cam, LINE, 1, RED);
    // Repainting the same colour at full opacity must leave every byte identical.
    EXPECT_EQ(l.cells, first) << "the same stroke again";

    // Another colour may only take the soft edges: every opaque triangle stays.
    draw(l, cam, LINE, 1, BLUE);
    // Only level-9 cells are compared; cells at other levels are skipped.
    for (const auto& [key, cell] : first) {
        if (key.level != 9) continue;
        const InkGrid& before = *cell.ink;
        const InkGrid& after = *l.cells.at(key).ink;
        for (std::size_t i = 0; i < INK_BYTES; i += 4)
            if (before[i + 3] == 255) {
                ASSERT_EQ(std::vector(&after[i], &after[i + 4]),
                          std::vector(&before[i], &before[i + 4]));
            }
    }
}

TEST(InkStroke, TranslucentInkUnderAnotherColourBlends) {
    const Camera cam = ink_camera();
    const Texel t = texel_under(cam, 200, 150, 9);
    UserLayer l;
    l.cells[t.key].ink = InkGrid(INK_BYTES);
    InkGrid& g = *l.cells[t.key].ink;
    // Old ink: blue at half opacity (premultiplied square-root bytes).
    const float z = 128.0f / 255.0f, ob = z * (220.0f / 256) * (220.0f / 256);
    for (std::size_t i = 0; i < INK_BYTES; i += 4)
        g[i + 2] = encode_linear(ob), g[i + 3] = 128;
    // The hand-made cell is registered as a source, as a stroked cell would be.
    l.sources.insert(t.key);

    draw(l, cam, {{200, 150, 6}}, 0.75f, RED);
    const std::uint8_t* px = &(*l.cells.at(t.key).ink)[4 * std::size_t{t.index}];
    // Linear red of the new ink: (230/256)^2 ≈ 0.807.
    const float a = 0.75f, cr = (230.0f / 256) * (230.0f / 256);
    // The stored blue byte is decoded back to linear, so the expectation uses the rounded byte
    // rather than `ob`.
    const float old_b = (static_cast<float>(g[2]) / 256) * (static_cast<float>(g[2]) / 256);
    // Opacity follows the over rule: 0.75 + 0.25 × 0.502 ≈ 0.876.
    EXPECT_EQ(px[3], encode_opacity(a + (1 - a) * z));
    // Old red is zero, so red comes only from the new ink.
    EXPECT_EQ(px[0], encode_linear(a * cr));
    // Blue mixes the new ink's blue of 40 with a quarter of the old blue.
    EXPECT_EQ(px[2], encode_linear(a * (40.0f / 256) * (40.0f / 256) + (1 - a) * old_b));

    // The same colour is not mixed with itself: the triangle is painted afresh.
    UserLayer same;
    same.cells[t.key].ink = solid_ink(0, 0);
    draw(same, cam, {{200, 150, 6}}, 0.5f, RED);
    draw(same, cam, {{200, 150, 6}}, 0.75f, RED);
    // The second stroke gives 0.75, not 0.5 blended under 0.75, so same-colour ink is replaced
    // rather than stacked.
    EXPECT_EQ((*same.cells.at(t.key).ink)[4 * std::size_t{t.index} + 3], encode_opacity(0.75f));
}

TEST(InkStroke, NewCellStartsFromItsInkedParent) {
    const Camera cam = ink_camera();
    const Texel t = texel_under(cam, 200, 150, 9);
    // A parent drops the two lowest id bits and one level.
    const CellKey parent{t.key.id >> 2, 8};
    UserLayer l;
    // Parent ink is grey 150 at opacity 128.
    l.cells[parent].ink = solid_ink(150, 128);
    l.sources.insert(parent);
    draw(l, cam, {{200, 150, 6}}, 1, RED);

    const InkGrid& g = *l.cells.at(t.key).ink;
    std::size_t kept = 0, painted = 0;
    for (std::size_t i = 0; i < INK_BYTES; i += 4) {
        // Any sample still at opacity 128 must carry the parent's green of 150.
        if (g[i + 3] == 128) {
            ASSERT_EQ(g[i + 1], 150);
        }
        (g[i + 3] == 128 ? kept : painted) += 1;
    }
    EXPECT_GT(painted, 0u);
    // The dab covers under a tenth of the cell, so most samples still show the parent.
    EXPECT_GT(kept, PLANE_SAMPLES * 9 / 10) << "untouched texels show the parent's ink";
}

TEST(InkStroke, DabAcrossADiamondEdgeProjectsEverySample) {
    // A whole-globe view: find two neighbouring pixels in different diamonds.
    const Camera cam = Camera::looking_at(30, 40, 3);
    std::optional<std::array<double, 2>> edge;
    // Scans until the first pair of horizontal neighbours in different diamonds that lies within
    // 150 pixels of the window centre; the dab goes halfway between them.
    for (double y = 10; y < 290 && !edge; y += 1)
        for (double x = 60; x < 340 && !edge; x += 1)
            if (const auto a = grid_at(cam, LW, LH, x, y), b = grid_at(cam, LW, LH, x + 1, y);
                a && b && a->diamond != b->diamond && std::hypot(x - 200, y - 150) < 150)
                edge = {{x + 0.5, y}};
    ASSERT_TRUE(edge);
    UserLayer l;
    const StrokePoint p{(*edge)[0], (*edge)[1], 12};
    // Paints one point, passed as a one-element span, at level 3.
    l.stroke(cam, LW, LH, 3, {&p, 1}, 1, RED);

    // Every triangle a sample falls in is painted, and nothing else.
    std::set<std::pair<CellKey, std::uint32_t>> expected, painted;
    // Walks a 61 × 61 grid of half-pixel samples centred on the point at quarter offsets. For p.x
    // = 100.5, floor(201) = 201 and i = 0 give 100.75.
    for (int j = -30; j <= 30; ++j)
        for (int i = -30; i <= 30; ++i) {
            const double sx = 0.5 * (std::floor(2 * p.x) + i) + 0.25;
            const double sy = 0.5 * (std::floor(2 * p.y) + j) + 0.25;
            // Only samples strictly closer than 6 pixels count.
            if (std::hypot(sx - p.x, sy - p.y) >= 6) continue;
            const Texel t = texel_under(cam, sx, sy, 3);
            expected.insert({t.key, t.index});
        }
    std::set<std::uint8_t> diamonds;
    // Gathers every level-3 triangle with nonzero opacity, plus the diamond of each cell.
    for (const auto& [key, cell] : l.cells) {
        if (key.level != 3) continue;
        diamonds.insert(key.diamond());
        for (std::uint32_t i = 0; i < PLANE_SAMPLES; ++i)
            if ((*cell.ink)[4 * std::size_t{i} + 3] != 0) painted.insert({key, i});
    }
    // The dab must have inked cells in both diamonds.
    EXPECT_EQ(diamonds.size(), 2u);
    // The painted triangles must be exactly those holding a sample, with none missing and none
    // extra.
    EXPECT_EQ(painted, expected);
}

TEST(InkQuery, FinestCellWithAGridDecides) {
    const Camera cam = ink_camera();
    const auto pos = *grid_at(cam, LW, LH, 200, 150);
    // Builds the 64-bit coordinate: diamond in the top bits from bit 60, then the top 16 bits of u
    // and v interleaved by `spread_bits`, with u one bit above v in each pair.
    const std::uint64_t coord = std::uint64_t{pos.diamond} << 60 |
                                tarnic_coord::spread_bits(static_cast<std::uint32_t>(pos.u >> 16))
                                    << 1 |
                                tarnic_coord::spread_bits(static_cast<std::uint32_t>(pos.v >> 16));
    UserLayer l;
    // An empty layer has no ink anywhere.
    EXPECT_FALSE(l.ink_at(coord, 9));
    // An opaque grey level-4 cell answers with its packed bytes, opacity in the top byte.
    l.cells[texel_at(pos, 4).key].ink = solid_ink(100, 255);
    EXPECT_EQ(l.ink_at(coord, 9), 100u | 100u << 8 | 100u << 16 | 255u << 24);
    // A finer cell with a selection only passes the query on; one with clear ink stops it.
    l.cells[texel_at(pos, 7).key].sel = CovCell{};
    EXPECT_TRUE(l.ink_at(coord, 9));
    // A level-6 grid of clear ink is finer than level 4, so the query now answers no ink.
    l.cells[texel_at(pos, 6).key].ink = solid_ink(0, 0);
    EXPECT_FALSE(l.ink_at(coord, 9));
    // At level 5 the level-6 and level-7 cells are finer than the query, so level 4 answers again.
    EXPECT_TRUE(l.ink_at(coord, 5)) << "a coarser query does not see the finer cell";
}

// ---- Ancestor chains ----

TEST(InkChains, MapToParentFitsTheClosedForm) {
    const CellKey parent{0x2F3, 5};
    // The parent's child 0, whose low two id bits are 00.
    const TriangleMap map = map_to_ancestor({parent.id << 2, 6}, parent);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x)
            for (std::uint32_t t = 0; t < 2; ++t) {
                // Child texel (x, y) maps to parent texel (x/2, y/2), with parent triangle 1 when
                // 3·(x%2 + y%2) + 2 + 2t ≥ 6. For example, x odd, y even and t = 1 give 7, so
                // triangle 1; both even with t = 1 give 4, so triangle 0.
                const std::uint32_t tp = 3 * ((x % 2) + (y % 2)) + 2 + 2 * t >= 6 ? 1 : 0;
                ASSERT_EQ(map[y << 9 | x << 1 | t], (y >> 1) << 9 | (x >> 1) << 1 | tp);
            }
    // A cell is its own ancestor: the identity.
    const TriangleMap self = map_to_ancestor(parent, parent);
    // Mapping a cell to itself leaves every index unchanged.
    for (std::uint32_t i = 0; i < PLANE_SAMPLES; ++i)
        ASSERT_EQ(self[i], i);
}

// The four child triangles under parent triangle 0 (texel 0, t = 0), all in child 0.
constexpr std::uint32_t UNDER_FIRST[4] = {0, 1, 2, 512};

TEST(InkChains, ParentsAverageTheirChildren) {
    struct AverageCase {
        int inked;  // how many of the four child triangles hold ink 200 / 255
        std::uint8_t colour, opacity;
    };
    // Four inked children average to 200 and opaque. One inked child gives opacity 255/4 ≈ 64, and
    // premultiplied colour sqrt((200/256)^2 / 4) × 256 = 100.
    for (const AverageCase c : {AverageCase{4, 200, 255}, AverageCase{1, 100, 64}}) {
        UserLayer l;
        // Low bits 0x154 & 3 = 0 make this child 0, whose triangles under parent triangle 0 are
        // UNDER_FIRST.
        const CellKey child{0x9 << 12 | 0x154, 6};
        InkGrid g(INK_BYTES);
        for (int k = 0; k < c.inked; ++k)
            for (int b = 0; b < 4; ++b)
                g[4 * UNDER_FIRST[k] + static_cast<std::size_t>(b)] = b == 3 ? 255 : 200;
        l.cells[child].ink = g;
        l.sources.insert(child);
        // Marking the child stale makes `rebuild_chains` regenerate its ancestors.
        l.stale.insert(child);
        l.rebuild_chains();
        EXPECT_TRUE(l.stale.empty());
        // The parent is one level up, at level 5.
        const InkGrid& p = *l.cells.at({child.id >> 2, 5}).ink;
        EXPECT_EQ(p[0], c.colour) << c.inked;
        EXPECT_EQ(p[3], c.opacity) << c.inked;
    }
    struct SelAverageCase {
        int selected;
        std::uint8_t expected;
    };
    // A selection is averaged and rounded down: 255 × 1/4 = 63.75 gives 63, unlike the 64 of ink
    // opacity.
    for (const SelAverageCase c : {SelAverageCase{1, 63}, SelAverageCase{2, 127},
                                   SelAverageCase{3, 191}, SelAverageCase{4, 255}}) {
        UserLayer l;
        const CellKey child{0x9 << 12 | 0x154, 6};
        CovCell sel;
        for (int k = 0; k < c.selected; ++k)
            sel.bytes[UNDER_FIRST[k]] = 255;
        l.cells[child].sel = sel;
        l.sources.insert(child);
        l.stale.insert(child);
        l.rebuild_chains();
        EXPECT_EQ(l.cells.at({child.id >> 2, 5}).sel->bytes[0], c.expected) << c.selected;
    }
}

TEST(InkChains, GapsShowASourceAncestor) {
    UserLayer l;
    // 0x155 & 3 = 1 makes this child 1 of its parent.
    const CellKey child{0x9 << 12 | 0x155, 6}, parent{child.id >> 2, 5}, grand{child.id >> 4, 4};
    l.cells[grand].ink = solid_ink(90, 255);
    l.cells[child].ink = solid_ink(200, 255);
    // Both the grandparent and the child are sources, but only the child is stale.
    l.sources = {grand, child};
    l.stale = {child};
    l.rebuild_chains();

    const InkGrid& p = *l.cells.at(parent).ink;
    // The child covers one quarter of its parent; the other three come from the grandparent.
    const std::uint32_t in_child = (child.id & 3) == 1 ? (200u << 9) : 0;  // y >= 128 for k = 1
    // Parent row 200 lies in child 1's quarter, so it takes the child's 200.
    EXPECT_EQ(p[4 * std::size_t{in_child}], 200);
    const std::uint32_t elsewhere = in_child == 0 ? (200u << 9) : 0;
    // Row 0 is outside the child's quarter, so it shows the grandparent's 90.
    EXPECT_EQ(p[4 * std::size_t{elsewhere}], 90);
    // A rebuilt parent is derived, not a source.
    EXPECT_FALSE(l.sources.contains(parent));
    EXPECT_EQ(*l.cells.at(grand).ink, solid_ink(90, 255)) << "a source keeps its own ink";
}

TEST(InkChains, EmptyCellsAreDropped) {
    UserLayer l;
    const CellKey child{0x3 << 12 | 0x2AA, 6}, parent{child.id >> 2, 5};
    l.cells[child].ink = solid_ink(0, 0);
    l.cells[child].sel = CovCell{};
    // The parent still holds ink derived from the child before that ink was cleared.
    l.cells[parent].ink = solid_ink(120, 255);  // derived from ink since erased
    l.sources = {child};
    l.stale = {child};
    l.rebuild_chains();
    // The child holds only clear ink and an empty selection, so it is dropped, and the parent
    // rebuilt from it is dropped too.
    EXPECT_TRUE(l.cells.empty());
    EXPECT_TRUE(l.sources.empty());
}

}  // namespace
}  // namespace tarnic_engine::ink
