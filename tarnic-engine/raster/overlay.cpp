// The overlay stage of the texel shading: land cover, light, waterways, water, land ownership,
// motor vehicle use and lines over terrain, or imagery with its overlays, then the loading
// pattern, ink and selection.
#include "tarnic-engine/raster/overlay.hpp"

#include <algorithm>
#include <type_traits>

#include "tarnic-engine/raster/detail/overlay.hpp"

namespace tarnic_engine::raster {
namespace {

using detail::WATERWAY;
using tarnic_osm::classes::is_boundary;
using tarnic_osm::classes::LINE_DEPTHS;
using tarnic_osm::classes::waterway_depth;

// The least detail depth of every class byte: codes past the classes always show.
constexpr std::array<std::uint8_t, 256> LINE_DEPTH = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t c = 0; c < LINE_DEPTHS.size(); ++c)
        t[c] = LINE_DEPTHS[c];
    return t;
}();

std::uint8_t magnitude_at(const tarnic_tiles::ClassCell& line, std::uint32_t i) {
    return line.mag.size() > i ? line.mag[i] : 0;
}

}  // namespace

namespace detail {
namespace {

// A line of class c with coverage `cov` as it shows at the depth; `mag()`, its magnitude, is
// asked for a waterway only.
template <class Mag>
std::uint8_t shown_line_cov(bool lines, bool boundaries, std::uint8_t depth, std::uint8_t c,
                            std::uint8_t cov, Mag mag) {
    if (!lines) return 0;
    if (!boundaries && is_boundary(c)) return 0;
    const std::uint8_t least = c == WATERWAY ? waterway_depth(mag()) : LINE_DEPTH[c];
    return depth >= least ? cov : 0;
}

}  // namespace

LinesShown LinesShown::of(const OverlaySwitches& on, std::uint8_t depth) {
    // Codes past the depth table show at every depth, and all of them are boundaries: the last
    // bit stands for them all.
    static_assert(LINE_DEPTHS.size() == LAST_CLASS);
    static_assert(is_boundary(LAST_CLASS));
    LinesShown shown;
    for (std::uint8_t c = 0; c <= LAST_CLASS; ++c) {
        if (shown_line_cov(on.lines, on.boundaries, depth, c, 1, [] { return 0; }) != 0)
            shown.classes |= 1u << c;
    }
    // A waterway's least depth falls as its magnitude grows.
    for (int g = 255; g >= 0; --g) {
        const auto mag = static_cast<std::uint8_t>(g);
        if (shown_line_cov(on.lines, on.boundaries, depth, WATERWAY, 1, [&] { return mag; }) == 0)
            break;
        shown.least_waterway = g;
    }
    return shown;
}

}  // namespace detail

// Here rather than with the overlay stage's terms (overlay_terms.cpp): the overlay stage asks for
// it at every pixel of a vector cell, and in this file the call is inlined.
std::uint8_t visible_line_cov(bool lines, bool boundaries, std::uint32_t i, std::uint8_t depth,
                              const tarnic_tiles::ClassCell& line) {
    if (!lines) return 0;
    return detail::shown_line_cov(lines, boundaries, depth, line.class_[i], line.cov[i],
                                  [&] { return magnitude_at(line, i); });
}

}  // namespace tarnic_engine::raster

