/*
 * Each frame, `render` calls `prepare`, which takes in residency changes, picks the sun direction,
 * rebuilds the light only when its key changes and updates the detail depths. `render` then draws
 * the cells, tints the selection, passes the cells the frame wanted back to the residency and
 * draws overlays. Navigation, theme, light and layer setters change the camera or shading state
 * and set `dirty`; `tick` reports whether a redraw is due. Changed cell keys build up in
 * `name_changes` until `name_job` hands them to the label worker and empties the list.
 */
#include "tarnic-engine/map_core.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/detail/depth.hpp"
#include "tarnic-engine/ink/layer_query.hpp"
#include "tarnic-engine/raster/frame.hpp"

namespace tarnic_engine {
namespace {

using platform::numeric::DEG;

// The layers switched on when the constructor runs, before any theme's own layer set replaces them
// through `set_theme`.
raster::LayerMask default_layers() {
    using namespace raster;
    LayerMask m;
    for (Layer on : {TERRAIN, LAND_COVER, WATER, LINES, CONTOURS, ELEVATION_TINT, BOUNDARIES,
                     LAND_OWNERSHIP, MOTOR_VEHICLE_USE, LABELS})
        m[on] = true;
    return m;
}

// The view-space light quantised to 1/1000 per axis, as one number.
double direction_key(const std::array<float, 3>& d) {
    // Each axis is rounded to whole thousandths and combined as weighted digits, e.g. {0.5, -0.25,
    // 0.8} gives 500·10⁶ − 250·10³ + 800 = 499 750 800.
    const auto n = [](float v) {
        return static_cast<double>(platform::numeric::round_half_away(1000.0f * v));
    };
    return n(d[0]) * 1'000'000.0 + n(d[1]) * 1000.0 + n(d[2]);
}

float wrap_degrees(float a) {
    // `fmod` keeps the sign of `a`, so negatives need the extra turn: -30 gives 330, and 725 gives
    // 5.
    a = std::fmod(a, 360.0f);
    return a < 0 ? a + 360.0f : a;
}

// Division by 255 of a sum of two byte products, as multiply and shift.
std::uint32_t blend_byte(std::uint32_t c, std::uint32_t u, std::uint32_t target) {
    // With u = 255 the result is the target exactly: 255·142 = 36210, which maps back to 142.
    const std::uint64_t sum = std::uint64_t{255 - u} * c + std::uint64_t{u} * target;
    return static_cast<std::uint32_t>(sum * 0x1010102u >> 32);
}

}  // namespace

double wall_clock_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock reading before the epoch gives 0 instead of a negative time.
    return ns < 0 ? 0.0 : static_cast<double>(ns) / 1e9;
}

// Builds the sun's north, east and up parts from azimuth and elevation, then turns them into globe
// axes at (lat, lon). For example, lat 0, lon 0 and elevation 90 give (1, 0, 0).
Vec3 sun_world_direction(double lat, double lon, double azimuth, double elevation) {
    const double phi = lat * DEG, lambda = lon * DEG;
    const double az = azimuth * DEG, el = elevation * DEG;
    const double n = std::cos(el) * std::cos(az), e = std::cos(el) * std::sin(az), u = std::sin(el);
    const double sp = std::sin(phi), cp = std::cos(phi), sl = std::sin(lambda),
                 cl = std::cos(lambda);
    return {-sp * cl * n - sl * e + cp * cl * u, -sp * sl * n + cl * e + cp * sl * u,
            cp * n + sp * u};
}

MapCore::MapCore(std::shared_ptr<residency::CellStore> store, const Camera& start)
    : residency(std::move(store), {}), camera(start), home(start) {
    // The constructor starts with the trail theme's colours and a fixed sun and sky at azimuth
    // 315, elevation 40. `sun_dir` uses the same angles at the starting camera position.
    shade.set_theme_colours(theme::trail());
    layers = default_layers();
    shade.layers = raster::effective_layers(layers);
    light = sh::Sh9::sun_and_sky_coloured({0.74f, 0.70f, 0.62f}, {0.85f, 0.95f, 1.15f}, 315, 40);
    shade.light_form = light.quadratic(0, 1);
    sun_dir = sun_world_direction(camera.lat(), camera.lon(), 315, 40);
}

