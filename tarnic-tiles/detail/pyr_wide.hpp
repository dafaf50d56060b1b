#pragma once
// The pyramid inverse's level walk for processors with AVX2: eight texels of a row side by side.
// It gives the samples of the scalar walk bit for bit.
#include <cstddef>
#include <cstdint>

namespace tarnic_tiles::pyr::detail {

// Whether the wide walk runs: the processor has AVX2 and `allow_wide_levels(false)` was not
// called (tests turn it off to check the baseline walk on the same processor).
bool wide_levels();
void allow_wide_levels(bool allowed);

// Ints of scratch that rebuild_level_wide needs for any level.
std::size_t wide_scratch_size();

// One level L (4 .. 8) of the inverse from the reconstructed level L - 1 `prev`, whose values
// all lie within +-2^27, with the level's coefficients `q` in parent order (those of the parent
// at memory index p are q[4p .. 4p + 3]) and step m, into `rec`. Returns false, writing nothing,
// when the level is one it does not take: a coefficient beyond +-2^20 or a step above 255, where
// the corrections could outgrow the 32-bit lanes, or no wide walk on this processor.
bool rebuild_level_wide(int level, const std::int32_t* prev, const std::int32_t* q, std::uint32_t m,
                        std::int32_t* rec, std::int32_t* scratch);

}  // namespace tarnic_tiles::pyr::detail
