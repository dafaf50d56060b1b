#pragma once
// A decoded map cell and the reader of cell files.
//
// A cell file is a wqz file, often inside one zstd frame, whose named sections carry the cell's
// planes: "dem" (elevation), the class sections "line", "land", "own" and "mvum", "water", "img",
// "name", "route" and "geoid". Damage to the container fails the whole file; damage inside a
// section leaves only that part absent, so a cell with a broken image still shows its relief.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnic-tiles/field_map.hpp"
#include "tarnic-tiles/image.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tarnic-tiles/names.hpp"
#include "tarnic-tiles/route.hpp"

namespace tarnic_tiles {

// Samples just outside the cell's four edges: entry side * 512 + t * 256 + k for the column
// x = -1, the column x = 256, the row y = -1 and the row y = 256, k running along the edge.
inline constexpr std::size_t APRON_SAMPLES = 2048;

// The record of a triangle without elevation: no-data code and a vertical normal.
inline constexpr std::uint64_t TEXEL_NO_DATA = 0x7FFF00000000FFFFull;

// Elevation of a cell in metres, NaN where there is none.
struct DemPlanes {
    std::vector<float> elev;   // 131072, memory order
    std::vector<float> apron;  // 2048

    // One record per triangle for shading: bits 0-15 the elevation code (quantize_elev), then
    // the unit normal's east, north and up components times 32767 as signed 16-bit numbers.
    // The cell's position sets the metres per texel; slopes at the edge use the apron.
    std::vector<std::uint64_t> pack_texels(std::uint64_t id, std::uint8_t level) const;
    // The same records into `out`, which holds PLANE_SAMPLES of them.
    void pack_texels(std::uint64_t id, std::uint8_t level, std::span<std::uint64_t> out) const;
};

// One class section: byte planes in memory order whose meaning belongs to the renderer.
struct ClassCell {
    std::vector<std::uint8_t> class_;  // stored as "class"; always 131072 bytes
    std::vector<std::uint8_t> cov;     // always 131072 bytes
    std::vector<std::uint8_t> mag;     // 131072 bytes, or empty when the file has none
    std::vector<std::uint8_t> use;     // likewise

    bool operator==(const ClassCell&) const = default;
};

// Geoid undulation in centimetres, memory order.
using GeoidPlane = std::vector<std::int16_t>;

// Elevation of a cell to write: metres, NaN for holes.
struct DemCell {
    std::vector<float> elev;   // 131072, memory order
    std::vector<float> apron;  // 2048
};

struct EncodeOptions {
    float tolerance = 0;           // metres of elevation error the writer may spend
    std::uint32_t image_step = 0;  // coarsest quantiser step of the image pyramids
};

// The parts of a map cell, over the form of its elevation: `Cell` as read from a file
// (DemPlanes) and `CellPlanes`, the writer's input (DemCell, cell_writer.hpp). A part is absent
// when its section is missing or did not decode. A new part is a field here, its place in
// `with_dem` and, when it is a class section, in CLASS_SECTIONS, and its name in `each_part`; then
// its codec.
template <class Dem>
struct CellParts {
    std::optional<Dem> dem;
    std::optional<ClassCell> line;
    std::optional<ClassCell> land;
    std::optional<CovCell> water;
    std::optional<ImgCell> img;
    std::optional<ClassCell> own;
    std::optional<ClassCell> mvum;
    std::optional<names::NameCell> names;
    std::optional<route::RouteCell> route;
    std::optional<GeoidPlane> geoid;

    // The same parts with the elevation in another form.
    template <class To, class Convert>
    CellParts<To> with_dem(Convert convert) const {
        return {dem ? std::optional<To>(convert(*dem)) : std::nullopt,
                line,
                land,
                water,
                img,
                own,
                mvum,
                names,
                route,
                geoid};
    }

    // Calls f(name, present) for each part, in the order above.
    template <class F>
    void each_part(F f) const {
        f("dem", dem.has_value());
        f("line", line.has_value());
        f("land", land.has_value());
        f("water", water.has_value());
        f("img", img.has_value());
        f("own", own.has_value());
        f("mvum", mvum.has_value());
        f("names", names.has_value());
        f("route", route.has_value());
        f("geoid", geoid.has_value());
    }

