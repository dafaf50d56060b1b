#include "tarnic-engine/sh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarnic_engine::sh {
namespace {

// The coefficients are sums of thousands of float32 products: compare to 5 decimals.
constexpr float TOL = 2e-5f;

void expect_channel(const Sh9& sh, int ch, const std::array<float, 9>& want, float tol = TOL) {
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(sh.c[static_cast<std::size_t>(ch) * 9 + i], want[i], tol)
            << "channel " << ch << " coefficient " << i;
    }
}

TEST(Sh9, OutdoorSunOnlyIsTheBasisOfItsDirection) {
    const Sh9 sh = Sh9::outdoor({1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 315, 40);
    expect_channel(
        sh, 0,
        {0.28209f, 0.26466f, 0.31407f, -0.26466f, -0.32057f, 0.38041f, 0.07555f, -0.38041f, 0.0f});
    expect_channel(sh, 1, {});
    expect_channel(sh, 2, {});
}

TEST(Sh9, OutdoorUniformDome) {
    const Sh9 sh = Sh9::outdoor({0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0, 0);
    // L20 is the dome's sampling error.
    expect_channel(sh, 0, {1.77249f, 0, 1.53499f, 0, 0, 0, -0.00086f, 0, 0}, 5e-5f);
}

TEST(Sh9, AddSkyCountsTheUpperHalf) {
    Sh9 sh;
    sh.add_sky({0, 0, 1}, {1, 1, 1});
    for (int ch = 0; ch < 3; ++ch)
        expect_channel(sh, ch, {1.77245f, 0, 1.53499f, 0, 0, 0, -0.00344f, 0, 0}, 5e-5f);
}

TEST(Sh9, SunAndSkyIsSunPlusScaledSky) {
    const Sh9 sh = Sh9::sun_and_sky_coloured({1, 0, 0}, {0, 0, 1}, 315, 40);
    Sh9 want = Sh9::outdoor({1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 315, 40);
    want.add_sky({0, 0, 1}, {0, 0, 0.09549297f});
    for (std::size_t i = 0; i < 27; ++i)
        EXPECT_NEAR(sh.c[i], want.c[i], TOL) << i;
}

TEST(Sh9, LevelTakesTheZenithForLightFromAbove) {
    Sh9 sh;
    for (int ch = 0; ch < 3; ++ch) {
        sh.c[static_cast<std::size_t>(ch) * 9] = 1.0f;
        sh.c[static_cast<std::size_t>(ch) * 9 + 2] = 0.8f;
    }
    EXPECT_NEAR(sh.level(), 1.70489f, TOL);
}

TEST(Sh9, LevelOfALowLightIsItsBrightestDirection) {
    // Light from the horizon only: the zenith value is small, the level is the brightest
    // direction's; a dark light still gives a positive level.
    Sh9 sh;
    for (int ch = 0; ch < 3; ++ch)
        sh.c[static_cast<std::size_t>(ch) * 9 + 3] = 1.0f;
    EXPECT_NEAR(sh.level(), 2.0f * 0.511664f, 0.01f);
    EXPECT_EQ(Sh9{}.level(), 0.000001f);
}

TEST(Sh9, RotatedZ) {
    Sh9 sh;
    sh.c[1] = 1.0f;
    const Sh9 r = sh.rotated_z(30.0f * std::numbers::pi_v<float> / 180.0f);
    EXPECT_NEAR(r.c[1], 0.8660f, 1e-4f);
    EXPECT_NEAR(r.c[3], -0.5f, 1e-4f);
    // The band-2 pair turns by twice the angle; L00, L10 and L20 stay.
    Sh9 b2;
    b2.c[4] = 1.0f;
    b2.c[0] = 2.0f;
    const Sh9 r2 = b2.rotated_z(std::numbers::pi_v<float> / 4.0f);
    EXPECT_NEAR(r2.c[4], 0.0f, 1e-6f);
    EXPECT_NEAR(r2.c[8], -1.0f, 1e-6f);
    EXPECT_EQ(r2.c[0], 2.0f);
}

TEST(Sh9, QuadraticOfL22) {
    Sh9 sh;
    sh.c[8] = 1.0f;
    const auto q = sh.quadratic(0, 1);
    EXPECT_NEAR(q[0], 0.429043f, 1e-6f);
    EXPECT_NEAR(q[1], -0.429043f, 1e-6f);
}

TEST(Sh9, QuadraticTurnAgreesWithRotatingTheLight) {
    // Turning the form by an angle must equal evaluating the unturned form at the turned normal.
    const Sh9 sh = Sh9::outdoor({1, 0.8f, 0.6f}, {0.1f, 0.2f, 0.3f}, {0.2f, 0.2f, 0.2f},
                                {0.05f, 0.04f, 0.03f}, 200, 30);
    const float a = 0.7f;
    const auto turned = sh.quadratic(std::sin(a), std::cos(a));
    const auto plain = sh.quadratic(0, 1);
    const Vec3f n{0.3f, -0.5f, 0.81240384f};
    const Vec3f m{std::cos(a) * n[0] - std::sin(a) * n[1], std::sin(a) * n[0] + std::cos(a) * n[1],
                  n[2]};
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(evaluate(turned, ch, n), evaluate(plain, ch, m), 1e-5f);
}

TEST(SunPosition, Cases) {
    struct Case {
        double lat, lon, t, az, el;
    };
    const Case cases[] = {
        {47.6, -122.3, 1718900000, 95.543, 37.490},
    };
    for (const auto& c : cases) {
        const auto p = sun_position(c.lat, c.lon, c.t);
        EXPECT_NEAR(p.azimuth, c.az, 0.0005);
        EXPECT_NEAR(p.elevation, c.el, 0.0005);
    }
    // At the pole every direction is south.
    EXPECT_EQ(sun_position(90, 0, 1718900000).azimuth, 180.0);
    // Times before the epoch still give an azimuth in range.
    const auto old = sun_position(10, 20, -1e9);
    EXPECT_GE(old.azimuth, 0.0);
    EXPECT_LT(old.azimuth, 360.0);
}

}  // namespace
}  // namespace tarnic_engine::sh
