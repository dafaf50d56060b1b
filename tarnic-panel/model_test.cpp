/*
 * Google Test cases for the panel model: layout units, sheet width and list scrolling for a few
 * frame sizes, strip samples, the ru clamp, slider scaling, and the tables that get, set and
 * disabled follow. Most tests build a fresh Panel, LayerMask or Controls and compare against
 * hand-worked values or default-constructed structs. The later tests drive the page stack through
 * open_field, open_pen, show_area and pop, checking slider positions, values, ids and the theme
 * edits left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarnic-panel/panel.hpp"

namespace tarnic_panel {
namespace {

namespace raster = tarnic_engine::raster;

TEST(PanelLayout, UnitSheetAndListBand) {
    struct Case {
        std::uint64_t w, h;
        float ru, unit, sheet;
    };
    // Traced: 1280×800 at ru 1 gives unit ≈ 20.51 and sheet 13u ≈ 266.67; 0×0 and 12×7 fall to the
    // 6-pixel floor, with sheet 0.7·w, so 0 and 8.4; ru 3 gives b ≈ 92.31 and unit ≈ 36.92, so
    // sheet 13u = 480.
    for (const Case& c : {Case{1280, 800, 1, 20.5128f, 266.667f}, Case{0, 0, 1, 6, 0},
                          Case{12, 7, 1, 6, 8.4f}, Case{1280, 800, 3, 36.9231f, 480}}) {
        Panel p;
        p.ru = c.ru;
        p.layout(c.w, c.h);
        EXPECT_NEAR(p.unit, c.unit, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(p.sheet_width, c.sheet, 1e-3) << c.w << "x" << c.h;
        EXPECT_LT(p.list_top, p.list_bottom);
        EXPECT_GE(p.list.max_offset, 0);
    }
    // The list of 31 rows is longer than the band of an 800-pixel frame: scrolled to its end,
    // the last row's bottom meets the band's bottom less half a pitch.
    Panel p;
    // An offset far past the end makes layout clamp it to max_offset.
    p.list.offset = 5000;
    p.layout(1280, 800);
    EXPECT_EQ(p.list.offset, p.list.max_offset);
    const auto& last = p.rows.back();
    // 0.5 × 1.7 × unit is half a pitch.
    EXPECT_NEAR(last.cy + last.height / 2 + 0.5f * 1.7f * p.unit, p.list_bottom, 1e-2);
}

TEST(PanelLayout, TheHostOrbServesAsTheHandle) {
    Panel p;
    p.layout(1280, 800);
    p.set_host_orb(Circle{40, 30, 20});
    // The second layout picks up the orb: its bottom edge is 30 + 20 = 50, so the list starts half
    // a unit below that.
    p.layout(1280, 800);
    EXPECT_EQ(p.handle, (Circle{40, 30, 20}));
    EXPECT_NEAR(p.list_top, 50 + 0.5f * p.unit, 1e-4);
}

TEST(PanelModel, StripSamples) {
    // Traced: widths 0 and 28 leave nothing after the 14-pixel margins and floor at 2; 300 loses 2
    // × 14; 1000 and 3000 lose 2 × 36.
    for (auto [w, n] : {std::pair<std::uint64_t, std::uint64_t>{0, 2},
                        {300, 272},
                        {1000, 928},
                        {3000, 2928},
                        {28, 2}}) {
        EXPECT_EQ(strip_samples(w), n) << w;
    }
}

TEST(PanelModel, UserInterfaceScale) {
    Panel p;
    // 5 is clamped to 3. 3.00005 also clamps to 3. NaN is ignored because no comparison with it
    // holds. 0 rises to 0.125.
    p.set_ru(5);
    EXPECT_EQ(p.ru, 3);
    p.set_ru(3.00005f);
    EXPECT_EQ(p.ru, 3);
    p.set_ru(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(p.ru, 3);
    p.set_ru(0);
    EXPECT_EQ(p.ru, 0.125f);
}

TEST(PanelModel, SliderValues) {
    struct Case {
        std::uint8_t field;
        std::size_t k;
        float x, value;
    };
    // Traced: label look k 1 at 0.5 is 0.2; field 0 k 3 at 0.25 is 1000; plain bytes at 0.5 round
    // 127.5 up to 128; light fields 13 and 14 scale by 3; label look k 0 starts at 0.5, and k 3
    // ends at 1.
    for (const Case& c : {Case{16, 1, 0.5f, 0.2f}, Case{0, 3, 0.25f, 1000}, Case{5, 0, 0.5f, 128},
                          Case{0, 0, 0.5f, 128}, Case{13, 2, 0.5f, 1.5f}, Case{14, 0, 1, 3},
                          Case{16, 0, 0, 0.5f}, Case{16, 3, 1, 1}}) {
        EXPECT_FLOAT_EQ(slider_val(c.field, c.k, c.x), c.value)
            << int{c.field} << " " << c.k << " " << c.x;
    }
}

// Each map-layer row reads and writes its own switch of the mask, and nothing else.
TEST(PanelModel, MapRowsWriteTheirOwnSwitch) {
    const std::pair<Layer, raster::Layer> table[] = {
        {Layer::Terrain, raster::TERRAIN},
        {Layer::ElevationTint, raster::ELEVATION_TINT},
        {Layer::RawElevation, raster::RAW_ELEVATION},
        {Layer::LandCover, raster::LAND_COVER},
        {Layer::Water, raster::WATER},
        {Layer::Lines, raster::LINES},
        {Layer::Labels, raster::LABELS},
        {Layer::Boundaries, raster::BOUNDARIES},
        {Layer::LandOwnership, raster::LAND_OWNERSHIP},
        {Layer::MotorVehicleUse, raster::MOTOR_VEHICLE_USE},
        {Layer::Contours, raster::CONTOURS},
        {Layer::SlopeBands, raster::SLOPE_BANDS},
        {Layer::Imagery, raster::IMAGERY},
        {Layer::Infrared, raster::INFRARED},
        {Layer::Detail, raster::DETAIL},
    };
    for (const auto& [layer, index] : table) {
        LayerMask mask;
        Controls c;
        set(mask, c, layer, true);
        // Exactly one switch set, every other one still off.
        LayerMask want;
        want.on[index] = true;
        EXPECT_EQ(mask, want) << static_cast<int>(layer);
        // A map row must leave Controls untouched.
        EXPECT_EQ(c, Controls{});
        EXPECT_TRUE(get(mask, c, layer));
    }
}

TEST(PanelModel, RadioGroupsFlagsAndOneShots) {
    struct Case {
        const char* name;
        Controls before;
        Layer layer;
        bool on;
        Controls after;
        bool reads;  // get of the row afterwards
    };
    const auto with = [](auto f) {
        Controls c;
        f(c);
        return c;
    };
    // Radio rows switched off leave the group at 0; the clear requests turn true even when
    // switched off and still read false; pen colour, areas and updates change nothing.
    const Case cases[] = {
        {"pen over select area", with([](Controls& c) { c.tool = 2; }), Layer::Pen, true,
         with([](Controls& c) { c.tool = 1; }), true},
        {"select area off", with([](Controls& c) { c.tool = 2; }), Layer::SelectArea, false,
         Controls{}, false},
        {"on foot off", with([](Controls& c) { c.travel = 3; }), Layer::NavigateOnFoot, false,
         Controls{}, false},
        {"bike over car", with([](Controls& c) { c.travel = 1; }), Layer::NavigateByBike, true,
         with([](Controls& c) { c.travel = 2; }), true},
        {"linear highlights off", Controls{}, Layer::LinearHighlights, false,
         with([](Controls& c) { c.linear_off = true; }), false},
        {"real sun", Controls{}, Layer::RealSun, true, with([](Controls& c) { c.real_sun = true; }),
         true},
        {"record track", Controls{}, Layer::RecordTrack, true,
         with([](Controls& c) { c.record_track = true; }), true},
        {"clear ink set off", Controls{}, Layer::ClearInk, false,
         with([](Controls& c) { c.clear_ink = true; }), false},
        {"clear selection", Controls{}, Layer::ClearSelection, true,
         with([](Controls& c) { c.clear_selection = true; }), false},
        {"pen colour", Controls{}, Layer::PenColour, true, Controls{}, false},
        {"areas", Controls{}, Layer::Areas, true, Controls{}, false},
        {"updates", Controls{}, Layer::Updates, true, Controls{}, false},
    };
    for (const Case& c : cases) {
        LayerMask mask;
        Controls controls = c.before;
        set(mask, controls, c.layer, c.on);
        EXPECT_EQ(controls, c.after) << c.name;
        EXPECT_EQ(get(mask, controls, c.layer), c.reads) << c.name;
        EXPECT_EQ(mask, LayerMask{}) << c.name;
    }
    Controls lit;
    lit.tool = 1;
    // Reading a radio row compares the byte with its own number, so the lit Pen does not light
    // Select area.
    EXPECT_FALSE(get(LayerMask{}, lit, Layer::SelectArea));
}

TEST(PanelModel, DisabledRows) {
    struct Case {
        Layer layer;
        std::vector<raster::Layer> on;
        bool real_sun, real_light;
        bool disabled;
    };
    using enum raster::Layer;
    // The last case falls to the default: Water is never disabled, even with raw elevation and
    // both lights on.
    const Case cases[] = {
        {Layer::RealSun, {}, false, true, true},
        {Layer::RealSun, {}, true, false, false},
        {Layer::RealLight, {}, true, false, true},
        {Layer::Terrain, {RAW_ELEVATION}, false, false, true},
        {Layer::Imagery, {RAW_ELEVATION}, false, false, true},
        {Layer::Terrain, {}, false, false, false},
        {Layer::ElevationTint, {}, false, false, true},
        {Layer::ElevationTint, {TERRAIN}, false, false, false},
        {Layer::ElevationTint, {TERRAIN, LAND_COVER}, false, false, true},
        {Layer::ElevationTint, {TERRAIN, RAW_ELEVATION}, false, false, true},
        {Layer::Boundaries, {}, false, false, true},
        {Layer::Boundaries, {LINES}, false, false, false},
        {Layer::LandCover, {IMAGERY}, false, false, true},
        {Layer::SlopeBands, {RAW_ELEVATION}, false, false, true},
        {Layer::SlopeBands, {}, false, false, false},
        {Layer::Infrared, {}, false, false, true},
        {Layer::Infrared, {IMAGERY}, false, false, false},
        {Layer::Infrared, {IMAGERY, RAW_ELEVATION}, false, false, true},
        {Layer::Water, {RAW_ELEVATION}, true, true, false},
    };
    for (const Case& c : cases) {
        LayerMask mask;
        for (raster::Layer l : c.on)
            mask.on[l] = true;
        Controls controls;
        controls.real_sun = c.real_sun;
        controls.real_light = c.real_light;
        EXPECT_EQ(disabled(mask, controls, c.layer), c.disabled)
            << static_cast<int>(c.layer) << " with " << c.on.size() << " switches on";
    }
}

TEST(PanelModel, PopKeepsMainAndLeavesTheEditorOnce) {
    Panel p;
    // Popping the lone main page puts a main page back.
    p.pop();
    EXPECT_EQ(p.pages, std::vector<Page>{Page{}});
    p.pages.push_back(Page{Page::Tag::Themes});
    p.pages.push_back(Page{Page::Tag::ThemeEditor});
    // Field 3 is not a light field, so four sliders open over the editor.
    p.open_field(3, 0, {1, 2, 3, 4});
    p.active = 1;
    p.pop();  // the sliders
    EXPECT_TRUE(p.sliders.empty());
    EXPECT_FALSE(p.active);
    EXPECT_TRUE(p.theme_edits.empty());
    // Only this pop, of the editor itself, records Leave.
    p.pop();  // the editor
    ASSERT_EQ(p.theme_edits.size(), 1u);
    EXPECT_EQ(p.theme_edits[0].tag, ThemeEdit::Tag::Leave);
    EXPECT_EQ(p.top().tag, Page::Tag::Themes);
}

TEST(PanelModel, SliderPagesReuseFourIds) {
    Panel p;
    EXPECT_EQ(p.rows.front().id, 1);
    EXPECT_EQ(p.rows.back().id, 31);
    // Ten thousand open-and-pop rounds over fields 0 to 16, light ones included, must not move the
    // id counter past the four slider ids.
    for (int i = 0; i < 10000; ++i) {
        p.open_field(static_cast<std::uint8_t>(i % 17), 0, {});
        p.pop();
    }
    p.open_field(0, 2, {255, 0, 51, 2000});
    ASSERT_EQ(p.sliders.size(), 4u);
    for (const auto& s : p.sliders) {
        EXPECT_GE(s.id, 32);
        EXPECT_LE(s.id, 35);
    }
    EXPECT_LE(p.next_id, 35);
    // Each slider starts where its value lies.
    EXPECT_FLOAT_EQ(p.sliders[0].value, 1);
    // 51 / 255 = 0.2, and the metres slider gives 2000 / 4000 = 0.5.
    EXPECT_FLOAT_EQ(p.sliders[2].value, 0.2f);
    EXPECT_FLOAT_EQ(p.sliders[3].value, 0.5f);
    EXPECT_EQ(p.top(), (Page{Page::Tag::ColourSliders, 0, 2, 0}));
    // Field 13 is a light field: three sliders, and 1.5 / 3 = 0.5.
    p.open_field(13, 0, {1.5f, 3, 0, 7});
    ASSERT_EQ(p.sliders.size(), 3u);
    EXPECT_FLOAT_EQ(p.sliders[0].value, 0.5f);
    // Label look: (1.25 − 0.5) / 1.5 = 0.5, and (0.1 − 0) / 0.4 = 0.25.
    p.open_field(16, 0, {1.25f, 0.1f, 1, 0.5f});
    EXPECT_FLOAT_EQ(p.sliders[0].value, 0.5f);
    EXPECT_FLOAT_EQ(p.sliders[1].value, 0.25f);

    p.open_pen(0x80FF4000);
    ASSERT_EQ(p.sliders.size(), 4u);
    // The pen's bytes are laid out lowest first.
    EXPECT_EQ(p.values, (std::array<float, 4>{0, 64, 255, 128}));
    EXPECT_FLOAT_EQ(p.sliders[2].value, 1);

    // Level 20 is held at 14 for the slider, which sits at its end, while values[0] keeps 20.
    p.show_area(4, 20);
    EXPECT_TRUE(p.open);
    EXPECT_EQ(p.pages.size(), 3u);
    EXPECT_EQ(p.top(), (Page{Page::Tag::AreaDetail, 0, 0, 4}));
    ASSERT_EQ(p.sliders.size(), 1u);
    EXPECT_FLOAT_EQ(p.sliders[0].value, 1);
    EXPECT_EQ(p.values[0], 20);
}

TEST(PanelModel, UpdatesAndOrbOnlyWhenTheyDiffer) {
    Panel p;
    UpdatesView v;
    v.version = "1.2";
    v.progress = 0.5f;
    p.set_updates(v);
    EXPECT_EQ(p.updates.version, "1.2");
    // A view that differs only in dropping its progress is still written.
    v.progress.reset();
    p.set_updates(v);
    EXPECT_FALSE(p.updates.progress);
    p.set_host_orb(Circle{1, 2, 3});
    // nullopt differs from the orb, so it is written and the default handle returns.
    p.set_host_orb(std::nullopt);
    EXPECT_FALSE(p.host_orb);
}

}  // namespace
}  // namespace tarnic_panel
