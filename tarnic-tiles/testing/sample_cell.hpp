#pragma once
// A cell that looks like real data (smooth relief with noise, imagery that follows it, class
// regions, water), shared by the tests and benchmarks of the cell codecs.
#include <cstdint>

#include "tarnic-tiles/cell.hpp"

namespace tarnic_tiles::testing {

// The same seed gives the same cell; `with_holes` blanks a run of elevation samples (NaN).
Cell sample_cell(std::uint64_t seed, bool with_holes = false);

}  // namespace tarnic_tiles::testing
