#pragma once
// A resident cell: the forms of a decoded cell that the renderer and the point queries read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/huge_pages.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/lib.hpp"

namespace tarnic_engine::residency {

using tarnic_tiles::ClassCell;
using tarnic_tiles::CovCell;
using tarnic_tiles::ImgCell;

// Content bits of Entry::flags.
inline constexpr std::uint8_t FLAG_ELEVATION = 1 << 0;
inline constexpr std::uint8_t FLAG_LINE = 1 << 1;
inline constexpr std::uint8_t FLAG_LAND = 1 << 2;
inline constexpr std::uint8_t FLAG_WATER = 1 << 3;
inline constexpr std::uint8_t FLAG_IMAGE = 1 << 4;
inline constexpr std::uint8_t FLAG_OWN = 1 << 5;
inline constexpr std::uint8_t FLAG_MVUM = 1 << 6;

// Elevation of a cell quantised to 16 bits on its own range, with a one-texel apron taken from the
// neighbours' edge samples so slopes at the cell's border need no other cell.
struct DemQ {
    static constexpr std::size_t ROWS = 258;
    static constexpr std::size_t COLS = 516;
    static constexpr std::uint16_t MISSING = 65535;

    std::vector<std::uint16_t> grid;  // ROWS x COLS
    float min = 0;                    // metres of code 0
    float scale = 0.05f;              // metres per step

    // `main`: 131072 samples in memory order; `edge`: 2048 samples in four strips of 512 (left,
    // right, top, bottom; in each the first 256 are the triangles t = 0). NaN marks no data.
    static DemQ from_planes(std::span<const float> main, std::span<const float> edge);

    std::uint16_t at(std::size_t row, std::size_t col) const { return grid[row * COLS + col]; }
    float metres(std::uint16_t q) const { return min + float(q) * scale; }
};

// Packed elevation texels. The renderer reads them a screen row at a time, which crosses texel
// rows, so they live in huge pages where the system allows.
using Texels = std::vector<std::uint64_t, platform::huge_pages::Allocator<std::uint64_t>>;

// A cell's image bands as the renderer reads them: one word per texel, red in the low byte, then
// green, blue and near-infrared (0 where a band is absent). A pixel makes one load where it made
// four from planes 128 KiB apart, and asks the memory for one line where it asked for four. The
// words lie in huge pages, as the elevation texels do: a screen row steps onto another texel row
// at nearly every pixel, 2 KiB further, and the imagery view's frames took 5 to 7 % longer
// with a page walk for each 4 KiB page.
struct ImageTexels {
    std::vector<std::uint32_t, platform::huge_pages::QuarterAllocator<std::uint32_t>>
        words;  // PLANE_SAMPLES, in memory order
    std::uint8_t tone = tarnic_tiles::tone::DEFAULT_TONE;

    ImageTexels() = default;
    explicit ImageTexels(const ImgCell& img);

    // Texel i's red, green, blue and near-infrared bytes.
    std::array<std::uint8_t, 4> at(std::size_t i) const {
        const std::uint32_t w = words[i];
        return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
    }
};

// A cell's motor vehicle use as the renderer reads it: one word per texel, the class in the low
// byte and the coverage in the high byte (0 where a plane is absent or of another length). A
// pixel that shows it waits on one line where it waited on two, the class and coverage planes
// 128 KiB apart; the words take the planes' place, so the cell holds no more memory. In huge
// pages, as the image words: half the pixels of the public land view read them, and its frames
// took about 4 % longer with the words in pages of 4 KiB.
struct MvumTexels {
    std::vector<std::uint16_t, platform::huge_pages::EighthAllocator<std::uint16_t>>
        words;  // PLANE_SAMPLES, in memory order

    MvumTexels() = default;
    explicit MvumTexels(const ClassCell& mvum);

    std::uint8_t class_at(std::size_t i) const { return static_cast<std::uint8_t>(words[i]); }
    std::uint8_t cov_at(std::size_t i) const { return static_cast<std::uint8_t>(words[i] >> 8); }
};

// Where a cell's vector records (Entry::vectors) hold each byte of a texel: byte k of texel i is
// byte 8 i + k of the records. The overlays of one pixel read up to eight bytes from planes
// 128 KiB apart, each plane in pages of its own; as one record they share a cache line and a
// huge page. Motor vehicle use, which few cells carry, stays in its words (MvumTexels) but for
// the bit of VEC_OWN_KEY that says where it shows.
inline constexpr std::size_t VEC_LINE_CLASS = 0;
inline constexpr std::size_t VEC_LINE_COV = 1;
inline constexpr std::size_t VEC_LINE_MAG = 2;
inline constexpr std::size_t VEC_LAND_CLASS = 3;
inline constexpr std::size_t VEC_LAND_COV = 4;
inline constexpr std::size_t VEC_WATER = 5;
inline constexpr std::size_t VEC_OWN_KEY = 6;  // see OWN_KEY_OWNER
inline constexpr std::size_t VEC_OWN_COV = 7;

// The bits of a texel's ownership key, what the overlays draw of its ownership class: the owner
// as the palette takes it (the class less WILD_OWNER inside a wilderness, at most
// OWN_KEY_LAST_OWNER), whether it lies inside a wilderness, its two edges (see `own_key`) and
// whether it shows motor vehicle use. A pixel finds all of it in the record its texel fetch
// loads: the edges took three neighbours' classes, one a texel row away, or a bit array of their
// own, and each was a cache miss of its own.
inline constexpr std::uint8_t OWN_KEY_OWNER = 0x0F;
inline constexpr std::uint8_t OWN_KEY_WILD = 1 << 4;
inline constexpr std::uint8_t OWN_KEY_EDGE = 1 << 5;       // borders land of another owner
inline constexpr std::uint8_t OWN_KEY_WILD_EDGE = 1 << 6;  // wild, and borders land outside it
inline constexpr std::uint8_t OWN_KEY_MVUM_SHOWN = 1 << 7;
inline constexpr std::uint8_t OWN_KEY_LAST_OWNER = 12;  // the palette's last ownership colour

// Words of one kind in an entry's texel arrays: texel i's at at[i << shift]; none where `at` is
// null.
struct TexelWords {
    const std::uint64_t* at = nullptr;
    unsigned shift = 0;

