/*
 * Opens and owns the process's two private xcb connections, each made on the first call to its
 * accessor through a function-local static and kept until exit. The host connection also records
 * whether the SHAPE and RandR extensions are present, and RandR's first event code; the settings
 * connection skips those queries. A failed open yields nullptr for the rest of the process, since
 * the static is set up only once. intern and flush are thin helpers over either connection.
 */
#include "platform/x11/detail/connection.hpp"

#include <xcb/randr.h>
#include <xcb/shape.h>

#include <cstdlib>
#include <memory>

namespace platform::x11::detail {
namespace {

// Disconnects on destruction; copying is deleted so exactly one owner can disconnect.
struct Owned {
    Connection k;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (k.c != nullptr) xcb_disconnect(k.c);
    }
};

std::unique_ptr<Owned> open(bool with_extensions) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    // A connection in error still has to be disconnected to free it.
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return nullptr;
    }
    auto owned = std::make_unique<Owned>();
    Connection& k = owned->k;
    k.c = c;
    k.screen_number = screen_number;
    const xcb_screen_iterator_t first = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The root is taken from the setup's first screen, not from screen_number's.
    if (first.rem > 0) k.root = first.data->root;
    if (with_extensions) {
        // Asked for once here, so that later calls never wait for the server.
        xcb_prefetch_extension_data(c, &xcb_shape_id);
        // Both QueryExtension requests go out before either reply is awaited.
        xcb_prefetch_extension_data(c, &xcb_randr_id);
        const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
        k.has_shape = shape != nullptr && shape->present != 0;
        if (randr != nullptr && randr->present != 0) {
            // The server sends the RandR 1.2 notifications only to clients that said they know
            // that version.
            free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 2), nullptr));
            k.has_randr = true;
            // RandR event codes are offsets from this base.
            k.randr_first_event = randr->first_event;
        }
    }
    return owned;
}

}  // namespace

const Connection* x11_atomic() {
    // Initialized once, even with concurrent callers; a failed open stays nullptr and is never
    // retried.
    static const std::unique_ptr<Owned> host = open(true);
    return host ? &host->k : nullptr;
}

const Connection* os_input_linux() {
    static const std::unique_ptr<Owned> settings = open(false);
    return settings ? &settings->k : nullptr;
}

std::optional<xcb_atom_t> intern(const Connection& k, std::string_view name) {
    const auto cookie =
        xcb_intern_atom(k.c, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(k.c, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    if (atom == XCB_ATOM_NONE) return std::nullopt;
    return atom;
}

bool flush(const Connection& k) {
    // xcb_flush returns a positive value on success and 0 or less once the connection has failed.
    return xcb_flush(k.c) > 0;
}

}  // namespace platform::x11::detail
