#pragma once
// The overlay stage of the texel shading: what it needs of the frame (colours in linear light, the
// levels that hold imagery, the user's layer), of the block (its image cells), and what the
// terrain stage hands over for each pixel.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tarnic-engine/raster/detail/texel.hpp"
#include "tarnic-engine/raster/overlay.hpp"
#include "tarnic-engine/raster/user_view.hpp"
#include "tarnic-osm/classes.hpp"
#include "tarnic-tiles/tone.hpp"

namespace tarnic_engine::raster::detail {

using colour::Rgb;

// The line class drawn by its magnitude.
inline constexpr std::uint8_t WATERWAY = u8(tarnic_osm::classes::LineClass::waterway);

// Colour bytes in linear light, (b / 256)^2.
inline constexpr std::array<float, 256> LINEAR = [] {
    std::array<float, 256> t{};
    for (std::size_t b = 0; b < 256; ++b) {
        const float x = static_cast<float>(b) / 256.0f;
        t[b] = x * x;
    }
    return t;
}();

inline Rgb linear_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {LINEAR[r], LINEAR[g], LINEAR[b]};
}

// Blends c towards `target` by f, per channel.
inline void blend(Rgb& c, const Rgb& target, float f) {
    for (std::size_t i = 0; i < 3; ++i)
        c[i] = c[i] + f * (target[i] - c[i]);
}

// A coverage or alpha byte as a fraction.
inline float unit(std::uint8_t byte) {
    return static_cast<float>(byte) / 255.0f;
}

// A theme colour in linear light and its alpha as a fraction.
struct Paint {
    Rgb rgb{};
    float alpha = 0;
};

// The theme colours the terrain and overlay stages use, converted once per frame.
using Palette = theme::MapColoursOf<Paint>;

Palette palette_of(const ShadeParams& s);

// The effective layer switches the overlay stage tests, read once per frame.
struct OverlaySwitches {
    bool land_cover = false, water = false, lines = false, boundaries = false;
    bool imagery = false, infrared = false, ownership = false, motor_vehicle_use = false;
    bool relief = false;  // terrain, contours or slope bands: the loading pattern shows
    // Which class parts of a vector cell the overlays read, in the order of ENTRY_CLASS_PARTS.
    std::array<bool, residency::ENTRY_CLASS_PARTS.size()> class_parts{};

    static OverlaySwitches of(const ShadeParams& s);
};

// Whether the overlays that `on` shows read the class part `part` of a vector cell.
bool reads_class_part(const OverlaySwitches& on,
                      std::optional<residency::ClassCell> residency::Entry::*part);

// Which lines show at a frame's detail depth with its switches, for the passes that test eight
// pixels at a time, as `visible_line_cov` tells them one at a time: a line of class c (other than
// a waterway) when bit min(c, LAST_CLASS) of `classes` is set, codes past the classes' table
// all showing alike; a waterway when its magnitude is at least `least_waterway` (256: none).
struct LinesShown {
    static constexpr std::uint8_t LAST_CLASS = 18;
    std::uint32_t classes = 0;
    std::int32_t least_waterway = 256;

    static LinesShown of(const OverlaySwitches& on, std::uint8_t depth);
};

// Eight floats, one to a lane of the shading kernels' vector code (their `Floats`).
using EightFloats = float __attribute__((vector_size(32)));

// The base and contour colours each in every lane, for the pass of the land cover, light and
// contour line over a run: set once per frame, where set for each run they took about a hundred
// instructions of it (and set in the pass's loop, each eight took them apart and put them
// together again).
struct LandLightLanes {
    std::array<EightFloats, 3> flat, sea, none;  // flat ground, sea and no data
    // Lane k of each channel: the colour of texel kind k (see `flat_kinds`: 0 flat ground, 1 sea,
    // 2 and 3 no data), flat ground in lanes 4 to 7, for the wide kernel to pick each pixel's
    // by a permute where two compares and two selects a channel took it.
    std::array<EightFloats, 3> by_kind;
    EightFloats minor_alpha, major_alpha;  // the contour lines'
    std::array<EightFloats, 3> minor, major;
    // The contour line's red, green, blue and alpha, a minor line's in lane 0 and a major one's
    // in lane 1 (the minor line's in the others), for the wide kernels to pick by a permute.
    std::array<EightFloats, 4> contour;