namespace tarnic_engine::raster::detail {
namespace {

using residency::Entry;
using tarnic_tiles::ClassCell;

constexpr std::uint8_t WILD = 16;  // added to an ownership class inside a wilderness
constexpr Rgb SELECTION{0.35f, 0.6f, 1.0f};

// The pixel's vector cell and its texel index there.
struct VecTexel {
    const Entry* e = nullptr;
    std::uint32_t i = 0;
};

// Classes past a table's end take its last entry.
template <std::size_t N>
const Paint& entry(const std::array<Paint, N>& table, std::uint8_t c) {
    return table[std::min<std::size_t>(c, N - 1)];
}

void land_cover(Rgb& c, const ClassCell& land, std::uint32_t i, const Palette& pal) {
    const std::uint8_t v = land.cov[i];
    if (v == 0) return;
    const Paint& k = entry(pal.land, land.class_[i]);
    blend(c, k.rgb, unit(v) * k.alpha);
}

void waterway(Rgb& c, std::uint8_t mag, std::uint8_t cov, const Palette& pal) {
    const float m = 0.4f + 0.6f * static_cast<float>(mag) / 255.0f;
    const Paint& k = pal.line[WATERWAY];
    blend(c, {m * k.rgb[0], m * k.rgb[1], m * k.rgb[2]}, unit(cov) * k.alpha);
}

// Water over terrain: a lit surface, weaker over deep water, whose sea colour already shows it.
void water_over_terrain(Rgb& c, std::uint8_t w, float sun, bool deep, const Palette& pal) {
    float f = unit(w) * pal.water.alpha;
    if (deep) f *= 0.35f;
    const float lit = 0.85f + 0.15f * sun;
    blend(c, {pal.water.rgb[0] * lit, pal.water.rgb[1] * lit, pal.water.rgb[2] * lit}, f);
}

// Water over imagery darkens the picture a little and adds the water colour.
void water_over_imagery(Rgb& c, std::uint8_t w, const Palette& pal) {
    const float f = unit(w) * pal.water.alpha;
    for (std::size_t ch = 0; ch < 3; ++ch)
        c[ch] = std::max(c[ch] - 0.03f * f, 0.0f) + f * pal.water.rgb[ch];
}

// Whether the triangle borders land of another owner, and (when it is inside a wilderness)
// land outside it, among its edge neighbours in the cell.
struct OwnEdges {
    bool own = false, wild = false;
};

// `cls`: the class bytes, texel n's at cls[n << shift].
OwnEdges own_edges(const std::uint8_t* cls, unsigned shift, std::uint32_t i, std::uint8_t owner,
                   bool wild) {
    OwnEdges e;
    const auto check = [&](std::uint32_t n) {
        const std::uint8_t nc = cls[n << shift];
        const std::uint8_t nb = nc >= WILD ? static_cast<std::uint8_t>(nc - WILD) : nc;
        e.own = e.own || nb != owner;
        e.wild = e.wild || (wild && nc < WILD);
    };
    const std::uint32_t x = i >> 1 & 255, y = i >> 9;
    if ((i & 1) == 0) {
        check(i + 1);
        if (y >= 1) check(i - 511);
        if (x >= 1) check(i - 1);
    } else {
        check(i - 1);
        if (y <= 254) check(i + 511);
        if (x <= 254) check(y << 9 | (x + 1) << 1);
    }
    return e;
}

// Texel i's ownership from class and coverage bytes, texel n's at [n << shift].
void ownership(Rgb& c, const std::uint8_t* classes, const std::uint8_t* covs, unsigned shift,
               std::uint32_t i, const Palette& pal) {
    const std::uint8_t cls = classes[i << shift], v = covs[i << shift];
    if (cls == 0 || v == 0) return;
    const bool wild = cls >= WILD;
    const auto owner = static_cast<std::uint8_t>(wild ? cls - WILD : cls);
    const Paint& k = entry(pal.own, owner);
    blend(c, k.rgb, 0.2f * unit(v) * k.alpha);
    if (wild) blend(c, pal.wilderness.rgb, 0.2f * unit(v) * pal.wilderness.alpha);
    const OwnEdges edges = own_edges(classes, shift, i, owner, wild);
    if (edges.own) blend(c, k.rgb, k.alpha);
    if (edges.wild) blend(c, pal.wilderness.rgb, pal.wilderness.alpha);
}

void motor_vehicle_use(Rgb& c, const residency::MvumTexels& mvum, std::uint32_t i,
                       const Palette& pal) {
    const std::uint8_t v = mvum.cov_at(i), cls = mvum.class_at(i);
    if (v == 0 || cls == 0) return;
    const Paint& k = entry(pal.mvum, cls);
    blend(c, k.rgb, unit(v) * k.alpha);
}

// Lines other than waterways; boundaries over terrain take a little more than half their alpha.
void line(Rgb& c, std::uint8_t cls, std::uint8_t cov, float boundary_factor, const Palette& pal) {
    const Paint& k = entry(pal.line, cls);
    const float factor = is_boundary(cls) ? boundary_factor : 1.0f;
    blend(c, k.rgb, unit(cov) * k.alpha * factor);
}

// Waterway, water, ownership, motor vehicle use and lines of the pixel's vector cell, in the
// order both paths share; over imagery the contour line comes between water and ownership.
// Inlined into the overlay stage's loop over a run, which calls it for every pixel.
[[gnu::always_inline]] inline void vector_planes(Rgb& c, const VecTexel& v, const Terrain& t,
                                                 const FrameTerms& f, float sun, bool imagery) {
    const ShadeParams& s = f.shade;
    const Palette& pal = f.palette;
    const Entry& e = *v.e;
    std::uint8_t line_cov = 0, line_cls = 0;
    if (e.line) {
        line_cov = visible_line_cov(f.on.lines, f.on.boundaries, v.i, s.detail_depth, *e.line);
        line_cls = e.line->class_[v.i];
        if (line_cov > 0 && line_cls == WATERWAY)
            waterway(c, magnitude_at(*e.line, v.i), line_cov, pal);
    }
    if (f.on.water && e.water) {
        const std::uint8_t w = e.water->bytes[v.i];
        if (w > 0) {
            if (imagery) {
                water_over_imagery(c, w, pal);
            } else {
                water_over_terrain(c, w, sun, t.deep, pal);
            }
        }
    }
    if (imagery && t.contour > 0) contour_blend(c, t, pal);
    if (f.on.ownership && e.own) ownership(c, e.own->class_.data(), e.own->cov.data(), 0, v.i, pal);
    if (f.on.motor_vehicle_use && e.mvum) motor_vehicle_use(c, *e.mvum, v.i, pal);
    if (line_cov > 0 && line_cls != WATERWAY)
        line(c, line_cls, line_cov, imagery ? 1.0f : 0.55f, pal);
}

// The overlays over terrain of one pixel.
struct PixelOverTerrain {
    Rgb& c;
    const Pixel& p;
    const Terrain& t;
    const VecTexel& v;
    const FrameTerms& f;
    BlockScratch& b;
    float sun = 1;

