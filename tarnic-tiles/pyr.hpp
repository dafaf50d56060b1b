#pragma once
// The triangle-pyramid codec of elevation planes and image bands.
//
// A plane of 131072 signed samples becomes a mean pyramid over the triangle quadtree (nine levels,
// 2 .. 131072 triangles). Each level is coded against a gradient prediction from the
// reconstructed coarser level, sibling by sibling, with a dead-zone quantiser whose step is set
// per level (step 1 is lossless). The 174762 coefficients are then zigzagged and written in blocks
// of 16 as a unary stream, low-bit streams per block parameter and an escape stream.
//
// Files written by one implementation must decode to the same samples in every other, so every
// rounding here is part of the file format. Sample arithmetic wraps in 32 bits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wqz/types/wqz_type.hpp"

namespace tarnic_tiles::pyr {

inline constexpr int LEVELS = 9;  // 0 .. 8
inline constexpr std::size_t PLANE = 131072;
inline constexpr std::size_t COEFFICIENTS = 174762;

// Samples of level L: 2 * 4^L. Coefficients of level L start at 2 (4^L - 1) / 3.
constexpr std::size_t level_size(int level) {
    return std::size_t{2} << (2 * level);
}
constexpr std::size_t level_start(int level) {
    return 2 * ((std::size_t{1} << (2 * level)) - 1) / 3;
}

// Quantiser steps by level; entry 0 is never used and stays 1. Every step is at least 1.
using Steps = std::array<std::uint32_t, LEVELS>;
inline constexpr Steps LOSSLESS = {1, 1, 1, 1, 1, 1, 1, 1, 1};

namespace order {
// Table L lists the level memory index ((y << L) | x) * 2 + t of every node of the triangle
// quadtree cut at depth L, in node order: entries 4g .. 4g + 3 are the children of node g of
// level L - 1 (corner at the right angle, corner at (x, y + 1), corner at (x + 1, y), middle).
using Tables = std::array<std::vector<std::uint32_t>, LEVELS>;

// Built once by the first thread that asks; shared read-only afterwards.
const Tables& tables();

struct Orders {
    std::span<const std::uint32_t> operator[](std::size_t level) const { return tables()[level]; }
};
inline constexpr Orders ORDERS{};
}  // namespace order

// The dead-zone quantiser: a third of the step rounds up, not a half.
std::int32_t quantise(std::int32_t residual, std::uint32_t step);

// Fills `out` (level L, 2 * 4^L samples) with the prediction from the reconstructed level L - 1
// `prev` (2 * 4^(L-1) samples), both in level memory order. L is 1 .. 8.
void predict(int level, std::span<const std::int32_t> prev, std::span<std::int32_t> out);

// Plane (131072 samples, memory order) -> 174762 coefficients.
std::vector<std::int32_t> forward(std::span<const std::int32_t> plane, const Steps& steps);
// 174762 coefficients -> the plane in memory order.
std::vector<std::int32_t> inverse(std::span<const std::int32_t> coefficients, const Steps& steps);

// Gives every sample whose flag is 0 the mean of the valid samples of the smallest quadtree
// triangle around it that has any (0 when its half of the cell has none). Both lists hold 131072
// entries in disk order.
void fill_holes(std::span<std::int32_t> plane, std::span<const std::uint8_t> valid);

// Coefficients -> the stream values: parameter bytes, unary stream, low-bit streams, escapes.
std::vector<wqz::WqzType> to_wqz(std::span<const std::int32_t> coefficients);
// The stream values -> n coefficients; nullopt for any malformed stream. The packed streams are
// read where they lie, so a hostile stream costs no memory beyond the n coefficients.
std::optional<std::vector<std::int32_t>> from_wqz(std::span<const wqz::WqzType> values,
                                                  std::size_t n);
// from_wqz of a whole coefficient array, then inverse.
std::optional<std::vector<std::int32_t>> decode(std::span<const wqz::WqzType> values,
                                                const Steps& steps);

// The low `depth` bits (1 .. 32) of each value, most significant bit first, packed across bytes.
std::vector<std::uint8_t> pack_bits(unsigned depth, std::span<const std::uint32_t> values);

// Validity flags (1 = has data) <-> a bit-packed value of depth 1.
wqz::WqzType mask_wqz(std::span<const std::uint8_t> flags);
std::optional<std::vector<std::uint8_t>> mask_from_wqz(const wqz::WqzType& value);

// Steps of levels 1 .. 8 as eight bytes (each at most 255) and back; anything unreadable reads as
// lossless.
wqz::WqzType steps_wqz(const Steps& steps);
Steps steps_from_wqz(const wqz::WqzType* value);

}  // namespace tarnic_tiles::pyr
