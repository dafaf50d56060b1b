#pragma once
// The name part of a cell: its named features, and per triangle the named line through it and
// the named area covering it. A decoded name cell is read-only and may be shared between threads.
#include <cstdint>
#include <optional>
#include <vector>

#include "tarnic-osm/names.hpp"
#include "tarnic-tiles/field_map.hpp"
#include "wqz/file_format.hpp"

namespace tarnic_tiles::names {

using tarnic_osm::names::Named;

// Name numbers count from 1 into `names`, 0 meaning none; every number of a decoded cell names
// a feature of its list. Planes are in memory order, 131072 entries or empty.
struct NameCell {
    std::vector<Named> names;
    std::vector<std::uint16_t> line;
    std::vector<std::uint16_t> area;

    // nullopt when "kind" or "rank" is missing or of another kind, the columns disagree in
    // length, or a plane names a feature the list does not have.
    static std::optional<NameCell> decode(const FieldMap& fields);
    // The section "name"; nullopt for a cell without names.
    std::optional<wqz::file_format::WqzSection> section() const;

    const Named* area_at(std::size_t triangle) const;
    const Named* line_at(std::size_t triangle) const;

    bool operator==(const NameCell&) const = default;
};

}  // namespace tarnic_tiles::names
