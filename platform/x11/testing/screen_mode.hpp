#pragma once
// A RandR mode change on a test's own X server (an Xvfb): the screen's first output is switched
// to a mode of the given size (at most the server's starting size) and the screen resized to it.
//
// The mode is the holder's own and the holder keeps its X connection until destroyed: Xvfb lists
// no mode but its starting size, and a mode a client makes is destroyed with that client's
// connection unless an output uses it, so separate `xrandr --newmode` and `--addmode` runs cannot
// change the mode at all.
#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace platform::x11::testing {

class ScreenMode {
  public:
    // nullopt when the display cannot be opened, has no RandR output or refuses the mode.
    [[nodiscard]] static std::optional<ScreenMode> set(const std::string& display, std::uint16_t w,
                                                       std::uint16_t h);
    ScreenMode(ScreenMode&& other) noexcept;
    ScreenMode& operator=(ScreenMode&& other) noexcept;
    ~ScreenMode();

  private:
    ScreenMode() = default;
    xcb_connection_t* c_ = nullptr;
};

}  // namespace platform::x11::testing
