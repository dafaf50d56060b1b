// Requests on the host connection.
#include <xcb/randr.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/x11/detail/connection.hpp"
#include "platform/x11/x11.hpp"

namespace platform::x11 {
namespace {

using detail::Connection;

// xcb replies are allocated with malloc and must be released with free; a Reply owns one, so every
// early return below frees it.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The host connection with a root window, or nullptr.
const Connection* host_with_root() {
    const Connection* k = detail::x11_atomic();
    // A connection whose root window is 0 counts as no host, so every caller that needs the root
    // bails out on one nullptr check.
    return k != nullptr && k->root != 0 ? k : nullptr;
}

bool sent(const Connection& k, xcb_void_cookie_t cookie) {
    // A sequence of 0 means the request was never queued. True means only that the request was
    // flushed to the server, not that the server accepted it, because no error is checked here.
    return cookie.sequence != 0 && detail::flush(k);
}

}  // namespace

// Makes one round trip to query the pointer on the root window, so the coordinates are root
// coordinates. A failed query gives nullopt.
std::optional<Point> global_pointer() {
    const Connection* k = host_with_root();
    if (k == nullptr) return std::nullopt;
    const Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(k->c, xcb_query_pointer(k->c, k->root), nullptr));
    if (!reply) return std::nullopt;
    return Point{reply->root_x, reply->root_y};
}

// Drains the whole queue rather than stopping at the first RandR notice, so several notices in one
// batch report a single change and a later call starts from an empty queue. Any other event is
// read and discarded here.
bool screen_changed() {
    const Connection* k = detail::x11_atomic();
    if (k == nullptr) return false;
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(k->c)) {
        // The high bit marks an event sent with SendEvent; masking it off lets such events match
        // the same codes.
        const unsigned type = event->response_type & 0x7Fu;
        // RandR event codes are offsets from the extension's first event. With a base of 89, a
        // screen change notice (offset 0) arrives as 89 and a RandR notify (offset 1) arrives as
        // 90.
        const unsigned first = k->randr_first_event;
        if (k->has_randr &&
            (type == first + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == first + XCB_RANDR_NOTIFY))
            changed = true;
        free(event);
    }
    return changed;
}

// Asks the server on every call, with no cache. It reads the current resources, then one CRTC info
// per CRTC, and builds one rectangle per lit CRTC with the primary's rectangle first.
std::vector<Rect> monitors() {
    const Connection* k = host_with_root();
    if (k == nullptr || !k->has_randr) return {};
    const Reply<xcb_randr_get_screen_resources_current_reply_t> res(
        xcb_randr_get_screen_resources_current_reply(
            k->c, xcb_randr_get_screen_resources_current(k->c, k->root), nullptr));
    if (!res) return {};
    // If this reply fails, primary stays empty, no CRTC counts as primary, and the order is simply
    // the server's CRTC order.
    const Reply<xcb_randr_get_output_primary_reply_t> primary(xcb_randr_get_output_primary_reply(
        k->c, xcb_randr_get_output_primary(k->c, k->root), nullptr));
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(res.get());
    std::vector<Rect> out;
    for (int i = 0; i < count; ++i) {
        const Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
            k->c, xcb_randr_get_crtc_info(k->c, crtcs[i], res->config_timestamp), nullptr));
        // Skips a CRTC that has no mode, drives no output, or has a zero width or height.
        if (!crtc || crtc->mode == XCB_NONE || crtc->num_outputs == 0 || crtc->width == 0 ||
            crtc->height == 0)
            continue;
        const Rect r{crtc->x, crtc->y, crtc->width, crtc->height};
        // Mirrored CRTCs showing the same rectangle produce one entry; the first one seen is kept.
        if (std::find(out.begin(), out.end(), r) != out.end()) continue;
        const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
        const bool is_primary = primary && primary->output != XCB_NONE &&
                                std::find(outputs, outputs + crtc->num_outputs, primary->output) !=
                                    outputs + crtc->num_outputs;
        // The primary's rectangle goes to the front; every other rectangle keeps its CRTC order
        // after it.
        out.insert(is_primary ? out.begin() : out.end(), r);
    }
    return out;
}

