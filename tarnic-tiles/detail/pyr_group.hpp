#pragma once
// The sibling coding of one group of four pyramid nodes, shared by the coder and its tests.
#include <cstdint>

namespace tarnic_tiles::pyr::detail {

// Codes the group whose level memory indices are o[0..3] (corner 0, corner 1, corner 2, middle)
// against `pred` and the true means `lev` with step `s`: writes the four coefficients to q and
// the values the decoder will rebuild to rec.
void code_group(const std::uint32_t* o, const std::int32_t* pred, const std::int32_t* lev,
                std::int32_t* rec, std::uint32_t s, std::int32_t* q);

// The decoder's half: rec holds the prediction at o[0..3] and gains the coded corrections.
void rebuild_group(const std::uint32_t* o, const std::int32_t* q, std::uint32_t m,
                   std::int32_t* rec);

}  // namespace tarnic_tiles::pyr::detail
