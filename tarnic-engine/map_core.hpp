#pragma once
// The map view: everything the globe view needs between frames (resident cells, themes and the
// current theme's shading, light, camera, frame buffer, layer switches) and its frame cycle.
// One instance, used on the main thread only.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/channel.hpp"
#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/ink/user_layer.hpp"
#include "tarnic-engine/ink/user_store.hpp"
#include "tarnic-engine/labels/name_job.hpp"
#include "tarnic-engine/overlays.hpp"
#include "tarnic-engine/raster/layer_mask.hpp"
#include "tarnic-engine/raster/shade.hpp"
#include "tarnic-engine/residency/residency.hpp"
#include "tarnic-engine/route/route.hpp"
#include "tarnic-engine/sh.hpp"
#include "tarnic-engine/theme.hpp"

namespace tarnic_engine {

// A sun position in degrees: azimuth clockwise from north (or from screen up for the manual
// sun), elevation above the horizon.
struct SunAngles {
    float azimuth = 0;
    float elevation = 0;
    bool operator==(const SunAngles&) const = default;
};

// The inputs of the last light rebuild; NaN forces a rebuild.
struct LightKey {
    float azimuth = NAN;
    float elevation = NAN;
    double direction = NAN;
};

// A measured light environment and the factor its light is scaled by when captured; `sums` holds
// the light gathered per triangle of the level-3 grid (red, green, blue), 1280 entries when
// measured.
struct LightProbe {
    float scale = 1;
    std::vector<std::array<std::uint32_t, 3>> sums{};
};

// A position fix: degrees, the horizontal accuracy in metres, and when known the height above
// the ellipsoid and its accuracy (passed through to the readout).
struct GpsFix {
    double lat = 0, lon = 0;
    float accuracy = 0;
    std::optional<float> height{};
    std::optional<float> height_accuracy{};
};

// Target of the measure line; `from_position` measures from the GPS fix.
struct MeasureTarget {
    double lat = 0, lon = 0;
    bool from_position = false;
};

// Seconds since the UNIX epoch with the nanoseconds as fraction; 0 before the epoch.
double wall_clock_seconds();

// The world direction of a sun (azimuth and elevation in degrees) seen from a place.
Vec3 sun_world_direction(double lat, double lon, double azimuth, double elevation);

// The pixel the frame starts with, and that new pixels of a grown window get.
inline constexpr std::uint32_t FRAME_FILL = 0x12141A;

struct MapCore {
    // The contour interval's divisor a map starts with.
    static constexpr float CONTOUR_DIV = 32;

    MapCore(std::shared_ptr<residency::CellStore> store, const Camera& camera);

    // Cells and frame.
    residency::Residency residency;
    std::vector<std::uint32_t> frame;  // 0x00RRGGBB, width x height after `render`
    // One byte per frame pixel while a selection lasso is drawn (255 inside); used only when its
    // size matches the frame.
    std::vector<std::uint8_t> sel_mask;
    std::array<std::uint64_t, 2> viewport{0, 0};
    std::vector<tarnic_tiles::CellKey> name_changes;
    raster::ElevRange elev_range;
    float frame_ms = 0;
    bool dirty = true;
    std::uint8_t depth = 14;        // vector planes, labels, point queries
    std::uint8_t shade_depth = 14;  // elevation

