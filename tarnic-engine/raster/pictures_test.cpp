// Pictures for a person to look at, written to <build>/pictures/: the sample world with imagery
// off and on, its detail tint, a light and a dark theme, and a frame taken before any cell is
// resident; a small hand-built world for what the sample world lacks (a near-infrared band, land
// ownership, motor vehicle use and every line class). A few pixels of each are checked.
//
// The sample world is looked for in $TARNIC_CELLS, then in the source tree's data/cells (where
// `make run` builds it); without it those pictures are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "platform/image/png.hpp"
#include "tarnic-engine/lib.hpp"
#include "tarnic-engine/raster/grid.hpp"
#include "tarnic-engine/raster/overlay.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-engine/testing/scene.hpp"

namespace tarnic_engine::raster {
namespace {

namespace fs = std::filesystem;
using residency::Entry;
using tarnic_tiles::PLANE_SAMPLES;

constexpr std::uint32_t W = 800, H = 500;

fs::path picture_dir() {
    const fs::path dir = fs::path(TARNIC_BINARY_DIR) / "pictures";
    fs::create_directories(dir);
    return dir;
}

void write(const std::string& name, const std::vector<std::uint32_t>& frame) {
    const auto r = platform::image::write_png((picture_dir() / name).string(), W, H, frame,
                                              platform::image::Layout::Xrgb);
    ASSERT_TRUE(r.has_value()) << r.error();
}

struct Px {
    int r, g, b;
};

Px at(const std::vector<std::uint32_t>& frame, std::size_t x, std::size_t y) {
    const std::uint32_t p = frame[y * W + x];
    return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF),
            static_cast<int>(p & 0xFF)};
}

// The screen pixel of a place in a view.
std::pair<std::size_t, std::size_t> pixel_of(const Camera& cam, double lat, double lon) {
    const Vec3 p = world_point(lat, lon);
    const auto dot = [&](const Vec3& a) { return a[0] * p[0] + a[1] * p[1] + a[2] * p[2]; };
    const double r = cam.scale();
    return {static_cast<std::size_t>(W / 2.0 + r * dot(cam.right)),
            static_cast<std::size_t>(H / 2.0 - r * dot(cam.up))};
}

std::string sample_world() {
    if (const char* env = std::getenv("TARNIC_CELLS"); env != nullptr && fs::is_directory(env))
        return env;
    const fs::path built = fs::path(TARNIC_SOURCE_DIR) / "data" / "cells";
    return fs::is_directory(built) ? built.string() : std::string();
}

// A map over the sample world with a theme and layer switches.
struct View {
    MapCore map;
    View(const std::string& cells, double lat, double lon, double zoom, std::string_view theme,
         LayerMask layers)
        : map(std::make_shared<residency::DirStore>(cells), Camera::looking_at(lat, lon, zoom)) {
        const auto it = std::ranges::find(map.themes, theme, &theme::Theme::name);
        map.set_theme(static_cast<std::size_t>(it - map.themes.begin()));
        map.set_layers(layers);
    }
    // Renders until no cell is loading.
    const std::vector<std::uint32_t>& settled() {
        map.render(W, H);
        for (int round = 0; round < 3000 && map.residency.loading(); ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (map.tick()) map.render(W, H);
        }
        map.tick();
        map.render(W, H);
        return map.frame;
    }
};

LayerMask trail_layers(std::initializer_list<Layer> extra) {
    LayerMask m = theme::trail().layers;
    for (Layer l : extra)
        m[l] = true;
    return m;
}

bool bluish(const Px& p) {
    return p.b > p.r + 10;
}

