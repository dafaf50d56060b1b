// The overlay stage of the texel shading, one pixel at a time: each case builds a small world
// around one texel of a level-5 cell and names the colour the pixel must take.
#include "tarnic-engine/raster/overlay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "tarnic-engine/raster/block.hpp"
#include "tarnic-engine/raster/detail/overlay.hpp"
#include "tarnic-engine/testing/kernels.hpp"

namespace tarnic_engine::raster {
namespace {

using colour::Rgb;
using residency::Entry;
using tarnic_tiles::ClassCell;
using tarnic_tiles::PLANE_SAMPLES;

constexpr std::uint64_t FLAT_1000M = 0x7FFF000000000000ull | 24000;  // q of 1000 m, normal up

Rgb linear(const theme::Rgba& c) {
    return {colour::linear(c.r), colour::linear(c.g), colour::linear(c.b)};
}

float alpha(const theme::Rgba& c) {
    return static_cast<float>(c.a) / 255.0f;
}

Rgb mix(Rgb c, const Rgb& t, float f) {
    for (std::size_t i = 0; i < 3; ++i)
        c[i] = c[i] + f * (t[i] - c[i]);
    return c;
}

ClassCell plane(std::uint8_t cls, std::uint8_t cov) {
    ClassCell c;
    c.class_.assign(PLANE_SAMPLES, cls);
    c.cov.assign(PLANE_SAMPLES, cov);
    return c;
}

residency::MvumTexels vehicle_use(std::uint8_t cls, std::uint8_t cov) {
    return residency::MvumTexels(plane(cls, cov));
}

tarnic_tiles::ImgCell image_bands(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                  std::uint8_t nir) {
    tarnic_tiles::ImgCell img;
    img.red.assign(PLANE_SAMPLES, r);
    img.green.assign(PLANE_SAMPLES, g);
    img.blue.assign(PLANE_SAMPLES, b);
    img.nir.assign(PLANE_SAMPLES, nir);
    img.tone = tarnic_tiles::tone::DEFAULT_TONE;
    return img;
}

residency::ImageTexels image(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t nir) {
    return residency::ImageTexels(image_bands(r, g, b, nir));
}

Rgb tone33(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const auto& t = tarnic_tiles::tone::table(tarnic_tiles::tone::DEFAULT_TONE);
    return {t[r], t[g], t[b]};
}

// A user layer with ink and a selection on every texel.
struct InkEverywhere final : UserView {
    std::uint32_t ink = 0;
    SelEdge sel;
    bool empty() const override { return false; }
    std::optional<std::uint32_t> ink_at(std::uint64_t, std::uint8_t) const override {
        if (ink == 0) return std::nullopt;
        return ink;
    }
    SelEdge sel_edge_at(std::uint64_t, std::uint8_t) const override { return sel; }
};

// One pixel at the centre of the view over texel (x, y, t) of the level-5 cell 0 of diamond 0,
// which holds flat ground at 1000 m; unlit, terrain, water, lines, boundaries, ownership and
// motor vehicle use on, detail depth 14.
struct World {
    CellMap cells;
    ShadeParams s;
    std::uint32_t x = 10, y = 20, t = 0;
    std::uint8_t depth = 5;
    InkEverywhere user;
    bool with_user = false;

    World() {
        s.set_theme_colours(theme::trail());
        for (std::size_t ch = 0; ch < 3; ++ch)
            s.light_form[ch * 10 + 9] = 1.0f;
        s.centre = {400.5f, 300.5f};  // the pixel's centre: its normal faces the viewer
        s.radius = 1000;
        for (Layer on : {TERRAIN, WATER, LINES, BOUNDARIES, LAND_OWNERSHIP, MOTOR_VEHICLE_USE})
            s.layers[on] = 1;
        s.detail_depth = 14;
        cell().packed.assign(PLANE_SAMPLES, FLAT_1000M);
        for (std::uint8_t l = 0; l <= 14; ++l)  // nothing is loading unless a case says so
            cells.try_emplace({coord() >> (60 - 2 * l), l}, Entry::empty());
    }
    Entry& cell() { return cells[{0, 5}]; }
    std::uint64_t u() const { return std::uint64_t{x} << 33 | (t != 0 ? 3ull : 1ull) << 31; }
    std::uint64_t v() const { return std::uint64_t{y} << 33 | (t != 0 ? 3ull : 1ull) << 31; }
    std::uint64_t coord() const { return coord_of(0, u(), v()); }
    std::uint32_t index() const { return y << 9 | x << 1 | t; }
    Rgb ground() const { return linear(s.colours.flat_ground); }

