#pragma once
// Composing runs and whole buffers of working pixels under each other.
#include <cstdint>
#include <span>

namespace vellum::paint {

// The paint rule with the colour's own alpha over every pixel of a run.
void under_chunk_const_simd(std::span<std::uint32_t> run, std::uint32_t colour);

// Composes src under dst, pixel i under pixel i, over the shorter length, in chunks on the pool.
void flatten_premult(std::span<std::uint32_t> dst, std::span<const std::uint32_t> src);

// out = front with back composed under it, pixel by pixel (all three equally long), in chunks
// on the pool: the same pixels as copying front and composing back under the copy.
void flatten_premult_into(std::span<std::uint32_t> out, std::span<const std::uint32_t> front,
                          std::span<const std::uint32_t> back);

// As flatten_premult for mode 0; other modes put each source pixel under its destination pixel
// with that blend mode.
void flatten(std::span<std::uint32_t> dst, std::span<const std::uint32_t> src, std::uint8_t mode);

namespace detail {
// Single-threaded bodies of the above over equally long runs; the chunked loops call them.
void under_const_scalar(std::span<std::uint32_t> run, std::uint32_t colour);
void premult_run_scalar(std::span<std::uint32_t> dst, std::span<const std::uint32_t> src);
void premult_run(std::span<std::uint32_t> dst, std::span<const std::uint32_t> src);
// back[i] = front[i] with back[i] composed under it, over the shorter length: the in-place form
// of flatten_premult_into's body, for a back run that is about to be composed further.
void front_over_run(std::span<std::uint32_t> back, std::span<const std::uint32_t> front);
}  // namespace detail

}  // namespace vellum::paint