    void base() { c = t.colour; }
    void land_cover() {
        if (v.e != nullptr && f.on.land_cover && v.e->land)
            detail::land_cover(c, *v.e->land, v.i, f.palette);
    }
    void light() {
        if (!t.lit) return;
        for (std::size_t ch = 0; ch < 3; ++ch)
            c[ch] *= t.relief.light[ch];
        sun = t.relief.sun;
    }
    void bands_and_contours() {
        if (t.has_band) blend(c, t.band, 0.45f);
        if (t.contour > 0) contour_blend(c, t, f.palette);
    }
    void vector_planes() {
        if (v.e != nullptr) detail::vector_planes(c, v, t, f, sun, false);
    }
    // A pixel without any elevation cell over a cell still loading shows the loading pattern.
    void loading() {
        if (f.on.relief && p.dem.entry == nullptr && still_loading(p.coord, f, b)) {
            const auto k = loading_pattern(f.shade.detail_depth,
                                           static_cast<std::uint8_t>(p.coord >> 60), p.u, p.v);
            c = linear_rgb(k[0], k[1], k[2]);
        }
    }
};

Rgb terrain_path(const Pixel& p, const Terrain& t, const VecTexel& v, const FrameTerms& f,
                 BlockScratch& b) {
    Rgb c;
    PixelOverTerrain path{c, p, t, v, f, b};
    lay_over_terrain(path);
    return c;
}

Rgb imagery_path(const ImageSample& img, const Terrain& t, const VecTexel& v, const FrameTerms& f) {
    const auto& tone = f.image_tone;
    Rgb c = f.on.infrared ? Rgb{tone[img[3]], tone[img[3]], tone[img[3]]}
                          : Rgb{tone[img[0]], tone[img[1]], tone[img[2]]};
    if (v.e != nullptr) {
        vector_planes(c, v, t, f, 1.0f, true);
    } else if (t.contour > 0) {
        contour_blend(c, t, f.palette);
    }
    return c;
}

// What lies under the vector planes of a run: terrain, with each pixel's deep-water flag and
// sun term, or imagery, with each pixel's contour line (none where contours are not drawn).
struct Under {
    bool imagery = false;
    const bool* deep = nullptr;
    RunSun sun;
    const float* contour = nullptr;
    const std::int32_t* major = nullptr;
    ContourBlend blend_contours = nullptr;
    WaterBlend blend_water = nullptr;  // over terrain
    ImageryWaterBlend blend_water_over_imagery = nullptr;
    PublicLandPasses public_land;
    LinePasses lines;
};

// Pixels from .. to - 1 of a run's bytes of a plane in the run's order: pixel i's byte(bytes, i)
// at [i], copied into `room` unless they lie so already.
template <class Byte>
const std::uint8_t* in_order(std::size_t from, std::size_t to, const std::uint8_t* bytes, Byte byte,
                             std::array<std::uint8_t, RUN>& room) {
    if constexpr (std::is_same_v<Byte, ByPixel>) {
        return bytes;
    } else {
        for (std::size_t i = from; i < to; ++i)
            room[i] = byte(bytes, i);
        return room.data();
    }
}

// Water over pixels from .. to - 1 of a run, all in one cell (`bytes`: its water bytes, pixel i's
// byte(bytes, i)), as `water_over_terrain` or `water_over_imagery` gives it pixel by pixel: the
// shading kernel blends, from the bytes in order.
template <class Byte>
void water_pass(std::size_t from, std::size_t to, const std::uint8_t* bytes, Byte byte,
                const Under& under, const Palette& pal, RunColours& colour) {
    std::array<std::uint8_t, RUN> room;
    const std::uint8_t* water = in_order(from, to, bytes, byte, room);
    if (under.imagery) {
        under.blend_water_over_imagery(from, to, water, pal, colour);
    } else {
        under.blend_water(from, to, water, under.deep, under.sun, pal, colour);
    }
}

// The line plane of pixels from .. to - 1 of a run, all in one cell: waterways now, the other
// lines kept in `lines` for after the planes over them.
template <class Byte>
void line_pass(std::size_t from, std::size_t to, const CellBytes& bytes, Byte byte,
               const Under& under, const FrameTerms& f, RunLines& lines, RunColours& colour) {
    if (!f.on.lines) return;
    std::array<std::uint8_t, RUN> mag_room;
    const std::uint8_t* mag = nullptr;
    if (bytes.line_mag != nullptr) mag = in_order(from, to, bytes.line_mag, byte, mag_room);
    lines.cls = in_order(from, to, bytes.line_class, byte, lines.cls_room);
    lines.cov = in_order(from, to, bytes.line_cov, byte, lines.cov_room);
    under.lines.scan(from, to, mag, f, lines, colour);
}

// The contour line over imagery of pixels from .. to - 1 of a run, where one shows.
void contour_pass(std::size_t from, std::size_t to, const Under& under, const Palette& pal,
                  RunColours& colour) {
    if (under.contour != nullptr)
        under.blend_contours(from, to, under.contour, under.major, pal, colour);
}

// Which of the planes under the contour line the pixels of a pass have (some of them, where the
// pass reads bytes unpacked from several cells' records, which hold zeros for a part a cell
// lacks).
struct UnderParts {
    bool line = false, water = false;

