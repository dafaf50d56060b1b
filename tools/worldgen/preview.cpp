/*
 * Renders one cell as a 1024 x 256 picture made of four 256-pixel panels side by side. The panels
 * are the imagery, the land classes from a fixed colour table, an elevation ramp, and a water tint
 * overlaid with line and name markings. Texel row y goes to picture row 255 - y. All planes are
 * read at the same element index, and the line and name planes are also read at its pair.
 */
#include "tools/worldgen/preview.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tools/worldgen/classes.hpp"

namespace worldgen {
namespace {

// Packs the channels as 0x00RRGGBB. The callers pass values from 0 to 255, so the three fields
// never overlap.
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (r << 16) | (g << 8) | b;
}

struct ClassColour {
    LandClass cls;
    std::uint32_t colour;
};
constexpr std::array<ClassColour, 8> LAND_COLOURS{{
    {LandClass::none, 0x000000},
    {LandClass::grass, 0x9cc46a},
    {LandClass::farmland, 0xe0d48a},
    {LandClass::forest, 0x2f6b2a},
    {LandClass::sand, 0xe8c98a},
    {LandClass::rock, 0x8a7f76},
    {LandClass::glacier, 0xf4f8ff},
    {LandClass::water, 0x3a6ea8},
}};

// Linear search of the eight entries. A class value missing from the table shows as magenta
// 0xff00ff so that it stands out.
std::uint32_t land_colour(std::uint8_t cls) {
    for (auto c : LAND_COLOURS)
        if (u8(c.cls) == cls) return c.colour;
    return 0xff00ff;
}

// Non-finite heights are also magenta. Below sea level the ramp runs from rgb(40,110,255) at 0 m
// to rgb(0,20,55) at 8000 m deep and beyond. Above it runs from rgb(60,120,40) to rgb(255,220,240)
// at 6000 m. For example, 3000 m gives h 0.5 and rgb(157,170,140).
std::uint32_t elevation_colour(float metres) {
    double e = static_cast<double>(metres);
    if (!std::isfinite(e)) return 0xff00ff;
    if (e < 0) {
        double d = std::clamp(-e / 8000.0, 0.0, 1.0);
        return rgb(static_cast<std::uint32_t>(40 * (1 - d)),
                   static_cast<std::uint32_t>(90 * (1 - d) + 20),
                   static_cast<std::uint32_t>(200 * (1 - d) + 55));
    }
    double h = std::clamp(e / 6000.0, 0.0, 1.0);
    auto v = static_cast<std::uint32_t>(60 + 195 * h);
    return rgb(v, static_cast<std::uint32_t>(120 + 100 * h),
               static_cast<std::uint32_t>(40 + 200 * h));
}

}  // namespace

std::vector<std::uint32_t> preview_pixels(const WorldCell& c) {
    std::vector<std::uint32_t> px(std::size_t{PREVIEW_WIDTH} * PREVIEW_HEIGHT);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            // The index is y*512 + 2x, which is always even, so i | 1 is the next element.
            std::uint32_t i = (y << 9) | (x << 1);
            std::size_t row = std::size_t{255 - y} * PREVIEW_WIDTH;
            px[row + x] = rgb(c.rgb[0][i], c.rgb[1][i], c.rgb[2][i]);
            px[row + 256 + x] = land_colour(c.land.cls[i]);
            px[row + 512 + x] = elevation_colour(c.elev[i]);
            std::uint32_t w = c.water[i];
            std::uint32_t lines = 0xf0f0e8;
            // Water darkens the light background towards blue: full coverage (255) gives
            // rgb(40,100,192).
            if (w > 0) lines = rgb(240 - w * 200 / 255, 240 - w * 140 / 255, 232 - w * 40 / 255);
            // A line class on either element of the pair paints over the water tint, and the
            // larger class wins. Waterways are blue, BORDER is purple and every other class is
            // dark grey.
            if (!c.line.empty() && (c.line.cls[i] != 0 || c.line.cls[i | 1] != 0)) {
                std::uint8_t k = std::max(c.line.cls[i], c.line.cls[i | 1]);
                lines = k == u8(LineClass::waterway) ? 0x1040c0
                        : k == u8(BORDER)            ? 0xa02080
                                                     : 0x303030;
            }
            if (!c.name_line.empty() && (c.name_line[i] != 0 || c.name_line[i | 1] != 0)) {
                // The name_line plane holds a 1-based index into names with 0 meaning none, hence
                // n - 1. Only names whose kind is 64 or more turn the pixel red, and that red
                // overrides the line colour.
                auto n = std::max(c.name_line[i], c.name_line[i | 1]);
                if (c.names[n - 1u].kind >= 64) lines = 0xe02020;
            }
            px[row + 768 + x] = lines;
        }
    return px;
}

}  // namespace worldgen