    // Cell: the writer's input, each part copied as it stands.
    CellParts<DemCell> quantize() const requires std::same_as<Dem, DemPlanes> {
        return with_dem<DemCell>([](const DemPlanes& d) { return DemCell{d.elev, d.apron}; });
    }

    // CellPlanes: the file's bytes. Planes of the wrong length give an error text instead of a
    // file.
    [[nodiscard]] std::expected<wqz::Bytes, std::string> encode(
        const EncodeOptions& options) const requires std::same_as<Dem, DemCell>;
    // The same, with ready "dem" and "img" sections written unchanged in place of those parts.
    [[nodiscard]] std::expected<wqz::Bytes, std::string> encode_with(
        const EncodeOptions& options, const std::optional<wqz::file_format::WqzSection>& dem,
        const std::optional<wqz::file_format::WqzSection>& img)
        const requires std::same_as<Dem, DemCell>;
};

using Cell = CellParts<DemPlanes>;
using CellPlanes = CellParts<DemCell>;
// The writer's members are compiled once, in cell_writer.cpp.
extern template struct CellParts<DemCell>;

// The class sections, named as in the file; readers and writers treat them alike.
template <class Dem>
struct ClassSection {
    std::string_view name;
    std::optional<ClassCell> CellParts<Dem>::*part;
};
template <class Dem>
inline constexpr std::array<ClassSection<Dem>, 4> CLASS_SECTIONS{{{"line", &CellParts<Dem>::line},
                                                                  {"land", &CellParts<Dem>::land},
                                                                  {"own", &CellParts<Dem>::own},
                                                                  {"mvum", &CellParts<Dem>::mvum}}};

// Upper bound of a decompressed cell file. The largest legitimate cell (five pyramid streams of
// an escaped value per coefficient, about 1.3 MB each, seventeen byte planes, the geoid, routes
// and names) stays far below it; a zstd frame that would unpack to more is refused, so a small
// hostile file cannot claim large memory.
inline constexpr std::size_t MAX_CELL_BYTES = std::size_t{64} << 20;

// The file's bytes with a zstd frame removed, or the input itself when it is not framed.
struct Unframed {
    std::vector<std::uint8_t> owned;  // the decompressed bytes, when there was a frame
    std::span<const std::uint8_t> bytes;
};
[[nodiscard]] std::expected<Unframed, std::string> unframe(std::span<const std::uint8_t> file);

// Every part of a cell file. Fails only when the zstd frame, the header or the table of contents
// is damaged, with that error's text.
[[nodiscard]] std::expected<Cell, std::string> decode_cell(std::span<const std::uint8_t> file);
// The same for the bytes `unframe` gave.
[[nodiscard]] std::expected<Cell, std::string> decode_unframed_cell(
    std::span<const std::uint8_t> data);
// Only the sections named in `only` ("line", "water", "name", ...), the other parts left absent:
// for readers that want a few cheap parts without the elevation and image pyramids. The file
// fails exactly as with decode_cell.
[[nodiscard]] std::expected<Cell, std::string> decode_cell_sections(
    std::span<const std::uint8_t> file, std::span<const std::string_view> only);

// The fields of the first section named `name` with a body, read without decoding the others.
std::optional<FieldMap> section_alone(std::span<const std::uint8_t> file, std::string_view name);
std::optional<GeoidPlane> decode_geoid_only(std::span<const std::uint8_t> file);
// The route or name section alone: what the router and the label gatherer read of a cell.
std::optional<route::RouteCell> decode_route(std::span<const std::uint8_t> file);
std::optional<names::NameCell> decode_names(std::span<const std::uint8_t> file);

// The readers of single sections (fields as gathered from the file).
std::optional<DemPlanes> decode_dem(const FieldMap& map);
std::optional<DemPlanes> decode_dem_legacy(const FieldMap& map,
                                           std::span<const std::int16_t> residual, float base,
                                           float step);
std::optional<ImgCell> decode_img(const FieldMap& map);
std::optional<ClassCell> decode_class(const FieldMap& map);
std::optional<GeoidPlane> decode_geoid(const FieldMap& map);

// A stored 16-bit plane: v_u4/t_u4 elements as they are, v_u3/t_u3 bytes widened; any other kind
// gives nullopt. The shape is ignored.
std::optional<std::vector<std::uint16_t>> raw_u16(const wqz::WqzType& value);

}  // namespace tarnic_tiles
