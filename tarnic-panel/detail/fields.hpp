#pragma once
// What the theme editor's field numbers stand for, shared by the panel's model and its pages.
#include <cstdint>

namespace tarnic_panel::detail {

// The sun's and the sky's light, edited with three sliders rather than four.
inline bool is_light(std::uint8_t field) {
    return field == 13 || field == 14;
}

}  // namespace tarnic_panel::detail
