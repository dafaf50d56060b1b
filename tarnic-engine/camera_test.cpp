#include "tarnic-engine/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarnic_engine {
namespace {

constexpr double PI = std::numbers::pi;

void expect_geo(const LatLon& got, double lat, double lon, double tol = 1e-9) {
    EXPECT_NEAR(got.lat, lat, tol);
    EXPECT_NEAR(got.lon, lon, tol);
}

void expect_orthonormal(const Camera& c) {
    EXPECT_NEAR(dot(c.right, c.right), 1, 1e-12);
    EXPECT_NEAR(dot(c.up, c.up), 1, 1e-12);
    EXPECT_NEAR(dot(c.forward, c.forward), 1, 1e-12);
    EXPECT_NEAR(dot(c.right, c.up), 0, 1e-12);
    EXPECT_NEAR(dot(c.right, c.forward), 0, 1e-12);
}

TEST(Camera, ScreenMappingCentreAndRim) {
    const Camera c = Camera::looking_at(47.5, 8.25, 10);
    expect_geo(c.screen_to_geo(800, 600, 400, 300), c.lat(), c.lon());
    EXPECT_NEAR(c.lat(), 47.5, 1e-12);
    EXPECT_NEAR(c.lon(), 8.25, 1e-12);
    // Radius 10 x 180 / pi = 572.96 px: x = 400 + 1000 is off the disc and maps to the rim point
    // on the ray from the centre, just inside the rim.
    const Vec3 p = c.screen_point(800, 600, 1400, 300);
    EXPECT_NEAR(dot(p, c.right), 0.999999999, 1e-12);
    EXPECT_NEAR(dot(p, c.up), 0, 1e-12);
    EXPECT_NEAR(dot(p, c.forward), std::sqrt(1 - 0.999999999 * 0.999999999), 1e-9);
    // Any pixel further out on the same ray gives the same point; back on screen it sits at the
    // rim, one radius from the centre.
    const Vec3 q = c.screen_point(800, 600, 5000, 300);
    EXPECT_NEAR(dot(p, q), 1, 1e-15);
    EXPECT_NEAR(400 + dot(p, c.right) * c.scale(), 400 + c.scale(), 1e-6);
    // A pixel inside the disc goes to the globe and back to the same pixel.
    const Vec3 r = c.screen_point(800, 600, 123.25, 456.5);
    EXPECT_NEAR(400 + dot(r, c.right) * c.scale(), 123.25, 1e-9);
    EXPECT_NEAR(300 - dot(r, c.up) * c.scale(), 456.5, 1e-9);
}

TEST(Camera, ZoomLimits) {
    EXPECT_NEAR(Camera::min_zoom(800, 600), 600 * 0.47 * PI / 180, 1e-12);
    EXPECT_NEAR(Camera::min_zoom(800, 600), 4.92183, 1e-5);
    EXPECT_EQ(Camera::min_zoom(100, 100), 1.0);  // never below 1
    EXPECT_EQ(Camera::min_zoom(0, 600), 1.0);
    Camera c = Camera::looking_at(0, 0, 50);
    c.zoom_about(800, 600, 1e-9, 400, 300);
    EXPECT_EQ(c.zoom, Camera::min_zoom(800, 600));
    c.zoom_about(800, 600, 1e12, 400, 300);
    EXPECT_EQ(c.zoom, Camera::MAX_ZOOM);
    c.zoom_about(800, 600, NAN, 400, 300);
    EXPECT_EQ(c.zoom, Camera::MAX_ZOOM);
}

TEST(Camera, ZoomAboutKeepsThePointUnderTheCursor) {
    struct Case {
        double factor, x, y;
    };
    for (const Case k :
         {Case{2, 400, 300}, Case{2, 100, 50}, Case{0.5, 700, 500}, Case{1.25, 620, 120}}) {
        Camera c = Camera::looking_at(30, -100, 20);
        const LatLon before = c.screen_to_geo(800, 600, k.x, k.y);
        const double zoom = c.zoom;
        c.zoom_about(800, 600, k.factor, k.x, k.y);
        EXPECT_NEAR(c.zoom, zoom * k.factor, 1e-12);
        expect_geo(c.screen_to_geo(800, 600, k.x, k.y), before.lat, before.lon, 1e-7);
        expect_orthonormal(c);
    }
    // About the centre the centre stays put.
    Camera c = Camera::looking_at(30, -100, 20);
    c.zoom_about(800, 600, 2, 400, 300);
    EXPECT_NEAR(c.lat(), 30, 1e-9);
    EXPECT_NEAR(c.lon(), -100, 1e-9);
}

// Distance between two angles on the circle.
double turn_distance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 2 * PI);
    return std::min(d, 2 * PI - d);
}

TEST(Camera, RotationAndBearing) {
    Camera c = Camera::looking_at(45, 10, 30);
    EXPECT_LT(turn_distance(c.bearing(), 0), 1e-12);
    EXPECT_GE(c.bearing(), 0.0);
    EXPECT_LT(c.bearing(), 2 * PI);
    c.rotate_view(PI / 2);
    EXPECT_NEAR(c.bearing(), PI / 2, 1e-12);
    // Screen up now points east.
    EXPECT_NEAR(dot(c.up, {-std::sin(10 * PI / 180), std::cos(10 * PI / 180), 0}), 1, 1e-12);
    c.rotate_view(PI);
    EXPECT_NEAR(c.bearing(), 3 * PI / 2, 1e-12);
    c.rotate_view(PI / 2);
    EXPECT_LT(turn_distance(c.bearing(), 0), 1e-12);
    EXPECT_LT(c.bearing(), 2 * PI);
}

TEST(Camera, PanAndPlaceAnchor) {
    Camera c = Camera::looking_at(10, 20, 15);
    const Camera before = c;
    c.pan(800, 600, 0, 0);
    EXPECT_EQ(c, before);
    // Panning by (dx, dy) puts the old centre at that pixel.
    c.pan(800, 600, 50, -30);
    expect_geo(c.screen_to_geo(800, 600, 450, 270), 10, 20, 1e-7);
    // The anchor lands under its pixel and the frame stays orthonormal.
    c.place_anchor(800, 600, -33.9, 151.2, 200, 500);
    expect_geo(c.screen_to_geo(800, 600, 200, 500), -33.9, 151.2, 1e-7);
    expect_orthonormal(c);
}

TEST(Camera, PlaceAnchorOfTheAntipodeMovesTheView) {
    // The point opposite the view centre along the x axis: the rotation axis must be at right
    // angles to it, else the view would not move.
    Camera c = Camera::looking_at(0, 0, 5);
    c.place_anchor(800, 600, 0, 180, 400, 300);
    expect_geo(c.screen_to_geo(800, 600, 400, 300), 0, 180, 1e-7);
    Camera n = Camera::looking_at(90, 0, 5);
    n.place_anchor(800, 600, -90, 0, 400, 300);
    EXPECT_NEAR(n.lat(), -90, 1e-6);
    expect_orthonormal(n);
}

}  // namespace
}  // namespace tarnic_engine
