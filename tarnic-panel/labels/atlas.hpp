#pragma once
// The glyph atlas of the labels: one square texture of two bytes per texel (the glyph's coverage,
// then its halo) into which every glyph a label needs is rasterised once, packed on shelves and
// found again by its key. The label worker writes its own atlas; the drawing reads immutable
// copies of it.
#include <bit>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

namespace tarnic_panel::labels {

// Sixteenths of a pixel, truncated, 0 for negative or NaN, saturated: the unit of glyph sizes and
// pads in keys.
std::uint32_t sixteenths(float v);

// One rasterised glyph: a character at a size, slant, halo pad, angle step and weight.
struct GlyphKey {
    std::uint32_t ch = 0;
    std::uint32_t size = 0;  // sixteenths of a pixel
    float slant = 0;         // compared bit for bit
    std::uint32_t pad = 0;   // halo pad in sixteenths of a pixel; 0: no halo
    std::int32_t turn = 0;   // angle in steps of 2 / max(size, 4) radians
    std::uint16_t weight = 400;

    // The key of a glyph drawn at `size` pixels turned by `angle` radians.
    static GlyphKey of(std::uint32_t ch, std::uint16_t weight, std::uint32_t pad, float size,
                       float slant, float angle);
    // The angle step of a size: glyphs are rasterised once per step.
    static float step(float size);
    // The angle the glyph is rasterised at.
    float angle(float text_size) const { return step(text_size) * static_cast<float>(turn); }

    bool operator==(const GlyphKey& o) const {
        return ch == o.ch && size == o.size &&
               std::bit_cast<std::uint32_t>(slant) == std::bit_cast<std::uint32_t>(o.slant) &&
               pad == o.pad && turn == o.turn && weight == o.weight;
    }
};

struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const noexcept;
};

// Where a glyph lies in the atlas; its anchor is the rectangle's centre.
struct GlyphRect {
    std::uint16_t x = 0, y = 0, w = 0, h = 0;
    // When `inked`: the box, relative to x and y, outside which every texel of the rectangle is
    // zero; the shelves leave a ring of zero texels around every rectangle, so drawing can pass
    // over whatever samples only texels outside the box. Without it any texel may carry ink.
    std::uint16_t ink_x = 0, ink_y = 0, ink_w = 0, ink_h = 0;
    bool inked = false;
    bool operator==(const GlyphRect&) const = default;
};

struct Atlas {
    static constexpr std::uint64_t FIRST_SIDE = 1024;
    static constexpr std::uint64_t MAX_SIDE = 4096;

    std::vector<std::uint8_t> texels;  // side x side x 2: coverage, halo
    std::unordered_map<GlyphKey, GlyphRect, GlyphKeyHash> table;
    std::uint64_t side = FIRST_SIDE;
    std::uint64_t revision = 1;  // +1 per glyph added and per start-over
    std::uint64_t x = 0, y = 0, shelf = 0;
    std::uint64_t start_overs = 0;

    Atlas();

    // A place for a w x h rectangle on the shelves. When the atlas is full it starts over
    // (twice the side, at most 4096) with every glyph dropped; a rectangle larger than the atlas
    // is placed at (0, 0) and clipped when copied.
    std::pair<std::uint64_t, std::uint64_t> place(std::uint64_t w, std::uint64_t h);
};

// A rasterised glyph cut from its square canvas: w x h texels of (coverage, halo) pairs.
struct CutGlyph {
    std::uint64_t w = 0, h = 0;
    std::vector<std::uint8_t> texels;
};

// Cuts the glyph drawn centred on a side x side canvas of coverage bytes: the smallest box
// symmetric about the canvas centre that holds the ink and, with a halo pad of `pad` pixels, the
// halo (chamfer distance to the ink within pad + 0.5). An empty canvas gives 2 x 2 zeros.
CutGlyph cut_glyph(std::span<const std::uint8_t> coverage, std::uint64_t side, float pad);

// Halo coverage at chamfer distance d from the ink for a pad of p pixels.
std::uint8_t halo_byte(float p, float d);

// Copies a cut glyph into the atlas at (x, y), clipped to the atlas, and enters its key.
void put_glyph(Atlas& atlas, const GlyphKey& key, const CutGlyph& glyph);

}  // namespace tarnic_panel::labels
