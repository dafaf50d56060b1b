#pragma once
// A decoded map cell and the reader of cell files.
//
// A cell file is a wqz file, often inside one zstd frame, whose named sections carry the cell's
// planes: "dem" (elevation), the class sections "line", "land", "own" and "mvum", "water", "img",
// "name", "route" and "geoid". Damage to the container fails the whole file; damage inside a
// section leaves only that part absent, so a cell with a broken image still shows its relief.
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

struct CellPlanes;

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

// A decoded cell; a part is absent when its section is missing or did not decode.
struct Cell {
    std::optional<DemPlanes> dem;
    std::optional<ClassCell> line;
    std::optional<ClassCell> land;
    std::optional<CovCell> water;
    std::optional<ImgCell> img;
    std::optional<ClassCell> own;
    std::optional<ClassCell> mvum;
    std::optional<names::NameCell> names;
    std::optional<route::RouteCell> route;
    std::optional<GeoidPlane> geoid;

    // The writer's input, each part copied as it stands (cell_writer.hpp).
    CellPlanes quantize() const;
};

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
