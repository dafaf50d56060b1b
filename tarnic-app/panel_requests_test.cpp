/*
 * Drives TarnicApp through its panel paths the way the shell would. PanelRig builds the app over
 * an empty cell folder in an 800 x 500 frame and renders once. It then sends events with the
 * pointer set in the context. RecordedThemes keeps the names given to save and remove, and
 * SilentHandle does nothing. So the tests check which themes were stored or removed, which share
 * files were written, and how the map's settings changed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/testing/temp_dir.hpp"
#include "tarnic-app/startup.hpp"
#include "tarnic-app/tarnic_app.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-tiles/area.hpp"
#include "vellum/text.hpp"

namespace {

using namespace tarnic_app;
using tarnic_panel::AreaAct;
using tarnic_panel::Page;
using tarnic_panel::ThemeEdit;
namespace ev = vellum::event;
namespace fs = std::filesystem;

struct RecordedThemes final : ThemeRecords {
    std::vector<std::string> saved, removed;
    // Only the theme's name is kept, enough to check which theme was stored and when.
    void save(const tarnic_engine::theme::Theme& t) override { saved.push_back(t.name); }
    void remove(const std::string& name) override { removed.push_back(name); }
};

struct SilentHandle final : vellum::host::window_handle::WindowHandle {
    void request_redraw() override {}
    void set_title(std::string_view) override {}
};

// The application in an 800 x 500 window over an empty cell folder, with recorded theme
// records.
struct PanelRig {
    platform::testing::TempDir tmp;
    std::unique_ptr<TarnicApp> app;
    std::shared_ptr<RecordedThemes> themes = std::make_shared<RecordedThemes>();
    vellum::text::TextRenderer text;
    SilentHandle handle;
    // One byte per pixel of the frame, all 255, handed to the context as its byte buffer.
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(800 * 500, 255);
    std::vector<std::uint32_t> frame = std::vector<std::uint32_t>(800 * 500);
    vellum::paint::Rect damage;
    app::AppContext ctx;

    PanelRig() {
        AppParts parts;
        parts.cells = std::make_shared<tarnic_engine::residency::DirStore>(tmp.path());
        parts.camera = home_camera();
        app = std::make_unique<TarnicApp>(std::move(parts));
        app->theme_records = themes;
        app->share_dir = tmp / "share";
        ctx.viewport = vellum::host::Viewport::make(800, 500);
        ctx.frame_width = 800;
        ctx.frame_height = 500;
        ctx.byte_buffer = mask;
        ctx.window = &handle;
        ctx.text = &text;
        ctx.damage = &damage;
        // The chrome is sized and one frame drawn before any event is sent.
        app->on_resize(800, 500, ctx);
        app->render(frame, ctx);
    }
    // The handlers read the pointer from the context, not from the event, so it is set first. The
    // tests expect 0 where a handler returns Response::handled().
    std::uint64_t send(float x, float y, const ev::Event& e) {
        ctx.pointer_x = x;
        ctx.pointer_y = y;
        return app->on_event(e, ctx).word;
    }
    // Imports straight through areas.import, without writing a file. An ASSERT failure here
    // returns from this helper only, so callers go on with no area.
    void import_lake_walk() {
        tarnic_tiles::area::Area area;
        area.name = "Lake walk";
        tarnic_tiles::area::ShapeCell cell;
        cell.key =
            tarnic_tiles::CellKey::containing(tarnic_coord::Coord::from_lat_lon(46.2, -122.19), 10);
        cell.cov = tarnic_tiles::area::Coverage::filled(255);
        area.cells.push_back(std::move(cell));
        const auto bytes = area.encode(true);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(app->areas.import(*bytes).first);
    }
};

TEST(PanelRequests, ControlsCarryTheToolPenAndSwitches) {
    PanelRig rig;
    auto& map = rig.app->map;
    auto c = panel_controls(map, rig.app->cache_budget);
    // The default budget is 2 GiB: 2 << 30.
    EXPECT_EQ(c.cache_budget, std::uint64_t{2} << 30);
    EXPECT_EQ(c.pen, 0xFF2828E6u);  // the map's pen, red in the lowest byte
    struct Case {
        std::uint8_t tool, expected;
    };
    // Tools 1 and 2 are kept; 7 and 0 both give no tool.
    for (const Case k : {Case{1, 1}, Case{2, 2}, Case{7, 0}, Case{0, 0}}) {
        c.tool = k.tool;
        rig.app->apply_controls(c, map.layers);
        EXPECT_EQ(map.tool, k.expected) << int{k.tool};
    }
    // Several settings change in one call to show that all of them are carried at once.
    c.pen = 0x80112233;
    c.cache_budget = 1u << 30;
    c.real_sun = true;
    auto mask = map.layers;
    mask.on[tarnic_engine::raster::TERRAIN] = !mask.on[tarnic_engine::raster::TERRAIN];
    rig.app->apply_controls(c, mask);
    EXPECT_EQ(pen_word(map.pen), 0x80112233u);
    EXPECT_EQ(rig.app->cache_budget, 1u << 30);
    EXPECT_TRUE(map.real_sun);
    EXPECT_EQ(map.layers, mask);
}

// The panel counts travel modes from 1; the map from 0 with 255 for none. A travel mode is set
// only when it changed, so a shown route survives flipping a layer.
TEST(PanelRequests, TravelModesAndTheShownRoute) {
    PanelRig rig;
    auto& map = rig.app->map;
    auto c = panel_controls(map, rig.app->cache_budget);
    EXPECT_EQ(c.travel, 0u);
    struct Case {
        std::uint8_t panel, map;
    };
    // Each mode that is set reads back through panel_controls as the same panel number.
    for (const Case k : {Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{0, 255}, Case{7, 255}}) {
        c.travel = k.panel;
        rig.app->apply_controls(c, map.layers);
        EXPECT_EQ(map.travel, k.map) << int{k.panel};
        if (k.map != 255) {
            EXPECT_EQ(panel_controls(map, 0).travel, k.panel);
        }
    }
    c.travel = 1;
    rig.app->apply_controls(c, map.layers);
    // A route is placed directly on the map. Flipping a layer with the same travel keeps it, while
    // a change to no travel drops it.
    map.route = std::make_shared<const tarnic_engine::route::Route>();
    auto mask = map.layers;
    mask.on[tarnic_engine::raster::TERRAIN] = !mask.on[tarnic_engine::raster::TERRAIN];
    rig.app->apply_controls(c, mask);
    EXPECT_NE(map.route, nullptr);
    c.travel = 0;
    rig.app->apply_controls(c, mask);
    EXPECT_EQ(map.route, nullptr);
}

TEST(PanelRequests, ColourEditsStoreOnlyWhenTheEditorIsLeft) {
    PanelRig rig;
    auto& map = rig.app->map;
    const auto before = map.current_theme().get(
        tarnic_engine::theme::Field{tarnic_engine::theme::FieldKind::SEA, 0});
    // The edit sets field 1, sub 0, which the checks read back as SEA. SetField alone stores
    // nothing.
    rig.app->panel.theme_edits.push_back(ThemeEdit{ThemeEdit::Tag::SetField, 1, 0, {1, 2, 3, 4}});
    rig.app->drain_requests();
    EXPECT_NE(map.current_theme().get(
                  tarnic_engine::theme::Field{tarnic_engine::theme::FieldKind::SEA, 0}),
              before);
    EXPECT_TRUE(rig.themes->saved.empty());
    EXPECT_TRUE(rig.app->panel.theme_edits.empty());

    // Escape out of the editor stores the theme at once.
    rig.app->panel.open = true;
    rig.app->panel.pages.push_back(Page{Page::Tag::Themes});
    rig.app->panel.pages.push_back(Page{Page::Tag::ThemeEditor});
    // With Themes under ThemeEditor, Escape steps back out of the editor. The theme is stored
    // during the key press itself.
    EXPECT_EQ(rig.send(400, 300,
                       ev::KeyEvent{std::nullopt, ev::Key::named(ev::KeyName::Escape), 0,
                                    ev::PressState::Pressed}),
              0u);
    EXPECT_EQ(rig.themes->saved, std::vector<std::string>{map.current_theme().name});
}

TEST(PanelRequests, ButtonsActAtTheirRelease) {
    PanelRig rig;
    auto& map = rig.app->map;
    const auto count = map.themes.size();
    // What the editor's Duplicate button queues when it is let go.
    rig.app->panel.theme_edits.push_back(ThemeEdit{ThemeEdit::Tag::Duplicate, 0, 0, {}});
    // No panel control takes this release, but the queue is not empty, so on_left_release drains
    // it. The duplicate is made and stored once.
    rig.send(790, 490, ev::Button{ev::MouseButton::Left, 0, ev::PressState::Released});
    EXPECT_EQ(map.themes.size(), count + 1);
    EXPECT_EQ(rig.themes->saved.size(), 1u);
    // Delete drops the duplicate and removes its record under the returned name.
    rig.app->panel.theme_edits.push_back(ThemeEdit{ThemeEdit::Tag::Delete, 0, 0, {}});
    rig.app->drain_requests();
    EXPECT_EQ(map.themes.size(), count);
    EXPECT_EQ(rig.themes->removed.size(), 1u);
}

TEST(PanelRequests, SharingWritesTheSafeFileAndSaysSo) {
    PanelRig rig;
    rig.import_lake_walk();
    rig.app->panel.area_acts.push_back(AreaAct{AreaAct::Tag::Share, 0, 0});
    // Index 5 is past the one-entry list, so this request is skipped and the area survives.
    rig.app->panel.area_acts.push_back(AreaAct{AreaAct::Tag::Delete, 0, 5});  // past the list
    ::testing::internal::CaptureStderr();
    rig.app->drain_requests();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The blank in "Lake walk" becomes a dash in the file name, as area_file_name does.
    const fs::path file = rig.tmp / "share" / "Lake-walk.wqz.zst";
    EXPECT_EQ(said, "area shared: " + file.string() + "\n");
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto back = tarnic_tiles::area::Area::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Lake walk");
    EXPECT_EQ(rig.app->areas.entries.size(), 1u);

    // A share folder that cannot be made: the failure is told, nothing else changes.
    std::ofstream(rig.tmp / "blocker") << "x";
    rig.app->share_dir = rig.tmp / "blocker" / "share";
    rig.app->panel.area_acts.push_back(AreaAct{AreaAct::Tag::Share, 0, 0});
    ::testing::internal::CaptureStderr();
    rig.app->drain_requests();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("area share failed: ", 0), 0u);
    EXPECT_EQ(rig.app->areas.entries.size(), 1u);
}

TEST(PanelRequests, APressBesideAnOpenSheetOnlyClosesIt) {
    PanelRig rig;
    rig.app->panel.open = true;
    // Rendering again with the panel open lays out the sheet before the press.
    rig.app->render(rig.frame, rig.ctx);
    const auto camera = rig.app->map.camera;
    EXPECT_EQ(rig.send(780, 400, ev::Button{ev::MouseButton::Left, 0, ev::PressState::Pressed}),
              0u);
    EXPECT_FALSE(rig.app->panel.open);
    EXPECT_FALSE(rig.app->pressed);
    // After the closing press, pressed is false, so this move does not pan and the camera is
    // unchanged.
    rig.send(700, 400, ev::PointerMoved{700, 400});
    EXPECT_EQ(rig.app->map.camera, camera);
}

}  // namespace