    static UnderParts of(const Entry& e) { return {e.line.has_value(), e.water.has_value()}; }
};

// The parts that some cell of a run over several cells has: the planes under the contour line,
// and public land where the frame shows it. In one walk over the stretch list: a run over
// several cells has some fifteen stretches, and a walk for each kind of plane through
// `each_vec_stretch` took some fifteen instructions a stretch.
struct RunParts {
    UnderParts under;
    PublicLandParts public_land;

    static RunParts of(const Run& run, const FrameTerms& f) {
        bool line = false, water = false, own = false, mvum = false;
        const Run::Stretches& s = run.vec_stretch;
        for (std::size_t k = 0; k < s.count; ++k) {
            const Entry* e = s.list[k].entry;
            if (e == nullptr) continue;
            line |= e->line.has_value();
            water |= e->water.has_value();
            own |= e->own.has_value();
            mvum |= e->mvum.has_value();
        }
        return {{line, water}, {f.on.ownership && own, f.on.motor_vehicle_use && mvum}};
    }
};

// The vector planes under the contour line of pixels from .. to - 1 of a run, plane by plane over
// them: waterways, then water. A plane that shows at none of the pixels costs a scan rather than
// a branch per pixel. Pixel i's byte of a plane of `bytes` is byte(plane, i). The lines that show
// there are added to `lines`, for `lines_over` to draw.
template <class Byte>
void planes_under_contour(std::size_t from, std::size_t to, UnderParts parts,
                          const CellBytes& bytes, Byte byte, const Under& under,
                          const FrameTerms& f, RunLines& lines, RunColours& colour) {
    if (parts.line) line_pass(from, to, bytes, byte, under, f, lines, colour);
    if (f.on.water && parts.water)
        water_pass(from, to, bytes.water, byte, under, f.palette, colour);
}

// The same over a stretch of a run over several cells, its bytes read there by offset (`off`:
// room for the offsets). Kept out of line: inlined beside the run in one cell's pass, both
// passes took more instructions.
[[gnu::noinline]] void stretch_under_contour(std::size_t from, std::size_t to,
                                             const std::uint32_t* at, const Entry& e,
                                             const Under& under, const FrameTerms& f,
                                             std::array<std::uint32_t, RUN>& off, RunLines& lines,
                                             RunColours& colour) {
    const CellBytes bytes = CellBytes::of(e);
    bytes.offsets(from, to, at, off.data());
    planes_under_contour(from, to, UnderParts::of(e), bytes, ByOffset{off.data()}, under, f, lines,
                         colour);
}

// The same over a whole run over several cells whose records the texel fetch gathered and
// unpacked (zeros where a pixel's cell is not read), in one pass as over a run in one cell: the
// pixels' bytes lie in order whatever their cells, and a part a cell lacks reads as zeros, which
// show nothing. Pass by pass over stretches, the passes' set-up cost more than their pixels.
// Out of line as the pass above is.
[[gnu::noinline]] void unpacked_under_contour(const Run& run, const RunRecords& unpacked,
                                              UnderParts parts, const Under& under,
                                              const FrameTerms& f, RunLines& lines,
                                              RunColours& colour) {
    planes_under_contour(0, run.n, parts, CellBytes::of(unpacked), ByPixel{}, under, f, lines,
                         colour);
}

// Whether a cell has planes that go over the contour line and under the lines.
bool has_planes_over_contour(const Entry& e, const FrameTerms& f) {
    return (f.on.ownership && e.own) || (f.on.motor_vehicle_use && e.mvum);
}

// Land ownership and motor vehicle use of pixels from .. to - 1 of a run, all in one cell at
// texel at[i].
void planes_over_contour(std::size_t from, std::size_t to, const std::uint32_t* at, const Entry& e,
                         const RunRecords* unpacked, const Under& under, const FrameTerms& f,
                         RunColours& colour) {
    if (has_planes_over_contour(e, f))
        under.public_land.stretch(from, to, at, e, unpacked, f, colour);
}

// The lines other than waterways, over everything else.
void lines_over(const RunLines& lines, const Under& under, const FrameTerms& f,
                RunColours& colour) {
    if (lines.eights != 0) under.lines.blend(lines, under.imagery ? 1.0f : 0.55f, f, colour);
}

// The vector planes of a run over what lies under them, each pixel taking the operations of
// `vector_planes` in their order: waterways and water, the contour line over imagery,
// ownership and motor vehicle use, lines. A run over several cells goes in stretches of pixels
// of one cell (a row's pixels in one cell lie next to each other), read there by offset, or,
// where the records lie unpacked, each plane in one pass over the run; the contour line goes
// over the whole run in one pass between the stretches' halves, pixels without a vector cell
// included. `unpacked`: the bytes of each pixel's record in its vector cell as the texel fetch
// unpacked them, or nullptr.
void planes_of_run(const Run& run, const std::uint32_t* at, const RunRecords* unpacked,
                   const Under& under, const FrameTerms& f, RunColours& colour) {
    RunLines lines;
    if (unpacked != nullptr && run.one_vec) {
        const Entry& e = *run.vec.entry;
        planes_under_contour(0, run.n, UnderParts::of(e), CellBytes::of(e, *unpacked), ByPixel{},
                             under, f, lines, colour);
        if (under.imagery) contour_pass(0, run.n, under, f.palette, colour);
        planes_over_contour(0, run.n, at, e, unpacked, under, f, colour);
        lines_over(lines, under, f, colour);
        return;
    }
    struct Stretch {
        std::uint16_t from, to;
        const Entry* e;
    };
    std::array<Stretch, RUN> over;  // over imagery, the stretches left for after the contour
    std::size_t later = 0;
    std::array<std::uint32_t, RUN> off;
    if (unpacked != nullptr) {
        const RunParts parts = RunParts::of(run, f);
        unpacked_under_contour(run, *unpacked, parts.under, under, f, lines, colour);
        if (under.imagery) contour_pass(0, run.n, under, f.palette, colour);
        // Public land in one pass over the run, its bytes as unpacked, where any cell has it.
        if (parts.public_land.own || parts.public_land.mvum)
            under.public_land.run(run, at, *unpacked, parts.public_land, f, colour);
        lines_over(lines, under, f, colour);
        return;
    }
    run.each_vec_stretch([&](std::size_t from, std::size_t to, const Entry* e) {
        if (e == nullptr) return;
        stretch_under_contour(from, to, at, *e, under, f, off, lines, colour);
        if (!has_planes_over_contour(*e, f)) return;
        if (under.imagery) {
            over[later++] = {static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to), e};
        } else {
            planes_over_contour(from, to, at, *e, nullptr, under, f, colour);
        }
    });
    if (under.imagery) contour_pass(0, run.n, under, f.palette, colour);
    for (std::size_t k = 0; k < later; ++k)
        planes_over_contour(over[k].from, over[k].to, at, *over[k].e, nullptr, under, f, colour);
    lines_over(lines, under, f, colour);
}

}  // namespace

