#pragma once
// The orthographic view of the unit-sphere globe: which way the screen axes point in the world
// and how many pixels an arc degree takes at the view centre. Every navigation turns the camera
// frame so that a chosen globe point lands under a chosen pixel.
//
// World frame: z toward the north pole, x toward latitude 0, longitude 0. Screen pixels grow to
// the right and downward; the viewport is w x h pixels with its centre at (w / 2, h / 2).
#include <array>
#include <cstdint>

#include "tarnic-coord/coord.hpp"

namespace tarnic_engine {

using Vec3 = std::array<double, 3>;
using tarnic_coord::LatLon;

// The world point of a latitude and longitude in degrees.
Vec3 world_point(double lat, double lon);

inline double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

struct Camera {
    Vec3 right{0, 1, 0};    // world direction of the screen's +x axis
    Vec3 up{0, 0, 1};       // world direction of the screen's upward axis
    Vec3 forward{1, 0, 0};  // from the globe centre to the view centre (toward the viewer)
    double zoom = 1;        // pixels per degree of arc at the view centre

    // Highest zoom, and the lowest one for a viewport: the globe's radius never drops below
    // 0.47 of the smaller viewport side (and the zoom never below 1).
    static constexpr double MAX_ZOOM = 4'000'000;
    static double min_zoom(std::uint64_t w, std::uint64_t h);

    // A north-up view centred on (lat, lon).
    static Camera looking_at(double lat, double lon, double zoom);

    // Pixels per radian: the globe's radius in pixels.
    double scale() const;
    // The world point under a pixel; pixels off the disc give the rim point in their direction.
    Vec3 screen_point(std::uint64_t w, std::uint64_t h, double x, double y) const;
    LatLon screen_to_geo(std::uint64_t w, std::uint64_t h, double x, double y) const;
    double lat() const;
    double lon() const;
    // Heading of the screen's upward direction in radians clockwise from north, in [0, 2 pi).
    double bearing() const;

    // Turns the view so that the globe point (lat, lon) lies under pixel (x, y).
    void place_anchor(std::uint64_t w, std::uint64_t h, double lat, double lon, double x, double y);
    // Multiplies the zoom by factor (within the limits), keeping the point under (x, y).
    void zoom_about(std::uint64_t w, std::uint64_t h, double factor, double x, double y);
    // Moves the point now at the view centre to pixel (w / 2 + dx, h / 2 + dy).
    void pan(std::uint64_t w, std::uint64_t h, double dx, double dy);
    // Turns the view about the view axis: a north-up view turned by angle has bearing angle.
    void rotate_view(double angle);

    bool operator==(const Camera&) const = default;
};

}  // namespace tarnic_engine
