/*
 * Tests the map view end to end with cell sources that have no cells or only coarse sample cells.
 * Maps are built looking at a fixed place and driven through prepare, render and tick, then
 * checked through their public fields. The tests cover layer switch rules, the start state, light
 * rebuild caching and sun handling, depth hysteresis, elevation terms, rendering with loading
 * cells, the selection tint, and theme list edits. Tests that depend on cells poll the loader with
 * sleeps until it has answered every key.
 */
#include "tarnic-engine/map_core.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tarnic-engine/raster/frame.hpp"
#include "tarnic-engine/raster/grid.hpp"
#include "tarnic-engine/raster/overlay.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"

namespace tarnic_engine {
namespace {

using raster::LayerMask;
using theme::Field;
using theme::FieldKind;

// A source without any cell.
struct EmptyStore : residency::CellStore {
    // Every key reads as absent, so every cell of the globe keeps loading or has no data.
    residency::CellRead get(const residency::CellKey&) override { return std::nullopt; }
};

MapCore make_map(double zoom = 50) {
    return MapCore(std::make_shared<EmptyStore>(), Camera::looking_at(46.5, 9.8, zoom));
}

TEST(Layers, EffectiveSwitches) {
    using namespace raster;
    // Builds a layer mask with only the listed switches on.
    const auto mask = [](std::initializer_list<Layer> on) {
        LayerMask m;
        for (Layer l : on)
            m[l] = true;
        return m;
    };
    struct Case {
        LayerMask chosen;
        std::initializer_list<Layer> on;
    };
    const Case cases[] = {
        // Raw elevation turns the lit terrain and everything laid on it off.
        {mask({TERRAIN, LAND_COVER, IMAGERY, SLOPE_BANDS, INFRARED, ELEVATION_TINT, RAW_ELEVATION,
               CONTOURS}),
         {RAW_ELEVATION, CONTOURS}},
        // Imagery hides land cover and slope bands; infrared needs imagery.
        {mask({TERRAIN, LAND_COVER, IMAGERY, SLOPE_BANDS, INFRARED}), {TERRAIN, IMAGERY, INFRARED}},
        {mask({TERRAIN, INFRARED}), {TERRAIN}},
        // The tint follows the land cover switch itself: with land cover and imagery both on,
        // neither is drawn.
        {mask({TERRAIN, LAND_COVER, IMAGERY, ELEVATION_TINT}), {TERRAIN, IMAGERY}},
        {mask({TERRAIN, ELEVATION_TINT}), {TERRAIN, ELEVATION_TINT}},
        {mask({ELEVATION_TINT}), {}},
        // Boundaries are drawn with the lines only.
        {mask({BOUNDARIES}), {}},
        {mask({LINES, BOUNDARIES, WATER, DETAIL, LABELS, LAND_OWNERSHIP, MOTOR_VEHICLE_USE}),
         {LINES, BOUNDARIES, WATER, DETAIL, LABELS, LAND_OWNERSHIP, MOTOR_VEHICLE_USE}},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, LAYER_COUNT> want{};
        for (Layer l : c.on)
            want[l] = 1;
        // Effective layers are compared as one byte per layer; on failure the chosen mask's bits
        // are printed.
        EXPECT_EQ(effective_layers(c.chosen), want) << c.chosen.to_bits();
    }
}

// There are 20 built-in themes, and the first is Trail. The elevation tint is off only because
// land cover is on.
TEST(MapCore, StartState) {
    MapCore map = make_map();
    EXPECT_EQ(map.themes.size(), 20u);
    EXPECT_EQ(map.current_theme().name, "Trail");
    EXPECT_EQ(map.shade.hypso, theme::trail().hypso_lut());
    EXPECT_EQ(map.shade.layers[raster::TERRAIN], 1);
    EXPECT_EQ(map.shade.layers[raster::LAND_COVER], 1);
    EXPECT_EQ(map.shade.layers[raster::ELEVATION_TINT], 0);  // land cover is on
    EXPECT_EQ(map.shade.layers[raster::IMAGERY], 0);
    EXPECT_TRUE(map.dirty);
    EXPECT_EQ(map.home, map.camera);
}

// light_gen counts light rebuilds. The first prepare rebuilds, and so do a sun change and a theme
// change. A pan does not, and neither does a layer change.
TEST(MapCore, LightIsRebuiltOnlyWhenItsInputsChange) {
    MapCore map = make_map();
    map.prepare(800, 600);
    EXPECT_EQ(map.light_gen, 1u);
    map.prepare(800, 600);
    EXPECT_EQ(map.light_gen, 1u);
    map.pan(800, 600, 40, 0);  // the manual sun is relative to the screen: no rebuild
    map.prepare(800, 600);
    EXPECT_EQ(map.light_gen, 1u);
    map.adjust_sun(10, 0);
    map.prepare(800, 600);
    EXPECT_EQ(map.light_gen, 2u);
    map.set_theme(3);
    map.prepare(800, 600);
    EXPECT_EQ(map.light_gen, 3u);
    map.set_layers(LayerMask::from_bits(1));
    map.prepare(800, 600);
    EXPECT_EQ(map.light_gen, 3u);
}

// The manual sun's azimuth is measured clockwise from screen up. At 315 the light has negative x
// and positive y, and 315 + 90 wraps to 45, which makes both positive. There are 27 coefficients:
// 9 for each colour channel.
TEST(MapCore, ThemeLightIsNormalisedAndTurnedWithTheSun) {
    MapCore map = make_map();
    map.prepare(800, 600);
    EXPECT_NEAR(map.light.level(), 1.0f, 1e-5f);
    const auto dir = map.shade.light_dir;
    EXPECT_NEAR(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2], 1.0f, 1e-5f);
    // Trail's sun stands at azimuth 315: up and to the left on screen.
    EXPECT_LT(dir[0], 0);
    EXPECT_GT(dir[1], 0);
    map.adjust_sun(90, 0);  // 45: up and to the right
    map.prepare(800, 600);
    EXPECT_GT(map.shade.light_dir[0], 0);
    EXPECT_GT(map.shade.light_dir[1], 0);
    // Without a light of its own the theme is lit by its sun and sky colours.
    map.clear_light();
    map.prepare(800, 600);
    const auto want =
        sh::Sh9::sun_and_sky_coloured(map.current_theme().sun, map.current_theme().sky, 45, 40);
    for (std::size_t i = 0; i < 27; ++i)
        EXPECT_NEAR(map.light.c[i], want.c[i], 1e-4f) << i;
}

TEST(MapCore, RealSunIsKeptUntilItMoves) {
    // A static, because `wall_clock` is a plain function pointer and only a capture-free lambda
    // converts to one.
    static double now = 1718900000;
    MapCore map = MapCore(std::make_shared<EmptyStore>(), Camera::looking_at(47.6, -122.3, 50));
    map.wall_clock = [] { return now; };
    map.real_sun = true;
    map.prepare(800, 600);
    EXPECT_NEAR(map.sun_real.azimuth, 95.543f, 1e-3f);
    EXPECT_NEAR(map.sun_real.elevation, 37.490f, 1e-3f);
    const SunAngles first = map.sun_real;
    now += 5;  // the sun moves about 0.02 degree
    map.prepare(800, 600);
    // Five seconds of sun movement is below what triggers an update, so the stored angles stay the
    // same; sixty seconds is enough to change them.
    EXPECT_EQ(map.sun_real, first);
    now += 60;
    map.prepare(800, 600);
    EXPECT_NE(map.sun_real, first);
    // A directional light: only the linear terms are set.
    EXPECT_EQ(map.shade.light_form[9], 0.0f);
    EXPECT_NE(map.shade.light_form[8], 0.0f);
    EXPECT_EQ(map.shade.light_dir, map.sky_dir);
}

TEST(MapCore, DepthHysteresis) {
    // zoom x 0.24752683704635287 = 1000: depth 10 (1000 / 1024 = 0.977); 11 is kept (0.488).
    MapCore map = make_map(1000 / 0.24752683704635287);
    map.prepare(800, 600);
    EXPECT_EQ(map.depth, 10);
    EXPECT_EQ(map.shade_depth, 10);
    EXPECT_EQ(map.shade.detail_depth, 10);
    map.depth = 11;
    map.prepare(800, 600);
    EXPECT_EQ(map.depth, 11);
    map.depth = 12;  // 0.244: out of the band
    map.prepare(800, 600);
    EXPECT_EQ(map.depth, 10);
    // At zoom 1 the depth falls to 0, and at the largest zoom it stops at 14.
    MapCore far = make_map(1);
    far.prepare(800, 600);
    EXPECT_EQ(far.depth, 0);
    MapCore near = make_map(Camera::MAX_ZOOM);
    near.prepare(800, 600);
    EXPECT_EQ(near.depth, 14);
}

TEST(MapCore, ElevationTerms) {
    MapCore map = make_map(100);
    map.prepare(800, 600);
    // With no elevation range, contours are off and the stretch keeps its default of 0 to 4000 m.
    EXPECT_EQ(map.shade.contour_interval, 0.0f);
    EXPECT_EQ(map.shade.stretch_lo, 0.0f);
    EXPECT_EQ(map.shade.stretch_hi, 4000.0f);
    EXPECT_EQ(map.shade.metres_per_pixel, 1113.2f);
    map.elev_range = {22000, 30000};  // 0 m to 4000 m
    map.prepare(800, 600);
    EXPECT_EQ(map.shade.contour_interval, 62.5f);  // 4000 m / 64
    EXPECT_EQ(map.shade.stretch_lo, 0.0f);
    EXPECT_EQ(map.shade.stretch_hi, 4000.0f);
    // A range of 10 units gives a 0.5 m contour interval.
    map.elev_range = {22000, 22010};
    map.prepare(800, 600);
    EXPECT_EQ(map.shade.contour_interval, 0.5f);
}

// A source holding cells of levels 0 to 2 only, each a sample cell.
struct CoarseStore : residency::CellStore {
    // Levels above 2 are absent; all others are encoded from a sample cell, and an encoding error
    // is passed on as the read's error.
    residency::CellRead get(const residency::CellKey& key) override {
        if (key.level > 2) return std::nullopt;
        auto bytes = tarnic_tiles::testing::sample_cell(key.id).quantize().encode({});
        if (!bytes) return std::unexpected(bytes.error());
        return residency::CellBytes(bytes->begin(), bytes->end());
    }
};

// Until its cells arrive the globe shows the loading pattern; once a coarser cell with elevation
// is resident the same pixel shows terrain.
TEST(MapCore, LoadingPatternUntilCellsSettle) {
    const std::size_t w = 256, h = 160, x = 128, y = 96;  // a corner of the 32-pixel grid
    MapCore map(std::make_shared<CoarseStore>(), Camera::looking_at(46.5, 9.8, 50));
    map.render(w, h);
    const raster::CornerPt c = raster::corner_at(map.camera, w, h, double(x), double(y));
    const auto k = raster::loading_pattern(map.shade.detail_depth, c.diamond, c.u, c.v);
    const std::uint32_t e = map.shade.display.encode(
        {colour::linear(k[0]), colour::linear(k[1]), colour::linear(k[2])}, map.shade.tone);
    // The low byte and bits 16 to 23 of the encoded pixel are swapped, with green kept, to match
    // the frame's byte order.
    const std::uint32_t pattern = (e & 0xFF00) | (e & 0xFF) << 16 | e >> 16;
    EXPECT_EQ(map.frame[y * w + x], pattern);

    // Polls for up to 2000 rounds of 5 ms while the loader is busy, rendering again whenever tick
    // reports a change.
    for (int round = 0; round < 2000 && map.residency.loading(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (map.tick()) map.render(w, h);
    }
    // One more tick and render take in the loader's last answers.
    map.tick();
    map.render(w, h);
    EXPECT_NE(map.frame[y * w + x], pattern);
    EXPECT_FALSE(map.elev_range.empty());
}

TEST(MapCore, RenderWithoutCells) {
    MapCore map = make_map(2);
    map.frame_ms = -1;
    // Zero width or height leaves the frame empty and frame_ms untouched, but still clears dirty.
    map.render(0, 600);
    EXPECT_TRUE(map.frame.empty());
    EXPECT_EQ(map.frame_ms, -1.0f);
    EXPECT_FALSE(map.dirty);
    map.render(100, 0);
    EXPECT_TRUE(map.frame.empty());

    map.render(100, 100);
    ASSERT_EQ(map.frame.size(), 10000u);
    // The sky takes the no-data colour; the globe, whose cells are all still loading, shows the
    // loading pattern.
    const raster::ShadeParams& s = map.shade;
    const std::uint32_t e =
        s.display.encode({colour::linear(s.colours.no_data.r), colour::linear(s.colours.no_data.g),
                          colour::linear(s.colours.no_data.b)},
                         true);
    const std::uint32_t sky = (e & 0xFF00) | (e & 0xFF) << 16 | e >> 16;
    const double r = map.camera.scale();
    std::size_t globe = 0;
    for (std::size_t y = 0; y < 100; ++y) {
        for (std::size_t x = 0; x < 100; ++x) {
            const double dx = static_cast<double>(x) + 0.5 - 50,
                         dy = static_cast<double>(y) + 0.5 - 50;
            const std::uint32_t p = map.frame[y * 100 + x];
            // Pixel centres farther than camera.scale() from the frame centre (50, 50) must show
            // the sky colour exactly; at least one pixel inside must differ.
            if (dx * dx + dy * dy > r * r) {
                ASSERT_EQ(p, sky);
            } else {
                globe += p != sky ? 1u : 0u;
            }
        }
    }
    EXPECT_GT(globe, 0u);
    EXPECT_TRUE(map.elev_range.empty());
    EXPECT_GE(map.frame_ms, 0.0f);
    EXPECT_FALSE(map.residency.last_sent().empty());

    // Growing the window resizes the frame to the new width times height.
    map.render(200, 100);
    EXPECT_EQ(map.frame.size(), 20000u);
}

TEST(MapCore, SelectionTint) {
    MapCore map = make_map(2);
    // While the loader still owes answers, a render can take in absent cells and change the
    // loading pattern: both frames are made once it has answered every key.
    for (int i = 0; i < 1000; ++i) {
        map.render(4, 3);
        if (!map.residency.loading()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(map.residency.loading());
    // A mask of 5 bytes does not match the 12 frame pixels, so it is ignored.
    map.sel_mask.assign(5, 255);  // wrong length: no tint
    map.render(4, 3);
    const std::vector<std::uint32_t> plain = map.frame;
    ASSERT_EQ(plain.size(), 12u);
    // A lasso covering the left half: its border columns are edges on both sides.
    map.sel_mask = {255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0};
    map.render(4, 3);
    // Blends each channel toward (142, 187, 235) with weight u out of 255. Multiplying by
    // 0x1010102 and shifting by 32 divides by 255, so tint(0xFFFFFF, 255) gives exactly 0x8EBBEB.
    const auto tint = [](std::uint32_t p, std::uint32_t u) {
        const auto b = [u](std::uint32_t c, std::uint32_t t) {
            return static_cast<std::uint32_t>(
                (std::uint64_t{255 - u} * c + std::uint64_t{u} * t) * 0x1010102u >> 32);
        };
        return b(p >> 16 & 0xFF, 142) << 16 | b(p >> 8 & 0xFF, 187) << 8 | b(p & 0xFF, 235);
    };
    // Column 0 lies inside the lasso and gets weight 89. Columns 1 and 2 sit on either side of its
    // border and get 216. Column 3 is left as it was.
    for (std::size_t y = 0; y < 3; ++y) {
        EXPECT_EQ(map.frame[y * 4 + 0], tint(plain[y * 4 + 0], 89));
        EXPECT_EQ(map.frame[y * 4 + 1], tint(plain[y * 4 + 1], 216));
        EXPECT_EQ(map.frame[y * 4 + 2], tint(plain[y * 4 + 2], 216));
        EXPECT_EQ(map.frame[y * 4 + 3], plain[y * 4 + 3]);
    }
    EXPECT_EQ(tint(0x00FFFFFF, 255), 0x008EBBEBu);
}

// tick reports true while the view is dirty. Only prepare clears it, and a pan marks it dirty even
// when it moves by 0 pixels.
TEST(MapCore, TickAndDirty) {
    MapCore map = make_map();
    EXPECT_TRUE(map.tick());
    map.prepare(800, 600);
    EXPECT_FALSE(map.tick());
    map.set_theme(2);
    EXPECT_TRUE(map.tick());
    EXPECT_TRUE(map.tick());  // stays true until a frame is prepared
    map.prepare(800, 600);
    map.pan(800, 600, 0, 0);
    EXPECT_TRUE(map.dirty);
}

TEST(MapCore, ThemeSelection) {
    MapCore map = make_map();
    // An index past the end is clamped to the last theme. The direction of NaN in the light key
    // forces a light rebuild.
    map.set_theme(99);
    EXPECT_EQ(map.theme_index, 19u);
    EXPECT_EQ(map.current_theme().name, "Gazetteer");
    EXPECT_EQ(map.shade.hypso, theme::gazetteer().hypso_lut());
    EXPECT_EQ(map.theme_gen, 1u);
    EXPECT_TRUE(std::isnan(map.light_key.direction));
    // The map takes the theme's layer switches.
    map.set_theme(1);
    EXPECT_FALSE(map.layers[raster::ELEVATION_TINT]);

    // An empty list is ignored. After a reorder, the current theme is found at its new index; once
    // it is gone from the list, the index falls back to 0.
    map.set_themes({});
    EXPECT_EQ(map.themes.size(), 20u);
    auto list = theme::builtin();
    std::rotate(list.begin(), list.begin() + 5, list.end());
    map.set_themes(list);  // "Topo" moved from 1 to 16
    EXPECT_EQ(map.theme_index, 16u);
    list.erase(list.begin() + 16);
    map.set_themes(list);
    EXPECT_EQ(map.theme_index, 0u);
}

// A copy is appended at the end and marked edited. Its name is the source's name with any trailing
// number dropped, plus the lowest number from 2 that is not taken, so "Dusk 12" yields "Dusk 2".
TEST(MapCore, DuplicateNames) {
    MapCore map = make_map();
    EXPECT_EQ(map.duplicate_theme(), 20u);
    EXPECT_EQ(map.current_theme().name, "Trail 2");
    EXPECT_TRUE(map.current_theme().edited);
    EXPECT_EQ(map.current_theme().revision, 0u);
    map.duplicate_theme();
    EXPECT_EQ(map.current_theme().name, "Trail 3");
    map.set_theme(0);
    map.duplicate_theme();
    EXPECT_EQ(map.current_theme().name, "Trail 4");
    map.themes[map.theme_index].name = "Dusk 12";
    map.duplicate_theme();
    EXPECT_EQ(map.current_theme().name, "Dusk 2");
    map.set_theme(map.theme_index - 1);
    map.duplicate_theme();
    EXPECT_EQ(map.current_theme().name, "Dusk 3");
}

// Built-in themes cannot be deleted. Deleting a theme selects the first one. A copy has no shipped
// version, so resetting it fails. Edits reach the shading at once, and a reset restores the
// built-in theme.
TEST(MapCore, DeleteAndResetThemes) {
    MapCore map = make_map();
    EXPECT_EQ(map.delete_theme(), std::nullopt);  // built-in
    map.set_theme(4);
    map.duplicate_theme();  // "Desert 2" at 20
    map.duplicate_theme();  // "Desert 3" at 21
    map.set_theme(20);
    EXPECT_EQ(map.delete_theme(), "Desert 2");
    EXPECT_EQ(map.theme_index, 0u);  // the first theme, not the neighbour
    EXPECT_EQ(map.themes.size(), 21u);
    EXPECT_EQ(map.themes[20].name, "Desert 3");
    map.set_theme(20);
    EXPECT_FALSE(map.reset_theme());  // no shipped version

    map.set_theme(0);
    map.edit_theme({FieldKind::SEA, 0}, {1, 2, 3, 255});
    EXPECT_TRUE(map.current_theme().edited);
    EXPECT_EQ(map.shade.colours.sea, (theme::Rgba{1, 2, 3, 255}));
    map.edit_theme({FieldKind::TERRAIN_STOP, 0}, {0, 0, 0, 0});
    EXPECT_EQ(map.shade.hypso[0], 0);
    EXPECT_TRUE(map.reset_theme());
    EXPECT_EQ(map.themes[0], theme::trail());
    EXPECT_EQ(map.shade.colours.sea, theme::trail().colours.sea);

    MapCore single = make_map();
    theme::Theme own = theme::trail();
    own.name = "Mine";
    single.set_themes({own});
    // A list of one theme keeps that theme even when it is user-made.
    EXPECT_EQ(single.delete_theme(), std::nullopt);  // the list never empties
}

// Capturing needs a probe. The captured light is the measured light times the probe's scale: 0.5 ×
// 2 = 1. Turning real light off drops both the probe and its light.
TEST(MapCore, LightCaptureAndProbe) {
    MapCore map = make_map();
    EXPECT_FALSE(map.capture_light());
    map.probe = LightProbe{2.0f};
    sh::Sh9 measured;
    measured.c[0] = 0.5f;
    map.probe_light = measured;
    map.prepare(800, 600);
    EXPECT_TRUE(map.capture_light());
    EXPECT_EQ(map.current_theme().light->c[0], 1.0f);
    EXPECT_TRUE(map.current_theme().edited);
    map.real_light = true;
    map.prepare(800, 600);
    EXPECT_EQ(map.shade.light_form, measured.quadratic(0, 1));
    map.set_real_light(false);
    EXPECT_FALSE(map.probe.has_value());
    EXPECT_FALSE(map.probe_light.has_value());
    map.clear_light();
    EXPECT_FALSE(map.current_theme().light.has_value());
}

// Azimuth wraps modulo 360, so 350 + 30 = 20 and 20 − 50 = 330. Elevation is clamped to 5..85.
TEST(MapCore, SunWrapAndClamp) {
    MapCore map = make_map();
    map.sun_manual = {350, 40};
    map.adjust_sun(30, 0);
    EXPECT_EQ(map.sun_manual.azimuth, 20.0f);
    map.adjust_sun(-50, 0);
    EXPECT_EQ(map.sun_manual.azimuth, 330.0f);
    map.adjust_sun(0, 100);
    EXPECT_EQ(map.sun_manual.elevation, 85.0f);
    map.adjust_sun(0, -100);
    EXPECT_EQ(map.sun_manual.elevation, 5.0f);
    // The world direction of that sun at the view centre.
    const Vec3 d = sun_world_direction(map.camera.lat(), map.camera.lon(), 330, 5);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(map.sun_dir[i], d[i]);
}

TEST(MapCore, FollowHeading) {
    MapCore map = make_map();
    // Following the heading replaces any manual rotation with the heading; a heading of 90 gives a
    // bearing of π/2. Zooming stops the measure line from starting at the position fix.
    map.rotate_view(1.0);
    map.set_follow_heading(true);
    EXPECT_NEAR(map.camera.bearing(), 0, 1e-9);
    map.heading = 90;
    map.set_follow_heading(true);
    EXPECT_NEAR(map.camera.bearing(), std::numbers::pi / 2, 1e-9);
    map.measure = MeasureTarget{1, 2, true};
    map.zoom_about(800, 600, 2, 10, 10);
    EXPECT_FALSE(map.measure->from_position);
}

TEST(MapCore, NameJob) {
    MapCore map = make_map();
    map.name_changes = {{5, 1}};
    // Building a job drains the pending name changes into it and copies the view's store, size,
    // depth and camera.
    const auto job = map.name_job(640, 480);
    EXPECT_EQ(job.changed.size(), 1u);
    EXPECT_TRUE(map.name_changes.empty());
    EXPECT_EQ(job.store, map.residency.store());
    EXPECT_EQ(job.w, 640u);
    EXPECT_EQ(job.h, 480u);
    EXPECT_EQ(job.depth, map.depth);
    EXPECT_EQ(job.camera, map.camera);
}

}  // namespace
}  // namespace tarnic_engine
