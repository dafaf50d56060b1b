#pragma once
// The cell file writer: a cell's planes (CellPlanes, cell.hpp) -> the bytes of a plain (not
// zstd-framed) cell file.
//
// Elevation is quantised from its range with a step of at least 0.05 m and coded losslessly or
// within a tolerance; holes are filled before the pyramid sees them and marked by a mask. Image
// bands are coded with the pyramid too; every other plane is stored in disk order.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/pyr.hpp"
#include "wqz/file_format.hpp"

namespace tarnic_tiles {

// Quantiser steps of the nine pyramid levels for a finest step s: s, s / 2, ..., each at least
// 1. A step the loss field cannot hold (above 255) is lowered to 255, so a reader always inverts
// with the steps the coder used.
pyr::Steps level_steps(std::uint32_t finest);

struct QuantisedPlane {
    std::vector<std::int32_t> q;                     // memory order, holes filled
    std::optional<std::vector<std::uint8_t>> valid;  // present when the plane has holes
};
// round((v - base) / step), halves away from zero, saturated; NaN is a hole. A plane with holes
// must hold 131072 samples.
QuantisedPlane quantise_plane(std::span<const float> values, float base, float step);

}  // namespace tarnic_tiles
