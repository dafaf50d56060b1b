#pragma once
// Colour transform of label colours from the wqz colour space to display colour.
#include <cstdint>

namespace vellum::theme {

// One colour with alpha on top and plain R, G, B; the alpha byte passes unchanged.
std::uint32_t wqz(std::uint32_t colour);

}  // namespace vellum::theme
