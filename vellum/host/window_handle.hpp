#pragma once
// What an application may ask of its window: a redraw and a title.
#include <memory>
#include <string_view>

namespace platform::window {
class Window;
}

namespace vellum::host::window_handle {

class WindowHandle {
  public:
    virtual ~WindowHandle() = default;
    virtual void request_redraw() = 0;
    virtual void set_title(std::string_view title) = 0;
};

// The windowing layer's window as a handle: both calls go to the window.
class PlatformWindowHandle final : public WindowHandle {
  public:
    explicit PlatformWindowHandle(std::shared_ptr<platform::window::Window> window)
        : window_(std::move(window)) {}
    void request_redraw() override;
    void set_title(std::string_view title) override;

  private:
    std::shared_ptr<platform::window::Window> window_;
};

}  // namespace vellum::host::window_handle
