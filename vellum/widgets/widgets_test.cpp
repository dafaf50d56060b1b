/*
 * Tests widget id allocation, the slider's construction, pointer mapping, drawing and robustness
 * to degenerate geometry, and the checkbox's label wrapping and drawing. Each check works through
 * a test Surface that exposes pixels, a hit map and damage.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "vellum/host/widget.hpp"
#include "vellum/testing/surface.hpp"
#include "vellum/widgets/checkbox.hpp"
#include "vellum/widgets/slider.hpp"

namespace vellum::widgets {
namespace {

using slider::Slider;

using testing::Surface;

// Shared static text renderer, so fonts load once for all checkbox tests.
text::TextRenderer& renderer() {
    static text::TextRenderer r;
    return r;
}

// Ids start at 1 and reach 65535 without failing.
TEST(NextId, CountsFromOne) {
    std::uint16_t counter = 0;
    EXPECT_EQ(host::widget::next_id(counter), 1);
    EXPECT_EQ(host::widget::next_id(counter), 2);
    counter = 65534;
    EXPECT_EQ(host::widget::next_id(counter), 65535);
}

// Taking an id past 65535 ends the process, and so does building a Slider, since the constructor
// takes its id first.
TEST(NextIdDeathTest, ExhaustionEndsTheThread) {
    std::uint16_t counter = 65535;
    EXPECT_DEATH(host::widget::next_id(counter), "HitId allocator overflowed u16");
    EXPECT_DEATH((Slider{counter, 0, 0, 10, 10, 0}), "HitId allocator overflowed u16");
}

// Ids continue from the counter's value, 4 giving 5 then 6. A new slider has no change count, no
// drawn rectangle and a drawn value of -1.
TEST(Slider, ConstructionClampsAndTakesAnId) {
    std::uint16_t counter = 4;
    const Slider high(counter, 50, 10, 100, 20, 1.7f);
    const Slider low(counter, 50, 10, 100, 20, -0.2f);
    EXPECT_EQ(high.value, 1.0f);
    EXPECT_EQ(low.value, 0.0f);
    EXPECT_EQ(high.id, 5);
    EXPECT_EQ(low.id, 6);
    EXPECT_EQ(high.changes, 0u);
    EXPECT_FALSE(high.drawn.has_value());
    EXPECT_EQ(high.drawn_value, -1.0f);
}

TEST(Slider, ValueFromPointer) {
    std::uint16_t counter = 0;
    Slider s(counter, 50, 10, 100, 20, 0.5f);
    struct Case {
        float x, value;
    };
    // The slider spans x 0..100. Each case differs from the one before, so each counts exactly one
    // change; points outside the slider clamp to 0 or 1.
    const Case cases[] = {{0, 0}, {100, 1}, {25, 0.25f}, {-40, 0}, {400, 1}};
    std::uint32_t changes = 0;
    for (const Case& c : cases) {
        s.set_value_from_x(c.x);
        EXPECT_FLOAT_EQ(s.value, c.value) << c.x;
        EXPECT_EQ(s.changes, ++changes);
    }
    s.set_value_from_x(400);
    EXPECT_EQ(s.changes, changes);  // same value: no change counted
}

// A 100×20 slider centred at (60, 15) spans x 10..110 and y 5..25, so the id must cover 2000 hit
// cells.
TEST(Slider, DrawsKnobAndTrackAndWritesIds) {
    std::uint16_t counter = 0;
    Surface surf(120, 30);
    Slider s(counter, 60, 15, 100, 20, 0.0f);
    s.render_content_into(surf.canvas, surf.hits, s.id);
    // Value 0 still fills one white column at the left end of the track, under the knob.
    // Track rows: E = 5 + (20 - 5) / 2 = 12, thickness 5.
    EXPECT_EQ(surf.pixels[12 * 120 + 10], 0xFF000000u);
    EXPECT_EQ(surf.pixels[12 * 120 + 60], 0xFFFEFEFEu);  // black rest of the track
    EXPECT_EQ(surf.count(s.id), 100u * 20u);
    ASSERT_TRUE(s.drawn.has_value());
    EXPECT_EQ(*s.drawn, (paint::Rect{10, 5, 110, 25}));
    EXPECT_EQ(s.drawn_value, 0.0f);

    // A width of 0.5 truncates to 0, so nothing is drawn, no id is written and no damage is
    // marked.
    Surface tiny(20, 20);
    Slider thin(counter, 10, 10, 0.5f, 10, 0.5f);
    thin.render_content_into(tiny.canvas, tiny.hits, thin.id);
    EXPECT_EQ(tiny.count(thin.id), 0u);
    EXPECT_TRUE(tiny.damage.empty());
}

// NaN, infinite and huge centres and widths, with a NaN pointer, must set and draw without
// failing.
TEST(Slider, HugeAndNanGeometryStaysInside) {
    std::uint16_t counter = 0;
    Surface surf(16, 16);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (auto [cx, w] : {std::pair{nan, 10.0f}, {8.0f, inf}, {-1e30f, 1e30f}, {1e9f, 50.0f}}) {
        Slider s(counter, cx, 8, w, 8, 0.5f);
        s.set_value_from_x(nan);
        s.render_content_into(surf.canvas, surf.hits, s.id);
    }
}

// Extra and leading spaces collapse to single breaks. At width 200 the limit is 170.6, which fits
// "Contour lines" on one line.
TEST(Checkbox, LabelLinesWrapAtWordsAndKeepLongWords) {
    checkbox::Checkbox box;
    box.font_size = 14;
    box.height = 20;
    box.width = 200;
    box.label = "  Contour   lines ";
    EXPECT_EQ(box.label_lines(renderer()), (std::vector<std::string>{"Contour lines"}));
    box.label = "";
    EXPECT_TRUE(box.label_lines(renderer()).empty());
    // Limit M = max(w - B - 0.8 s, s): a narrow box puts each word on its own line.
    box.width = 90;
    box.label = "Wonderful\u00A0Elevation";
    EXPECT_EQ(box.label_lines(renderer()), (std::vector<std::string>{"Wonderful", "Elevation"}));
    box.label = "Incomprehensibilities";
    EXPECT_EQ(box.label_lines(renderer()), (std::vector<std::string>{"Incomprehensibilities"}));
}

// Left edge 100 - 80 = 20. The hit map must hold the id over all 160×30 cells, and x=30 on row 20
// lies inside the 20.8-pixel box.
TEST(Checkbox, DrawsBoxAndWritesItsIdOverTheWholeRectangle) {
    Surface surf(200, 40);
    checkbox::Checkbox box;
    box.cx = 100;
    box.cy = 20;
    box.width = 160;
    box.height = 30;
    box.font_size = 16;
    box.id = 9;
    box.render_content_into(surf.canvas, renderer(), {}, surf.hits);
    EXPECT_EQ(surf.count(9), 160u * 30u);
    // Box size B = min(1.3 s, max(h, s)) = 20.8: an opaque box starts at the widget's left.
    EXPECT_EQ(surf.pixels[20 * 200 + 30] >> 24, 255u);
    box.checked = true;
    box.label = "Shade";
    Surface checked(200, 40);
    box.render_content_into(checked.canvas, renderer(), {}, {});
    EXPECT_NE(checked.pixels, surf.pixels);
    // A height below the font size uses the font size for the box.
    checkbox::Checkbox small = box;
    small.height = 4;
    Surface s2(200, 40);
    small.render_content_into(s2.canvas, renderer(), {}, s2.hits);
    // Y0 = trunc(20 - 16 / 2) = 12.
    EXPECT_EQ(s2.pixels[12 * 200 + 28] >> 24, 255u);
    EXPECT_EQ(s2.pixels[11 * 200 + 28], 0u);
}

}  // namespace
}  // namespace vellum::widgets
