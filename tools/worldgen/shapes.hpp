#pragma once
// Shapefiles (points, lines and polygons with a table of attributes), read through shapelib, and
// the one map projection the regional sources use (Lambert conformal conic), inverted through PROJ.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnic-coord/coord.hpp"

namespace worldgen {

using tarnic_coord::LatLon;

struct ShapeRecord {
    // Polygons: rings (outer and holes, told apart by the even-odd rule); lines: parts; points: one
    // part of one point.
    std::vector<std::vector<LatLon>> parts;
    // The requested attributes in the order asked for, as UTF-8 text ("" when absent).
    std::vector<std::string> attrs;
};

// Source coordinates to latitude and longitude. Owns its PROJ objects.
class Projection {
  public:
    // A PROJ definition such as "+proj=lcc ..."; the error text names what PROJ refused.
    [[nodiscard]] static std::expected<Projection, std::string> create(
        const std::string& definition);
    Projection(Projection&&) noexcept;
    Projection& operator=(Projection&&) noexcept;
    ~Projection();

    // nullopt when the point does not invert (outside the projection's domain).
    std::optional<LatLon> to_lat_lon(double x, double y) const;

  private:
    struct Impl;
    explicit Projection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The projection of the regional road and place files: Lambert conformal conic on GRS80 with
// standard parallels 49 and 77 N, origin 49 N 95 W.
inline constexpr const char* CANADA_LCC =
    "+proj=lcc +ellps=GRS80 +lat_0=49 +lon_0=-95 +lat_1=49 +lat_2=77 +units=m +no_defs";

// Reads "base.shp", "base.shx" and "base.dbf". Coordinates are taken as longitude (x) and latitude
// (y) unless a projection is given.
[[nodiscard]] std::expected<std::vector<ShapeRecord>, std::string> read_shapes(
    const std::string& base, std::span<const std::string_view> fields,
    const Projection* projection = nullptr);

// Attribute text as UTF-8: text that already is valid UTF-8 is kept, anything else is taken as
// Latin-1 (the encoding of older attribute tables).
std::string attr_to_utf8(std::string_view raw);

}  // namespace worldgen
