/*
 * Test helper that switches an X server's screen to a new RandR mode over a connection of its own.
 * ScreenMode::set connects, creates a mode named after its size, adds it to the first output,
 * drives the first CRTC with it and resizes the screen to match. The returned ScreenMode owns the
 * connection and disconnects in its destructor. Moves hand that connection over, so exactly one
 * object disconnects it.
 */
#include "platform/x11/testing/screen_mode.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace platform::x11::testing {
namespace {

// xcb replies are allocated with malloc. This Reply frees through a function pointer, and reply()
// wraps a raw pointer in it.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

// Sends nothing more and reports whether the server took every request.
bool accepted(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    // xcb_request_check flushes and waits for that request's outcome, returning an error to free,
    // or null. Freeing null does nothing.
    xcb_generic_error_t* e = xcb_request_check(c, cookie);
    const bool ok = e == nullptr;
    std::free(e);
    return ok;
}

bool switch_mode(xcb_connection_t* c, std::uint16_t w, std::uint16_t h) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // A zero width or height is refused before any request is made.
    if (!screen || w == 0 || h == 0) return false;
    const xcb_window_t root = screen->root;
    const auto res = reply(
        xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, root), nullptr));
    if (!res || xcb_randr_get_screen_resources_outputs_length(res.get()) < 1 ||
        xcb_randr_get_screen_resources_crtcs_length(res.get()) < 1)
        return false;
    // Only the first output and the first CRTC are used. A server that lists none of either is
    // refused.
    xcb_randr_output_t output = xcb_randr_get_screen_resources_outputs(res.get())[0];
    const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_crtcs(res.get())[0];

    // An 800 by 600 switch creates a mode named "800x600-test".
    const std::string name = std::to_string(w) + "x" + std::to_string(h) + "-test";
    xcb_randr_mode_info_t info{};
    info.width = w;
    info.height = h;
    // With totals equal to the visible size, the refresh rate is dot_clock / (htotal × vtotal), so
    // 60·w·h gives 60 Hz. For 800x600 that is 28,800,000.
    info.htotal = w;
    info.vtotal = h;
    info.dot_clock = 60u * std::uint32_t{w} * h;  // 60 Hz
    info.name_len = static_cast<std::uint16_t>(name.size());
    const auto mode = reply(xcb_randr_create_mode_reply(
        c,
        xcb_randr_create_mode(c, root, info, static_cast<std::uint32_t>(name.size()), name.data()),
        nullptr));
    if (!mode) return false;
    if (!accepted(c, xcb_randr_add_output_mode_checked(c, output, mode->mode))) return false;
    const auto use_mode = [&] {
        const auto set = reply(xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, res->config_timestamp, 0, 0,
                                      mode->mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
            nullptr));
        return set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    };
    // 96 pixels per inch.
    const auto mm = [](std::uint16_t px) { return std::uint32_t{px} * 254u / 960u; };
    const auto resize = [&] {
        return accepted(c, xcb_randr_set_screen_size_checked(c, root, w, h, mm(w), mm(h)));
    };
    // A smaller mode fits the screen as it is, which then shrinks; for a larger one the screen
    // must grow first.
    if (use_mode()) return resize();
    return resize() && use_mode();
}

}  // namespace

std::optional<ScreenMode> ScreenMode::set(const std::string& display, std::uint16_t w,
                                          std::uint16_t h) {
    ScreenMode held;
    held.c_ = xcb_connect(display.c_str(), nullptr);
    // Whether or not the connection failed, held keeps it, so its destructor disconnects it on
    // every early return.
    if (xcb_connection_has_error(held.c_)) return std::nullopt;
    if (!switch_mode(held.c_, w, h)) return std::nullopt;
    return held;
}

// The source is left null, so its destructor does not disconnect the connection that moved here.
ScreenMode::ScreenMode(ScreenMode&& other) noexcept : c_(std::exchange(other.c_, nullptr)) {}

// Swapping hands this object's previous connection to the source, which disconnects it when it is
// destroyed.
ScreenMode& ScreenMode::operator=(ScreenMode&& other) noexcept {
    std::swap(c_, other.c_);
    return *this;
}

ScreenMode::~ScreenMode() {
    if (c_) xcb_disconnect(c_);
}

}  // namespace platform::x11::testing