const theme::Theme& MapCore::current_theme() const {
    // The index is clamped to the last theme, so a `theme_index` left over from a longer list
    // still selects a theme. The list must not be empty.
    return themes[std::min(theme_index, themes.size() - 1)];
}

theme::Theme& MapCore::current() {
    return themes[std::min(theme_index, themes.size() - 1)];
}

// ---- Frame cycle ----

void MapCore::prepare(std::uint64_t width, std::uint64_t height) {
    // `dirty` is cleared before anything else, so a change made during or after this frame keeps
    // it set for the next `tick`.
    dirty = false;
    residency.count_frame();
    residency.drain();
    // Changed keys are appended rather than replaced, so keys from several frames all reach the
    // next `name_job`.
    for (const auto& key : residency.take_changed())
        name_changes.push_back(key);
    viewport = {width, height};

    // A GPS fix, when present, decides where the real sun is computed; otherwise the view centre
    // does.
    const double lat = gps ? gps->lat : camera.lat();
    const double lon = gps ? gps->lon : camera.lon();
    const double time = real_sun ? wall_clock() : 0.0;
    if (real_sun) update_real_sun(lat, lon, time);

    std::array<float, 3> dir;
    SunAngles in_use;
    if (real_sun) {
        // For the real sun, the world sun vector is projected onto the camera's right, up and
        // forward axes to give a view-space direction.
        dir = {static_cast<float>(dot(camera.right, sun_dir)),
               static_cast<float>(dot(camera.up, sun_dir)),
               static_cast<float>(dot(camera.forward, sun_dir))};
        in_use = sun_real;
    } else {
        const double a = static_cast<double>(sun_manual.azimuth) * DEG;
        const double e = static_cast<double>(sun_manual.elevation) * DEG;
        // The manual sun is already relative to the view, e.g. azimuth 90 and elevation 0 give (1,
        // 0, 0), to the right.
        dir = {static_cast<float>(std::sin(a) * std::cos(e)),
               static_cast<float>(std::cos(a) * std::cos(e)), static_cast<float>(std::sin(e))};
        in_use = sun_manual;
    }
    const double key = direction_key(dir);
    // The light is rebuilt only when the angles or the rounded direction differ from `light_key`.
    // `light_gen` counts these rebuilds. Setters that clear `light_key` make this comparison run
    // against default values.
    if (!(in_use.azimuth == light_key.azimuth && in_use.elevation == light_key.elevation &&
          key == light_key.direction)) {
        rebuild_light(dir, lat, lon, time);
        light_key = {in_use.azimuth, in_use.elevation, key};
        ++light_gen;
    }
    update_depths();
    update_elevation_terms();
}

void MapCore::update_real_sun(double lat, double lon, double time) {
    const auto p = sh::sun_position(lat, lon, time);
    // Azimuth is brought into [0, 360) before it is compared with the stored one.
    double az = std::fmod(p.azimuth, 360.0);
    if (az < 0) az += 360.0;
    const SunAngles now{static_cast<float>(az), static_cast<float>(p.elevation)};
    // A NaN in the stored position compares as moved.
    const bool moved = !(std::abs(now.azimuth - sun_real.azimuth) <= 0.05f) ||
                       !(std::abs(now.elevation - sun_real.elevation) <= 0.05f);
    // A change of at most 0.05 degrees on both angles keeps `sun_real` and `sun_dir` as they are,
    // so the direction key in `prepare` does not change because of it.
    if (!moved) return;
    sun_real = now;
    sun_dir = sun_world_direction(lat, lon, static_cast<double>(now.azimuth),
                                  static_cast<double>(now.elevation));
}

