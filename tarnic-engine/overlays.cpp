// The position mark, compass and measure line over the map frame, and the lighting orb.
#include "tarnic-engine/overlays.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/detail/globe_screen.hpp"
#include "tarnic-engine/map_core.hpp"

namespace tarnic_engine {
namespace {

using platform::numeric::saturating_cast;

// The pixel range [lo, hi) that a span from a - pad to b + pad touches within 0..n; a NaN end is
// ignored, two NaN ends touch nothing.
std::pair<std::uint64_t, std::uint64_t> span_of(float a, float b, float pad, std::uint64_t n) {
    // fmin and fmax drop a single NaN end, so lo is NaN only when both ends are. For example, a =
    // 3.2, b = 7.8 and pad = 2 give lo = 1 and hi = 10, so pixels 1..9.
    const float lo = std::floor(std::fmin(a, b) - pad), hi = std::ceil(std::fmax(a, b) + pad);
    // The span is clamped to 0 below and to n above, so a line reaching far off the frame still
    // costs only the frame's own pixels.
    const auto first = std::max<std::int64_t>(saturating_cast<std::int64_t>(lo), 0);
    const auto last = std::min(saturating_cast<std::int64_t>(hi), static_cast<std::int64_t>(n));
    // The NaN test follows the casts but throws their result away. last <= first means the span
    // misses the frame entirely.
    if (std::isnan(lo) || last <= first) return {0, 0};
    return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

// Linear blend of one channel towards the target by coverage a, truncated. For example, old 0,
// target 255 and a = 0.5 give 127.5, which is stored as 127 (0x7F).
std::uint32_t mix(std::uint32_t old, std::uint32_t target, float a) {
    const float o = static_cast<float>(old), t = static_cast<float>(target);
    return static_cast<std::uint32_t>(o + (t - o) * a);
}

// The segments of a seven-segment glyph: a top, b upper right, c lower right, d bottom, e lower
// left, f upper left, g middle.
std::string_view segments_of(char ch) {
    // Unlisted characters get no segments but still take a cell in draw_seven_seg. 'z' is drawn
    // there by hand, because it has no entry here.
    switch (ch) {
        case '0':
            return "abcdef";
        case '1':
            return "bc";
        case '2':
            return "abdeg";
        case '3':
            return "abcdg";
        case '4':
            return "bcfg";
        case '5':
            return "acdfg";
        case '6':
            return "acdefg";
        case '7':
            return "abc";
        case '8':
            return "abcdefg";
        case '9':
            return "abcdfg";
        case '-':
            return "g";
        default:
            return "";
    }
}

// y is the bar's row before the compass drop is added.
struct Level {
    std::uint8_t level;
    float y;
    std::uint32_t colour;  // red in the low byte
};
// The legend of the detail tint: the renderer's tint of each level, bar by bar.
constexpr std::array<Level, 7> LEVEL_LEGEND{{{14, 188, 0x2828E6},
                                             {13, 210, 0x1E8CF0},
                                             {12, 232, 0x28DCDC},
                                             {11, 254, 0x3CD25A},
                                             {10, 276, 0xA0C828},
                                             {9, 298, 0xE6A028},
                                             {8, 320, 0xE65A28}}};

float f(double v) {
    return static_cast<float>(v);
}

}  // namespace

// A frame shorter than w * h is left untouched rather than indexed out of range.
void draw_segment(std::span<std::uint32_t> frame, std::uint64_t w, std::uint64_t h,
                  std::uint32_t colour, float x0, float y0, float x1, float y1, float r) {
    if (frame.size() < w * h) return;
    // The extra pixel past r covers the half-pixel antialiasing fringe.
    const float pad = 1 + r;
    const auto [row0, row1] = span_of(y0, y1, pad, h);
    const auto [col0, col1] = span_of(x0, x1, pad, w);
    // A zero len2 makes t stay 0, so the segment draws as a disc around (x0, y0).
    const float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    // The colour word has red in its low byte. The channels are split out here so that red can be
    // written into bits 16..23 of the frame pixel below.
    const std::array<std::uint32_t, 3> rgb{colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF};
    for (std::uint64_t y = row0; y < row1; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        for (std::uint64_t x = col0; x < col1; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            // Projects the pixel centre onto the segment and clamps it to the ends. Distances past
            // an end are then measured from that end, which gives the round caps.
            const float t =
                len2 <= 0 ? 0.0f : std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0f, 1.0f);
            const float d = std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
            // Coverage is full up to r - 0.5 and falls to 0 at r + 0.5. With r = 5, a pixel 5 away
            // gets 0.5.
            const float a = std::clamp(r + 0.5f - d, 0.0f, 1.0f);
            // Written as !(a > 0) so that a NaN coverage from NaN ends is skipped too.
            if (!(a > 0)) continue;
            std::uint32_t& p = frame[y * w + x];
            // Frame pixels are 0x00RRGGBB, so the byte order is the reverse of the colour word's.
            p = mix(p >> 16 & 0xFF, rgb[0], a) << 16 | mix(p >> 8 & 0xFF, rgb[1], a) << 8 |
                mix(p & 0xFF, rgb[2], a);
        }
    }
}

void draw_seven_seg(std::span<std::uint32_t> frame, std::uint64_t w, std::uint64_t h,
                    std::string_view text, float x, float y, float size, std::uint32_t colour) {
    // Characters are Unicode scalar values: count every byte that starts one.
    const auto n = std::ranges::count_if(
        text, [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
    // The stroke radius has a floor of 1.2 px so that small digits stay readable.
    const float advance = 0.9f * size, radius = std::max(0.09f * size, 1.2f);
    // e is the left edge of the current cell. The string is centred on x over n cells: "z12" at
    // size 20 starts at 50 - 3 * 18 / 2 = 23.
    float e = x - static_cast<float>(n) * advance / 2;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        // UTF-8 continuation bytes are skipped, so a multi-byte character takes one cell, as the
        // count above assumed.
        if ((static_cast<unsigned char>(ch) & 0xC0) == 0x80) continue;
        // o is the right edge of the glyph, t its top row and m its middle row. y is the baseline.
        const float o = e + 0.62f * size, t = y - size, m = y - size / 2;
        const auto seg = [&](float ax, float ay, float bx, float by) {
            draw_segment(frame, w, h, colour, ax, ay, bx, by, radius);
        };
        // The z is a top bar, a diagonal from top right to bottom left, and a bottom bar.
        if (ch == 'z') {
            seg(e, t, o, t);
            seg(o, t, e, y);
            seg(e, y, o, y);
        }
        for (const char s : segments_of(ch)) {
            switch (s) {
                case 'a':
                    seg(e, t, o, t);
                    break;
                case 'b':
                    seg(o, t, o, m);
                    break;
                case 'c':
                    seg(o, m, o, y);
                    break;
                case 'd':
                    seg(e, y, o, y);
                    break;
                case 'e':
                    seg(e, m, e, y);
                    break;
                case 'f':
                    seg(e, t, e, m);
                    break;
                // Only 'g' reaches here.
                default:
                    seg(e, m, o, m);
                    break;
            }
        }
        e += advance;
    }
}

// The radius is the accuracy in metres scaled by zoom / 111320. For example, 114.103 m at zoom
// 20000 gives 20.5 px.
AccuracyCircle accuracy_circle(float accuracy_m, double zoom) {
    float rr = accuracy_m * f(zoom / 111320.0);
    // Zero, negative and NaN accuracies all fall to the 6 px minimum.
    if (!(rr >= 6)) rr = 6;  // NaN included
    rr = std::min(rr, 4000.0f);
    // Two segments per pixel of radius, kept within 24..720. A radius of 20.5 gives 40 segments,
    // and 12.5 gives 24.
    const auto n = 2 * saturating_cast<std::uint32_t>(std::floor(rr));
    return {rr, n < 25 ? 24 : std::min(n, 720u)};
}

std::string heading_text(double bearing_radians) {
    // fmod keeps the sign of its input, so the result is folded into 0..360 and then into
    // -180..180. 359.6 becomes -0.4, which rounds to 0. 180.4 becomes -179.6, which rounds to
    // -180.
    double deg = std::fmod(bearing_radians * tarnic_coord::RAD_TO_DEG, 360.0);
    if (deg < 0) deg += 360.0;
    if (deg > 180) deg -= 360.0;
    return platform::format("{}", saturating_cast<std::int64_t>(std::round(deg)));
}

// ---- On the map ----

void MapCore::draw_overlays(std::uint64_t width, std::uint64_t height) {
    // The measure line is drawn last, so it lies over the mark and the compass.
    draw_gps(width, height);
    draw_compass(width, height);
    // Only the ends are used here, so the fewest profile samples are asked for.
    const auto m = measure_view(width, height, 2);
    if (!m) return;
    const auto [x0, y0] = m->start;
    const auto [x1, y1] = m->end;
    draw_segment(frame, width, height, MEASURE_COLOUR, x0, y0, x1, y1, 1.3f);
    // A cross marks the end point.
    draw_segment(frame, width, height, MEASURE_COLOUR, x1 - 12, y1, x1 + 12, y1, 1.6f);
    draw_segment(frame, width, height, MEASURE_COLOUR, x1, y1 - 12, x1, y1 + 12, 1.6f);
}

void MapCore::draw_gps(std::uint64_t w, std::uint64_t h) {
    // Without a fix, or with a non-finite fix, nothing is drawn.
    if (!gps || !std::isfinite(gps->lat) || !std::isfinite(gps->lon)) return;
    const auto [cxd, cyd] = detail::sphere_to_screen(camera, w, h, gps->lat, gps->lon);
    const float cx = f(cxd), cy = f(cyd);
    const AccuracyCircle circle = accuracy_circle(gps->accuracy, camera.zoom);
    const float rr = circle.radius;
    const double n = circle.segments;
    // Segment i runs from angle (i - 1) / n to i / n of a turn, so the last one closes the circle
    // at 2π.
    for (std::uint32_t i = 1; i <= circle.segments; ++i) {
        const double a0 = 2 * std::numbers::pi * (i - 1) / n, a1 = 2 * std::numbers::pi * i / n;
        draw_segment(frame, w, h, GPS_COLOUR, cx + rr * f(std::cos(a0)), cy + rr * f(std::sin(a0)),
                     cx + rr * f(std::cos(a1)), cy + rr * f(std::sin(a1)), 0.9f);
    }
    draw_segment(frame, w, h, GPS_COLOUR, cx - 9, cy, cx + 9, cy, 1.6f);
    draw_segment(frame, w, h, GPS_COLOUR, cx, cy - 9, cx, cy + 9, 1.6f);
    // The elevation label appears only where elevation_at gives a value. It sits above the circle,
    // whose radius counts for at most 60 px of the offset.
    if (const auto e = elevation_at(gps->lat, gps->lon)) {
        const auto metres = saturating_cast<std::int64_t>(std::round(*e));
        draw_seven_seg(frame, w, h, platform::format("{}", metres), cx,
                       cy - std::min(rr, 60.0f) - 44, 26, GPS_COLOUR);
    }
}

void MapCore::draw_compass(std::uint64_t w, std::uint64_t h) {
    // A frame under 120 x 160 gets no compass.
    if (w < 120 || h < 160) return;
    // A NaN, infinite or negative drop counts as 0.
    const float drop = std::isfinite(compass_drop) ? std::max(compass_drop, 0.0f) : 0.0f;
    const float cx = static_cast<float>(w) - 46, cy = 78 + drop;
    const double b = camera.bearing();
    const float s = f(std::sin(b)), c = f(std::cos(b));
    // The tip lies 26 px from the centre along the bearing. At bearing 0, s = 0 and c = 1, so the
    // tip is straight above.
    const float tx = cx - 26 * s, ty = cy - 26 * c;
    // The needle's tail reaches 15.6 px to the other side of the centre.
    draw_segment(frame, w, h, COMPASS_COLOUR, cx + 15.6f * s, cy + 15.6f * c, tx, ty, 1.4f);
    // This and the next line draw the arrowhead's two barbs, 9 px back along the needle and 6 px
    // to either side.
    draw_segment(frame, w, h, COMPASS_COLOUR, tx, ty, tx + 9 * s - 6 * c, ty + 9 * c + 6 * s, 1.4f);
    draw_segment(frame, w, h, COMPASS_COLOUR, tx, ty, tx + 9 * s + 6 * c, ty + 9 * c - 6 * s, 1.4f);
    draw_seven_seg(frame, w, h, heading_text(b), cx, 134 + drop, 18, COMPASS_COLOUR);
    draw_seven_seg(frame, w, h, platform::format("z{}", depth), cx, 162 + drop, 18, COMPASS_COLOUR);
    // The level legend is drawn only while the detail layer is on.
    if (shade.layers[raster::DETAIL] == 0) return;
    for (const auto& [level, y, colour] : LEVEL_LEGEND) {
        draw_segment(frame, w, h, colour, cx - 22, y + drop, cx - 8, y + drop, 5);
        draw_seven_seg(frame, w, h, platform::format("{}", level), cx + 14, y + drop + 7, 14,
                       COMPASS_COLOUR);
    }
}

std::optional<MeasureView> MapCore::measure_view(std::uint64_t w, std::uint64_t h,
                                                 std::size_t samples) {
    if (!measure) return std::nullopt;
    // The start is the fix only when the target asks for it and a fix exists; otherwise it is the
    // view centre.
    const LatLon start =
        measure->from_position && gps ? LatLon{gps->lat, gps->lon} : detail::view_centre(camera);
    const LatLon end{measure->lat, measure->lon};
    // Ends without a place on the globe give no line.
    if (!std::isfinite(start.lat) || !std::isfinite(start.lon) || !std::isfinite(end.lat) ||
        !std::isfinite(end.lon))
        return std::nullopt;
    MeasureView v;
    const auto [sx, sy] = detail::sphere_to_screen(camera, w, h, start.lat, start.lon);
    const auto [ex, ey] = detail::sphere_to_screen(camera, w, h, end.lat, end.lon);
    v.start = {f(sx), f(sy)};
    v.end = {f(ex), f(ey)};
    // The shorter way in longitude: ends on either side of longitude 180 lie a few degrees apart,
    // not most of the way round the globe.
    double dlon = std::remainder(end.lon - start.lon, 360.0);
    if (!std::isfinite(dlon)) dlon = 0;
    // A flat approximation at 111320 m per degree, with east scaled by the cosine of the mean
    // latitude. From (0, 179) to (0, -179), dlon is 2, which gives 222640 m at bearing 90.
    const double north = (end.lat - start.lat) * 111320.0;
    const double east =
        dlon * std::cos((start.lat + end.lat) / 2 * tarnic_coord::DEG_TO_RAD) * 111320.0;
    v.distance = std::sqrt(north * north + east * east);
    // atan2(east, north) measures clockwise from north.
    v.bearing = std::fmod(std::atan2(east, north) * tarnic_coord::RAD_TO_DEG, 360.0);
    if (v.bearing < 0) v.bearing += 360.0;
    // At least two samples, so both ends are always sampled and n - 1 is never zero.
    const std::size_t n = std::max<std::size_t>(samples, 2);
    v.profile.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n - 1);
        // Longitude advances by dlon, so the samples follow the shorter way. Samples with no
        // resident elevation become NaN.
        v.profile.push_back(
            elevation_at(start.lat + (end.lat - start.lat) * t, start.lon + dlon * t)
                .value_or(NAN));
    }
    v.start_elev = elevation_at(start.lat, start.lon);
    v.end_elev = elevation_at(end.lat, end.lon);
    v.messages = messages;
    return v;
}