    std::uint32_t shade() {
        detail::Pixel p;
        p.u = u();
        p.v = v();
        p.coord = coord();
        p.sx = 400.5f;
        p.sy = 300.5f;
        p.dem = detail::find_dem(cells, p.coord, depth);
        p.vec = detail::find_vec(cells, p.coord, depth);
        const detail::FrameTerms f(cells, s, with_user ? user : no_user());
        detail::BlockScratch b;
        ElevRange range;
        return detail::shade_pixel(p, f, b, range);
    }
    std::uint32_t word(const Rgb& c) const {
        const std::uint32_t e = s.display.encode(c, s.tone);
        return (e & 0xFF) << 16 | (e & 0xFF00) | e >> 16;
    }
};

struct OverlayCase {
    const char* name;
    std::function<void(World&)> setup;
    std::function<Rgb(const World&)> want;
};

void line_at(World& w, std::uint8_t cls, std::uint8_t cov, std::uint8_t depth) {
    w.cell().line = plane(cls, cov);
    w.s.detail_depth = depth;
}

void waterway_at(World& w, std::uint8_t magnitude, std::uint8_t depth) {
    line_at(w, 12, 255, depth);
    w.cell().line->mag.assign(PLANE_SAMPLES, magnitude);
}

Rgb waterway_colour(const World& w, std::uint8_t magnitude) {
    const float m = 0.4f + 0.6f * static_cast<float>(magnitude) / 255.0f;
    const Rgb l = linear(w.s.colours.line[12]);
    return mix(w.ground(), {m * l[0], m * l[1], m * l[2]}, 1.0f * alpha(w.s.colours.line[12]));
}

Rgb line_colour(const World& w, std::uint8_t cls, float factor) {
    return mix(w.ground(), linear(w.s.colours.line[cls]),
               1.0f * alpha(w.s.colours.line[cls]) * factor);
}

// Ownership class `cls` everywhere, `neighbour` on the triangle's first edge neighbour.
void owned(World& w, std::uint8_t cls, std::uint8_t neighbour) {
    w.cell().own = plane(cls, 255);
    w.cell().own->class_[w.index() + 1] = neighbour;
}

Rgb owned_colour(const World& w, std::uint8_t owner, bool wild, bool own_edge, bool wild_edge) {
    const theme::Rgba& k = w.s.colours.own[owner];
    Rgb c = mix(w.ground(), linear(k), 0.2f * 1.0f * alpha(k));
    if (wild)
        c = mix(c, linear(w.s.colours.wilderness), 0.2f * 1.0f * alpha(w.s.colours.wilderness));
    if (own_edge) c = mix(c, linear(k), alpha(k));
    if (wild_edge) c = mix(c, linear(w.s.colours.wilderness), alpha(w.s.colours.wilderness));
    return c;
}

Rgb vehicle_use_colour(const World& w, std::uint8_t entry, std::uint8_t cov) {
    const theme::Rgba& k = w.s.colours.mvum[entry];
    return mix(w.ground(), linear(k), (static_cast<float>(cov) / 255.0f) * alpha(k));
}

void imagery_on(World& w) {
    w.s.layers[IMAGERY] = 1;
    w.s.layers[SLOPE_BANDS] = 0;
    w.cell().image = image(90, 140, 60, 200);
}

// Water of coverage 200 over ground 3000 m below the sea.
void deep_water(World& w) {
    w.cell().packed.assign(PLANE_SAMPLES, 0x7FFF000000000000ull | 16000);  // -3000 m
    w.cell().water = tarnic_tiles::CovCell{};
    w.cell().water->bytes.assign(PLANE_SAMPLES, 200);
}

// The normal faces the light straight on, so the sun term is 1.
Rgb deep_water_colour(const World& w) {
    Rgb sea = linear(w.s.colours.sea);
    for (float& x : sea)
        x *= 1.0f - 0.64f * std::min(1.0f, -3000.0f / -6000.0f);
    return mix(sea, linear(w.s.colours.water),
               (200.0f / 255.0f) * alpha(w.s.colours.water) * 0.35f);
}

const std::vector<OverlayCase>& cases() {
    static const std::vector<OverlayCase> all{
        {"a boundary is hidden without the boundaries switch",
         [](World& w) {
             line_at(w, 13, 255, 14);
             w.s.layers[BOUNDARIES] = 0;
         },
         [](const World& w) { return w.ground(); }},
        {"a boundary shows from depth 5 with 0.55 of its alpha",
         [](World& w) { line_at(w, 13, 255, 5); },
         [](const World& w) { return line_colour(w, 13, 0.55f); }},
        {"a boundary is hidden at depth 4", [](World& w) { line_at(w, 13, 255, 4); },
         [](const World& w) { return w.ground(); }},
        {"a boundary over imagery keeps its whole alpha",
         [](World& w) {
             line_at(w, 13, 255, 5);
             imagery_on(w);
         },
         [](const World& w) {
             return mix(tone33(90, 140, 60), linear(w.s.colours.line[13]),
                        1.0f * alpha(w.s.colours.line[13]));
         }},
        {"waterway of magnitude 150 at depth 2", [](World& w) { waterway_at(w, 150, 2); },
         [](const World& w) { return w.ground(); }},
        {"waterway of magnitude 150 at depth 3", [](World& w) { waterway_at(w, 150, 3); },
         [](const World& w) { return waterway_colour(w, 150); }},
        {"waterway of magnitude 100 at depth 5", [](World& w) { waterway_at(w, 100, 5); },
         [](const World& w) { return w.ground(); }},
        {"waterway of magnitude 100 at depth 6", [](World& w) { waterway_at(w, 100, 6); },
         [](const World& w) { return waterway_colour(w, 100); }},
        {"waterway of magnitude 30 at depth 7", [](World& w) { waterway_at(w, 30, 7); },
         [](const World& w) { return w.ground(); }},
        {"waterway of magnitude 30 at depth 8", [](World& w) { waterway_at(w, 30, 8); },
         [](const World& w) { return waterway_colour(w, 30); }},
        {"waterway of magnitude 220 at depth 0", [](World& w) { waterway_at(w, 220, 0); },
         [](const World& w) { return waterway_colour(w, 220); }},
        {"waterway without a magnitude plane at depth 8", [](World& w) { line_at(w, 12, 255, 8); },
         [](const World& w) { return waterway_colour(w, 0); }},
        {"service road at depth 9", [](World& w) { line_at(w, 7, 255, 9); },
         [](const World& w) { return w.ground(); }},
        {"service road at depth 10", [](World& w) { line_at(w, 7, 255, 10); },
         [](const World& w) { return line_colour(w, 7, 1.0f); }},
        {"residential road at depth 8", [](World& w) { line_at(w, 6, 255, 8); },
         [](const World& w) { return w.ground(); }},
        {"residential road at depth 9, half covered", [](World& w) { line_at(w, 6, 128, 9); },
         [](const World& w) {
             return mix(w.ground(), linear(w.s.colours.line[6]),
                        (128.0f / 255.0f) * alpha(w.s.colours.line[6]));
         }},
        {"lines switched off",
         [](World& w) {
             line_at(w, 1, 255, 14);
             w.s.layers[LINES] = 0;
         },
         [](const World& w) { return w.ground(); }},
        {"ownership 19 is ownership 3 in a wilderness", [](World& w) { owned(w, 19, 19); },
         [](const World& w) { return owned_colour(w, 3, true, false, false); }},
        {"ownership 19 beside 3: the wilderness edge only", [](World& w) { owned(w, 19, 3); },
         [](const World& w) { return owned_colour(w, 3, true, false, true); }},
        {"ownership 19 beside 20: the ownership edge only", [](World& w) { owned(w, 19, 20); },
         [](const World& w) { return owned_colour(w, 3, true, true, false); }},
        // Owners above the palette's last take its last colour, yet still part at their edge.
        {"ownership 13 beside 14: the last colour and the ownership edge",
         [](World& w) { owned(w, 13, 14); },
         [](const World& w) { return owned_colour(w, 12, false, true, false); }},
        {"ownership 255 beside 254: the last colour in a wilderness, the ownership edge",
         [](World& w) { owned(w, 255, 254); },
         [](const World& w) { return owned_colour(w, 12, true, true, false); }},
        {"ownership 16 beside private land: no owner in a wilderness, its edge only",
         [](World& w) { owned(w, 16, 0); },
         [](const World& w) { return owned_colour(w, 0, true, false, true); }},
        {"ownership on the left column has two neighbours",
         [](World& w) {
             w.x = 0;
             w.cell().own = plane(3, 255);
             w.cell().own->class_[w.index() - 1] = 4;  // last texel of the row below: no neighbour
         },
         [](const World& w) { return owned_colour(w, 3, false, false, false); }},
        {"motor vehicle use above the last class",
         [](World& w) { w.cell().mvum = vehicle_use(20, 255); },
         [](const World& w) { return vehicle_use_colour(w, 14, 255); }},
        {"motor vehicle use 1, partly covered",
         [](World& w) { w.cell().mvum = vehicle_use(1, 96); },
         [](const World& w) { return vehicle_use_colour(w, 1, 96); }},
        {"motor vehicle use 255 at the least coverage",
         [](World& w) { w.cell().mvum = vehicle_use(255, 1); },
         [](const World& w) { return vehicle_use_colour(w, 14, 1); }},
        {"motor vehicle use without a class shows nothing",
         [](World& w) { w.cell().mvum = vehicle_use(0, 255); },
         [](const World& w) { return w.ground(); }},
        {"a motor vehicle use class without coverage shows nothing",
         [](World& w) { w.cell().mvum = vehicle_use(7, 0); },
         [](const World& w) { return w.ground(); }},
        {"land cover lies under the light",
         [](World& w) {
             w.s.layers[LAND_COVER] = 1;
             w.cell().land = plane(5, 200);
             for (std::size_t ch = 0; ch < 3; ++ch)
                 w.s.light_form[ch * 10 + 9] = 0.5f;
         },
         [](const World& w) {
             Rgb c = mix(w.ground(), linear(w.s.colours.land[5]),
                         (200.0f / 255.0f) * alpha(w.s.colours.land[5]));
             for (float& x : c)
                 x *= 0.5f;
             return c;
         }},
        {"imagery replaces the terrain", [](World& w) { imagery_on(w); },
         [](const World&) { return tone33(90, 140, 60); }},
        {"infrared imagery is the grey of the near-infrared band",
         [](World& w) {
             imagery_on(w);
             w.s.layers[INFRARED] = 1;
         },
         [](const World&) { return tone33(200, 200, 200); }},
        {"imagery with no colour in the finest cell falls back to terrain",
         [](World& w) {
             imagery_on(w);
             w.cell().image = image(0, 0, 0, 50);
             w.cells[{0, 2}].image = image(200, 10, 10, 10);
         },
         [](const World& w) { return w.ground(); }},
        {"imagery from a coarser cell when the finer has no image",
         [](World& w) {
             imagery_on(w);
             w.cell().image.reset();
             w.cells[{0, 2}].image = image(200, 10, 10, 10);
         },
         [](const World&) { return tone33(200, 10, 10); }},
        {"water over imagery",
         [](World& w) {
             imagery_on(w);
             w.cell().water = tarnic_tiles::CovCell{};
             w.cell().water->bytes.assign(PLANE_SAMPLES, 255);
         },
         [](const World& w) {
             Rgb c = tone33(90, 140, 60);
             const float f = 1.0f * alpha(w.s.colours.water);
             const Rgb water = linear(w.s.colours.water);
             for (std::size_t i = 0; i < 3; ++i)
                 c[i] = std::max(c[i] - 0.03f * f, 0.0f) + f * water[i];
             return c;
         }},
        {"water over deep water takes 0.35 of its alpha", deep_water, deep_water_colour},
        {"imagery gives way to deep water",
         [](World& w) {
             imagery_on(w);
             deep_water(w);
         },
         deep_water_colour},
        {"imagery gives way to the sea at sea level",
         [](World& w) {
             imagery_on(w);
             w.cell().packed.assign(PLANE_SAMPLES, 0x7FFF000000000000ull | 22000);  // 0 m, level
         },
         [](const World& w) { return linear(w.s.colours.sea); }},
        {"imagery shows below sea level outside water",
         [](World& w) {
             imagery_on(w);
             w.cell().packed.assign(PLANE_SAMPLES, 0x7FFF000000000000ull | 21900);  // -50 m
         },
         [](const World&) { return tone33(90, 140, 60); }},
        {"a pixel without elevation over a loading cell shows the pattern",
         [](World& w) {
             w.cells.clear();
             w.s.detail_depth = 5;
         },
         [](const World& w) {
             const auto k = loading_pattern(5, 0, w.u(), w.v());
             return Rgb{colour::linear(k[0]), colour::linear(k[1]), colour::linear(k[2])};
         }},
        {"a pixel under a cell the source lacks is not loading",
         [](World& w) {
             w.cells.clear();
             w.cells.emplace(CellKey{0, 1}, Entry::empty());
             w.s.detail_depth = 5;
         },
         [](const World& w) { return linear(w.s.colours.no_data); }},
        {"once a coarser elevation cell is resident it shows its terrain",
         [](World& w) {
             w.cells.clear();
             w.cells[{0, 2}].packed.assign(PLANE_SAMPLES, FLAT_1000M);
             w.s.detail_depth = 5;
         },
         [](const World& w) { return w.ground(); }},
        {"ink and selection lie over everything",
         [](World& w) {
             w.with_user = true;
             w.user.ink = 0x80'40'20'C0;  // R 0xC0, G 0x20, B 0x40, A 0x80
             w.user.sel = {100, true};
         },
         [](const World& w) {
             Rgb c = w.ground();
             const float keep = 1.0f - 128.0f / 255.0f;
             const std::array<std::uint8_t, 3> ink{0xC0, 0x20, 0x40};
             for (std::size_t i = 0; i < 3; ++i)
                 c[i] = c[i] * keep + colour::linear(ink[i]);
             c = mix(c, {0.35f, 0.6f, 1.0f}, 0.35f * 100.0f / 255.0f);
             return mix(c, {0.35f, 0.6f, 1.0f}, 0.85f);
         }},
    };
    return all;
}

// Each case from the cells' planes, again from vector records beside them, and again from the
// records paired with the elevation texels, as a resident cell holds them.
TEST(Overlay, OverlayCases) {
    static constexpr const char* ways[] = {"", " (records)", " (paired)"};
    for (const OverlayCase& c : cases()) {
        for (const int way : {0, 1, 2}) {
            World w;
            c.setup(w);
            for (auto& [key, e] : w.cells) {
                if (way >= 1) e.vectors = residency::vector_records(e);
                if (way == 2) residency::pair_texels(e);
            }
            EXPECT_EQ(w.shade(), w.word(c.want(w))) << c.name << ways[way];
        }
    }
}

// The frame's table of the lines that show, which the passes over a run test eight pixels at a
// time, shows what the pixel rule shows: every class byte, and waterways of every magnitude, at
// every depth with each setting of the switches.
TEST(Overlay, ShownLinesAgreeWithThePixelRule) {
    constexpr std::uint8_t WATERWAY = 12;
    ClassCell line;
    line.class_.resize(512);
    line.cov.assign(512, 200);
    line.mag.resize(512);
    for (std::size_t i = 0; i < 256; ++i) {
        line.class_[i] = static_cast<std::uint8_t>(i);
        line.class_[256 + i] = WATERWAY;
        line.mag[256 + i] = static_cast<std::uint8_t>(i);
    }
    for (const bool lines : {false, true}) {
        for (const bool boundaries : {false, true}) {
            for (std::uint8_t depth = 0; depth <= 14; ++depth) {
                detail::OverlaySwitches on;
                on.lines = lines;
                on.boundaries = boundaries;
                const auto shown = detail::LinesShown::of(on, depth);
                for (std::uint32_t i = 0; i < 512; ++i) {
                    const std::uint8_t c = line.class_[i];
                    const int bit = std::min<int>(c, detail::LinesShown::LAST_CLASS);
                    const bool by_table = c == WATERWAY ? line.mag[i] >= shown.least_waterway
                                                        : (shown.classes >> bit & 1) != 0;
                    EXPECT_EQ(by_table, visible_line_cov(lines, boundaries, i, depth, line) != 0)
                        << "class " << int{c} << ", magnitude " << int{line.mag[i]} << ", depth "
                        << int{depth} << (lines ? ", lines" : "")
                        << (boundaries ? ", boundaries" : "");
                }
            }
        }
    }
}

// The detail tint halves the way to the colour of the elevation cell's level.
TEST(Overlay, DetailTint) {
    struct Tint {
        const char* name;
        bool elevation;
        std::uint8_t level;
        std::array<std::uint32_t, 3> rgb;
    };
    for (const Tint& t : {Tint{"level 10", true, 10, {40, 200, 160}},
                          Tint{"level 5 as level 8", true, 5, {40, 90, 230}},
                          Tint{"no elevation", false, 0, {255, 0, 255}}}) {
        World w;
        w.s.layers[DETAIL] = 1;
        w.cells.erase({0, 5});
        if (t.elevation) {
            w.cells[{w.coord() >> (60 - 2 * t.level), t.level}].packed.assign(PLANE_SAMPLES,
                                                                              FLAT_1000M);
            w.depth = t.level;
        }
        const std::uint32_t plain = w.word(t.elevation ? w.ground() : linear(w.s.colours.no_data));
        const std::uint32_t want = ((plain >> 16) + t.rgb[0]) >> 1 << 16 |
                                   ((plain >> 8 & 0xFF) + t.rgb[1]) >> 1 << 8 |
                                   ((plain & 0xFF) + t.rgb[2]) >> 1;
        EXPECT_EQ(w.shade(), want) << t.name;
    }
}

TEST(Overlay, ImageTexelSearch) {
    World w;
    EXPECT_EQ(img_texel(CellMap{}, 0, w.u(), w.v()), std::nullopt);
    EXPECT_EQ(img_texel(w.cells, 0, w.u(), w.v()), std::nullopt);  // no cell with an image
    w.cells[{0, 3}].image = image(1, 2, 3, 4);
    EXPECT_EQ(img_texel(w.cells, 0, w.u(), w.v()), (ImageSample{1, 2, 3, 4}));
    // A level-14 cell wins over everything coarser; a missing band reads as 0.
    auto fine = image_bands(9, 8, 7, 6);
    fine.nir.clear();
    w.cells[{w.coord() >> 32, 14}].image.emplace(fine);
    EXPECT_EQ(img_texel(w.cells, 0, w.u(), w.v()), (ImageSample{9, 8, 7, 0}));
}

// Image cells of levels 3 to 9 scattered over the level-3 cell 0 of diamond 5, some of them
// without colour in places, and a few cells without an image.
CellMap scattered_images(std::mt19937_64& rng) {
    CellMap cells;
    const std::uint64_t base = 0x5ull << 60;  // diamond 5
    for (std::uint8_t level = 3; level <= 9; ++level) {
        for (int n = 0; n < 12; ++n) {
            const std::uint64_t sub = rng() & ((1ull << (2 * (level - 3))) - 1);
            const CellKey key{(base >> (60 - 6)) << (2 * (level - 3)) | sub, level};
            Entry& e = cells[key];
            if (n % 5 == 0) continue;
            auto img = image_bands(static_cast<std::uint8_t>(level * 20), 5, 5, 5);
            for (std::size_t i = 0; i < PLANE_SAMPLES; i += 7)
                img.red[i] = img.green[i] = img.blue[i] = 0;
            e.image.emplace(img);
        }
    }
    return cells;
}

// Scattered image cells with imagery shown, and the random source the test goes on with.
struct ScatteredImagery {
    std::mt19937_64 rng;
    CellMap cells = scattered_images(rng);
    ShadeParams s = imagery_shown();
    detail::FrameTerms f{cells, s, no_user()};

