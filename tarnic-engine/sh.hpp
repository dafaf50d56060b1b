#pragma once
// Relief lighting as order-2 real spherical harmonics: the radiance arriving from every direction
// of the sky in nine coefficients per colour channel, and the quadratic form through which the
// renderer evaluates the irradiance for a surface normal. Also the sun's position for a place and
// a time.
//
// Frame: x east, y north, z up (in the renderer: screen right, screen up, toward the viewer).
// A direction of azimuth A (degrees clockwise from north) and elevation E (degrees above the
// horizon) is (cos E sin A, cos E cos A, sin E).
#include <array>

#include "tarnic-engine/colour.hpp"

namespace tarnic_engine::sh {

using colour::Rgb;
using Vec3f = std::array<float, 3>;

// Coefficients of one channel in the order L00, L1-1, L10, L11, L2-2, L2-1, L20, L21, L22.
inline constexpr std::size_t COEFFS = 9;
// Ten constants per channel: the coefficients of x^2, y^2, z^2, xy, xz, yz, x, y, z and 1.
using QuadraticForm = std::array<float, 30>;

// The nine basis values of a unit direction.
std::array<float, COEFFS> basis(const Vec3f& d);

// The unit direction of an azimuth and an elevation in degrees.
Vec3f direction(float azimuth_deg, float elevation_deg);

struct Sh9 {
    // Channel-major: red 0..8, green 9..17, blue 18..26.
    std::array<float, 3 * COEFFS> c{};

    // A sky dome (zenith to horizon colour above the horizon, ground below) plus a point sun.
    static Sh9 outdoor(const Rgb& sun, const Rgb& zenith, const Rgb& horizon, const Rgb& ground,
                       float azimuth_deg, float elevation_deg);
    // A point sun plus a uniform upper hemisphere of sky x 0.3 / pi.
    static Sh9 sun_and_sky_coloured(const Rgb& sun, const Rgb& sky, float azimuth_deg,
                                    float elevation_deg);

    // Adds a hemisphere of uniform radiance `colour` around the unit vector `up`.
    void add_sky(const Vec3f& up, const Rgb& colour);
    // The luminance irradiance by which the light is normalised: the zenith value when the light
    // comes mainly from above, else the brightest of 256 directions; always positive.
    float level() const;
    // The light turned about z by `angle` radians (counterclockwise seen from above).
    Sh9 rotated_z(float angle) const;
    // The irradiance polynomial, turned about z by the angle with sine s and cosine c.
    QuadraticForm quadratic(float s, float c) const;

    Sh9 scaled(float factor) const;
    bool operator==(const Sh9&) const = default;
};

// Evaluates one channel (0..2) of a quadratic form for a unit normal. Inline: the renderer calls
// it three times per pixel.
inline float evaluate(const QuadraticForm& form, int channel, const Vec3f& n) {
    const float* k = &form[static_cast<std::size_t>(channel) * 10];
    const float x = n[0], y = n[1], z = n[2];
    return k[0] * x * x + k[1] * y * y + k[2] * z * z + k[3] * x * y + k[4] * x * z + k[5] * y * z +
           k[6] * x + k[7] * y + k[8] * z + k[9];
}

struct SunPosition {
    double azimuth = 0;    // degrees clockwise from north, 0..360
    double elevation = 0;  // degrees above the horizon, without refraction
};

// The sun for a latitude and longitude in degrees and a time in seconds since the UNIX epoch.
SunPosition sun_position(double lat, double lon, double unix_seconds);

}  // namespace tarnic_engine::sh