// The class parts the overlays of vector_planes and the land cover step read.
bool reads_class_part(const OverlaySwitches& on, std::optional<ClassCell> Entry::*part) {
    if (part == &Entry::line) return on.lines || on.boundaries;
    if (part == &Entry::land) return on.land_cover;
    if (part == &Entry::own) return on.ownership;
    return false;
}

void planes_pass(const Run& run, const std::uint32_t* at, const RunRecords* unpacked,
                 const bool* deep, const RunSun& sun, WaterBlend blend_water,
                 PublicLandPasses public_land, LinePasses lines, const FrameTerms& f,
                 RunColours& colour) {
    Under under;
    under.lines = lines;
    under.deep = deep;
    under.sun = sun;
    under.blend_water = blend_water;
    under.public_land = public_land;
    planes_of_run(run, at, unpacked, under, f, colour);
}

void imagery_pass(const Run& run, const std::uint32_t* at, const RunRecords* unpacked,
                  const float* contour, const std::int32_t* major, ContourBlend blend_contours,
                  ImageryWaterBlend blend_water, PublicLandPasses public_land, LinePasses lines,
                  const FrameTerms& f, RunColours& colour) {
    Under under;
    under.lines = lines;
    under.imagery = true;
    under.blend_water_over_imagery = blend_water;
    under.public_land = public_land;
    under.contour = contour;
    under.major = major;
    under.blend_contours = blend_contours;
    planes_of_run(run, at, unpacked, under, f, colour);
}

