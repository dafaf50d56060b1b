#pragma once
// Waking the event loop from another thread.
#include <expected>
#include <memory>
#include <string>

namespace platform::window {
class WakeProxy;
}

namespace vellum::host::wake {

class WakeSender {
  public:
    virtual ~WakeSender() = default;
    [[nodiscard]] virtual std::expected<void, std::string> send() = 0;
};

// Posts a user event to the loop; fails with the text "()" once the loop has ended.
class WindowWakeSender final : public WakeSender {
  public:
    explicit WindowWakeSender(std::shared_ptr<platform::window::WakeProxy> proxy)
        : proxy_(std::move(proxy)) {}
    [[nodiscard]] std::expected<void, std::string> send() override;

  private:
    std::shared_ptr<platform::window::WakeProxy> proxy_;
};

}  // namespace vellum::host::wake
