#pragma once
// The loader's use of the cell reader: a cell file's bytes -> the entry the frames read.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-engine/residency/entry.hpp"

namespace tarnic_engine::residency {

// Images are re-coded to this tone byte when they are loaded, so the renderer needs one table.
inline constexpr std::uint8_t IMAGE_TONE = 33;

// Decodes the file, re-codes the image to IMAGE_TONE and builds the elevation forms (packed
// texels only when `pack` is set). Fails only when the bytes are not a cell file.
[[nodiscard]] std::expected<Entry, std::string> make_entry(const CellKey& key,
                                                           std::span<const std::uint8_t> bytes,
                                                           bool pack);

}  // namespace tarnic_engine::residency
