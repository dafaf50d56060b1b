#pragma once
// The application object the toolkit's host shell drives: the map, the window chrome around it,
// the frame cycle that collects background results and composes a frame, and the input map.
// Every call comes on the main thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnic-engine/areas/areas.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-panel/labels/labeller.hpp"
#include "tarnic-panel/panel.hpp"
#include "vellum/host/app.hpp"
#include "vellum/host/chrome_widget.hpp"
#include "vellum/host/icon.hpp"

namespace tarnic_store {
class VaultCells;
}

namespace tarnic_app {

namespace app = vellum::host::app;
struct SelfUpdate;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view TITLE = "Tarnic";
// The chrome's first status text, until the frame cycle writes the status line.
inline constexpr std::string_view KEY_HINTS =
    "drag pan \u00b7 right-drag rotate \u00b7 wheel zoom \u00b7 A/D W/S sun \u00b7 Q/E rotate "
    "\u00b7 R home \u00b7 1-4 layers \u00b7 5 imagery \u00b7 6 contours \u00b7 7 slope \u00b7 8 "
    "infrared";
// The size the chrome starts at; the window's own size replaces it at the first resize.
inline constexpr std::uint32_t START_W = 1280, START_H = 800;
// Pointer travel below which a press and release on the map count as a tap.
inline constexpr double TAP_SLOP = 6.0;
// The tints of the hovered window buttons.
inline constexpr std::uint32_t TINT_MINIMISE = 0xffddff32, TINT_MAXIMISE = 0xffff83eb,
                               TINT_CLOSE = 0xff0bfff4;

// Where themes are kept between runs; the application runs without when the store is closed.
class ThemeRecords {
  public:
    virtual ~ThemeRecords() = default;
    virtual void save(const tarnic_engine::theme::Theme& theme) = 0;
    virtual void remove(const std::string& name) = 0;
};

// What start-up hands the application.
struct AppParts {
    std::shared_ptr<tarnic_engine::residency::CellStore> cells;
    tarnic_engine::Camera camera;
    // The saved sun (azimuth, altitude in degrees); the map keeps its own without one.
    std::optional<tarnic_engine::SunAngles> sun;
    std::optional<vellum::host::icon::Icon> icon;
    // The monotonic clock; a tool steps its own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// The camera of the view as last seen by a frame, compared bit for bit.
using ViewKey = std::array<std::uint64_t, 4>;

class TarnicApp final : public app::VellumApp {
  public:
    explicit TarnicApp(AppParts parts);

    // ---- the host shell's calls ----
    bool tick(app::AppContext& ctx) override;
    void render(std::span<std::uint32_t> frame, app::AppContext& ctx) override;
    std::vector<std::uint32_t> overlay_deltas() override;
    app::Response on_event(const vellum::event::Event& event, app::AppContext& ctx) override;
    std::uint32_t cursor_for(app::AppContext& ctx, float x, float y) override;
    void on_resize(std::uint32_t w, std::uint32_t h, app::AppContext& ctx) override;
    vellum::host::chrome_widget::DefaultChrome& chrome() override { return chrome_; }
    const vellum::host::chrome_widget::DefaultChrome& chrome() const { return chrome_; }
    std::optional<vellum::host::icon::Icon> icon() override { return chrome_.icon; }
    void zoom_map(std::uint32_t w, std::uint32_t h, double factor, float anchor_x, float anchor_y,
                  app::AppContext& ctx) override;
    std::optional<Clock::time_point> wake_deadline() override;
    // Buttons act on their press (on_event); a click adds nothing.
    void activate(vellum::HitId, app::AppContext&) override {}
    // The window closes and the process ends at once: the cell index and ink still being saved
    // are written first.
    void before_exit() override;

    // The hit id under a window position: 0 off the hit map or for a position that is no
    // number.
    vellum::HitId hit_at(double x, double y) const;

