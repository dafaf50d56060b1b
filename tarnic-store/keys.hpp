#pragma once
// Record keys of the application's vault records: BLAKE3 of the wqz encodings of the key's parts,
// as 43 characters of unpadded URL-safe Base64. The flat store derives its own addresses from
// them, so the vault never sees what a record is.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wqz/types/wqz_type.hpp"

namespace tarnic_store {

std::string vault_key(std::span<const wqz::WqzType> parts);
// A cell's id left-aligned, so that the diamond number always stands in the top four bits.
std::uint64_t left_aligned_cell(std::uint64_t id, std::uint8_t level);
// A cached cell and its entity tag, by the cell's id and level (0 to 30).
std::string cell_key(std::uint64_t id, std::uint8_t level);
std::string tag_key(std::uint64_t id, std::uint8_t level);
std::string cells_index_key();
std::string session_key();

// The numbers of a vector or tensor of 32- or 64-bit floats (widened, shape ignored); nothing for
// any other kind.
std::optional<std::vector<double>> tensor_f64(wqz::WqzType value);

}  // namespace tarnic_store
