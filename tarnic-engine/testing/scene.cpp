/*
 * Builds synthetic render scenes for tests. view_shade derives shading parameters from a camera
 * and theme, and for_each_view_key walks the cell keys a view covers. synthetic_cell makes a full
 * entry from patterned elevation and optional overlays, and Scene::synthetic ties these together
 * for one view. All patterns follow from the cell id and the texel's column and row, so the same
 * arguments always produce the same scene.
 */
#include "tarnic-engine/testing/scene.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "platform/core/check.hpp"
#include "tarnic-engine/raster/grid.hpp"

namespace tarnic_engine::testing {

using tarnic_tiles::PLANE_SAMPLES;

raster::ShadeParams view_shade(const Camera& cam, std::size_t w, std::size_t h,
                               const theme::Theme& t, const raster::LayerMask& layers) {
    raster::ShadeParams s;
    s.set_theme_colours(t);
    s.layers = raster::effective_layers(layers);
    platform::check(t.light.has_value(), "view_shade: the theme has no light of its own");
    const sh::Sh9 light = *t.light;
    // Dividing by level() scales the light so its normalising luminance is 1. level() is always
    // positive, so the division is defined.
    s.light_form = light.scaled(1.0f / light.level()).quadratic(0, 1);
    // These are the z components of the camera's right, up and forward vectors.
    s.north_axis = {static_cast<float>(cam.right[2]), static_cast<float>(cam.up[2]),
                    static_cast<float>(cam.forward[2])};
    s.centre = {static_cast<float>(w) / 2.0f, static_cast<float>(h) / 2.0f};
    s.radius = static_cast<float>(cam.scale());
    return s;
}

void for_each_view_key(const Camera& cam, std::size_t w, std::size_t h, std::uint8_t depth,
                       std::size_t step, platform::FunctionRef<void(const raster::CellKey&)> add) {
    std::unordered_set<raster::CellKey> seen;
    // Sampling runs one step past the width and height, so the last column and row of pixels are
    // covered. With w = 100 and step = 32 the columns are 0, 32, 64, 96 and 128.
    for (std::size_t y = 0; y < h + step; y += step) {
        for (std::size_t x = 0; x < w + step; x += step) {
            const raster::CornerPt c =
                raster::corner_at(cam, w, h, static_cast<double>(x), static_cast<double>(y));
            const std::uint64_t k = raster::coord_of(c.diamond, c.u, c.v);
            for (std::uint8_t level = 0; level <= depth; ++level) {
                // Each level keeps two more leading bits of the coordinate: level 0 keeps the top
                // four, and level 14 keeps 32.
                const raster::CellKey key{k >> (60 - 2 * level), level};
                // A key shared by many samples or levels is passed to add once.
                if (seen.insert(key).second) add(key);
            }
        }
    }
}

residency::ClassCell blank_classes(bool magnitudes) {
    residency::ClassCell c;
    // The planes start zeroed, so class 0 with no coverage wherever nothing is painted. The mag
    // plane exists only when asked for.
    c.class_.resize(PLANE_SAMPLES);
    c.cov.resize(PLANE_SAMPLES);
    if (magnitudes) c.mag.resize(PLANE_SAMPLES);
    return c;
}

void paint_texels(platform::FunctionRef<void(std::size_t, std::size_t, std::size_t)> paint) {
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        paint(i, (i >> 1) & 255, i >> 9);
}

void hilly_texels(std::uint64_t id, std::span<std::uint64_t> plane) {
    // The waves are products of a function of the column and one of the row: each factor is
    // taken once per column or row.
    const double phase = static_cast<double>(id % 97);
    std::array<double, 256> sin_x{}, cos_x{}, sin_y{}, cos_y{};
    for (std::size_t k = 0; k < 256; ++k) {
        const auto d = static_cast<double>(k);
        sin_x[k] = std::sin(d * 0.07 + phase);
        cos_x[k] = std::cos(d * 0.07 + phase);
        sin_y[k] = std::sin(d * 0.05 - phase);
        cos_y[k] = std::cos(d * 0.05 - phase);
    }
    const auto c = [](double v) {
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    };
    paint_texels([&](std::size_t i, std::size_t x, std::size_t y) {
        // Heights stay within 600..2400, and both triangles of a texel get the same value.
        const double h = 1500 + 900 * sin_x[x] * cos_y[y];
        const double gx = 63 * cos_x[x] * cos_y[y];
        const double gy = -45 * sin_x[x] * sin_y[y];
        // The 1e4 term acts as a vertical component of 100, so (-gx, -gy, 100) / len is a unit
        // vector.
        const double len = std::sqrt(gx * gx + gy * gy + 1e4);
        const std::uint64_t q = tarnic_tiles::quantize_elev(static_cast<float>(h));
        // The three normal components are scaled to 16-bit signed integers, and c keeps negative
        // values in two's complement within 16 bits. They are placed at bits 16, 32 and 48 above
        // the quantised elevation.
        plane[i] = q | std::uint64_t{c(-gx / len * 32767)} << 16 |
                   std::uint64_t{c(-gy / len * 32767)} << 32 |
                   std::uint64_t{c(100 / len * 32767)} << 48;
    });
}

namespace {

void add_overlays(residency::Entry& e, std::uint64_t id) {
    tarnic_tiles::ImgCell img = tarnic_tiles::ImgCell::create();
    residency::ClassCell land = blank_classes(false), line = blank_classes(true);
    tarnic_tiles::CovCell water;
    water.bytes.resize(PLANE_SAMPLES);
    paint_texels([&](std::size_t i, std::size_t x, std::size_t y) {
        img.red[i] = static_cast<std::uint8_t>(30 + (x + id) % 200);
        img.green[i] = static_cast<std::uint8_t>(30 + y % 180);
        img.blue[i] = static_cast<std::uint8_t>(20 + (x ^ y) % 120);
        img.nir[i] = static_cast<std::uint8_t>(40 + (x + y) % 200);
        land.class_[i] = static_cast<std::uint8_t>(1 + (x / 32 + y / 32) % 13);
        land.cov[i] = 200;
        // Water fills every 16-texel block whose block column plus block row is a multiple of 7.
        water.bytes[i] = (x / 16 + y / 16) % 7 == 0 ? 255 : 0;
        // Line classes form stripes two texels wide, every 24 rows and every 40 columns.
        if (y % 24 < 2 || x % 40 < 2) {
            line.class_[i] = static_cast<std::uint8_t>(1 + (x + y) % 17);
            line.cov[i] = 255;
            line.mag[i] = 220;
        }
    });
    e.image.emplace(img);
    e.land = std::move(land);
    e.line = std::move(line);
    e.water = std::move(water);
}

// Public land as a cell of a national forest region carries it: tracts of a few dozen texels
// across, most of one owner (every fourth tract of an owner inside a wilderness), some private
// (class 0); roads and trails of motor vehicle use cross the public tracts only, a little more
// sparsely than the cell's lines.
void add_public_land(residency::Entry& e, std::uint64_t id) {
    constexpr std::uint8_t WILD = 16;
    residency::ClassCell own = blank_classes(false), mvum = blank_classes(false);
    paint_texels([&](std::size_t i, std::size_t x, std::size_t y) {
        const std::size_t tract = (x / 48 + 3 * (y / 40) + id) % 9;
        // Tract 0 of each nine is left blank, making it private (class 0) with no motor routes.
        if (tract == 0) return;
        const auto owner = static_cast<std::uint8_t>(1 + (tract + id) % 12);
        // For example, tract 4 in cell 0 has owner 5 and, being a multiple of 4, class 21 (owner
        // plus WILD).
        own.class_[i] = static_cast<std::uint8_t>(tract % 4 == 0 ? owner + WILD : owner);
        own.cov[i] = 255;
        // These stripes are reached only on public tracts because of the return above.
        if (y % 37 < 2 || x % 53 < 2) {
            mvum.class_[i] = static_cast<std::uint8_t>(1 + (x / 53 + y / 37) % 14);
            mvum.cov[i] = 255;
        }
    });
    e.own = std::move(own);
    e.mvum.emplace(mvum);
}

}  // namespace

residency::Entry synthetic_cell(std::uint64_t id, bool overlays, bool public_land) {
    residency::Entry e;
    e.packed.resize(PLANE_SAMPLES);
    hilly_texels(id, e.packed);
    e.flags = residency::FLAG_ELEVATION;
    if (overlays) add_overlays(e, id);
    // Public land is added only together with the overlays.
    if (overlays && public_land) add_public_land(e, id);
    residency::pair_texels(e);
    // Vector records are built only for an entry that pair_texels left unpaired.
    if (!e.paired()) e.vectors = residency::vector_records(e);
    return e;
}

Scene Scene::synthetic(double lat, double lon, double zoom, std::size_t w, std::size_t h,
                       bool overlays, bool public_land) {
    Scene s;
    s.camera = Camera::looking_at(lat, lon, zoom);
    s.w = w;
    s.h = h;
    // The depth at which a cell's texels are about a pixel wide.
    const double texels_per_pixel = zoom * 0.24752683704635287;
    // The depth is the base-2 logarithm rounded up, clamped to 0..14. For example, 1000 texels per
    // pixel gives log2 of about 9.97, so depth 10.
    s.depth =
        static_cast<std::uint8_t>(std::clamp(std::ceil(std::log2(texels_per_pixel)), 0.0, 14.0));
    raster::LayerMask layers = theme::trail().layers;
    // The imagery layer follows `overlays`, while the other layers keep the trail theme's
    // settings.
    layers[raster::IMAGERY] = overlays;
    s.shade = view_shade(s.camera, w, h, theme::trail(), layers);
    // Cells are generated for every key the view touches, from level 0 to s.depth, sampled every
    // raster::BLOCK pixels.
    for_each_view_key(s.camera, w, h, s.depth, raster::BLOCK, [&](const raster::CellKey& key) {
        s.cells.emplace(key, synthetic_cell(key.id, overlays, public_land));
    });
    return s;
}

}  // namespace tarnic_engine::testing
