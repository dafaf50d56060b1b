// What the overlay stage reads: the frame's palette, switches and image levels, the image cells
// of a block, and the image and loading-pattern queries of one grid position.
#include "tarnic-engine/raster/overlay.hpp"

#include <algorithm>
#include <span>

#include "tarnic-engine/raster/detail/overlay.hpp"

namespace tarnic_engine::raster {
namespace {

using detail::Paint;

// A cell's image texels, or nullptr when it has none to read.
const std::uint32_t* image_words(const residency::Entry& e) {
    // A cell counts as having imagery only when its image part exists and holds exactly
    // PLANE_SAMPLES words, so a short or oversized part is skipped as if absent.
    if (!e.image || e.image->words.size() != tarnic_tiles::PLANE_SAMPLES) return nullptr;
    return e.image->words.data();
}

// Colour bytes become linear floats through colour::linear, and alpha becomes a fraction, so 255
// maps to 1.0 and 128 to about 0.502.
Paint paint(const theme::Rgba& c) {
    return {{colour::linear(c.r), colour::linear(c.g), colour::linear(c.b)},
            static_cast<float>(c.a) / 255.0f};
}

// The first resident cell with imagery from level 14 toward 0, among the levels of `levels`.
std::optional<ImageSample> search_images(const CellMap& cells, std::uint16_t levels,
                                         std::uint8_t diamond, std::uint64_t u, std::uint64_t v) {
    // With no cells there is nothing to find, so the coordinate is not built.
    if (cells.empty()) return std::nullopt;
    const std::uint64_t coord = coord_of(diamond, u, v);
    // Levels run from finest to coarsest, and `levels` is a bit mask of those worth trying, bit n
    // for level n.
    for (int level = 14; level >= 0; --level) {
        if ((levels >> level & 1) == 0) continue;
        const auto l = static_cast<std::uint8_t>(level);
        // A level-l cell id is the top 4 + 2l bits of the coordinate: at level 14 the shift is 32,
        // and at level 0 it is 60, which leaves only the diamond.
        const auto it = cells.find({coord >> (60 - 2 * level), l});
        if (it == cells.end() || image_words(it->second) == nullptr) continue;
        // This returns at the first cell with image words whatever the read gives, so a texel
        // without colour in a fine cell stops the search rather than falling through to a coarser
        // one.
        return detail::BlockImages::read(image_words(it->second), texel_index(u, v, l));
    }
    return std::nullopt;
}

// A user layer holding nothing.
struct NoUser final : UserView {
    bool empty() const override { return true; }
    std::optional<std::uint32_t> ink_at(std::uint64_t, std::uint8_t) const override {
        return std::nullopt;
    }
    SelEdge sel_edge_at(std::uint64_t, std::uint8_t) const override { return {}; }
};

}  // namespace

bool UserView::run_at(const UserRun& run, std::uint8_t level, std::uint32_t* ink,
                      SelEdge* sel) const {
    bool any = false;
    for (std::size_t i = 0; i < run.n; ++i) {
        // A run may carry ready coordinates; when it carries none, each pixel's coordinate is
        // built from the diamond and its (u, v).
        const std::uint64_t coord =
            run.coord != nullptr ? run.coord[i] : coord_of(run.diamond, run.u[i], run.v[i]);
        ink[i] = ink_at(coord, level).value_or(0);
        sel[i] = sel_edge_at(coord, level);
        // The result tells the caller whether any pixel has ink, selection coverage or a selection
        // edge, so a run with none of these can skip the user pass.
        any = any || ink[i] != 0 || sel[i].coverage != 0 || sel[i].edge;
    }
    return any;
}

const UserView& no_user() {
    // A single function-local static serves every caller that has no user layer, so the reference
    // stays valid for the whole program.
    static const NoUser none;
    return none;
}

std::optional<ImageSample> img_texel(const CellMap& cells, std::uint8_t diamond, std::uint64_t u,
                                     std::uint64_t v) {
    // The mask 0x7FFF sets bits 0 to 14, so every level is tried, not just the levels a frame
    // recorded in image_levels.
    return search_images(cells, 0x7FFF, diamond, u, v);
}

std::array<std::uint8_t, 3> loading_pattern(std::uint8_t detail_depth, std::uint8_t diamond,
                                            std::uint64_t u, std::uint64_t v) {
    std::uint32_t h =
        std::uint32_t{detail_depth} * 0xC2B2AE3Du ^ std::uint32_t{diamond} * 0x27D4EB2Fu;
    // A cell of level d has a side of 2^(46 - d) grid units, so at depth 6 the shift is 40 and m
    // keeps the position within the cell.
    const unsigned s2 = 46u - detail_depth;
    const std::uint64_t m = (std::uint64_t{1} << s2) - 1;
    // The diagonal u + v = side splits the cell into two triangles, and positions with u + v at or
    // past the side fall in the second one.
    const bool second = (u & m) + (v & m) >= (std::uint64_t{1} << s2);
    h ^= second ? 0x165667B1u : 0u;
    h ^= static_cast<std::uint32_t>(u >> s2) * 0x9E3779B1u;
    h ^= static_cast<std::uint32_t>(v >> s2) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // Red keeps bits 2 to 7 of the low byte, while green and blue keep six bits each, so every
    // channel stays below 64 and the pattern stays dark.
    return {static_cast<std::uint8_t>((h & 255) >> 2), static_cast<std::uint8_t>(h >> 10 & 63),
            static_cast<std::uint8_t>(h >> 18 & 63)};
}

namespace detail {

Palette palette_of(const ShadeParams& s) {
    return s.colours.map(paint);
}

OverlaySwitches OverlaySwitches::of(const ShadeParams& s) {
    const auto& l = s.layers;
    OverlaySwitches on;
    on.land_cover = l[LAND_COVER] != 0;
    on.water = l[WATER] != 0;
    on.lines = l[LINES] != 0;
    on.boundaries = l[BOUNDARIES] != 0;
    on.imagery = l[IMAGERY] != 0;
    on.infrared = l[INFRARED] != 0;
    on.ownership = l[LAND_OWNERSHIP] != 0;
    on.motor_vehicle_use = l[MOTOR_VEHICLE_USE] != 0;
    // Relief shading is wanted when the terrain, contours or slope-band layer is on.
    on.relief = l[TERRAIN] != 0 || l[CONTOURS] != 0 || l[SLOPE_BANDS] != 0;
    for (std::size_t k = 0; k < on.class_parts.size(); ++k)
        on.class_parts[k] = reads_class_part(on, residency::ENTRY_CLASS_PARTS[k].entry);
    return on;
}

namespace {

// x in every lane (not returned: a vector return would change the calling convention here).
void in_lanes(float x, EightFloats& out) {
    out = EightFloats{x, x, x, x, x, x, x, x};
}

// A paint's red, green, blue and alpha one after the other from `at`.
void to_paint(const Paint& p, float* at) {
    std::copy(p.rgb.begin(), p.rgb.end(), at);
    at[3] = p.alpha;
}

}  // namespace

LandLightLanes::LandLightLanes(const Palette& pal) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
        in_lanes(pal.flat_ground.rgb[ch], flat[ch]);
        in_lanes(pal.sea.rgb[ch], sea[ch]);
        in_lanes(pal.no_data.rgb[ch], none[ch]);
        in_lanes(pal.contour.rgb[ch], minor[ch]);
        in_lanes(pal.index_contour.rgb[ch], major[ch]);
        // Lane 0 is flat ground, lane 1 sea and lanes 2 and 3 no data; the other lanes keep the
        // flat-ground copy.
        by_kind[ch] = flat[ch];
        by_kind[ch][1] = pal.sea.rgb[ch];
        by_kind[ch][2] = pal.no_data.rgb[ch];
        by_kind[ch][3] = pal.no_data.rgb[ch];
    }
    in_lanes(pal.contour.alpha, minor_alpha);
    in_lanes(pal.index_contour.alpha, major_alpha);
    for (std::size_t ch = 0; ch < 3; ++ch) {
        // Contour lane 0 holds the minor contour and lane 1 the index contour, with alpha in slot
        // 3 set the same way.
        contour[ch] = minor[ch];
        contour[ch][1] = pal.index_contour.rgb[ch];
    }
    contour[3] = minor_alpha;
    contour[3][1] = pal.index_contour.alpha;
}

