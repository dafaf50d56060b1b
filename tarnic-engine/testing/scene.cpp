#include "tarnic-engine/testing/scene.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "platform/core/check.hpp"
#include "tarnic-engine/raster/block.hpp"

namespace tarnic_engine::testing {

using tarnic_tiles::PLANE_SAMPLES;

raster::ShadeParams view_shade(const Camera& cam, std::size_t w, std::size_t h,
                               const theme::Theme& t, const raster::LayerMask& layers) {
    raster::ShadeParams s;
    s.set_theme_colours(t);
    s.layers = raster::effective_layers(layers);
    platform::check(t.light.has_value(), "view_shade: the theme has no light of its own");
    const sh::Sh9 light = *t.light;
    s.light_form = light.scaled(1.0f / light.level()).quadratic(0, 1);
    s.north_axis = {static_cast<float>(cam.right[2]), static_cast<float>(cam.up[2]),
                    static_cast<float>(cam.forward[2])};
    s.centre = {static_cast<float>(w) / 2.0f, static_cast<float>(h) / 2.0f};
    s.radius = static_cast<float>(cam.scale());
    return s;
}

void for_each_view_key(const Camera& cam, std::size_t w, std::size_t h, std::uint8_t depth,
                       std::size_t step, platform::FunctionRef<void(const raster::CellKey&)> add) {
    std::unordered_set<raster::CellKey> seen;
    for (std::size_t y = 0; y < h + step; y += step) {
        for (std::size_t x = 0; x < w + step; x += step) {
            const raster::CornerPt c =
                raster::corner_at(cam, w, h, static_cast<double>(x), static_cast<double>(y));
            const std::uint64_t k = raster::coord_of(c.diamond, c.u, c.v);
            for (std::uint8_t level = 0; level <= depth; ++level) {
                const raster::CellKey key{k >> (60 - 2 * level), level};
                if (seen.insert(key).second) add(key);
            }
        }
    }
}

std::uint64_t hilly_texel(std::uint64_t id, std::size_t i) {
    const double x = static_cast<double>((i >> 1) & 255), y = static_cast<double>(i >> 9);
    const double phase = static_cast<double>(id % 97);
    const double h = 1500 + 900 * std::sin(x * 0.07 + phase) * std::cos(y * 0.05 - phase);
    const double gx = 63 * std::cos(x * 0.07 + phase) * std::cos(y * 0.05 - phase);
    const double gy = -45 * std::sin(x * 0.07 + phase) * std::sin(y * 0.05 - phase);
    const double len = std::sqrt(gx * gx + gy * gy + 1e4);
    const auto c = [](double v) {
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    };
    const std::uint64_t q = tarnic_tiles::quantize_elev(static_cast<float>(h));
    return q | std::uint64_t{c(-gx / len * 32767)} << 16 |
           std::uint64_t{c(-gy / len * 32767)} << 32 | std::uint64_t{c(100 / len * 32767)} << 48;
}

namespace {

void add_overlays(residency::Entry& e, std::uint64_t id) {
    tarnic_tiles::ImgCell img;
    for (auto* band : {&img.red, &img.green, &img.blue, &img.nir})
        band->resize(PLANE_SAMPLES);
    residency::ClassCell land, line;
    for (auto* c : {&land, &line}) {
        c->class_.resize(PLANE_SAMPLES);
        c->cov.resize(PLANE_SAMPLES);
    }
    line.mag.resize(PLANE_SAMPLES);
    tarnic_tiles::CovCell water;
    water.bytes.resize(PLANE_SAMPLES);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
        const std::size_t x = (i >> 1) & 255, y = i >> 9;
        img.red[i] = static_cast<std::uint8_t>(30 + (x + id) % 200);
        img.green[i] = static_cast<std::uint8_t>(30 + y % 180);
        img.blue[i] = static_cast<std::uint8_t>(20 + (x ^ y) % 120);
        img.nir[i] = static_cast<std::uint8_t>(40 + (x + y) % 200);
        land.class_[i] = static_cast<std::uint8_t>(1 + (x / 32 + y / 32) % 13);
        land.cov[i] = 200;
        water.bytes[i] = (x / 16 + y / 16) % 7 == 0 ? 255 : 0;
        if (y % 24 < 2 || x % 40 < 2) {
            line.class_[i] = static_cast<std::uint8_t>(1 + (x + y) % 17);
            line.cov[i] = 255;
            line.mag[i] = 220;
        }
    }
    img.tone = tarnic_tiles::tone::DEFAULT_TONE;
    e.image = std::move(img);
    e.land = std::move(land);
    e.line = std::move(line);
    e.water = std::move(water);
}

}  // namespace

residency::Entry synthetic_cell(std::uint64_t id, bool overlays) {
    residency::Entry e;
    e.packed.resize(PLANE_SAMPLES);
    for (std::size_t i = 0; i < e.packed.size(); ++i)
        e.packed[i] = hilly_texel(id, i);
    e.flags = residency::FLAG_ELEVATION;
    if (overlays) add_overlays(e, id);
    return e;
}

Scene Scene::synthetic(double lat, double lon, double zoom, std::size_t w, std::size_t h,
                       bool overlays) {
    Scene s;
    s.camera = Camera::looking_at(lat, lon, zoom);
    s.w = w;
    s.h = h;
    // The depth at which a cell's texels are about a pixel wide.
    const double texels_per_pixel = zoom * 0.24752683704635287;
    s.depth =
        static_cast<std::uint8_t>(std::clamp(std::ceil(std::log2(texels_per_pixel)), 0.0, 14.0));
    raster::LayerMask layers = theme::trail().layers;
    layers[raster::IMAGERY] = overlays;
    s.shade = view_shade(s.camera, w, h, theme::trail(), layers);
    for_each_view_key(s.camera, w, h, s.depth, raster::BLOCK, [&](const raster::CellKey& key) {
        s.cells.emplace(key, synthetic_cell(key.id, overlays));
    });
    return s;
}

}  // namespace tarnic_engine::testing