// Drops the target, its messages, any route and the route search, and marks the map for redraw.
// route_gen is incremented only when a route was actually dropped.
void MapCore::clear_measure() {
    measure.reset();
    messages.clear();
    if (route) {
        route.reset();
        ++route_gen;
    }
    drop_route_search();
    dirty = true;
}

std::optional<std::vector<std::uint32_t>> MapCore::orb(std::size_t size) const {
    // Nothing is returned for size 0 or when neither lighting mode is on.
    if (size == 0 || (!real_sun && !real_light)) return std::nullopt;
    std::vector<std::uint32_t> out(size * size, 0);
    // With real light but no probe, the orb is left fully transparent.
    if (real_light && !probe) return out;
    const float g = static_cast<float>(size) / 2;
    colour::Rgb sun{};
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const float v = current_theme().sun[ch];
        // The theme value's square root is scaled to a byte, capped at 255, and linearised again.
        const auto byte = std::min(255u, saturating_cast<std::uint32_t>(std::sqrt(v) * 256.0f));
        sun[ch] = colour::linear(static_cast<std::uint8_t>(byte));
    }
    // A scale of zero or less gives an all-black but opaque disc.
    const float scale =
        real_light && probe->scale > 0 ? std::numbers::pi_v<float> / probe->scale : 0.0f;
    for (std::size_t i = 0; i < size; ++i) {
        // Pixel centres are mapped to -1..1, with y pointing up.
        const float y = (g - static_cast<float>(i) - 0.5f) / g;
        for (std::size_t j = 0; j < size; ++j) {
            const float x = (static_cast<float>(j) + 0.5f - g) / g;
            // Pixels off the disc stay 0, which is transparent.
            if (x * x + y * y > 1) continue;
            const float z = std::sqrt(1 - x * x - y * y);
            colour::Rgb c{};
            if (real_light) {
                const auto& m = attitude;
                // The attitude matrix turns the viewer-facing normal into a world direction.
                const tarnic_coord::Vec3 world{m[0][0] * x + m[0][1] * y + m[0][2] * z,
                                               m[1][0] * x + m[1][1] * y + m[1][2] * z,
                                               m[2][0] * x + m[2][1] * y + m[2][2] * z};
                const auto cell = tarnic_coord::Coord::from_xyz(world);
                constexpr std::uint32_t HALF = 1u << 27;
                const std::uint32_t u = cell.u(), v = cell.v();
                // Each square splits into two triangles. t says whether the offsets within the
                // square sum past half its side.
                const std::size_t t = (u % HALF) + (v % HALF) >= HALF ? 1 : 0;
                // Each diamond has 8 x 8 squares of two triangles each, so 10 diamonds fill 1280
                // sums.
                const std::size_t index =
                    2 * (64 * std::size_t{cell.diamond()} + 8 * (u >> 27) + (v >> 27)) + t;
                // An index past the probe's sums leaves the pixel black.
                if (index < probe->sums.size()) {
                    for (std::size_t ch = 0; ch < 3; ++ch)
                        c[ch] = static_cast<float>(probe->sums[index][ch]) * scale;
                }
            } else {
                // Lambert shading towards the sky direction. Pixels within about 5 degrees of it
                // get the overbright spot, and the rest a small ambient term.
                const float d = x * sky_dir[0] + y * sky_dir[1] + z * sky_dir[2];
                const float lit = std::max(d, 0.0f);
                c = d > 0.996f ? colour::Rgb{4, 4, 4}
                               : colour::Rgb{sun[0] * lit + 0.04f, sun[1] * lit + 0.04f,
                                             sun[2] * lit + 0.05f};
            }
            // Alpha is forced opaque on every pixel of the disc.
            out[i * size + j] = shade.display.encode(c, shade.tone) | 0xFF000000u;
        }
    }
    return out;
}

}  // namespace tarnic_engine
