#pragma once
// User areas: a named shape of cells of any level, each with a coverage plane, and the depth to
// which its map cells are downloaded. Area files are shared between people, so everything read
// here is untrusted: levels, ids, sizes and counts are checked before they size or index anything.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tarnic-tiles/lib.hpp"
#include "wqz/types/kind.hpp"

namespace tarnic_tiles::area {

inline constexpr std::uint8_t MIN_DEPTH = 8;
inline constexpr std::uint8_t MAX_DEPTH = 14;

// The most bytes an area file may unpack to: 8191 coverage planes and a megabyte for the rest.
// The planes are streamed out of the frame, so reading costs memory for the planes that are kept
// whole (those a boundary cuts through), not for this many bytes; a file past it is refused.
inline constexpr std::size_t MAX_UNPACKED_BYTES = std::size_t{1} << 30;
// The most keys one enumeration may list: far beyond any download anyone would start (at 100 KB
// a cell, hundreds of gigabytes), yet a list that still fits in memory.
inline constexpr std::uint64_t MAX_LISTED_CELLS = std::uint64_t{1} << 22;

// A coverage plane of 131072 bytes in memory order, non-zero where the triangle belongs to the
// area. A plane whose bytes are all equal (a cell wholly inside or outside the area, as most
// cells of a large area are) is held as that one byte.
class Coverage {
  public:
    Coverage() = default;  // nothing covered
    // A whole plane; it must hold 131072 bytes.
    Coverage(const CovCell& plane);  // NOLINT(google-explicit-constructor): the same plane
    static Coverage of(std::span<const std::uint8_t> plane);
    static Coverage filled(std::uint8_t byte);

    // The byte every triangle holds, when they all hold the same.
    std::optional<std::uint8_t> fill() const;
    std::uint8_t at(std::size_t triangle) const {
        return bytes_.empty() ? fill_ : bytes_[triangle];
    }
    bool is_empty() const { return bytes_.empty() && fill_ == 0; }
    CovCell plane() const;
    void append_to(std::vector<std::uint8_t>& out) const;
    // Clears both triangles of texels x0..x1-1 in rows y0..y1-1.
    void clear_texels(unsigned x0, unsigned x1, unsigned y0, unsigned y1);

    bool operator==(const Coverage&) const = default;

  private:
    std::uint8_t fill_ = 0;            // every byte, while bytes_ is empty
    std::vector<std::uint8_t> bytes_;  // the plane, when its bytes differ
};

// One cell of the shape.
struct ShapeCell {
    CellKey key;
    Coverage cov;
    bool operator==(const ShapeCell&) const = default;
};

// The last complete download: when it ended (a wqz time stamp) and the bytes it reported.
struct Download {
    std::int64_t fetched = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Download&) const = default;
};

struct DecodeError {
    enum class Kind : std::uint8_t {
        Unpack,    // not a zstd frame, or unpacking past MAX_UNPACKED_BYTES
        Header,    // the wqz header is damaged
        Sections,  // the table of contents or a section body is damaged
        Shape,     // the cells do not form a readable shape
    };
    Kind kind;
    std::string text;
};

struct TooManyCells {
    // Keys counted with overlaps counted twice: at least the number the list would hold.
    std::uint64_t counted = 0;
};

struct Area {
    std::string name;
    std::int64_t created = 0;  // wqz time stamp; 0 when unknown
    std::uint8_t depth = MAX_DEPTH;
    std::vector<ShapeCell> cells;
    std::optional<Download> download;

    // Reads an area file. Depth is clamped to 8..14; missing fields keep the defaults above.
    [[nodiscard]] static std::expected<Area, DecodeError> decode(
        std::span<const std::uint8_t> file);
    // The file's bytes (zstd level 9); a copy to share (`share`) never carries the download
    // record. Refuses an area that could not be read back: a key that is not a cell of the grid,
    // or more cells than MAX_UNPACKED_BYTES holds.
    [[nodiscard]] std::expected<wqz::Bytes, std::string> encode(bool share) const;

    // Distinct cells of `level` (at most 30) that cover the area, ascending.
    [[nodiscard]] std::expected<std::vector<CellKey>, TooManyCells> cells_at(
        std::uint8_t level) const;
    // How many such cells. Where the shape's cells all lie above `level`, overlaps count twice;
    // an area too large to list is counted that way too.
    std::uint64_t count_at(std::uint8_t level) const;
    struct Estimate {
        std::uint64_t cells = 0;
        std::uint64_t bytes = 0;
        bool operator==(const Estimate&) const = default;
    };
    // Cells and expected bytes of a download of levels 0 to `depth` (at most 30); saturating.
    Estimate estimate_to(std::uint8_t depth) const;
    // cells_at(0), cells_at(1), ..., cells_at(depth); refused as a whole past MAX_LISTED_CELLS.
    [[nodiscard]] std::expected<std::vector<CellKey>, TooManyCells> all_cells_to(
        std::uint8_t depth) const;
    // The mean direction of the covered texels, from every fourth texel of every fourth row, or
    // from every texel when those miss; nullopt for an area that covers nothing.
    std::optional<LatLon> centre() const;
};

// Centres of the covered texels (x, y) with x and y multiples of `step` (at least 1), rows
// outermost, cell after cell.
std::vector<LatLon> samples(std::span<const ShapeCell> cells, unsigned step);

// Texel (x, y) at y * 256 + x is covered when either of its triangles is.
std::vector<bool> squares(const Coverage& cov);
// How many texels are covered.
std::size_t covered_texels(const Coverage& cov);

// The number of level-`target` cells under the covered texels of cell (id, level); each is
// inserted into `out` when given. Needs level and target of at most 30.
std::uint64_t plane_cells(std::uint64_t id, std::uint8_t level, const Coverage& cov,
                          std::uint8_t target, std::set<CellKey>* out = nullptr);

// The cells sorted by (level, id), each cleared where a finer cell of the list lies inside it,
// and without cells that then cover nothing: a fresh selection with no texel claimed twice.
std::vector<ShapeCell> disjoint_planes(std::vector<ShapeCell> cells);

}  // namespace tarnic_tiles::area