LightLanes::LightLanes(const ShadeParams& s) {
    for (std::size_t k = 0; k < form.size(); ++k)
        in_lanes(s.light_form[k], form[k]);
    for (std::size_t c = 0; c < 3; ++c)
        in_lanes(s.light_dir[c], sun[c]);
}

// land_light_lanes is built from the palette member, which depends on palette being declared, and
// so initialised, before it.
FrameTerms::FrameTerms(const CellMap& c, const ShadeParams& s, const UserView& u)
    : cells(c),
      shade(s),
      user(u),
      palette(palette_of(s)),
      land_light_lanes(palette),
      light_lanes(s),
      on(OverlaySwitches::of(s)),
      lines_shown(LinesShown::of(on, s.detail_depth)),
      image_tone(tarnic_tiles::tone::table(tarnic_tiles::tone::DEFAULT_TONE)),
      user_empty(u.empty()) {
    for (std::size_t k = 0; k < palette.land.size(); ++k)
        to_paint(palette.land[k], land_paint.data() + 4 * k);
    for (std::size_t k = 0; k < palette.own.size(); ++k)
        to_paint(palette.own[k], own_paint.data() + 4 * k);
    for (std::size_t k = 0; k < palette.mvum.size(); ++k)
        to_paint(palette.mvum[k], mvum_paint.data() + 4 * k);
    for (std::size_t k = 0; k < palette.line.size(); ++k)
        to_paint(palette.line[k], line_paint.data() + 4 * k);
    // Each lane group holds 8 entries. Entry k of channel ch takes paint[4k + ch], and lanes past
    // the last paint entry are filled with 0.
    const auto by_channel = [](std::span<const float> paint, auto& lanes) {
        for (std::size_t ch = 0; ch < 4; ++ch) {
            for (std::size_t k = 0; k < 8 * lanes[ch].size(); ++k)
                lanes[ch][k / 8][k % 8] = 4 * k < paint.size() ? paint[4 * k + ch] : 0.0f;
        }
    };
    by_channel(land_paint, land_lanes);
    by_channel(own_paint, own_lanes);
    by_channel(mvum_paint, mvum_lanes);
    by_channel(line_paint, line_lanes);
    // image_levels is only filled while imagery is on; otherwise the per-level image searches that
    // read it find nothing to try.
    if (!on.imagery) return;
    for (const auto& [key, entry] : c) {
        if (image_words(entry) != nullptr && key.level <= 14)
            image_levels |= static_cast<std::uint16_t>(1u << key.level);
    }
}

