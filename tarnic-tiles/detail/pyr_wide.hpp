#pragma once
// The pyramid decoder's work for processors with AVX2: the low bits of a stream block and the
// inverse's level walk, eight values side by side. Both give what the scalar code gives, bit
// for bit.
#include <cstddef>
#include <cstdint>

namespace tarnic_tiles::pyr::detail {

// Whether the wide kernel runs: the processor has AVX2 and `allow_wide_kernel(false)` was not
// called (tests turn it off to check the baseline code on the same processor).
bool wide_kernel();
void allow_wide_kernel(bool allowed);

// The sixteen values of a stream block with shift k (1 .. 24): value t is counts[t] above the
// k low bits that start at bit at + t * k of `data` (at < 8, most significant bit first), out
// as a zigzag-decoded value. Reads up to four bytes from the byte where the last value starts.
void block_values_wide(const std::uint8_t* data, unsigned at, unsigned k,
                       const std::uint8_t* counts, std::int32_t* out);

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
