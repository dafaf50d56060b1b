#include "tarnic-engine/camera.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/core/numeric.hpp"

namespace tarnic_engine {
namespace {

using platform::numeric::DEG;

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 scaled(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}

Vec3 add(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

double length(const Vec3& a) {
    return std::sqrt(dot(a, a));
}

Vec3 normalised(const Vec3& a) {
    return scaled(a, 1.0 / std::max(length(a), 1e-300));
}

// Rodrigues' rotation of v about the unit axis k.
Vec3 rotated(const Vec3& v, const Vec3& k, double c, double s) {
    return add(add(scaled(v, c), scaled(cross(k, v), s)), scaled(k, dot(k, v) * (1.0 - c)));
}

// An axis at right angles to the unit vector q: q crossed with the coordinate axis least
// aligned with it.
Vec3 perpendicular(const Vec3& q) {
    const double ax = std::abs(q[0]), ay = std::abs(q[1]), az = std::abs(q[2]);
    Vec3 e{0, 0, 0};
    if (ax <= ay && ax <= az) {
        e[0] = 1;
    } else if (ay <= az) {
        e[1] = 1;
    } else {
        e[2] = 1;
    }
    return normalised(cross(q, e));
}

}  // namespace

Vec3 world_point(double lat, double lon) {
    const double phi = lat * DEG, lambda = lon * DEG;
    return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

double Camera::min_zoom(std::uint64_t w, std::uint64_t h) {
    return std::max(static_cast<double>(std::min(w, h)) * 0.47 * std::numbers::pi / 180.0, 1.0);
}

Camera Camera::looking_at(double lat, double lon, double zoom) {
    const double lambda = lon * DEG;
    Camera c;
    c.forward = world_point(lat, lon);
    c.right = {-std::sin(lambda), std::cos(lambda), 0.0};
    c.up = cross(c.forward, c.right);
    c.zoom = zoom;
    return c;
}

double Camera::scale() const {
    return zoom * 180.0 / std::numbers::pi;
}

Vec3 Camera::screen_point(std::uint64_t w, std::uint64_t h, double x, double y) const {
    const double s = scale();
    double u = (x - static_cast<double>(w) / 2.0) / s;
    double v = (static_cast<double>(h) / 2.0 - y) / s;
    const double r2 = u * u + v * v;
    if (r2 >= 1.0) {
        // Pulled to just inside the rim.
        const double k = 0.999999999 / std::sqrt(r2);
        u *= k;
        v *= k;
    }
    const double n = std::sqrt(std::max(0.0, 1.0 - u * u - v * v));
    return add(add(scaled(right, u), scaled(up, v)), scaled(forward, n));
}

LatLon Camera::screen_to_geo(std::uint64_t w, std::uint64_t h, double x, double y) const {
    const Vec3 p = screen_point(w, h, x, y);
    return {std::asin(std::clamp(p[2], -1.0, 1.0)) / DEG, std::atan2(p[1], p[0]) / DEG};
}

double Camera::lat() const {
    return std::asin(std::clamp(forward[2], -1.0, 1.0)) / DEG;
}

double Camera::lon() const {
    return std::atan2(forward[1], forward[0]) / DEG;
}

double Camera::bearing() const {
    const double phi = lat() * DEG, lambda = lon() * DEG;
    const Vec3 north{-std::sin(phi) * std::cos(lambda), -std::sin(phi) * std::sin(lambda),
                     std::cos(phi)};
    const Vec3 east{-std::sin(lambda), std::cos(lambda), 0.0};
    // Adding 0 turns a bearing of -0 into 0; a tiny negative angle plus 2 pi can round to 2 pi
    // itself, which is 0 again.
    const double b = std::atan2(-dot(north, right), dot(east, right)) + 0.0;
    if (b >= 0) return b;
    const double wrapped = b + 2.0 * std::numbers::pi;
    return wrapped < 2.0 * std::numbers::pi ? wrapped : 0.0;
}

void Camera::place_anchor(std::uint64_t w, std::uint64_t h, double lat_deg, double lon_deg,
                          double x, double y) {
    const Vec3 a = world_point(lat_deg, lon_deg);
    const Vec3 q = screen_point(w, h, x, y);
    const double angle = std::acos(std::clamp(dot(q, a), -1.0, 1.0));
    Vec3 axis = cross(q, a);
    const double len = length(axis);
    if (len < 1e-12) {
        if (angle < 1e-9) return;
        // q and a are opposite: any axis at right angles to q turns one onto the other. A fixed
        // axis would leave points on that axis where they are.
        axis = perpendicular(q);
    } else {
        axis = scaled(axis, 1.0 / len);
    }
    const double c = std::cos(angle), s = std::sin(angle);
    right = rotated(right, axis, c, s);
    up = rotated(up, axis, c, s);
    forward = rotated(forward, axis, c, s);
    // Keep the frame orthonormal against rounding drift.
    forward = normalised(forward);
    for (int pass = 0; pass < 2; ++pass)
        right = normalised(add(right, scaled(forward, -dot(right, forward))));
    up = cross(forward, right);
}

void Camera::zoom_about(std::uint64_t w, std::uint64_t h, double factor, double x, double y) {
    const LatLon p = screen_to_geo(w, h, x, y);
    const double z = factor * zoom;
    // A factor that is not a number leaves the zoom as it is rather than breaking the camera.
    if (!std::isnan(z)) zoom = std::clamp(z, min_zoom(w, h), MAX_ZOOM);
    place_anchor(w, h, p.lat, p.lon, x, y);
}

void Camera::pan(std::uint64_t w, std::uint64_t h, double dx, double dy) {
    place_anchor(w, h, lat(), lon(), static_cast<double>(w) / 2.0 + dx,
                 static_cast<double>(h) / 2.0 + dy);
}

void Camera::rotate_view(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const Vec3 r = right, u = up;
    right = add(scaled(r, c), scaled(u, -s));
    up = add(scaled(r, s), scaled(u, c));
}

}  // namespace tarnic_engine