    // Themes and lighting.
    std::vector<theme::Theme> themes = theme::builtin();
    std::size_t theme_index = 0;
    std::uint64_t theme_gen = 0;
    raster::ShadeParams shade;
    sh::Sh9 light;
    LightKey light_key;
    std::uint64_t light_gen = 0;
    SunAngles sun_manual{315, 40};
    SunAngles sun_real{NAN, NAN};
    Vec3 sun_dir{0, 0, 1};
    bool real_sun = false;
    bool real_light = false;
    std::optional<LightProbe> probe;
    std::optional<sh::Sh9> probe_light;
    std::array<float, 3> sky_dir{0, 0, 1};
    std::array<std::array<float, 3>, 3> attitude{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    bool attitude_fixed = false;
    float heading = 0, heading_offset = 0;
    float contour_div = CONTOUR_DIV;
    double (*wall_clock)() = wall_clock_seconds;

    // View and interaction.
    Camera camera;
    Camera home;
    bool follow_heading = false;
    raster::LayerMask layers;
    std::vector<std::string> messages;
    std::optional<MeasureTarget> measure;
    bool measure_from_gps = false;
    std::optional<GpsFix> gps;
    // Pixels the compass is moved down from its place, so that a window's taller button strip
    // does not hide it (0: where it always stands).
    float compass_drop = 0;
    // Routing: the travel mode (route::NO_TRAVEL for none), the pending search and the route
    // shown; route_gen counts the route's changes.
    using RouteResult = std::expected<route::Route, std::string>;
    std::uint8_t travel = route::NO_TRAVEL;
    std::optional<platform::Receiver<RouteResult>> route_rx;
    std::shared_ptr<const route::Route> route;
    std::uint64_t route_gen = 0;
    // Set to end the pending search early.
    std::shared_ptr<std::atomic<bool>> route_cancel;
    // The last geoid plane read, kept for the next readout near the same place.
    std::optional<std::pair<tarnic_tiles::CellKey, std::shared_ptr<const tarnic_tiles::GeoidPlane>>>
        geoid_cache;

    // The user's ink and selection, the stroke being drawn and the drawing tool (0 none, 1 pen,
    // 2 area selection).
    ink::UserLayer user;
    std::optional<ink::Stroke> stroke;
    std::uint8_t tool = 0;
    ink::Pen pen;
    std::shared_ptr<ink::UserStore> user_store;
    std::unique_ptr<ink::UserWriter> user_writer;  // started by the first save to a store

    // Frame cycle.
    void render(std::uint64_t width, std::uint64_t height);
    void prepare(std::uint64_t width, std::uint64_t height);
    // Per event-loop turn: true when the view should be drawn again.
    bool tick();
    labels::NameJob name_job(std::uint64_t width, std::uint64_t height);
    const theme::Theme& current_theme() const;

    // Navigation.
    void place_anchor(std::uint64_t w, std::uint64_t h, double lat, double lon, double x, double y);
    void zoom_about(std::uint64_t w, std::uint64_t h, double factor, double x, double y);
    void pan(std::uint64_t w, std::uint64_t h, double dx, double dy);
    void rotate_view(double angle);
    void set_follow_heading(bool on);

    // Themes, light and layers.
    void set_theme(std::size_t index);
    void set_themes(std::vector<theme::Theme> list);
    void edit_theme(theme::Field field, const std::array<float, 4>& values);
    bool reset_theme();
    std::optional<std::string> delete_theme();
    std::size_t duplicate_theme();
    bool capture_light();
    void clear_light();
    void set_real_light(bool on);
    void adjust_sun(float d_azimuth, float d_elevation);
    void set_layers(const raster::LayerMask& mask);

    // Strokes of the current tool; w and h are the frame's size, x and y the pointer in frame
    // pixels, pressure in 0..1 (0.5 draws the pen's width).
    void begin_stroke(std::uint64_t w, std::uint64_t h, double x, double y, float pressure);
    void begin_stroke_as(std::uint8_t stroke_tool, std::uint64_t w, std::uint64_t h, double x,
                         double y, float pressure);
    void extend_stroke(std::uint64_t w, std::uint64_t h, double x, double y, float pressure);
    // Commits the stroke in progress and saves the changed user cells.
    void end_stroke(std::uint64_t w, std::uint64_t h);
    // Another tool undoes the stroke in progress.
    void set_tool(std::uint8_t new_tool);
    void clear_ink();
    // Redraws `sel_mask` from the lasso's points.
    void rebuild_preview(std::uint64_t w, std::uint64_t h);
    void clear_selection();
    // Replaces the selection by an area's cells.
    void show_selection(std::span<const tarnic_tiles::area::ShapeCell> shape);
    // Hands the changed user cells to the writer thread; without a store they are not saved.
    void save_user();
    // Loads every stored user cell and keeps the store for saves.
    void set_user_store(std::shared_ptr<ink::UserStore> store);
    // Returns once every save made so far is written.
    void wait_user_saves();
    // The download depth for new areas at the current zoom: 8 to 13.
    std::uint8_t area_depth() const;

    // Point information and elevation queries (probe.cpp).
    void tap(double x, double y, std::uint64_t w, std::uint64_t h);
    void tap_label(double x, double y, std::uint64_t w, std::uint64_t h,
                   const tarnic_osm::names::Named* label);
    std::vector<std::string> point_info(double x, double y, std::uint64_t w, std::uint64_t h);
    std::optional<float> elevation_at(double lat, double lon) const;
    std::optional<float> geoid_at(double lat, double lon);
    // Height of the fix above sea level, and the fix's height accuracy.
    std::optional<std::pair<float, std::optional<float>>> gps_sea_level();

    // Routing (route/travel.cpp).
    void set_travel(std::uint8_t mode);
    void start_route(LatLon from, LatLon to);
    // Takes a finished search's result; true when it changed anything.
    bool poll_route();

    // Overlays drawn into the frame, the measure line and the lighting orb (overlays.cpp).
    void draw_gps(std::uint64_t w, std::uint64_t h);
    void draw_compass(std::uint64_t w, std::uint64_t h);
    std::optional<MeasureView> measure_view(std::uint64_t w, std::uint64_t h, std::size_t samples);
    void clear_measure();
    // size x size pixels, bytes red, green, blue, alpha in memory order.
    std::optional<std::vector<std::uint32_t>> orb(std::size_t size) const;

  private:
    theme::Theme& current();
    void view_moved();
    void update_real_sun(double lat, double lon, double time);
    void rebuild_light(const std::array<float, 3>& dir, double lat, double lon, double time);
    void update_depths();
    void update_elevation_terms();
    void tint_selection(std::uint64_t width, std::uint64_t height);
    void cancel_stroke();
    void draw_overlays(std::uint64_t width, std::uint64_t height);
    void drop_route_search();
    void erase_pending_route_line();
};

}  // namespace tarnic_engine