    explicit LandLightLanes(const Palette& pal);
};

// The relief light's quadratic form and direction each in every lane, for its loop to read as
// they are: set once per frame, where set for each run they took about seventy instructions of it.
struct LightLanes {
    std::array<EightFloats, std::tuple_size_v<decltype(ShadeParams::light_form)>> form;
    std::array<EightFloats, 3> sun;

    explicit LightLanes(const ShadeParams& s);
};

// Everything the texel shading reads that stays the same for a whole frame.
struct FrameTerms {
    const CellMap& cells;
    const ShadeParams& shade;
    const UserView& user;
    Palette palette;
    // The palette's land cover entries as red, green, blue and alpha one after the other, for
    // the passes that look them up by class.
    std::array<float, 4 * std::tuple_size_v<decltype(Palette::land)>> land_paint;
    // The same of the ownership and motor vehicle use entries.
    std::array<float, 4 * std::tuple_size_v<decltype(Palette::own)>> own_paint;
    std::array<float, 4 * std::tuple_size_v<decltype(Palette::mvum)>> mvum_paint;
    std::array<float, 4 * std::tuple_size_v<decltype(Palette::line)>> line_paint;
    // The land cover, ownership and motor vehicle use entries channel by channel (red, green,
    // blue, alpha), for the wide kernels' permutes: channel ch of entry k in lane k % 8 of
    // [ch][k / 8], 0 past the last entry.
    using PaintLanes = std::array<std::array<EightFloats, 2>, 4>;
    PaintLanes land_lanes, own_lanes, mvum_lanes;
    // The line entries the same way, in three eights.
    std::array<std::array<EightFloats, 3>, 4> line_lanes;
    LandLightLanes land_light_lanes;
    LightLanes light_lanes;
    OverlaySwitches on;
    LinesShown lines_shown;
    const tarnic_tiles::tone::Table& image_tone;  // tone 33 bytes to linear light
    std::uint16_t image_levels = 0;  // bit L: some resident cell of level L (0..14) holds imagery
    // Where elevation and vector cells are resident: every level unless the frame found them.
    CellLevels levels;
    bool user_empty = true;

    FrameTerms(const CellMap& c, const ShadeParams& s, const UserView& u);
};

// The image cells of one block: every resident cell with imagery, at a level that holds imagery
// in this frame, that meets the block's range of grid positions; finest level first, and none
// coarser than a level whose cells hold all of the range. A block whose range meets too many
// cells of some level leaves each pixel to search the cell map.
struct BlockImages {
    struct Ref {  // left uninitialised past `count`: a block fills only what it uses
        std::uint8_t level;
        const std::uint32_t* words;  // the cell's image texels (residency::ImageTexels)
        std::uint64_t x, y;          // the cell's column and row at its level: u, v >> (46 - level)
    };
    static constexpr std::size_t MAX_REFS = 64;
    std::array<Ref, MAX_REFS> refs;
    std::size_t count = 0;
    bool per_pixel = true;