    // ---- state (tests and tools read it) ----
    tarnic_engine::MapCore map;
    // The saved areas and their downloads, over the map's cell source.
    tarnic_engine::areas::Areas areas;
    std::function<Clock::time_point()> now;
    std::uint16_t hit_ids = 0;
    std::optional<vellum::host::icon::Icon> window_icon;
    bool orb_shown = false;
    std::uint64_t orb_key = 0;
    Clock::time_point status_at;
    ViewKey last_view{0, 0, 0, 0};
    Clock::time_point view_changed_at;
    std::array<double, 2> pointer{0, 0};
    double moved = 0;
    bool pressed = false;
    bool stroking = false;
    bool rotating = false;
    std::uint64_t cache_budget = std::uint64_t{2} << 30;
    // The side sheet; its handle's logo is the window icon.
    tarnic_panel::Panel panel;
    // The label worker's front: the labels shown and the jobs sent.
    tarnic_panel::labels::Labeller labels;
    // The text of the label under the last tap ("" for none).
    std::string last_tap_label;
    // The theme records; none without a record store.
    std::shared_ptr<ThemeRecords> theme_records;
    // Saves the view and sun once a second (it writes only when they changed); none without a
    // record store. Closing the window ends the process at once, so this is the view kept.
    std::function<void(const tarnic_engine::Camera&, const tarnic_engine::SunAngles&)> save_view;
    // The vault's cell cache in front of the tile endpoint; none for a cell folder or without a
    // vault. Its size shows in the readout.
    std::shared_ptr<tarnic_store::VaultCells> cell_cache;
    // Where shared areas are written.
    std::filesystem::path share_dir = "data/user/share";
    // The self-updater with this build's label and the steps of installing and restarting; none
    // where a tool or test gives none (nothing is then checked or installed).
    std::shared_ptr<SelfUpdate> self_update;

    // ---- the panel's requests ----
    // The changed view settings and switches of a panel call into the map, then every queued
    // request.
    void apply_controls(const tarnic_panel::Controls& c,
                        const tarnic_engine::raster::LayerMask& mask);
    // The three request lists, themes, areas, updates, each emptied.
    void drain_requests();
    void apply_theme_edits();
    void apply_area_acts();
    void apply_update_acts();

  private:
    vellum::host::chrome_widget::DefaultChrome chrome_;
    // The frame labels and the panel are drawn over, kept from frame to frame.
    std::vector<std::uint32_t> frame_copy;

    app::Response on_pointer_moved(app::AppContext& ctx);
    app::Response on_pointer_left(app::AppContext& ctx);
    app::Response on_left_press(app::AppContext& ctx);
    app::Response on_left_release(app::AppContext& ctx);
    app::Response on_wheel(const vellum::event::Wheel& wheel, app::AppContext& ctx);
    app::Response on_key(const vellum::event::KeyEvent& key, app::AppContext& ctx);
    app::Response on_focus(bool focused, app::AppContext& ctx);
    void store_theme();
    void share_area(std::size_t index);
    void clear_measure();
    // Ends an ink or selection stroke under way (release, focus loss or a second press).
    void finish_stroke(app::AppContext& ctx);
    void set_hovered(vellum::HitId id, app::AppContext& ctx);
    // Clears the measure line's follow-me flag and asks the map for a new frame.
    void mark_view_moved();
    void mark_content();
    void mark_controls();
    void update_orb();
    void refresh_status();
    // The updater's news into the Updates page, then a downloaded build installed and started;
    // true while there is news or a download runs.
    bool poll_updates();
    void refresh_updates();
    // Installs on a thread of its own, then starts the installed build on this one.
    void start_install(const std::filesystem::path& downloaded);
    void finish_install();
};

// ---- the pure parts of the frame cycle and input map ----

// The view numbers the panel shows: the camera, the map's resident cells and frame time, the
// bytes in the vault's cell cache and the budget's right end 8 GiB past them.
tarnic_panel::Readout panel_readout(const tarnic_engine::MapCore& map,
                                    std::uint64_t cache_bytes = 0);
// The panel's view settings as the map has them.
tarnic_panel::Controls panel_controls(const tarnic_engine::MapCore& map,
                                      std::uint64_t cache_budget);

// The pen colour as the panel shows it (red in the lowest byte, alpha in the highest) and back.
std::uint32_t pen_word(const tarnic_engine::ink::Pen& pen);
void set_pen_word(tarnic_engine::ink::Pen& pen, std::uint32_t word);

// The camera's bearing in degrees within (-180, 180].
double heading_degrees(double bearing);
// One pixel of the map's globe picture (bytes b0..b3 in memory order) as a chrome icon word:
// the colour's complement, opaque; off the disc (b3 = 0) white.
std::uint32_t orb_icon_word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);
// How far the map's compass moves down so that the tip of its needle (52 px from the top when
// north is up) stays 8 px below a button strip of this height; 0 where the strip leaves room.
float compass_drop(float strip_height);
// The zoom factor of a wheel step: lines, or pixels at 120 a line, within 3 lines either way.
double wheel_factor(float step, bool pixels);
// "sun {}° az / {}° alt · contour {} m · R home"
std::string key_status(const tarnic_engine::MapCore& map);
// "{} ms/frame · sun {}°/{}° · Q/E rotate · R home"
std::string frame_status(const tarnic_engine::MapCore& map);

}  // namespace tarnic_app