    explicit ScatteredImagery(std::uint64_t seed) : rng(seed) {}
    ScatteredImagery(const ScatteredImagery&) = delete;  // f refers to the members
    ScatteredImagery& operator=(const ScatteredImagery&) = delete;

    static ShadeParams imagery_shown() {
        ShadeParams p;
        p.layers[IMAGERY] = 1;
        return p;
    }
};

// A block finds its image cells once; every pixel must get what its own search would give.
TEST(Overlay, BlockImagesAgreeWithTheSearch) {
    ScatteredImagery world(7);
    auto& rng = world.rng;
    const CellMap& cells = world.cells;
    const detail::FrameTerms& f = world.f;
    const std::uint64_t side = 1ull << 43;  // a level-3 cell in grid units
    for (const std::uint64_t span : {side >> 9, side >> 5, side >> 2}) {
        for (int block = 0; block < 20; ++block) {
            const std::uint64_t u0 = rng() % (side - span), v0 = rng() % (side - span);
            detail::BlockImages images;
            images.prepare(f, 5, u0, u0 + span, v0, v0 + span);
            for (int k = 0; k < 200; ++k) {
                const std::uint64_t u = u0 + rng() % (span + 1), v = v0 + rng() % (span + 1);
                ASSERT_EQ(images.at(f, coord_of(5, u, v), u, v), img_texel(cells, 5, u, v))
                    << span << " " << u << " " << v;
            }
        }
    }
}

// Each pixel's elevation cell into the run, as locating it finds them: the cell of `level` that
// holds it, each a stand-in entry of `entries`.
void locate_elevation(detail::Run& run, std::uint8_t level, CellMap& entries) {
    const unsigned s = 46u - level;
    const auto cell_of = [&](std::size_t i) {
        return detail::Located{&entries[CellKey{run.u[i] >> s << 16 | run.v[i] >> s, level}],
                               level};
    };
    run.one_dem = false;
    run.dem = cell_of(0);
    run.dem_stretch.count = 0;
    for (std::size_t i = 0; i < run.n; ++i)
        run.dem_stretch.add(cell_of(i), i + 1);
    run.every_dem = run.dem_one_level = true;
}

// The stretches of a run's rows that take one image cell: they cover the run in order, every
// pixel of one takes its cell, and two next to each other take different cells; over rows that
// run either way along each axis, through cells of many levels, and a block without image cells;
// with the run's elevation cells unknown, and known, of several levels.
TEST(Overlay, ImageStretchesGiveEachPixelItsCell) {
    ScatteredImagery world(13);
    auto& rng = world.rng;
    const detail::FrameTerms& f = world.f;
    const CellMap none;
    const detail::FrameTerms bare(none, world.s, no_user());
    const std::uint64_t side = 1ull << 43;  // a level-3 cell in grid units
    struct Case {
        const detail::FrameTerms& terms;
        std::uint64_t span;  // of the block, in grid units
    };
    for (const Case& c :
         {Case{f, side >> 9}, Case{f, side >> 5}, Case{f, side >> 3}, Case{bare, side >> 5}}) {
        for (int block = 0; block < 40; ++block) {
            const std::uint64_t u0 = rng() % (side - c.span), v0 = rng() % (side - c.span);
            detail::BlockImages images;
            images.prepare(c.terms, 5, u0, u0 + c.span, v0, v0 + c.span);
            if (images.per_pixel) continue;
            // Rows from a corner of the block toward another, one way along each axis.
            detail::Run run;
            run.rows = detail::RUN_ROWS;
            const std::size_t width = detail::RUN / run.rows;
            for (std::size_t r = 0; r < run.rows; ++r) {
                const bool u_up = rng() % 2 == 0, v_up = rng() % 2 == 0;
                const std::uint64_t du = rng() % (c.span / width), dv = rng() % (c.span / width);
                run.start[r + 1] = run.start[r] + width;
                for (std::size_t k = 0; k < width; ++k) {
                    const std::size_t i = run.start[r] + k;
                    run.u[i] = u_up ? u0 + k * du : u0 + c.span - k * du;
                    run.v[i] = v_up ? v0 + k * dv : v0 + c.span - k * dv;
                }
            }
            run.n = run.start[run.rows];
            for (const bool located : {false, true}) {
                // Elevation cells of a level from one coarser than the finest image cells on,
                // which must leave the stretches to the rows, to two finer.
                CellMap elevation;
                if (located && images.count != 0) {
                    const auto level = images.refs[0].level - 1 + rng() % 4;
                    locate_elevation(run, static_cast<std::uint8_t>(level), elevation);
                }
                std::size_t next = 0;
                const detail::BlockImages::Ref* last = nullptr;
                detail::each_image_stretch(
                    run, images,
                    [&](std::size_t a, std::size_t b, const detail::BlockImages::Ref* ref) {
                        ASSERT_EQ(a, next);
                        ASSERT_LT(a, b);
                        const bool row_start =
                            std::find(run.start.begin(), run.start.end(), a) != run.start.end();
                        EXPECT_TRUE(row_start || ref != last) << a;
                        for (std::size_t i = a; i < b; ++i)
                            ASSERT_EQ(ref, images.ref_at(run.u[i], run.v[i]))
                                << block << " " << i << (located ? " located" : "");
                        next = b;
                        last = ref;
                    });
                EXPECT_EQ(next, run.n);
            }
        }
    }
}

// Ten skewed blocks within `side` of the level-5 cell 0 of diamond 5, each shaded whole against
// each of its pixels shaded with its own search of the cell map.
void block_matches_its_pixels(const CellMap& cells, const ShadeParams& s, std::uint64_t side,
                              std::mt19937_64& rng, const char* name) {
    for (int block = 0; block < 10; ++block) {
        const std::uint64_t span = side >> (2 + block % 5);
        const std::uint64_t u0 = rng() % (side - 2 * span), v0 = rng() % (side - 2 * span);
        const std::array<CornerPt, 4> corners{
            CornerPt{u0, v0 + span / 3, 5}, CornerPt{u0 + span, v0, 5},
            CornerPt{u0 + span / 4, v0 + span, 5}, CornerPt{u0 + span + span / 2, v0 + span, 5}};
        std::vector<std::uint32_t> band(32 * 32);
        ElevRange range;
        render_block_interp(band, 32, 0, 32, 32, 0, corners, cells, s, 10, 10, range);

        const auto step = [](std::uint64_t a, std::uint64_t b, std::int64_t d) {
            return (static_cast<std::int64_t>(b) - static_cast<std::int64_t>(a)) / d;
        };
        const auto at = [&](auto get, std::int64_t i, std::int64_t j) {
            const std::int64_t a0 = static_cast<std::int64_t>(get(corners[0]));
            const std::int64_t col = step(get(corners[0]), get(corners[1]), 32);
            const std::int64_t row = step(get(corners[0]), get(corners[2]), 32);
            const std::int64_t cross = (static_cast<std::int64_t>(get(corners[3])) -
                                        static_cast<std::int64_t>(get(corners[2])) -
                                        static_cast<std::int64_t>(get(corners[1])) + a0) /
                                       1024;
            return static_cast<std::uint64_t>(a0 + j * row + i * (col + j * cross));
        };
        const detail::FrameTerms f(cells, s, no_user());
        for (std::int64_t j = 0; j < 32; ++j) {
            for (std::int64_t i = 0; i < 32; ++i) {
                detail::Pixel p;
                p.u = at([](const CornerPt& c) { return c.u; }, i, j);
                p.v = at([](const CornerPt& c) { return c.v; }, i, j);
                p.coord = coord_of(5, p.u, p.v);
                p.dem = detail::find_dem(cells, p.coord, 10);
                p.vec = detail::find_vec(cells, p.coord, 10);
                detail::BlockScratch own_search;
                ElevRange r;
                ASSERT_EQ(band[static_cast<std::size_t>(j * 32 + i)],
                          detail::shade_pixel(p, f, own_search, r))
                    << name << ", block " << block << ": " << i << "," << j;
            }
        }
    }
}

// A whole block, whose image cells are found once for the block, against each of its pixels
// shaded with its own search of the cell map, over a skewed block meeting cells of many levels,
// in either kernel. Some texels show no colour, and under the imagery the ground lies above sea
// level, at it and below it (in water or not) by turns, so that within an eight of pixels some
// show imagery and some do not; imagery alone, in near-infrared, and over terrain; and over
// ground all below sea level, where only the water hides imagery.
TEST(Overlay, BlockImageryMatchesPerPixelSearch) {
    CellMap cells;
    std::mt19937_64 rng(11);
    const std::uint64_t side = 1ull << 41;  // the level-5 cell 0 of diamond 5
    for (std::uint8_t level = 5; level <= 10; ++level) {
        for (int n = 0; n < 10; ++n) {
            const std::uint64_t sub = rng() & ((1ull << (2 * (level - 5))) - 1);
            auto& e = cells[{(5ull << 10) << (2 * (level - 5)) | sub, level}];
            // Texels of one cell differ, so that a pixel given a neighbour's texel shows it.
            tarnic_tiles::ImgCell img = image_bands(static_cast<std::uint8_t>(20 * level), 0, 0, 5);
            for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
                img.green[i] = static_cast<std::uint8_t>(1 + i * 37 % 250);
                img.blue[i] = static_cast<std::uint8_t>(1 + (i >> 3) % 250);
                img.nir[i] = static_cast<std::uint8_t>(i * 11);
                if (i % 5 == 0) img.red[i] = img.green[i] = img.blue[i] = 0;
            }
            e.image = residency::ImageTexels(img);
        }
    }
    // The ground: 1000 m, sea level facing up, and 500 m below it, by turns (or 500 m below
    // throughout); in water at every fourth texel.
    Entry& ground = cells[{5ull << 10, 5}];
    constexpr std::uint64_t UP = 0x7FFF000000000000ull;
    const std::vector<std::uint64_t> by_turns{UP | 24000, UP | 22000, UP | 21000};
    const std::vector<std::uint64_t> below{UP | 21000};
    ground.packed.resize(PLANE_SAMPLES);
    ground.water.emplace();
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        ground.water->bytes[i] = i % 4 == 2 ? 200 : 0;
    cells.emplace(CellKey{5, 0}, Entry::empty());
    struct Case {
        const char* name;
        std::vector<Layer> layers;
        const std::vector<std::uint64_t>& elevations;
    };
    const Case cases[] = {
        {"imagery", {IMAGERY}, by_turns},
        {"near-infrared", {IMAGERY, INFRARED}, by_turns},
        {"imagery over terrain and water", {IMAGERY, TERRAIN, WATER, CONTOURS}, by_turns},
        {"imagery over water below sea level", {IMAGERY, TERRAIN, WATER}, below},
    };
    for (const detail::Kernel kernel : testing::kernels_here()) {
        SCOPED_TRACE(testing::kernel_name(kernel));
        const testing::KernelChoice only(kernel);
        for (const Case& c : cases) {
            for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
                ground.packed[i] = c.elevations[i % c.elevations.size()];
            ShadeParams s;
            s.set_theme_colours(theme::trail());
            for (const Layer on : c.layers)
                s.layers[on] = 1;
            s.detail_depth = 0;
            block_matches_its_pixels(cells, s, side, rng, c.name);
        }
    }
}

TEST(Overlay, LoadingPatternIsSteadyAndDark) {
    const std::uint64_t tri = 1ull << (46 - 6);  // a level-6 cell's side
    const auto a = loading_pattern(6, 2, 5 * tri + 10, 7 * tri + 10);
    EXPECT_EQ(a, loading_pattern(6, 2, 5 * tri + 99, 7 * tri + 3));             // same triangle
    EXPECT_NE(a, loading_pattern(6, 2, 5 * tri + tri - 2, 7 * tri + tri - 2));  // the other one
    EXPECT_NE(a, loading_pattern(6, 3, 5 * tri + 10, 7 * tri + 10));            // other diamond
    for (std::uint8_t b : a)
        EXPECT_LT(b, 64);
}

}  // namespace
}  // namespace tarnic_engine::raster
