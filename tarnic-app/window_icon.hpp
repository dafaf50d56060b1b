#pragma once
// The window icon, a wqz image file drawn when the program is built and assembled into it.
#include <cstdint>
#include <span>

namespace tarnic_app {

std::span<const std::uint8_t> window_icon_bytes();

}  // namespace tarnic_app