TEST(Pictures, SampleWorld) {
    const std::string cells = sample_world();
    if (cells.empty()) GTEST_SKIP() << "no sample world: set TARNIC_CELLS or run `make run`";
    // The western Mediterranean: sea, the Alps, the Sahara, rivers and borders.
    const double lat = 38, lon = 10, zoom = 22;
    const Camera cam = Camera::looking_at(lat, lon, zoom);
    const auto sea = pixel_of(cam, 39.5, 5.0);       // between Sardinia and the Balearics
    const auto sahara = pixel_of(cam, 28.5, 8.0);    // Algerian erg
    const auto sardinia = pixel_of(cam, 40.1, 9.0);  // inland Sardinia
    const auto centre = std::pair<std::size_t, std::size_t>{W / 2, H / 2};

    // Before any cell is resident the globe shows the loading pattern: dark triangles.
    {
        View v(cells, lat, lon, zoom, "Trail", theme::trail().layers);
        v.map.render(W, H);
        const auto& first = v.map.frame;
        write("before-cells.png", first);
        std::set<std::uint32_t> colours(first.begin(), first.end());
        EXPECT_GT(colours.size(), 4u);
        for (const auto& [x, y] : {sea, sahara, centre}) {
            const Px p = at(first, x, y);
            EXPECT_LT(std::max({p.r, p.g, p.b}), 100) << x << "," << y;
        }
    }

    // One map, its cells loaded once, shown with each theme and set of layers in turn.
    View med(cells, lat, lon, zoom, "Trail", theme::trail().layers);
    const auto show = [&](std::string_view theme, LayerMask layers) {
        const auto it = std::ranges::find(med.map.themes, theme, &theme::Theme::name);
        med.map.set_theme(static_cast<std::size_t>(it - med.map.themes.begin()));
        med.map.set_layers(layers);
        return med.settled();
    };
    const auto plain = show("Trail", theme::trail().layers);
    write("mediterranean.png", plain);
    EXPECT_TRUE(bluish(at(plain, sea.first, sea.second)));
    EXPECT_FALSE(bluish(at(plain, sahara.first, sahara.second)));
    EXPECT_FALSE(bluish(at(plain, sardinia.first, sardinia.second)));

    const auto photo = show("Trail", trail_layers({IMAGERY}));
    write("mediterranean-imagery.png", photo);
    const Px desert = at(photo, sahara.first, sahara.second);
    EXPECT_GT(desert.r, desert.b + 30);  // sand
    EXPECT_GT(desert.r, 120);
    EXPECT_TRUE(bluish(at(photo, sea.first, sea.second)));
    EXPECT_NE(at(photo, sardinia.first, sardinia.second).g,
              at(plain, sardinia.first, sardinia.second).g);

    // The sample world has no near-infrared band: infrared imagery there is black, so every
    // imagery pixel is grey (equal channels) and dark; the hand-built world below shows a band.
    const auto ir = show("Trail", trail_layers({IMAGERY, INFRARED}));
    write("mediterranean-infrared-no-band.png", ir);
    const Px ir_desert = at(ir, sahara.first, sahara.second);
    EXPECT_EQ(ir_desert.r, ir_desert.g);
    EXPECT_EQ(ir_desert.g, ir_desert.b);

    // Light and dark themes differ in brightness over land.
    const auto topo = show("Topo", theme::trail().layers);
    const auto night = show("Night", theme::trail().layers);
    write("mediterranean-topo.png", topo);
    write("mediterranean-night.png", night);
    const auto brightness = [](const Px& p) { return p.r + p.g + p.b; };
    EXPECT_GT(brightness(at(topo, sahara.first, sahara.second)),
              brightness(at(night, sahara.first, sahara.second)) + 60);

    // Around Ottawa the world goes down to level 8, and to level 14 in a few square kilometres
    // downtown: the detail tint shows the elevation cells' levels, green for level 11 inside
    // the downtown box, blue for level 8 east of it.
    const Camera ottawa = Camera::looking_at(45.42, -75.70, 6000);
    View detail(cells, 45.42, -75.70, 6000, "Trail", trail_layers({DETAIL}));
    const auto tinted = detail.settled();
    write("ottawa-detail.png", tinted);
    const auto [fx, fy] = pixel_of(ottawa, 45.42, -75.69);
    const Px fine = at(tinted, fx, fy);
    EXPECT_GT(fine.g, fine.b);
    // (South of the view's middle row, clear of the compass's level legend at the right edge.)
    const auto [cx, cy] = pixel_of(ottawa, 45.40, -75.62);
    const Px coarse = at(tinted, cx, cy);
    EXPECT_GT(coarse.b, coarse.g);

    // Imagery and rivers together near Ottawa and Montreal.
    View rivers(cells, 45.5, -74.7, 400, "Trail", trail_layers({IMAGERY}));
    write("ottawa-imagery-rivers.png", rivers.settled());
}

