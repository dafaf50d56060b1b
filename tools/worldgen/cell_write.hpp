#pragma once
// From planes to a cell file on disk: the project's cell writer makes the bytes, a zstd frame
// wraps them, and the file appears under its final name only when complete.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tarnic-tiles/cell_writer.hpp"
#include "tools/worldgen/world_cell.hpp"

namespace worldgen {

struct EncodeSettings {
    float tolerance = 0;
    std::uint32_t image_step = 0;
};

// The planes as the cell writer takes them.
tarnic_tiles::CellPlanes to_cell_planes(const WorldCell& cell);

// The cell file's bytes, in a zstd frame.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_cell(
    const WorldCell& cell, const EncodeSettings& settings);

// Writes to a temporary name beside the target and renames it, so readers never see half a file.
[[nodiscard]] std::expected<void, std::string> write_atomically(
    const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace worldgen