// Such a cell never loads; without this check a pixel that no frame corner covers would show the
// pattern for good over ground that has no data.
bool still_loading(std::uint64_t coord, const FrameTerms& f, BlockScratch& b) {
    const std::uint8_t d = f.shade.detail_depth;
    const std::uint64_t id = coord >> (60 - 2 * d);
    if (id != b.loading_id) {
        b.loading_id = id;
        b.loading_resident = f.cells.contains({id, d});
        for (std::uint8_t up = 1; up <= d && !b.loading_resident; ++up) {
            const auto it = f.cells.find({id >> (2 * up), static_cast<std::uint8_t>(d - up)});
            b.loading_resident = it != f.cells.end() && it->second.absent;
        }
    }
    return !b.loading_resident;
}

Rgb below_user(const Pixel& p, const Terrain& t, const std::optional<ImageSample>& img,
               const FrameTerms& f, BlockScratch& b) {
    VecTexel v;
    if (p.vec.entry != nullptr) v = {p.vec.entry, texel_index(p.u, p.v, p.vec.level)};
    return img ? imagery_path(*img, t, v, f) : terrain_path(p, t, v, f, b);
}

void user_layer(Rgb& c, std::uint32_t ink, SelEdge sel) {
    if (ink != 0) {
        const float keep = 1.0f - static_cast<float>(ink >> 24) / 255.0f;
        for (std::size_t ch = 0; ch < 3; ++ch)
            c[ch] = c[ch] * keep + LINEAR[ink >> (8 * ch) & 0xFF];
    }
    if (sel.coverage > 0) blend(c, SELECTION, 0.35f * static_cast<float>(sel.coverage) / 255.0f);
    if (sel.edge) blend(c, SELECTION, 0.85f);
}

}  // namespace tarnic_engine::raster::detail
