#pragma once
// The window rectangle the shell draws the application into, and the monitors it lies on, in
// desktop units.
#include <cstdint>

namespace vellum::host::app {

struct WindowRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
    bool operator==(const WindowRect&) const = default;
};

struct MonitorRect {
    std::int32_t x = 0, y = 0;   // origin
    std::uint32_t w = 1, h = 1;  // size, at least 1
    WindowRect work_area;        // the part not taken by panels
    bool operator==(const MonitorRect&) const = default;
};

}  // namespace vellum::host::app