    // Grid positions u_lo..u_hi and v_lo..v_hi (inclusive, 16 fraction bits) of one diamond.
    void prepare(const FrameTerms& f, std::uint8_t diamond, std::uint64_t u_lo, std::uint64_t u_hi,
                 std::uint64_t v_lo, std::uint64_t v_hi);
    // Left unprepared, every pixel searches the cell map (seam blocks). Inline: every pixel of a
    // block with imagery asks.
    std::optional<ImageSample> at(const FrameTerms& f, std::uint64_t coord, std::uint64_t u,
                                  std::uint64_t v) const {
        if (per_pixel) return search(f, coord, u, v);
        const Ref* r = ref_at(u, v);
        if (r == nullptr) return std::nullopt;
        return read(r->words, texel_index(u, v, r->level));
    }
    // Image texel i; none where red, green and blue are all 0.
    static std::optional<ImageSample> read(const std::uint32_t* words, std::uint32_t i) {
        return sample(word(words, i));
    }
    // The word of a pixel that no image cell holds: none shows.
    static constexpr std::uint32_t NO_WORD = 0;
    // Image texel i as its word (see residency::ImageTexels), 0 where none shows.
    static std::uint32_t word(const std::uint32_t* words, std::uint32_t i) {
        const std::uint32_t w = words[i];
        return (w & 0xFFFFFF) == 0 ? 0 : w;
    }
    static std::optional<ImageSample> sample(std::uint32_t w) {
        if (w == 0) return std::nullopt;
        return ImageSample{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                           static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
    }
    std::optional<ImageSample> search(const FrameTerms& f, std::uint64_t coord, std::uint64_t u,
                                      std::uint64_t v) const;
    // For the grid positions u_lo..u_hi, v_lo..v_hi of the block's diamond: `one` when all of
    // them take the same cell of the prepared ones, `ref` (nullptr when none holds any), so a
    // run of pixels looks it up once. The first cell that meets the range decides: if it holds
    // all of the range, no cell before it holds any position in it.
    struct RangeRef {
        bool one = false;
        const Ref* ref = nullptr;
    };
    RangeRef range_ref(std::uint64_t u_lo, std::uint64_t u_hi, std::uint64_t v_lo,
                       std::uint64_t v_hi) const {
        for (std::size_t k = 0; k < count; ++k) {
            const unsigned s = 46u - refs[k].level;
            const std::uint64_t x0 = u_lo >> s, x1 = u_hi >> s, y0 = v_lo >> s, y1 = v_hi >> s;
            const Ref& r = refs[k];
            if (r.x < x0 || r.x > x1 || r.y < y0 || r.y > y1) continue;
            if (x0 == x1 && y0 == y1) return {true, &r};
            return {};
        }
        return {true, nullptr};
    }
    // The first of the prepared cells that holds grid position (u, v) of the block's diamond,
    // or nullptr: every position of a block lies in its diamond, so a cell holds it exactly when
    // the top bits of both of its indices are the cell's column and row.
    const Ref* ref_at(std::uint64_t u, std::uint64_t v) const {
        for (std::size_t k = 0; k < count; ++k) {
            const unsigned s = 46u - refs[k].level;
            if (u >> s == refs[k].x && v >> s == refs[k].y) return &refs[k];
        }
        return nullptr;
    }
};

// Calls each(a, b, ref) for the stretches a .. b - 1 of pixels of one row of a run that take the
// prepared image cell `ref` (nullptr: none of them has one), for a prepared block only. Every
// prepared cell is of the finest prepared level or coarser, so the pixels of one cell of that
// level take one cell; a row's positions move one way along each axis, so each such cell holds
// one stretch of the row, and its end is found by one bisection. Stretches next to each other
// that take the same cell are handed over as one.
template <class Each>
void image_stretches(const Run& run, const BlockImages& images, std::size_t a, std::size_t b,
                     Each& each) {
    if (images.count == 0) {
        each(a, b, nullptr);
        return;
    }
    const unsigned s = 46u - images.refs[0].level;  // refs: finest level first
    const auto same = [&](std::size_t i, std::size_t j) {
        return ((run.u[i] ^ run.u[j]) | (run.v[i] ^ run.v[j])) >> s == 0;
    };
    std::size_t from = a;
    const BlockImages::Ref* ref = images.ref_at(run.u[a], run.v[a]);
    for (std::size_t k = a; !same(k, b - 1);) {
        // Pixel k's cell holds k and not b - 1: its stretch ends in between.
        std::size_t lo = k + 1, hi = b - 1;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (same(k, mid)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        k = lo;
        const BlockImages::Ref* next = images.ref_at(run.u[k], run.v[k]);
        if (next != ref) {
            each(from, k, ref);
            from = k;
            ref = next;
        }
    }
    each(from, b, ref);
}

// Every prepared cell is of the finest prepared level or coarser, so it holds all of an
// elevation cell of that level or a finer one, or none of it. Whether each pixel of the run has
// such an elevation cell: then the run's stretches of one elevation cell, which locating the run
// found, each take one image cell, and no row need look for its stretches' ends. In the imagery
// view a third of the pixels lie in runs over several image cells, and that search took some 1.9
// instructions a pixel.
inline bool images_follow_elevation(const Run& run, const BlockImages& images) {
    return run.every_dem && run.dem_one_level && images.count != 0 &&
           run.dem.level >= images.refs[0].level;
}

// The same for every row of a run; stretches of one cell may then run on into the next row.
template <class Each>
void each_image_stretch(const Run& run, const BlockImages& images, Each each) {
    if (images_follow_elevation(run, images)) {
        // An elevation cell's image cell is looked up once: a run over a cell edge crosses it on
        // each of its rows, and its stretches take the two cells by turns.
        std::array<const residency::Entry*, 2> seen{};
        std::array<const BlockImages::Ref*, 2> seen_ref{};
        std::size_t from = 0;
        const BlockImages::Ref* ref = nullptr;
        run.each_dem([&](std::size_t a, std::size_t, const Located& d) {
            const BlockImages::Ref* r = nullptr;
            if (d.entry == seen[0]) {
                r = seen_ref[0];
            } else if (d.entry == seen[1]) {
                r = seen_ref[1];
            } else {
                r = images.ref_at(run.u[a], run.v[a]);
                seen = {d.entry, seen[0]};
                seen_ref = {r, seen_ref[0]};
            }
            if (a != 0 && r != ref) {
                each(from, a, ref);
                from = a;
            }
            ref = r;
        });
        if (run.n != 0) each(from, run.n, ref);
        return;
    }
    for (std::size_t r = 0; r < run.rows; ++r) {
        if (run.start[r] < run.start[r + 1])
            image_stretches(run, images, run.start[r], run.start[r + 1], each);
    }
}

// The vector bytes of a run's pixels where the texel fetch unpacked them from their cells'
// records (beside the elevation texels, or a stretch of one cell at a time): byte k of pixel i's
// record (see residency::VEC_LINE_CLASS) at [k][i], so that the passes read them in order,
// without offsets and in vector code.
using RunRecords = std::array<std::array<std::uint8_t, RUN>, 8>;

// The vector bytes of a cell as the passes over a run read them: byte `k` of texel i lies at
// k[i << shift], in the cell's records (shift 3, or 4 paired with its elevation texels) where it
// has them, else in its planes; or, unpacked for a run (`of(e, unpacked)`), pixel i's at k[i]. A
// pointer is null where the cell lacks the part (or, for `line_mag`, the plane); the passes still
// ask the entry whether a part is there. Motor vehicle use is read from its planes. The
// ownership keys (see residency::VEC_OWN_KEY) are only in the records: null in the planes.
struct CellBytes {
    const std::uint8_t *line_class = nullptr, *line_cov = nullptr, *line_mag = nullptr;
    const std::uint8_t *land_class = nullptr, *land_cov = nullptr, *water = nullptr;
    const std::uint8_t *own_key = nullptr, *own_cov = nullptr;
    unsigned shift = 0;

    static CellBytes of(const residency::Entry& e) {
        if (const residency::TexelWords records = e.vector_words(); !records.empty()) {
            const auto* r = reinterpret_cast<const std::uint8_t*>(records.at);
            return in_records(e, 3 + records.shift, [r](std::size_t k) { return r + k; });
        }
        CellBytes b;
        const auto plane = [](const std::vector<std::uint8_t>& p) {
            return p.empty() ? nullptr : p.data();
        };
        if (e.line) {
            b.line_class = plane(e.line->class_);
            b.line_cov = plane(e.line->cov);
            b.line_mag = plane(e.line->mag);
        }
        if (e.land) {
            b.land_class = plane(e.land->class_);
            b.land_cov = plane(e.land->cov);
        }
        if (e.water) b.water = plane(e.water->bytes);
        if (e.own) b.own_cov = plane(e.own->cov);
        return b;
    }
    static CellBytes of(const residency::Entry& e, const RunRecords& unpacked) {
        return in_records(e, 0, [&unpacked](std::size_t k) { return unpacked[k].data(); });
    }
    // Every part's bytes, unpacked for a run over several cells: a part a cell lacks holds
    // zeros there, as its records do.
    static CellBytes of(const RunRecords& unpacked) {
        CellBytes b;
        b.line_class = unpacked[residency::VEC_LINE_CLASS].data();
        b.line_cov = unpacked[residency::VEC_LINE_COV].data();
        b.line_mag = unpacked[residency::VEC_LINE_MAG].data();
        b.land_class = unpacked[residency::VEC_LAND_CLASS].data();
        b.land_cov = unpacked[residency::VEC_LAND_COV].data();
        b.water = unpacked[residency::VEC_WATER].data();
        b.own_key = unpacked[residency::VEC_OWN_KEY].data();
        b.own_cov = unpacked[residency::VEC_OWN_COV].data();
        return b;
    }

    // Texel indices at[from .. to - 1] as offsets into the bytes.
    void offsets(std::size_t from, std::size_t to, const std::uint32_t* __restrict at,
                 std::uint32_t* __restrict out) const {
        const unsigned s = shift;
        for (std::size_t i = from; i < to; ++i)
            out[i] = at[i] << s;
    }

  private:
    // Byte k of the records at byte(k).
    template <class Byte>
    static CellBytes in_records(const residency::Entry& e, unsigned shift, Byte byte) {
        CellBytes b;
        const auto at = [&](bool has, std::size_t k) { return has ? byte(k) : nullptr; };
        b.shift = shift;
        b.line_class = at(e.line.has_value(), residency::VEC_LINE_CLASS);
        b.line_cov = at(e.line.has_value(), residency::VEC_LINE_COV);
        b.line_mag = at(e.line && !e.line->mag.empty(), residency::VEC_LINE_MAG);
        b.land_class = at(e.land.has_value(), residency::VEC_LAND_CLASS);
        b.land_cov = at(e.land.has_value(), residency::VEC_LAND_COV);
        b.water = at(e.water.has_value(), residency::VEC_WATER);
        // The keys also carry motor vehicle use's shown bit.
        b.own_key = at(e.own || e.mvum, residency::VEC_OWN_KEY);
        b.own_cov = at(e.own.has_value(), residency::VEC_OWN_COV);
        return b;
    }
};

// How a pass over a stretch of a run reads pixel i's byte in a plane of CellBytes: at its
// texel's offset there (`ByOffset`, off[i]), or at i where the bytes were unpacked for the run.
struct ByOffset {
    const std::uint32_t* off;
    std::uint8_t operator()(const std::uint8_t* plane, std::size_t i) const {
        return plane[off[i]];
    }
};
struct ByPixel {
    std::uint8_t operator()(const std::uint8_t* plane, std::size_t i) const { return plane[i]; }
};

// Per-block memory of the shading: its image cells, the image samples of a run, and the last
// cell asked for by the loading pattern (neighbouring pixels share it).
struct BlockScratch {
    BlockImages images;
    // The image words of the run being shaded (0 where imagery does not show), where imagery or
    // the user layer reaches the block; kept here so that other runs do not make them.
    std::array<std::uint32_t, RUN> run_images;
    // The user layer's ink and selection over each pixel of the run being shaded, where the frame
    // has a user layer.
    std::array<std::uint32_t, RUN> run_ink;
    std::array<SelEdge, RUN> run_sel;
    std::uint64_t loading_id = ~std::uint64_t{0};
    bool loading_resident = false;
    bool pole_free = false;  // no pixel of the block lies at a pole (see `pole_free`)
};

// Whether no imagery reaches any pixel of a block with these image cells.
inline bool without_imagery(const FrameTerms& f, const BlockImages& images) {
    return !f.on.imagery || (!images.per_pixel && images.count == 0);
}

// The relief light of a lit pixel per channel and the sun term (the light's cosine).
struct Relief {
    Rgb light{1, 1, 1};
    float sun = 1;
};

// What the terrain stage of one pixel hands to the overlay stage.
struct Terrain {
    Rgb colour{};      // the base colour, before light, slope band and contour
    bool lit = false;  // terrain on and an elevation texel: the relief light applies
    Relief relief;     // lit only
    bool has_band = false;
    Rgb band{};         // the slope band's colour
    float contour = 0;  // contour line intensity 0..1
    bool major = false;
    bool sea_level = false, deep = false;
};

// Blends towards the contour line's colour by its intensity.
inline void contour_blend(Rgb& c, const Terrain& t, const Palette& pal) {
    const Paint& k = t.major ? pal.index_contour : pal.contour;
    blend(c, k.rgb, t.contour * k.alpha);
}

// The order in which the overlays are laid over terrain, written once for every path of the
// shading: a `Path` has one step for each, which this calls in turn, and a path with nothing to
// lay at a step leaves it empty. The paths: the pixel at a time one (`below_user`), a run over
// terrain with vector cells (`RunOverTerrain`) and a run without any (`PlainRun`). Over imagery
// the picture takes the place of the terrain and its light, slope bands and loading pattern, and
// the contour line comes within the vector planes, after the water. The user's ink and
// selection come after all of these.
template <class Path>
[[gnu::always_inline]] inline void lay_over_terrain(Path& path) {
    path.base();  // the terrain stage's colour
    path.land_cover();
    path.light();               // the relief light
    path.bands_and_contours();  // the slope band, then the contour line
    path.vector_planes();       // waterways, water, ownership, motor vehicle use, other lines
    path.loading();             // the loading pattern over a cell still to come
}

// A run's colours in linear light, channel by channel.
using RunColours = std::array<std::array<float, RUN>, 3>;

// The sun term of each pixel of a run over terrain, which only the water over it reads: in
// `given`, or, where the relief light left it out, worked out by the water's blend for the eights
// it changes, as the light gives it, from each pixel's normal turned into its view frame
// (`turned`: x, y and z, in slots up to the run's last whole eight) and the light's direction in
// lanes (`dir`), and 1 where the texel has no data (`kind` 2 or 3, as the kernel's `flat_kinds`
// gives them). Most pixels over terrain show no water: the light of every pixel of the run took
// the term for the few that do.
struct RunSun {
    const float* given = nullptr;
    std::array<const float*, 3> turned{};
    const std::array<EightFloats, 3>* dir = nullptr;
    const std::uint16_t* kind = nullptr;
};

// Blends pixels from .. to - 1 of a run, all in one cell, towards the lit water colour, as
// `water_over_terrain` does each where its byte water[i] is above 0 (`deep` and `sun`: each
// pixel's deep-water flag and sun term); a run without water costs one scan. Every array holds
// a whole run's RUN entries: the blend reads them eight at a time, a stretch's neighbours
// too, whose colours it leaves as they are. From the shading kernel, which has it in vector code.
using WaterBlend = void (*)(std::size_t from, std::size_t to, const std::uint8_t* water,
                            const bool* deep, const RunSun& sun, const Palette& pal,
                            RunColours& colour);

// Blends pixels from .. to - 1 of a run, all in one cell, as `water_over_imagery` does each where
// its byte water[i] is above 0; the arrays and where it comes from as for `WaterBlend`.
using ImageryWaterBlend = void (*)(std::size_t from, std::size_t to, const std::uint8_t* water,
                                   const Palette& pal, RunColours& colour);

// Lays the land ownership and then the motor vehicle use of pixels from .. to - 1 of a run, all in
// one cell `e`, over their colours where the frame shows them, as `ownership` and
// `motor_vehicle_use` do pixel by pixel: pixel i's texel at[i] there. `unpacked`: the bytes of
// each pixel's record in its cell as the texel fetch unpacked them (then holding the cell's
// ownership keys and coverage), or nullptr.
// The arrays hold a whole run's RUN entries, as for `WaterBlend`; from the shading kernel.
using PublicLandBlend = void (*)(std::size_t from, std::size_t to, const std::uint32_t* at,
                                 const residency::Entry& e, const RunRecords* unpacked,
                                 const FrameTerms& f, RunColours& colour);
// Which parts of public land some cell of a run shows.
struct PublicLandParts {
    bool own = false, mvum = false;
};
// The same over a whole run over several cells whose records the texel fetch unpacked into
// `unpacked` (zeros where a pixel's cell has none), each pixel in its cell of the run's stretches;
// `parts`: those that the run's cells show.
using PublicLandRunBlend = void (*)(const Run& run, const std::uint32_t* at,
                                    const RunRecords& unpacked, PublicLandParts parts,
                                    const FrameTerms& f, RunColours& colour);
// The shading kernel's passes of public land, over a stretch of one cell and over a whole run.
struct PublicLandPasses {
    PublicLandBlend stretch = nullptr;
    PublicLandRunBlend run = nullptr;
};

// The lines other than waterways that show over a run's pixels, kept from the waterways' pass
// for the one that lays them over everything else: the line plane's class and coverage bytes in
// the run's order (pixel i's at cls[i] and cov[i]; a scan in stretches copies them into the rooms
// first), which pixels show their line (bit l of shown[k]: pixel 8k + l) and which eights of
// pixels have any (bit k of `eights`). The rooms are left unwritten; `shown` starts at zeros, a
// store per run, where the scan asked `eights` before each eight's.
struct RunLines {
    static_assert(RUN / 8 <= 32, "a run's eights fit the bits of `eights`");
    const std::uint8_t *cls = nullptr, *cov = nullptr;
    std::array<std::uint8_t, RUN> cls_room, cov_room;
    std::array<std::uint8_t, RUN / 8> shown{};
    std::uint32_t eights = 0;
};

// The line plane of pixels from .. to - 1 of a run, all in one cell, with the frame's lines on:
// each pixel's line (class lines.cls[i], coverage lines.cov[i], magnitude mag[i], or 0 where mag
// is null) as `visible_line_cov` shows it, the waterways blended as `waterway` does, the other
// lines marked in `lines`. Eight pixels at a time, as `WaterBlend` reads its arrays; from the
// shading kernel.
using LineScan = void (*)(std::size_t from, std::size_t to, const std::uint8_t* mag,
                          const FrameTerms& f, RunLines& lines, RunColours& colour);

// The lines of `lines` laid over their pixels as `line` does each (a boundary's alpha times
// `boundary_factor`); from the shading kernel.
using LineBlend = void (*)(const RunLines& lines, float boundary_factor, const FrameTerms& f,
                           RunColours& colour);

// The shading kernel's passes over the line plane.
struct LinePasses {
    LineScan scan = nullptr;
    LineBlend blend = nullptr;
};

// The planes of each pixel's vector cell that follow the light over terrain: waterways, water
// (weaker over deep water, lit by the pixel's sun term), ownership, motor vehicle use and lines.
// `unpacked`: the bytes of each pixel's record in its vector cell, unpacked by the texel fetch,
// or nullptr.
void planes_pass(const Run& run, const std::uint32_t* at, const RunRecords* unpacked,
                 const bool* deep, const RunSun& sun, WaterBlend blend_water,
                 PublicLandPasses public_land, LinePasses lines, const FrameTerms& f,
                 RunColours& colour);

// Blends pixels from .. to - 1 of a run towards their contour line's colour, as `contour_blend`
// does each where a line shows (`contour` above 0); from the shading kernel, which has it in
// vector code.
using ContourBlend = void (*)(std::size_t from, std::size_t to, const float* contour,
                              const std::int32_t* major, const Palette& pal, RunColours& colour);

// The overlays over imagery of a run whose colours are its pixels' image colours, as
// `below_user` gives them pixel by pixel: the vector planes of each pixel's vector
// cell (`at`: its texel index there), with the contour line after the water, or the contour line
// alone where it has none. `unpacked`: as for `planes_pass`. `contour` and `major`: each pixel's
// contour line, or nullptr where contours are not drawn. Pixels where imagery does not show are
// given colours too, for the terrain path to write over.
void imagery_pass(const Run& run, const std::uint32_t* at, const RunRecords* unpacked,
                  const float* contour, const std::int32_t* major, ContourBlend blend_contours,
                  ImageryWaterBlend blend_water, PublicLandPasses public_land, LinePasses lines,
                  const FrameTerms& f, RunColours& colour);

// Whether the pixel's cell at the detail depth is still to come: not resident, and not under a
// cell the source lacks.
bool still_loading(std::uint64_t coord, const FrameTerms& f, BlockScratch& b);

// The pixel's colour in linear light after the overlays and imagery (`img`: its image sample,
// none where imagery does not show), before the ink and selection, which `user_layer` then lays
// over it with the pixel's answers of the user layer (ink 0 where it has none).
Rgb below_user(const Pixel& p, const Terrain& t, const std::optional<ImageSample>& img,
               const FrameTerms& f, BlockScratch& b);
void user_layer(Rgb& c, std::uint32_t ink, SelEdge sel);

}  // namespace tarnic_engine::raster::detail
