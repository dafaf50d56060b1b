/*
 * Builds order-2 spherical-harmonic lighting and evaluates it. The builders (outdoor,
 * sun_and_sky_coloured, add_sky) turn directions into basis values and add them to an Sh9, summing
 * over evenly spread samples of the sphere for skies and adding one basis vector for a point sun.
 * quadratic() then folds the nine coefficients per channel into the ten-term polynomial that
 * evaluate() applies to each normal, optionally turned about z. level() and rotated_z() derive a
 * normalising brightness and a turned light, and sun_position() supplies the azimuth and elevation
 * the builders take. Every function works only on its arguments; no state is shared between calls.
 */
#include "tarnic-engine/sh.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/core/numeric.hpp"

namespace tarnic_engine::sh {
namespace {

using platform::numeric::DEG;

// Irradiance convolution constants of order-2 lighting.
constexpr float C1 = 0.429043f;
constexpr float C2 = 0.511664f;
constexpr float C3 = 0.743125f;
constexpr float C4 = 0.886227f;
constexpr float C5 = 0.247708f;

// Adds weight x basis(d) x colour to every channel.
void add_weighted(Sh9& sh, const std::array<float, COEFFS>& b, const Rgb& colour) {
    // The same nine basis values serve all three channels; channel ch's coefficients start at ch *
    // COEFFS, so red, green and blue each get the basis scaled by their own colour component.
    for (std::size_t ch = 0; ch < 3; ++ch) {
        for (std::size_t i = 0; i < COEFFS; ++i)
            sh.c[ch * COEFFS + i] += colour[ch] * b[i];
    }
}

// Gives the point of the unit sphere at height w (the cosine of the zenith angle) and angle phi
// around z. The max guards against w * w rounding just above 1, which would make the square root
// NaN.
Vec3f ring_point(double w, double phi) {
    const double r = std::sqrt(std::max(1.0 - w * w, 0.0));
    return {static_cast<float>(r * std::cos(phi)), static_cast<float>(r * std::sin(phi)),
            static_cast<float>(w)};
}

// std::fmod keeps the sign of x, so a negative remainder is shifted up by m. For example, x = -30
// and m = 360 give fmod -30 and then 330, so results always lie in [0, m).
double mod_positive(double x, double m) {
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

}  // namespace

// Band 0 is constant, band 1 is linear in y, z and x, and band 2 is quadratic, in the order given
// in the header.
std::array<float, COEFFS> basis(const Vec3f& d) {
    const float x = d[0], y = d[1], z = d[2];
    return {0.282095f,
            0.488603f * y,
            0.488603f * z,
            0.488603f * x,
            1.092548f * x * y,
            1.092548f * y * z,
            0.315392f * (3.0f * z * z - 1.0f),
            1.092548f * x * z,
            0.546274f * (x * x - y * y)};
}

// Follows the header's frame: azimuth 0 with elevation 0 gives (0, 1, 0), due north, and azimuth
// 90 gives (1, 0, 0), due east.
Vec3f direction(float azimuth_deg, float elevation_deg) {
    const double a = static_cast<double>(azimuth_deg) * DEG;
    const double e = static_cast<double>(elevation_deg) * DEG;
    return {static_cast<float>(std::cos(e) * std::sin(a)),
            static_cast<float>(std::cos(e) * std::cos(a)), static_cast<float>(std::sin(e))};
}

Sh9 Sh9::outdoor(const Rgb& sun, const Rgb& zenith, const Rgb& horizon, const Rgb& ground,
                 float azimuth_deg, float elevation_deg) {
    // 48 bands evenly spaced in the cosine of the zenith angle times 96 steps: equal solid
    // angles of 4 pi / 4608 each.
    constexpr int BANDS = 48, STEPS = 96;
    constexpr float WEIGHT = 0.002727077f;
    // The samples are summed first and weighted once at the end.
    Sh9 sh;
    for (int i = 0; i < BANDS; ++i) {
        // Band i's centre height runs from 1 - 1/48 (i = 0) to -(1 - 1/48) (i = 47). Bands 0 to 23
        // have w > 0 and get sky, and bands 24 to 47 keep the ground colour.
        const double w = 1.0 - 2.0 * (i + 0.5) / BANDS;
        Rgb radiance = ground;
        // The sky blends by the square root of w: w near 0 gives the horizon colour, w = 1 the
        // zenith colour, and w = 0.25 halfway between.
        if (w >= 0) {
            const float sw = static_cast<float>(std::sqrt(w));
            for (std::size_t ch = 0; ch < 3; ++ch)
                radiance[ch] = horizon[ch] + (zenith[ch] - horizon[ch]) * sw;
        }
        for (int j = 0; j < STEPS; ++j)
            add_weighted(sh, basis(ring_point(w, (j + 0.5) * 2.0 * std::numbers::pi / STEPS)),
                         radiance);
    }
    // Each sample stands for the same solid angle, so one multiply by WEIGHT after the loops
    // equals weighting every sample.
    for (float& v : sh.c)
        v *= WEIGHT;
    // The sun is added after the weighting. A point source contributes exactly its basis times its
    // colour, which the sun-only test checks.
    add_weighted(sh, basis(direction(azimuth_deg, elevation_deg)), sun);
    return sh;
}

Sh9 Sh9::sun_and_sky_coloured(const Rgb& sun, const Rgb& sky, float azimuth_deg,
                              float elevation_deg) {
    Sh9 sh;
    add_weighted(sh, basis(direction(azimuth_deg, elevation_deg)), sun);
    constexpr float SKY_SCALE = 0.09549297f;  // 0.3 / pi
    sh.add_sky({0.0f, 0.0f, 1.0f}, {sky[0] * SKY_SCALE, sky[1] * SKY_SCALE, sky[2] * SKY_SCALE});
    return sh;
}

void Sh9::add_sky(const Vec3f& up, const Rgb& colour) {
    constexpr int BANDS = 24, STEPS = 48;
    // Unlike outdoor, the basis values are summed once for all channels and normalised by the
    // number of samples actually inside the hemisphere, so any `up` can be used.
    std::array<float, COEFFS> sum{};
    int n = 0;
    for (int t = 0; t < BANDS; ++t) {
        const double w = 1.0 - 2.0 * (t + 0.5) / BANDS;
        for (int j = 0; j < STEPS; ++j) {
            const Vec3f d = ring_point(w, (j + 0.5) * 2.0 * std::numbers::pi / STEPS);
            // Samples on or below the plane through the origin normal to `up` are skipped. With up
            // = (0, 0, 1) that leaves the 12 upper bands, 576 samples.
            if (d[0] * up[0] + d[1] * up[1] + d[2] * up[2] <= 0.0f) continue;
            const auto b = basis(d);
            for (std::size_t k = 0; k < COEFFS; ++k)
                sum[k] += b[k];
            ++n;
        }
    }
    // A hemisphere is 2 pi of solid angle, shared equally among the n samples kept. The max with 1
    // avoids dividing by zero when no sample passes (for instance, a zero `up`), in which case sum
    // is all zero and nothing changes.
    const float scale =
        static_cast<float>(2.0 * std::numbers::pi) / static_cast<float>(std::max(n, 1));
    for (std::size_t ch = 0; ch < 3; ++ch) {
        for (std::size_t k = 0; k < COEFFS; ++k)
            c[ch * COEFFS + k] += colour[ch] * sum[k] * scale;
    }
}

QuadraticForm Sh9::quadratic(float s, float co) const {
    QuadraticForm q{};
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const float* l = &c[ch * COEFFS];
        // The unturned polynomial.
        const float a = C1 * l[8], b = -C1 * l[8], cz = C3 * l[6];
        const float d = 2.0f * C1 * l[4], f = 2.0f * C1 * l[7], g = 2.0f * C1 * l[5];
        const float h = 2.0f * C2 * l[3], i = 2.0f * C2 * l[1], j = 2.0f * C2 * l[2];
        // The constant joins L00 with the part of L20 that is not carried by z^2, since L20's
        // basis is 3 z^2 - 1.
        const float k = C4 * l[0] - C5 * l[6];
        // Substitute x -> c x - s y, y -> s x + c y.
        float* o = &q[ch * 10];
        // With s = 0 and co = 1 the outputs are the unturned terms: o[0] = a, o[1] = b, o[3] = d.
        // For a lone L22 = 1 that gives +C1 and -C1, as the tests expect.
        o[0] = a * co * co + b * s * s + d * co * s;
        o[1] = a * s * s + b * co * co - d * co * s;
        o[2] = cz;
        o[3] = -2.0f * co * s * a + 2.0f * co * s * b + d * (co * co - s * s);
        o[4] = f * co + g * s;
        o[5] = -f * s + g * co;
        o[6] = h * co + i * s;
        o[7] = -h * s + i * co;
        o[8] = j;
        o[9] = k;
    }
    return q;
}

float Sh9::level() const {
    const QuadraticForm form = quadratic(0.0f, 1.0f);
    // The luminance weights are 0.3, 0.6 and 0.1 of red, green and blue.
    const auto luminance = [&](const Vec3f& n) {
        return 0.3f * evaluate(form, 0, n) + 0.6f * evaluate(form, 1, n) +
               0.1f * evaluate(form, 2, n);
    };
    float brightest = -INFINITY;
    for (int k = 0; k < 256; ++k) {
        // z is evenly spaced in (-1, 1) while phi steps by the golden angle, spreading the 256
        // directions evenly over the sphere.
        const double z = 1.0 - 2.0 * (k + 0.5) / 256.0;
        const double phi = 2.399963 * k;  // the golden angle
        const double r = std::sqrt(std::max(1.0 - z * z, 0.0));
        brightest = std::max(
            brightest, luminance({static_cast<float>(r * std::cos(phi)),
                                  static_cast<float>(r * std::sin(phi)), static_cast<float>(z)}));
    }
    const float zenith = luminance({0.0f, 0.0f, 1.0f});
    // Worked case: L00 = 1 and L10 = 0.8 give a zenith of C4 + 2 * C2 * 0.8 = 1.70489, well above
    // a fifth of the brightest, so the zenith value is returned.
    if (zenith > 0.2f * brightest) return zenith;
    // The floor keeps the level positive for a dark light (an all-zero Sh9 gives 0.000001), so
    // callers can divide by it.
    return std::max(brightest, 0.000001f);
}

Sh9 Sh9::rotated_z(float angle) const {
    const double a = static_cast<double>(angle);
    const float co = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    const float c2 = static_cast<float>(std::cos(2.0 * a)),
                s2 = static_cast<float>(std::sin(2.0 * a));
    // L00, L10 and L20 do not change under a turn about z, so they stay as copied. The band-1 and
    // band-2 pairs are overwritten below.
    Sh9 out = *this;
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const float* l = &c[ch * COEFFS];
        float* o = &out.c[ch * COEFFS];
        // Example: L1-1 = 1 turned by 30 degrees gives o[1] = cos 30 = 0.866 and o[3] = -sin 30 =
        // -0.5.
        o[1] = co * l[1] + s * l[3];
        o[3] = co * l[3] - s * l[1];
        o[5] = co * l[5] + s * l[7];
        o[7] = co * l[7] - s * l[5];
        // L2-2 and L22 vary with twice the azimuth, so they turn by 2a.
        o[4] = c2 * l[4] + s2 * l[8];
        o[8] = c2 * l[8] - s2 * l[4];
    }
    return out;
}

