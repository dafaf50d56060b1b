#pragma once
// The edges and corners of the window that a resize drag can hold: what the chrome's hit test
// reports under the pointer and what a resize response carries (0: none).
#include <cstdint>

namespace vellum::host::chrome {

enum class Edge : std::uint8_t {
    None = 0,
    Top = 1,
    Bottom = 2,
    Left = 3,
    Right = 4,
    TopLeft = 5,
    TopRight = 6,
    BottomLeft = 7,
    BottomRight = 8,
};

}  // namespace vellum::host::chrome