// A hand-built world at level 0 to 7 around one point: imagery with a near-infrared gradient,
// ownership (plain on the left half of each cell, inside a wilderness on the right), a band of
// motor vehicle use and one line of every class.
Entry handmade_cell() {
    Entry e;
    e.packed.resize(PLANE_SAMPLES);
    tarnic_tiles::ImgCell img = tarnic_tiles::ImgCell::create();
    residency::ClassCell own = testing::blank_classes(false), mvum = testing::blank_classes(false),
                         line = testing::blank_classes(true);
    testing::paint_texels([&](std::size_t i, std::size_t x, std::size_t y) {
        e.packed[i] = std::uint64_t{tarnic_tiles::quantize_elev(300.0f + 2.0f * float(x))} |
                      std::uint64_t{0x7FFF} << 48;
        img.red[i] = static_cast<std::uint8_t>(40 + x / 2);
        img.green[i] = 110;
        img.blue[i] = static_cast<std::uint8_t>(60 + y / 4);
        img.nir[i] = static_cast<std::uint8_t>(20 + y * 235 / 255);
        own.class_[i] = x < 128 ? 3 : 19;
        own.cov[i] = 255;
        if (y >= 200 && y < 216) {
            mvum.class_[i] = 5;
            mvum.cov[i] = 255;
        }
        if (y % 12 < 3 && y / 12 < 17) {  // rows of classes 1..17
            line.class_[i] = static_cast<std::uint8_t>(y / 12 + 1);
            line.cov[i] = 255;
            line.mag[i] = 255;
        }
    });
    e.image.emplace(img);
    e.own = std::move(own);
    e.mvum.emplace(mvum);
    e.line = std::move(line);
    e.flags = residency::FLAG_ELEVATION | residency::FLAG_IMAGE | residency::FLAG_OWN |
              residency::FLAG_MVUM | residency::FLAG_LINE;
    return e;
}

struct Handmade {
    Camera cam = Camera::looking_at(10, 20, 300);
    std::uint8_t depth = 7;
    CellMap cells;
    ShadeParams shade = testing::view_shade(cam, W, H, theme::trail(), theme::trail().layers);

    Handmade() {
        const Entry cell = handmade_cell();
        testing::for_each_view_key(cam, W, H, depth, 16,
                                   [&](const CellKey& key) { cells.emplace(key, cell); });
        shade.detail_depth = depth;
    }
    std::vector<std::uint32_t> render(LayerMask layers) {
        shade.layers = effective_layers(layers);
        std::vector<std::uint32_t> frame(W * H);
        render_frame(frame, W, H, cam, cells, shade, depth, depth);
        return frame;
    }
};

TEST(Pictures, HandmadeWorld) {
    Handmade world;
    LayerMask layers;
    layers[IMAGERY] = layers[INFRARED] = true;
    const auto ir = world.render(layers);
    write("handmade-infrared.png", ir);
    std::set<int> greys;
    for (std::uint32_t y = 0; y < H; y += 25) {
        for (std::uint32_t x = 0; x < W; x += 25) {
            const Px p = at(ir, x, y);
            if (p.r == p.g && p.g == p.b) greys.insert(p.r);
        }
    }
    EXPECT_GT(greys.size(), 10u);  // the near-infrared gradient, grey

    const auto colour = world.render(trail_layers({IMAGERY}));
    write("handmade-imagery.png", colour);

    const auto overlays = world.render(theme::trail().layers);
    write("handmade-overlays.png", overlays);
    layers = theme::trail().layers;
    layers[LAND_OWNERSHIP] = layers[MOTOR_VEHICLE_USE] = layers[LINES] = false;
    const auto bare = world.render(layers);
    write("handmade-bare.png", bare);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < overlays.size(); ++i)
        changed += overlays[i] != bare[i] ? 1u : 0u;
    EXPECT_GT(changed, overlays.size() / 2);  // ownership covers every cell
    EXPECT_NE(overlays, colour);
}

}  // namespace
}  // namespace tarnic_engine::raster