// The branches are checked in order: the probe's light when real light is on and a probe reading
// exists; otherwise a directional real sun; otherwise the theme's stored light turned to the
// manual azimuth; otherwise a sun and sky built from `dir`.
void MapCore::rebuild_light(const std::array<float, 3>& dir, double lat, double lon, double time) {
    const theme::Theme& t = current_theme();
    shade.light_dir = dir;
    if (real_light && probe_light) {
        shade.light_form = probe_light->quadratic(0, 1);
    } else if (real_sun) {
        // A plain directional light from the real sun, turned with the view's bearing.
        const auto p = sh::sun_position(lat, lon, time);
        // The azimuth is taken relative to `heading`, so the light turns with the device heading.
        const float d = static_cast<float>((p.azimuth - static_cast<double>(heading)) * DEG);
        const float e = static_cast<float>(p.elevation * DEG);
        const float east = std::sin(d) * std::cos(e), north = std::cos(d) * std::cos(e),
                    up = std::sin(e);
        std::array<float, 3> v{};
        // The rows of `attitude` map east, north and up into view axes.
        for (std::size_t i = 0; i < 3; ++i)
            v[i] = east * attitude[0][i] + north * attitude[1][i] + up * attitude[2][i];
        // Unless the attitude is fixed, the vector is also turned about the view axis by the
        // camera bearing minus heading plus offset.
        if (!attitude_fixed) {
            const double bearing_deg = camera.bearing() / DEG;
            const float theta = static_cast<float>(
                (bearing_deg - static_cast<double>(heading + heading_offset)) * DEG);
            const float c = std::cos(theta), s = std::sin(theta);
            v = {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
        }
        sky_dir = v;
        shade.light_dir = v;
        shade.light_form = {};
        // Each colour channel takes 10 entries of the form. Only entries 6 to 8 of each get the
        // sun vector scaled by that channel's sun colour; the rest stay zero from the reset above.
        for (std::size_t ch = 0; ch < 3; ++ch) {
            for (std::size_t i = 0; i < 3; ++i)
                shade.light_form[ch * 10 + 6 + i] = v[i] * t.sun[ch];
        }
    } else if (t.light) {
        // The turn is measured from 315, the azimuth the constructor's light uses. A manual
        // azimuth of 315 leaves the stored light unturned, and 270 turns it by 45 degrees.
        const float turn =
            static_cast<float>((315.0 - static_cast<double>(sun_manual.azimuth)) * DEG);
        const sh::Sh9 turned = t.light->rotated_z(turn);
        light = turned.scaled(1.0f / turned.level());
        // The light's main direction from its luminance-weighted band-1 terms.
        const auto lum = [&](std::size_t i) {
            return 0.3f * light.c[i] + 0.6f * light.c[9 + i] + 0.1f * light.c[18 + i];
        };
        const std::array<float, 3> m{lum(3), lum(1), lum(2)};
        const float len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        // A light with no band-1 luminance falls back to a direction straight along the view axis.
        shade.light_dir = len < 1e-9f ? std::array<float, 3>{0, 0, 1}
                                      : std::array<float, 3>{m[0] / len, m[1] / len, m[2] / len};
        shade.light_form = light.quadratic(0, 1);
    } else {
        const double x = static_cast<double>(dir[0]), y = static_cast<double>(dir[1]),
                     z = static_cast<double>(dir[2]);
        // This inverts the manual mapping in `prepare`: azimuth = atan2(x, y). The clamp keeps
        // `asin` in its domain when float rounding pushes z past ±1.
        const float az = static_cast<float>(std::atan2(x, y) / DEG);
        const float el = static_cast<float>(std::asin(std::clamp(z, -1.0, 1.0)) / DEG);
        light = sh::Sh9::sun_and_sky_coloured(t.sun, t.sky, az, el);
        shade.light_form = light.quadratic(0, 1);
    }
}

void MapCore::update_depths() {
    const double t = camera.zoom * detail::TEXELS_PER_ZOOM;
    // Both depths come from the same texel count, but each passes its own previous value to
    // `depth_for`, so the two can differ.
    depth = detail::depth_for(t, depth);
    shade_depth = detail::depth_for(t, shade_depth);
    shade.detail_depth = shade_depth;
}

void MapCore::update_elevation_terms() {
    shade.set_elevation_terms(elev_range, camera.zoom, contour_div);
}

void MapCore::render(std::uint64_t width, std::uint64_t height) {
    const auto start = std::chrono::steady_clock::now();
    prepare(width, height);
    // `resize` fills only newly added pixels with `FRAME_FILL`. The early return for an empty view
    // comes after `prepare` and this resize.
    frame.resize(width * height, FRAME_FILL);
    if (width == 0 || height == 0) return;

    // The z components of the camera axes give the globe's north axis in view coordinates.
    shade.north_axis = {static_cast<float>(camera.right[2]), static_cast<float>(camera.up[2]),
                        static_cast<float>(camera.forward[2])};
    shade.centre = {static_cast<float>(width) / 2.0f, static_cast<float>(height) / 2.0f};
    shade.radius = static_cast<float>(camera.scale());
    // The shader asks the user layer about every pixel: through a per-frame index of its cells.
    const ink::LayerQuery user_query(user);
    auto out = raster::render_frame(frame, width, height, camera, residency.cells(), shade,
                                    shade_depth, depth, user_query);
    // The range from this frame is only applied to the shading by the next `prepare`, through
    // `update_elevation_terms`.
    elev_range = out.range;
    tint_selection(width, height);

    const auto centre = tarnic_coord::Coord::from_lat_lon(camera.lat(), camera.lon());
    // The wanted cells are passed on together with the view centre's u and v.
    residency.want(std::move(out.wanted), centre.u(), centre.v());
    draw_overlays(width, height);
    frame_ms =
        std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void MapCore::tint_selection(std::uint64_t width, std::uint64_t height) {
    // A mask of a different size from the frame, including an empty one, leaves the frame
    // untouched.
    if (sel_mask.size() != width * height) return;
    const std::vector<std::uint8_t>& m = sel_mask;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t i = y * width + x;
            const std::uint8_t v = m[i];
            // A pixel counts as an edge when any of its four neighbours has a different mask
            // value, so pixels on both sides of a boundary get the strong blend of 216. Selected
            // interior pixels get 89, and unselected interior pixels are skipped.
            const bool edge = (x > 0 && m[i - 1] != v) || (x + 1 < width && m[i + 1] != v) ||
                              (y > 0 && m[i - width] != v) || (y + 1 < height && m[i + width] != v);
            if (!edge && v == 0) continue;
            const std::uint32_t u = edge ? 216 : 89;
            const std::uint32_t p = frame[i];
            frame[i] = blend_byte(p >> 16 & 0xFF, u, 142) << 16 |
                       blend_byte(p >> 8 & 0xFF, u, 187) << 8 | blend_byte(p & 0xFF, u, 235);
        }
    }
}

