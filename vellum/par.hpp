#pragma once
// Row and chunk loops of the toolkit's painting on the process-wide work-stealing pool.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/core/pool.hpp"

namespace vellum::par {

constexpr std::size_t CHUNK_PIXELS = 4096;

using RowBody = platform::FunctionRef<void(std::size_t, std::span<std::uint32_t>)>;

// Runs body(row - first_row, pixels of row) for every row in [first_row, end_row) of a buffer of
// `width` pixels per row, one row per work item; returns when all rows are done. The range must
// lie within the buffer.
void par_rows(std::span<std::uint32_t> buffer, std::size_t width, std::size_t first_row,
              std::size_t end_row, RowBody body);

// Runs body(chunk index, pixels) for each consecutive chunk of CHUNK_PIXELS pixels (the last one
// shorter), one chunk per work item.
void par_chunks(std::span<std::uint32_t> buffer, RowBody body);

}  // namespace vellum::par
