/*
 * Tests the stack compositor, which runs a program of StackOp steps over equally sized layers and
 * returns a view of the resulting words, along with group::Group and group::blit_region. The
 * compositor keeps its last picture and runs again only when a layer the program reads has its
 * dirty flag set, and it clears that flag as it runs. Buffers left over from a run go to a pool
 * that pooled() counts. Group::resize truncates a fractional width and height to set the pixel
 * count, resizes the masks that are present, and marks the layers dirty. Death tests fix the
 * messages for stack underflow, an unknown layer, a layer of the wrong size and a source too short
 * for blit_region.
 */
#include "vellum/stack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "vellum/group.hpp"
#include "vellum/pixel.hpp"

namespace vellum {
namespace {

using stack::StackCompositor;
using stack::StackOp;

// Copies the view into a vector so the values survive later evaluations, which can hand back the
// same storage (see the equal data() pointers below).
std::vector<std::uint32_t> picture(StackCompositor& c) {
    const auto view = c.evaluate();
    return {view.begin(), view.end()};
}

TEST(StackCompositor, CachedResultIsReusedUntilALayerItReadsIsDirty) {
    StackCompositor c;
    c.resize(4);
    const std::size_t base = c.new_layer();
    const std::size_t controls = c.new_layer();
    // Pushes controls, then base. Under merges the two so controls stays in front and base shows
    // where controls has no alpha.
    c.set_program({StackOp::layer(controls), StackOp::layer(base), StackOp::under(0)});
    c.layers()[base].pixels.assign(4, 0xFFFFFFFF);
    c.layers()[controls].pixels = {0xFF000000, 0, 0x80000000, 0};
    // Pixel 0 is opaque controls, pixel 1 is fully transparent controls so base shows, and pixel 2
    // is half-alpha controls mixed over base by premult_under.
    const std::vector<std::uint32_t> want = {
        0xFF000000, 0xFFFFFFFF, pixel::premult_under(0x80000000, 0xFFFFFFFF), 0xFFFFFFFF};
    EXPECT_EQ(picture(c), want);
    // Running the program clears the dirty flag of every layer it read.
    EXPECT_FALSE(c.layers()[base].dirty);
    // Clean layers: the cached picture comes back even though the pixels changed behind its back.
    c.layers()[controls].pixels[1] = 0xFF000000;
    const auto first = c.evaluate();
    EXPECT_EQ(std::vector<std::uint32_t>(first.begin(), first.end()), want);
    // Only setting the flag forces a new run, which then picks up the pixel written above.
    c.layers()[controls].dirty = true;
    EXPECT_EQ(picture(c)[1], 0xFF000000u);
    // After the first runs the pool covers every step: no further buffers are made.
    const std::size_t pooled = c.pooled();
    // A rerun with base dirty takes its buffers from the pool, so the count stays the same.
    c.layers()[base].dirty = true;
    (void)c.evaluate();
    EXPECT_EQ(c.pooled(), pooled);
}

TEST(StackCompositor, SolidRunsOnceAndLeftoverBuffersGoToThePool) {
    StackCompositor c;
    c.resize(3);
    // A program that reads no layer is never marked stale, so every later evaluate returns the
    // same buffer.
    c.set_program({StackOp::solid(0xFF000000)});
    EXPECT_EQ(picture(c), std::vector<std::uint32_t>(3, 0xFF000000));
    const auto a = c.evaluate();
    const auto b = c.evaluate();
    EXPECT_EQ(a.data(), b.data());

    StackCompositor two;
    two.resize(2);
    two.new_layer();
    two.new_layer();
    two.layers()[0].pixels = {1, 2};
    two.layers()[1].pixels = {3, 4};
    // Two pushes with nothing merging them leave layer 1 on top as the picture, and the other
    // buffer goes to the pool.
    two.set_program({StackOp::layer(0), StackOp::layer(1)});
    EXPECT_EQ(picture(two), (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(two.pooled(), 1u);
    EXPECT_TRUE(StackCompositor{}.evaluate().empty());  // empty program
}

TEST(StackCompositor, ZeroPixelsRunEveryTime) {
    group::Group g;
    g.new_layer();
    g.set_program({StackOp::layer(0)});
    // A width of 0 makes an empty picture even when the layers are clean. NaN and negative widths
    // below also give 0 pixels.
    g.resize(0, 0, 0, 10);
    EXPECT_EQ(g.compositor.pixel_count(), 0u);
    g.compositor.layers()[0].dirty = false;
    EXPECT_TRUE(g.compositor.evaluate().empty());
    g.resize(0, 0, std::numeric_limits<float>::quiet_NaN(), 5);
    EXPECT_EQ(g.compositor.pixel_count(), 0u);
    g.resize(0, 0, -3, 5);
    EXPECT_EQ(g.compositor.pixel_count(), 0u);
}

TEST(Group, ResizeClearsLayersAndMasksAndMarksDirty) {
    group::Group g;
    g.masks[0] = std::vector<std::uint8_t>{};
    g.new_layer();
    g.set_program({StackOp::layer(0)});
    // Width 3.9 and height 2.2 truncate to 3 × 2 = 6 pixels.
    g.resize(1, 2, 3.9f, 2.2f);
    EXPECT_EQ(g.compositor.pixel_count(), 6u);
    // masks[0] is resized to 6 because it was present, and masks[1] stays absent.
    EXPECT_EQ(g.masks[0]->size(), 6u);
    EXPECT_FALSE(g.masks[1].has_value());
    EXPECT_TRUE(g.compositor.layers()[0].dirty);
    g.compositor.layers()[0].pixels.assign(6, 0xFF000000);
    EXPECT_EQ(g.compositor.evaluate().size(), 6u);
    // Resizing refills the layer with zeros and marks it dirty, so the picture is all 0.
    g.resize(0, 0, 2, 2);
    EXPECT_EQ(picture(g.compositor), std::vector<std::uint32_t>(4, 0));
}

TEST(StackCompositorDeathTest, UnderflowAndBadLayers) {
    StackCompositor c;
    c.resize(1);
    c.new_layer();
    // Under needs two entries on the stack: here it sees none, and in the next program it sees
    // one.
    c.set_program({StackOp::under(0)});
    EXPECT_DEATH((void)c.evaluate(), "Stack underflow on Under");
    c.set_program({StackOp::layer(0), StackOp::under(0)});
    EXPECT_DEATH((void)c.evaluate(), "Stack underflow on Under");
    c.set_program({StackOp::layer(3)});
    EXPECT_DEATH((void)c.evaluate(), "layer 3");
    // A layer whose pixel count differs from the compositor's size of 1 is fatal.
    c.layers()[0].pixels.resize(5);
    c.set_program({StackOp::layer(0)});
    EXPECT_DEATH((void)c.evaluate(), "holds 5 pixels");
}

TEST(BlitRegion, PlacesPartlyOutsideAndClips) {
    // A 3 x 2 source of opaque words i + 1 placed at (-1, -1) on a 4 x 3 destination.
    const std::vector<std::uint32_t> src = {0xFF000001, 0xFF000002, 0xFF000003,
                                            0xFF000004, 0xFF000005, 0xFF000006};
    std::vector<std::uint32_t> dst(12, 0);
    // Only source row 1, columns 1 and 2, lands inside, at destination (0,0) and (1,0).
    group::blit_region(src, -1, -1, 3, 2, 0, dst, 4, 3);
    EXPECT_EQ(dst[0], 0xFF000005u);
    EXPECT_EQ(dst[1], 0xFF000006u);
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 0u), 10);

    std::vector<std::uint32_t> clipped(12, 0);
    // Placed at (1,1), source (0,0) and (1,0) fall on indices 5 and 6. The clip rectangle, which
    // ends at x 3 and y 2, drops the rest.
    group::blit_region(src, 1, 1, 3, 2, 0, clipped, 4, 3, paint::Rect{0, 0, 3, 2});
    EXPECT_EQ(clipped[5], 0xFF000001u);
    EXPECT_EQ(clipped[6], 0xFF000002u);
    EXPECT_EQ(std::count(clipped.begin(), clipped.end(), 0u), 10);

    // The destination stays in front.
    std::vector<std::uint32_t> front(12, 0xFF00FF00);
    // The source goes under opaque destination words, so they are unchanged.
    group::blit_region(src, 0, 0, 3, 2, 0, front, 4, 3);
    EXPECT_EQ(front, std::vector<std::uint32_t>(12, 0xFF00FF00));

    std::vector<std::uint32_t> untouched(12, 0);
    // Placements wholly outside, very large, or NaN write nothing, and neither do an empty source
    // or a height of 0.
    for (const auto& [x, y] : {std::pair{5.0f, 0.0f},
                               {0.0f, 7.0f},
                               {-3.0f, 0.0f},
                               {0.0f, -2.0f},
                               {1e30f, 1e30f},
                               {-1e30f, std::numeric_limits<float>::quiet_NaN()}}) {
        group::blit_region(src, x, y, 3, 2, 0, untouched, 4, 3);
    }
    group::blit_region({}, 0, 0, 3, 2, 0, untouched, 4, 3);
    group::blit_region(src, 0, 0, 3, 0, 0, untouched, 4, 3);
    EXPECT_EQ(untouched, std::vector<std::uint32_t>(12, 0));
}

TEST(BlitRegionDeathTest, SourceTooShortForThePlacement) {
    const std::vector<std::uint32_t> src(5, 0xFF000000);
    std::vector<std::uint32_t> dst(12, 0);
    // Five words are fewer than the 3 × 2 the placement reads.
    EXPECT_DEATH(group::blit_region(src, 0, 0, 3, 2, 0, dst, 4, 3), "reaches past");
}

}  // namespace
}  // namespace vellum