    bool empty() const { return at == nullptr; }
    std::uint64_t operator[](std::size_t i) const { return at[i << shift]; }
};

struct Entry {
    std::optional<ClassCell> line, land, own;
    std::optional<MvumTexels> mvum;
    std::optional<CovCell> water;
    std::optional<ImageTexels> image;  // tone 33
    // Per line class (above 31 counted as 31): the largest `mag` of a covered sample.
    std::array<std::uint8_t, 32> line_max{};
    Texels packed;  // elevation texels for shading, or empty; see `paired()`
    // The vector records of the parts above as the renderer reads them (see VEC_LINE_CLASS),
    // made by `vector_records` once the parts are in place, or empty. The planes stay for the
    // point queries and labels.
    Texels vectors;
    std::optional<DemQ> demq;
    std::uint16_t elev_min = tarnic_tiles::ELEV_NO_DATA;
    std::uint16_t elev_max = 0;
    std::uint8_t flags = 0;
    // The cell does not exist at the source (or lies under one that does not): it stands in so the
    // area is drawn empty and nothing below it is asked for. A cell that exists but carries
    // nothing to draw (only routes, names or geoid) is not absent.
    bool absent = false;

    static Entry empty() {
        Entry e;
        e.absent = true;
        return e;
    }

    // Bytes of memory the entry holds.
    std::size_t bytes() const;

    // Whether each elevation texel is followed by its vector record in `packed`, `vectors` empty
    // (see `pair_texels`): only then does it hold two words per texel. Read the texels through
    // elevation_words() and vector_words().
    bool paired() const { return packed.size() == 2 * tarnic_tiles::PLANE_SAMPLES; }
    TexelWords elevation_words() const {
        return {packed.empty() ? nullptr : packed.data(), paired() ? 1u : 0u};
    }
    TexelWords vector_words() const {
        if (paired()) return {packed.data() + 1, 1};
        return {vectors.empty() ? nullptr : vectors.data(), 0};
    }
};

// The class parts an entry keeps as the cell file had them, each with its content bit (motor
// vehicle use is kept as MvumTexels).
struct EntryClassPart {
    std::optional<ClassCell> tarnic_tiles::Cell::*cell;
    std::optional<ClassCell> Entry::*entry;
    std::uint8_t flag;
};
inline constexpr std::array<EntryClassPart, 3> ENTRY_CLASS_PARTS{{
    {&tarnic_tiles::Cell::line, &Entry::line, FLAG_LINE},
    {&tarnic_tiles::Cell::land, &Entry::land, FLAG_LAND},
    {&tarnic_tiles::Cell::own, &Entry::own, FLAG_OWN},
}};

// The vector records of an entry's line, land, water and ownership parts, with the motor vehicle
// bit of its own keys; empty when it has none of them. An absent part or plane, or one of another
// length, reads as 0.
Texels vector_records(const Entry& e);

// Puts each elevation texel of an entry and its vector record (as `vector_records` makes it) side
// by side in one 16-byte slot of `packed`, where it has a full set of texels and any part with
// records, and empties `vectors`: a pixel of a frame with overlays reads both, and then waits on
// one cache line instead of two. The memory stays the same; the pair fills one huge page. An
// entry without both is left as it is.
void pair_texels(Entry& e);

// Bit i % 64 of word i / 64 set where texel i has a class and a coverage above 0.
std::vector<std::uint64_t> shown_bits(const MvumTexels& mvum);

// The ownership key (see OWN_KEY_OWNER) of texel t of an ownership part's full planes, without
// the motor vehicle bit; 0 where it shows no ownership (class or coverage 0). A class above
// WILD_OWNER - 1 is the class less WILD_OWNER inside a wilderness. Its edges: whether one of the
// texel's edge neighbours in the cell (an edge neighbour outside the cell does not count) has
// another owner (before the owner is cut to the palette's), and, inside a wilderness, whether one
// lies outside it.
inline constexpr std::uint8_t WILD_OWNER = 16;
std::uint8_t own_key(const std::uint8_t* cls, const std::uint8_t* cov, std::uint32_t t);

// The ownership key of each texel of an ownership part (none where null), with the motor vehicle
// bit where `mvum_shown` (as `shown_bits` makes them, or empty) sets it. A plane of another length
// reads as 0.
std::vector<std::uint8_t> own_keys(const ClassCell* own, std::span<const std::uint64_t> mvum_shown);

// line_max of a line part.
std::array<std::uint8_t, 32> line_maxima(const ClassCell& line);

// The smallest and largest elevation code of the samples with data; (65535, 0) when none has.
std::pair<std::uint16_t, std::uint16_t> elevation_range(std::span<const float> main);

}  // namespace tarnic_engine::residency
