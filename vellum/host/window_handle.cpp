/*
 * Forwards redraw, title and wake calls straight to the shared platform window and wake proxy,
 * returning the proxy's result unchanged.
 */
#include "vellum/host/window_handle.hpp"

#include "platform/window/window.hpp"
#include "vellum/host/wake.hpp"

namespace vellum::host::window_handle {

void PlatformWindowHandle::request_redraw() {
    window_->request_redraw();
}
void PlatformWindowHandle::set_title(std::string_view title) {
    window_->set_title(title);
}

}  // namespace vellum::host::window_handle

namespace vellum::host::wake {

std::expected<void, std::string> WindowWakeSender::send() {
    return proxy_->send();
}

}  // namespace vellum::host::wake