bool set_input_region(std::uint32_t window, std::int32_t x, std::int32_t y, std::uint32_t w,
                      std::uint32_t h) {
    const Connection* k = detail::x11_atomic();
    if (k == nullptr || !k->has_shape || window == 0) return false;
    // x and y are clamped to 0..32767, so negative values become 0. Width and height are capped at
    // 65535; for example w = 70000 becomes 65535 instead of wrapping to 4464.
    xcb_rectangle_t rect{static_cast<std::int16_t>(std::clamp(x, 0, 32767)),
                         static_cast<std::int16_t>(std::clamp(y, 0, 32767)),
                         static_cast<std::uint16_t>(std::min(w, 65535u)),
                         static_cast<std::uint16_t>(std::min(h, 65535u))};
    // A zero width or height sends zero rectangles, which sets an empty input region, so the
    // window takes no pointer input. The rect is then passed but not read.
    const std::uint32_t count = w != 0 && h != 0 ? 1 : 0;
    return sent(*k, xcb_shape_rectangles(k->c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                         XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, count, &rect));
}

// Selects RandR notifications on the root window. Only after this call can screen_changed see
// screen, CRTC or output changes.
bool watch_screen_changes() {
    const Connection* k = host_with_root();
    if (k == nullptr || !k->has_randr) return false;
    constexpr std::uint16_t mask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
    // The three mask bits are 1, 2 and 4.
    static_assert(mask == 7);
    return sent(*k, xcb_randr_select_input(k->c, k->root, mask));
}

bool set_never_bypass_compositor(std::uint32_t window) {
    const Connection* k = detail::x11_atomic();
    if (k == nullptr || window == 0) return false;
    const auto atom = detail::intern(*k, "_NET_WM_BYPASS_COMPOSITOR");
    if (!atom) return false;
    // Under EWMH, 2 asks the compositor never to unredirect this window (0 means no preference and
    // 1 asks for bypass).
    const std::uint32_t never = 2;
    return sent(*k, xcb_change_property(k->c, XCB_PROP_MODE_REPLACE, window, *atom,
                                        XCB_ATOM_CARDINAL, 32, 1, &never));
}

std::optional<Area> work_area() {
    const Connection* k = host_with_root();
    if (k == nullptr) return std::nullopt;
    const auto atom = detail::intern(*k, "_NET_WORKAREA");
    if (!atom) return std::nullopt;
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        k->c, xcb_get_property(k->c, 0, k->root, *atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // The value length is in bytes, so fewer than 16 means fewer than four 32-bit values. A list
    // such as "0, 27, 1280" is therefore refused.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16)
        return std::nullopt;
    std::uint32_t v[4];
    std::memcpy(v, xcb_get_property_value(reply.get()), sizeof v);
    // A zero width or height is treated as no work area at all.
    if (v[2] == 0 || v[3] == 0) return std::nullopt;
    return Area{v[0], v[1], v[2], v[3]};
}

std::optional<std::uint32_t> create_probe_window() {
    const Connection* k = host_with_root();
    if (k == nullptr) return std::nullopt;
    // xcb_generate_id returns all ones once the connection is in error.
    const xcb_window_t id = xcb_generate_id(k->c);
    if (id == 0xFFFF'FFFFu) return std::nullopt;  // the connection failed
    // The checked request together with xcb_request_check waits for the server's verdict, so a
    // returned id names a window that exists. The window is created unmapped, at 640x480, on the
    // root.
    const auto cookie =
        xcb_create_window_checked(k->c, XCB_COPY_FROM_PARENT, id, k->root, 0, 0, 640, 480, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (xcb_generic_error_t* error = xcb_request_check(k->c, cookie)) {
        free(error);
        return std::nullopt;
    }
    return id;
}

// Reads the window's input shape back from the server. An empty region gives an empty vector, not
// nullopt; nullopt means the request could not be made or answered.
std::optional<std::vector<Rect>> input_region(std::uint32_t window) {
    const Connection* k = detail::x11_atomic();
    if (k == nullptr || !k->has_shape || window == 0) return std::nullopt;
    const Reply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
        k->c, xcb_shape_get_rectangles(k->c, window, XCB_SHAPE_SK_INPUT), nullptr));
    if (!reply) return std::nullopt;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
    const int n = xcb_shape_get_rectangles_rectangles_length(reply.get());
    std::vector<Rect> out;
    for (int i = 0; i < n; ++i)
        out.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
    return out;
}

}  // namespace platform::x11