void BlockImages::prepare(const FrameTerms& f, std::uint8_t diamond, std::uint64_t u_lo,
                          std::uint64_t u_hi, std::uint64_t v_lo, std::uint64_t v_hi) {
    count = 0;
    per_pixel = false;
    for (int level = 14; level >= 0; --level) {
        if ((f.image_levels >> level & 1) == 0) continue;
        const auto l = static_cast<std::uint8_t>(level);
        const unsigned s = 46u - l;  // a cell's side in grid units is 2^s
        // These are the cell indices the block's corners fall in. For example, at level 14 (s =
        // 32), u_lo = 0 and u_hi = 2^33 give x0 = 0 and x1 = 2, which is three columns.
        const std::uint64_t x0 = u_lo >> s, x1 = u_hi >> s, y0 = v_lo >> s, y1 = v_hi >> s;
        // When a block covers more than 16 cells of one level, or its refs would pass MAX_REFS,
        // the whole block falls back to searching each pixel.
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > 16 ||
            count + (x1 - x0 + 1) * (y1 - y0 + 1) > MAX_REFS) {
            per_pixel = true;  // a block this wide over so fine cells: rare and short-lived
            return;
        }
        const unsigned shift = 60u - 2u * l;
        const std::size_t before = count;
        for (std::uint64_t x = x0; x <= x1; ++x) {
            for (std::uint64_t y = y0; y <= y1; ++y) {
                // Each cell is keyed by the coordinate of its lower corner, cut down to the
                // level's id.
                const std::uint64_t id = coord_of(diamond, x << s, y << s) >> shift;
                const auto it = f.cells.find({id, l});
                if (it == f.cells.end() || image_words(it->second) == nullptr) continue;
                refs[count++] = {l, image_words(it->second), x, y};
            }
        }
        // Every position of the range lies in a cell of this level found here, which answers it
        // before any coarser one: the coarser levels, where the residency keeps every ancestor,
        // took most of a block's set-up in the imagery view.
        if (count - before == (x1 - x0 + 1) * (y1 - y0 + 1)) return;
    }
}

std::optional<ImageSample> BlockImages::search(const FrameTerms& f, std::uint64_t coord,
                                               std::uint64_t u, std::uint64_t v) const {
    // The diamond sits in the top 4 bits of the coordinate, and only levels recorded in
    // image_levels are tried.
    return search_images(f.cells, f.image_levels, static_cast<std::uint8_t>(coord >> 60), u, v);
}
}  // namespace detail
}  // namespace tarnic_engine::raster