bool MapCore::tick() {
    const bool route_changed = poll_route();
    const std::size_t n = residency.drain();
    // True when a route change, a pending view change or newly drained cells call for a redraw.
    return route_changed || dirty || n > 0;
}

labels::NameJob MapCore::name_job(std::uint64_t width, std::uint64_t height) {
    labels::NameJob job;
    for (const auto& [key, entry] : residency.cells()) {
        // Only entries with non-zero flags are offered to the label worker.
        if (entry.flags != 0) job.resident.insert(key);
    }
    // The keys are moved out and the list is emptied, so each change is reported to exactly one
    // job.
    job.changed = std::exchange(name_changes, {});
    job.store = residency.store();
    job.camera = camera;
    job.w = width;
    job.h = height;
    job.depth = depth;
    return job;
}

// ---- Navigation ----

void MapCore::view_moved() {
    // Moving the view by hand stops a measurement from following the position.
    if (measure) measure->from_position = false;
    dirty = true;
}

void MapCore::place_anchor(std::uint64_t w, std::uint64_t h, double lat, double lon, double x,
                           double y) {
    camera.place_anchor(w, h, lat, lon, x, y);
    view_moved();
}

void MapCore::zoom_about(std::uint64_t w, std::uint64_t h, double factor, double x, double y) {
    camera.zoom_about(w, h, factor, x, y);
    view_moved();
}

void MapCore::pan(std::uint64_t w, std::uint64_t h, double dx, double dy) {
    camera.pan(w, h, dx, dy);
    view_moved();
}

void MapCore::rotate_view(double angle) {
    camera.rotate_view(angle);
    view_moved();
}

void MapCore::set_follow_heading(bool on) {
    follow_heading = on;
    if (on) {
        // The target bearing is heading plus offset, wrapped into [0, 360) and converted to
        // radians. The view is rotated by the difference from the current bearing.
        const double target = static_cast<double>(wrap_degrees(heading + heading_offset)) * DEG;
        rotate_view(std::fmod(target, 2 * std::numbers::pi) - camera.bearing());
    }
    dirty = true;
}

// ---- Themes, light and layers ----

void MapCore::set_theme(std::size_t index) {
    // The index is clamped, and the theme's own layers replace the current ones. Clearing
    // `light_key` sends the next `prepare` through `rebuild_light`.
    theme_index = std::min(index, themes.size() - 1);
    const theme::Theme& t = current_theme();
    shade.set_theme_colours(t);
    layers = t.layers;
    shade.layers = raster::effective_layers(layers);
    light_key = {};
    ++theme_gen;
    dirty = true;
}

