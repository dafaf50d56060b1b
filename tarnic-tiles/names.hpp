#pragma once
// The place names of a cell. Its reader and writer are not built yet: cells carry no name part.
namespace tarnic_tiles::names {

struct NameCell {
    bool operator==(const NameCell&) const = default;
};

}  // namespace tarnic_tiles::names
