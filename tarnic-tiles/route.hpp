#pragma once
// The route ways of a cell. Its reader and writer are not built yet: cells carry no route part.
namespace tarnic_tiles::route {

struct RouteCell {
    bool operator==(const RouteCell&) const = default;
};

}  // namespace tarnic_tiles::route
