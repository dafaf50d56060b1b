#pragma once
#include <cstddef>

namespace tarnic_tiles::detail {

// Callers check plane sizes before reordering; a wrong size here is a bug in the caller and
// stops the program through platform::fatal rather than reading past the end.
void check_plane_size(std::size_t size);

}  // namespace tarnic_tiles::detail
