/*
 * Drives Panel through tap, drag, release and back on a 1280×800 frame, as the map would. The
 * tests then check the mask, Controls, the page stack and the queued acts. Painting is not run, so
 * tests fill page rows and slider positions by hand with rows_of and place_sliders before tapping.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tarnic-panel/panel.hpp"

namespace tarnic_panel {
namespace {

namespace raster = tarnic_engine::raster;

constexpr std::uint64_t W = 1280, H = 800;

// An open sheet on a 1280 x 800 frame with a fresh map's switches.
struct OpenSheet : ::testing::Test {
    Panel p;
    // Only the terrain bit is set.
    LayerMask mask = LayerMask::from_bits(1u << raster::TERRAIN);
    Controls c;
    // With three themes, the themes page has five rows: Back, the three themes and the editor row.
    std::vector<tarnic_engine::theme::Theme> themes = std::vector<tarnic_engine::theme::Theme>(3);

    void SetUp() override {
        p.open = true;
        p.layout(W, H);
    }
    bool tap(float x, float y) { return p.tap(W, H, mask, c, themes, x, y); }
    const vellum::widgets::checkbox::Checkbox& row(Layer layer) {
        for (std::size_t i = 0; i < ROW_COUNT; ++i)
            if (ROWS[i].layer == layer) return p.rows[i];
        ADD_FAILURE() << "no row";
        return p.rows[0];
    }
    // A press and release at the middle of a row, the list scrolled to its end when the row
    // lies below the band.
    bool click_row(Layer layer) {
        // Rows below the band cannot be pressed, so the list is scrolled to its end and laid out
        // again to bring the row up.
        if (row(layer).cy >= p.list_bottom) {
            p.list.offset = p.list.max_offset;
            p.layout(W, H);
        }
        const auto& box = row(layer);
        EXPECT_TRUE(tap(box.cx, box.cy));
        return p.release(mask, c);
    }
    // Rows of a page as painting leaves them: 40 pixels apart from y = 100.
    template <typename T>
    static std::vector<ListRow<T>> rows_of(std::vector<T> what) {
        std::vector<ListRow<T>> out;
        for (std::size_t i = 0; i < what.size(); ++i)
            out.push_back({Band{100 + 40 * static_cast<float>(i), 20}, what[i]});
        return out;
    }
    static float row_y(std::size_t i) { return 100 + 40 * static_cast<float>(i); }
    // Slider k of the page placed as painting places it.
    void place_sliders() {
        for (std::size_t k = 0; k < p.sliders.size(); ++k) {
            auto& s = p.sliders[k];
            s.cx = 130;
            s.cy = 300 + 50 * static_cast<float>(k);
            s.width = 200;
            s.height = 20;
        }
    }
};

// ElevationTint is disabled once terrain is off, so its click returns false. The Pen and
// SelectArea rows set c.tool to 1 and 2.
TEST_F(OpenSheet, ARowSwitchesOnReleaseAndADisabledOneDoesNot) {
    EXPECT_TRUE(mask[raster::TERRAIN]);
    EXPECT_TRUE(click_row(Layer::Terrain));
    EXPECT_FALSE(mask[raster::TERRAIN]);
    EXPECT_FALSE(row(Layer::Terrain).checked);

    // Elevation tint needs the terrain: nothing changes.
    const LayerMask before = mask;
    EXPECT_FALSE(click_row(Layer::ElevationTint));
    EXPECT_EQ(mask, before);

    EXPECT_TRUE(click_row(Layer::Pen));
    EXPECT_EQ(c.tool, 1);
    EXPECT_TRUE(click_row(Layer::SelectArea));
    EXPECT_EQ(c.tool, 2);
}

// Each 5-pixel step stays within SLOP of the previous point, so 30 pixels in total never scroll. A
// single 13-pixel move does scroll, and its release switches nothing.
TEST_F(OpenSheet, SmallMotionsNeverScrollALargeOneDoes) {
    const auto& box = row(Layer::Water);
    const float x = box.cx, y = box.cy;
    ASSERT_TRUE(tap(x, y));
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(p.drag(x, y - 5 * static_cast<float>(i), c));
    EXPECT_EQ(p.list.offset, 0);
    EXPECT_EQ(p.list.state, 0);

    ASSERT_TRUE(tap(x, y));
    EXPECT_TRUE(p.drag(x, y - 13, c));
    EXPECT_EQ(p.list.offset, 13);
    EXPECT_EQ(p.list.state, 1);
    const LayerMask before = mask;
    EXPECT_FALSE(p.release(mask, c));
    EXPECT_EQ(mask, before);

    // Scrolling stops at both ends.
    ASSERT_TRUE(tap(x, y));
    p.drag(x, y - 100000, c);
    EXPECT_EQ(p.list.offset, p.list.max_offset);
    p.drag(x, y + 100000, c);
    EXPECT_EQ(p.list.offset, 0);
    p.release(mask, c);
}

// The handle answers out to 1.3 radii, so a press one radius from its centre closes the sheet. x
// equal to sheet_width is outside the sheet. A point just inside, below the list, is taken though
// nothing there acts.
TEST_F(OpenSheet, HandleStripCloseAndTheSheetEdge) {
    // The handle lies inside the open sheet; a press on it closes the sheet.
    ASSERT_LT(p.handle.x, p.sheet_width);
    EXPECT_TRUE(tap(p.handle.x + p.handle.r, p.handle.y));
    EXPECT_FALSE(p.open);
    // Closed: the sheet's area is the map's, the strip's close button still answers.
    EXPECT_FALSE(tap(100, 400));
    p.strip_close = Circle{600, 700, 10};
    EXPECT_TRUE(tap(610, 708));
    EXPECT_TRUE(p.close_measure);
    EXPECT_FALSE(p.open);
    EXPECT_TRUE(tap(p.handle.x, p.handle.y));
    EXPECT_TRUE(p.open);
    EXPECT_FALSE(tap(p.sheet_width, 700));
    EXPECT_TRUE(tap(p.sheet_width - 0.01f, p.list_bottom + 10 * p.unit));  // empty: taken
}

TEST_F(OpenSheet, TheUpdatesRowQueuesOneCheck) {
    EXPECT_FALSE(click_row(Layer::Updates));
    EXPECT_EQ(p.top().tag, Page::Tag::Updates);
    EXPECT_EQ(p.update_acts, std::vector<UpdateAct>{UpdateAct{UpdateAct::Tag::Check}});

    // Rows 0 to 3 are Back, Get on channel 0, Get on channel 1 and Automatic; only the dev channel
    // is actionable.
    p.update_rows = rows_of<UpdateRow>({{UpdateRow::Kind::Back},
                                        {UpdateRow::Kind::Get, 0},
                                        {UpdateRow::Kind::Get, 1},
                                        {UpdateRow::Kind::Automatic}});
    p.updates.dev_channel.actionable = true;
    p.update_acts.clear();
    tap(50, row_y(1));  // the release channel is not actionable
    tap(50, row_y(2));
    tap(50, row_y(3));
    EXPECT_EQ(p.update_acts, (std::vector<UpdateAct>{{UpdateAct::Tag::Get, false, 1},
                                                     {UpdateAct::Tag::Automatic, true, 0}}));
    EXPECT_TRUE(p.updates.automatic);
    tap(50, row_y(0));
    EXPECT_EQ(p.top().tag, Page::Tag::Main);
}

// The stack is Main, Themes, ThemeEditor. Popping the editor queues Leave, the third back closes
// the sheet, and a closed sheet refuses back and queues nothing more.
TEST_F(OpenSheet, BackPopsLeavesAndCloses) {
    p.pages = {Page{}, Page{Page::Tag::Themes}, Page{Page::Tag::ThemeEditor}};
    EXPECT_TRUE(p.back());
    EXPECT_EQ(p.theme_edits, std::vector<ThemeEdit>{ThemeEdit{ThemeEdit::Tag::Leave}});
    EXPECT_TRUE(p.back());
    EXPECT_EQ(p.pages.size(), 1u);
    EXPECT_TRUE(p.open);
    EXPECT_TRUE(p.back());
    EXPECT_FALSE(p.open);
    EXPECT_FALSE(p.back());
    EXPECT_EQ(p.theme_edits.size(), 1u);
}

// The left end gives the minimum, and past the right end the budget clamps to cache_max. The
// middle lands within 1e4 of halfway because x is a float. After release the cache slider no
// longer takes drags. A cache_max of ~0 puts the right end at 2^64 as a double, which saturates.
TEST_F(OpenSheet, TheCacheSliderSpansTheBudgets) {
    p.cache_max = 4ull << 30;
    const float left = p.cache_slider.left, y = p.cache_slider.y;
    EXPECT_TRUE(tap(left, y));
    EXPECT_EQ(c.cache_budget, MIN_CACHE_BUDGET);
    EXPECT_TRUE(p.drag(left + p.cache_slider.width + 50, y, c));
    EXPECT_EQ(c.cache_budget, 4ull << 30);
    p.drag(left + p.cache_slider.width / 2, y, c);
    EXPECT_NEAR(static_cast<double>(c.cache_budget),
                static_cast<double>(MIN_CACHE_BUDGET + ((4ull << 30) - MIN_CACHE_BUDGET) / 2), 1e4);
    p.release(mask, c);
    EXPECT_FALSE(p.drag(left, y, c));
    // A budget beyond what a 64-bit count holds saturates.
    p.cache_max = ~0ull;
    p.slider_set(left + p.cache_slider.width, c);
    EXPECT_EQ(c.cache_budget, ~0ull);
}

// Depth 11 places the slider at 0.5, since 0.5·6 + 8 = 11. With width 200, one level is about 33
// pixels. At 3.3 levels the value 0.55 gives 3.3, which rounds to 11. At 3.7 levels it gives 12,
// and 3.9 stays at 12, so one act is queued.
TEST_F(OpenSheet, TheDetailSliderQueuesAPressAndEachLevelCrossed) {
    p.areas.rows.resize(2);
    p.areas.rows[1].depth = 11;
    p.pages.push_back(Page{Page::Tag::Areas});
    p.area_rows = rows_of<AreaRow>({{AreaRow::Kind::Back},
                                    {AreaRow::Kind::SaveSelection},
                                    {AreaRow::Kind::Area, 0},
                                    {AreaRow::Kind::Area, 1}});
    tap(50, row_y(1));
    EXPECT_TRUE(p.area_acts.empty());  // no selection
    tap(50, row_y(3));
    EXPECT_EQ(p.top(), (Page{Page::Tag::AreaDetail, 0, 0, 1}));
    EXPECT_EQ(p.values[0], 11);
    place_sliders();
    const auto& s = p.sliders[0];
    const float left = s.cx - s.width / 2;
    const float level = s.width / 6;  // one level's width
    tap(left + 3 * level, s.cy);      // at level 11
    tap(left + 3 * level, s.cy);
    EXPECT_EQ(p.area_acts, (std::vector<AreaAct>{{AreaAct::Tag::SetDetail, 11, 1},
                                                 {AreaAct::Tag::SetDetail, 11, 1}}));
    p.area_acts.clear();
    p.drag(left + 3.3f * level, s.cy, c);  // still 11
    p.drag(left + 3.7f * level, s.cy, c);  // 12
    p.drag(left + 3.9f * level, s.cy, c);
    EXPECT_EQ(p.area_acts, (std::vector<AreaAct>{{AreaAct::Tag::SetDetail, 12, 1}}));
    p.release(mask, c);

    p.area_rows = rows_of<AreaRow>(
        {{AreaRow::Kind::Back}, {AreaRow::Kind::Download}, {AreaRow::Kind::Delete}});
    p.area_acts.clear();
    tap(50, row_y(1));
    tap(50, row_y(2));
    EXPECT_EQ(p.area_acts,
              (std::vector<AreaAct>{{AreaAct::Tag::Download, 0, 1}, {AreaAct::Tag::Delete, 0, 1}}));
    EXPECT_EQ(p.top().tag, Page::Tag::Areas);
}

// Three themes and five rows. Row 2 picks theme 1. With one theme, row 3 is past the list and
// changes nothing. Row 4 opens the editor with edit_list reset to 0.
TEST_F(OpenSheet, ThemesPageRowsAndTheEditor) {
    p.pages.push_back(Page{Page::Tag::Themes});
    p.theme_rows.clear();
    for (std::size_t i = 0; i < themes.size() + 2; ++i)
        p.theme_rows.push_back({row_y(i), 20});
    tap(50, row_y(2));
    EXPECT_EQ(c.theme, 1u);
    // Rows painted for a longer list than today's: the row past the list is no theme.
    themes.resize(1);
    tap(50, row_y(3));
    EXPECT_EQ(c.theme, 1u);
    themes.resize(3);
    p.edit_list.offset = 50;
    tap(50, row_y(4));
    EXPECT_EQ(p.top().tag, Page::Tag::ThemeEditor);
    EXPECT_EQ(p.edit_list.offset, 0);

    // Field 13 is a light field. Pressing slider 1 at its right end is expected to change only
    // value 1, to 3.
    Row item;
    item.field = 13;
    item.sub = 0;
    item.values = {1.5f, 0, 3, 0};
    Row remove{Row::Kind::Button};
    remove.edit.tag = ThemeEdit::Tag::Delete;
    p.edit_rows = rows_of<Row>({item, remove});
    tap(50, row_y(0));
    EXPECT_FALSE(p.release(mask, c));
    EXPECT_EQ(p.top(), (Page{Page::Tag::ColourSliders, 13, 0, 0}));
    place_sliders();
    tap(p.sliders[1].cx + p.sliders[1].width / 2, p.sliders[1].cy);
    ASSERT_EQ(p.theme_edits.size(), 1u);
    EXPECT_EQ(p.theme_edits[0].values, (std::array<float, 4>{1.5f, 3, 3, 0}));
    p.release(mask, c);
    EXPECT_TRUE(p.back());

    p.theme_edits.clear();
    tap(50, row_y(1));
    p.release(mask, c);
    EXPECT_EQ(p.theme_edits, (std::vector<ThemeEdit>{ThemeEdit{ThemeEdit::Tag::Delete},
                                                     ThemeEdit{ThemeEdit::Tag::Leave}}));
    EXPECT_EQ(p.top().tag, Page::Tag::Themes);
}

// Slider 3 writes the top byte. At its left end the byte is 0, and at its middle round(255 · 0.5)
// = 128 = 0x80.
TEST_F(OpenSheet, PenColourSlidersWriteTheirByte) {
    c.pen = 0xFF102030;
    EXPECT_FALSE(click_row(Layer::PenColour));
    EXPECT_EQ(p.top().tag, Page::Tag::PenColour);
    place_sliders();
    const auto& s = p.sliders[3];
    tap(s.cx - s.width / 2, s.cy);
    EXPECT_EQ(c.pen, 0x00102030u);
    p.drag(s.cx, s.cy, c);
    EXPECT_EQ(c.pen, 0x80102030u);
}

}  // namespace
}  // namespace tarnic_panel
