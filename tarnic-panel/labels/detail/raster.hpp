#pragma once
// The pixels of `draw_cpu`: route segments and glyph quads blended into the frame band by band.
// Every pixel gets exactly the value of the plain rule (each pixel of a record's box tested and
// sampled on its own, in 32-bit floats for glyphs and 64-bit for segments); the work goes only to
// the pixels that rule can change: rows cut to the span a segment or a turned glyph covers, a
// glyph's blank texel rows and columns passed over, and the sampling of an upright glyph worked
// out once per column and per row.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tarnic-panel/labels/atlas.hpp"

namespace tarnic_panel::labels::detail {

// A colour ready to blend: each channel times 255 in the order of the pixel's bytes (blue,
// green, red, then 0 for the top byte), the opacity, and the pixel it leaves at opacity 1 over
// any other.
struct Paint {
    std::array<float, 4> scaled{};
    float alpha = 0;
    std::uint32_t solid = 0;
};

// A colour of red, green, blue and alpha from 0 to 1.
Paint paint_of(const std::array<float, 4>& rgba);

// Each channel of the pixel becomes c x a + old x (1 - a), to the nearest integer (halves away
// from zero) within 0..255; the top byte becomes 0.
std::uint32_t blend(std::uint32_t px, const Paint& paint, float a);

// A route segment record (see `segments`) with what its pixels share.
struct SegmentPlan {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, hw = 0, dx = 0, dy = 0, dd = 0;
    // Squared distances from the segment: beyond `bare` a pixel is untouched, within `full` it
    // takes the whole opacity.
    double bare = 0, full = -1;
    float alpha = 0;
    Paint paint;
    std::uint64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
};

enum class QuadWay : std::uint8_t { PLAIN, UPRIGHT, TURNED };

// A glyph quad (see `glyphs`) with what its pixels share.
struct QuadPlan {
    const std::array<float, 20>* q = nullptr;
    float cr = 1, sr = 0;
    std::uint64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    QuadWay way = QuadWay::PLAIN;
    // Texels outside [ix0, ix1) x [iy0, iy1) are zero.
    std::int64_t ix0 = 0, iy0 = 0, ix1 = 0, iy1 = 0;
    Paint text, glow;
};

inline constexpr std::uint64_t BAND_ROWS = 16;

struct Scene {
    std::vector<SegmentPlan> segments;
    std::vector<QuadPlan> quads;
    // Per band of BAND_ROWS rows: the records that reach it in drawing order, segments by their
    // index, quads by their index plus the number of segments.
    std::vector<std::vector<std::uint32_t>> bands;
    const Atlas* atlas = nullptr;
    std::uint64_t w = 0, h = 0;
};

// `rects` holds the atlas rectangle of each quad.
Scene plan(std::span<const std::array<float, 12>> segments,
           std::span<const std::array<float, 20>> quads, std::span<const GlyphRect> rects,
           const Atlas& atlas, std::uint64_t w, std::uint64_t h);

// Draws the records of one band into its rows of the w x h frame.
void draw_band(const Scene& scene, std::span<std::uint32_t> frame, std::size_t band);

}  // namespace tarnic_panel::labels::detail
