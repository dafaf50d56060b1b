/*
 * Gives the icon bytes linked into the program as a span from the start symbol up to the end
 * symbol.
 */
#include "tarnic-app/window_icon.hpp"

extern "C" {
extern const std::uint8_t tarnic_window_icon[];
extern const std::uint8_t tarnic_window_icon_end[];
}

namespace tarnic_app {

std::span<const std::uint8_t> window_icon_bytes() {
    return {tarnic_window_icon, tarnic_window_icon_end};
}

}  // namespace tarnic_app