void MapCore::set_themes(std::vector<theme::Theme> list) {
    // An empty list is ignored. Otherwise the current theme is kept by name when the new list
    // still has it, and falls back to the first theme when it does not.
    if (list.empty()) return;
    std::optional<std::string> name;
    if (theme_index < themes.size()) name = themes[theme_index].name;
    themes = std::move(list);
    std::size_t index = 0;
    if (name) {
        const auto it = std::ranges::find(themes, *name, &theme::Theme::name);
        if (it != themes.end()) index = static_cast<std::size_t>(it - themes.begin());
    }
    set_theme(index);
}

void MapCore::edit_theme(theme::Field field, const std::array<float, 4>& values) {
    theme::Theme& t = current();
    t.set(field, values);
    t.edited = true;
    shade.set_theme_colours(t);
    light_key = {};
    ++theme_gen;
    dirty = true;
}

bool MapCore::reset_theme() {
    auto shipped = theme::Theme::shipped(current_theme().name);
    // Returns false, leaving the theme as it is, when no shipped version has this name.
    if (!shipped) return false;
    const std::size_t index = std::min(theme_index, themes.size() - 1);
    themes[index] = std::move(*shipped);
    set_theme(index);
    return true;
}

std::optional<std::string> MapCore::delete_theme() {
    // Built-in themes and the last remaining theme cannot be deleted. After a deletion the first
    // theme becomes current.
    if (current_theme().is_builtin() || themes.size() < 2) return std::nullopt;
    const std::size_t index = std::min(theme_index, themes.size() - 1);
    std::string name = std::move(themes[index].name);
    themes.erase(themes.begin() + static_cast<std::ptrdiff_t>(index));
    set_theme(0);
    return name;
}

std::size_t MapCore::duplicate_theme() {
    theme::Theme copy = current_theme();
    // "Dusk 12" counts from "Dusk 2" again: the trailing number is not part of the base.
    std::string base = copy.name;
    // A name made only of digits and spaces leaves an empty base, so its copy is named " 2".
    while (!base.empty() && (base.back() == ' ' || (base.back() >= '0' && base.back() <= '9')))
        base.pop_back();
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = platform::format("{} {}", base, n);
        if (std::ranges::find(themes, candidate, &theme::Theme::name) == themes.end()) {
            copy.name = std::move(candidate);
            break;
        }
    }
    copy.revision = 0;
    copy.edited = true;
    themes.push_back(std::move(copy));
    set_theme(themes.size() - 1);
    return themes.size() - 1;
}

bool MapCore::capture_light() {
    // Fails without both a probe and a probe reading. The captured light is stored scaled by the
    // probe's scale.
    if (!probe || !probe_light) return false;
    theme::Theme& t = current();
    t.light = probe_light->scaled(probe->scale);
    t.edited = true;
    light_key = {};
    dirty = true;
    return true;
}

void MapCore::clear_light() {
    theme::Theme& t = current();
    t.light.reset();
    t.edited = true;
    light_key = {};
    dirty = true;
}

void MapCore::set_real_light(bool on) {
    real_light = on;
    // Toggling real light drops any earlier probe and its reading.
    probe_light.reset();
    probe.reset();
    light_key = {};
    dirty = true;
}

void MapCore::adjust_sun(float d_azimuth, float d_elevation) {
    sun_manual.azimuth = wrap_degrees(sun_manual.azimuth + d_azimuth);
    // Elevation stays within 5 to 90 minus 5 degrees, and azimuth wraps. `sun_dir` is recomputed
    // at the camera position, not at a GPS fix.
    sun_manual.elevation = std::clamp(sun_manual.elevation + d_elevation, 5.0f, 85.0f);
    sun_dir =
        sun_world_direction(camera.lat(), camera.lon(), static_cast<double>(sun_manual.azimuth),
                            static_cast<double>(sun_manual.elevation));
    dirty = true;
}

void MapCore::set_layers(const raster::LayerMask& mask) {
    layers = mask;
    shade.layers = raster::effective_layers(layers);
    dirty = true;
}

}  // namespace tarnic_engine
