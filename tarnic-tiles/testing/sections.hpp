#pragma once
// Test helpers: a section written into a whole wqz file and read back, as a cell reader sees it.
// A failure on the way fails the calling test.
#include <cstdint>
#include <functional>
#include <vector>

#include "tarnic-tiles/field_map.hpp"
#include "wqz/file_format.hpp"

namespace tarnic_tiles::testing {

// The file's sections as the reader parses them.
std::vector<wqz::file_format::WqzSection> read_sections(const wqz::Bytes& file);
wqz::Bytes file_with(const wqz::file_format::WqzSection& section);
// The section after a trip through a file, and its fields as the cell reader gathers them.
wqz::file_format::WqzSection reread(const wqz::file_format::WqzSection& section);
FieldMap fields_after_file(const wqz::file_format::WqzSection& section);

// Hands `read` the first section's fields of 200 copies of `file` with a few bytes changed: every
// other copy is damaged only in its first 600 bytes (the header and the columns), the rest
// anywhere. `read` says whether the cell reader took the fields; the count of those is returned.
// Copies whose header or sections no longer parse are passed over; a failure stops the run.
int read_damaged_sections(const wqz::Bytes& file, std::uint32_t seed,
                          const std::function<bool(const FieldMap&)>& read);

}  // namespace tarnic_tiles::testing