Sh9 Sh9::scaled(float factor) const {
    Sh9 out = *this;
    for (auto& v : out.c)
        v *= factor;
    return out;
}

SunPosition sun_position(double lat, double lon, double t) {
    const auto sind = [](double d) { return std::sin(d * DEG); };
    const auto cosd = [](double d) { return std::cos(d * DEG); };
    // Seconds become days (86400 per day), are shifted by a fixed day offset, and are divided by
    // 36525 to give T, the time in centuries from a fixed epoch that all the polynomial terms
    // below use.
    const double T = (t / 86400.0 + 2440587.5 - 2451545.0) / 36525.0;
    const double l0 = mod_positive(280.46646 + T * (36000.76983 + 0.0003032 * T), 360.0);
    const double m = 357.52911 + T * (35999.05029 - 0.0001537 * T);
    const double e = 0.016708634 - T * (0.000042037 + 0.0000001267 * T);
    const double ce = sind(m) * (1.914602 - T * (0.004817 + 0.000014 * T)) +
                      sind(2 * m) * (0.019993 - 0.000101 * T) + 0.000289 * sind(3 * m);
    const double omega = 125.04 - 1934.136 * T;
    const double lambda = l0 + ce - 0.00569 - 0.00478 * sind(omega);
    const double eps =
        23.0 + (26.0 + (21.448 - T * (46.815 + T * (0.00059 - 0.001813 * T))) / 60.0) / 60.0 +
        0.00256 * cosd(omega);
    // delta is the sun's declination in degrees, obtained from the obliquity eps and the sun's
    // longitude lambda.
    const double delta = std::asin(sind(eps) * sind(lambda)) / DEG;
    const double y = std::pow(std::tan(eps * DEG / 2.0), 2);
    const double eq_time =
        4.0 *
        (y * sind(2 * l0) - 2 * e * sind(m) + 4 * e * y * sind(m) * cosd(2 * l0) -
         0.5 * y * y * sind(4 * l0) - 1.25 * e * e * sind(2 * m)) /
        DEG;
    // Minutes into the UTC day. mod_positive keeps this in 0..1440 for times before the epoch as
    // well.
    const double minutes = mod_positive(t, 86400.0) / 60.0;
    // Solar time in minutes: four minutes per degree of longitude plus the equation of time,
    // wrapped to one day.
    const double tst = mod_positive(minutes + eq_time + 4.0 * lon, 1440.0);
    // The hour angle in degrees: true solar noon (tst = 720) gives h = 0, and each four minutes
    // before or after moves it by one degree.
    const double h = tst / 4.0 - 180.0;
    const double cos_z =
        std::clamp(sind(lat) * sind(delta) + cosd(lat) * cosd(delta) * cosd(h), -1.0, 1.0);
    const double zenith = std::acos(cos_z) / DEG;
    SunPosition p;
    p.elevation = 90.0 - zenith;
    const double denom = cosd(lat) * sind(zenith);
    // At a pole or with the sun at the zenith the azimuth formula divides by about zero, so 180 is
    // returned instead; sun_position(90, ...) therefore gives exactly 180.
    if (std::abs(denom) < 1e-9) {
        p.azimuth = 180.0;
    } else {
        const double a =
            std::acos(std::clamp((sind(lat) * cos_z - sind(delta)) / denom, -1.0, 1.0)) / DEG;
        // acos only spans 0..180, so the sign of the hour angle picks the half: afternoon (h > 0)
        // adds 180, morning takes 540 - a, and the result is wrapped to 0..360.
        p.azimuth = mod_positive(h > 0 ? a + 180.0 : 540.0 - a, 360.0);
    }
    return p;
}

}  // namespace tarnic_engine::sh
