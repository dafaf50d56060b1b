#pragma once
// The library's two private X connections. Only this library's sources include this header.
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::x11::detail {

struct Connection {
    xcb_connection_t* c = nullptr;
    int screen_number = 0;   // the default screen named by DISPLAY
    xcb_window_t root = 0;   // root of the setup's first screen; 0 when it lists none
    bool has_shape = false;  // requests of an absent extension would close the connection
    bool has_randr = false;
    std::uint8_t randr_first_event = 0;
};

// The host connection: window and screen requests. nullptr when no X display could be opened;
// opened once per process, never retried.
const Connection* x11_atomic();

// The input-settings connection (XSETTINGS), opened the same way on first use.
const Connection* os_input_linux();

// InternAtom, creating the atom when missing; nullopt when the request fails.
std::optional<xcb_atom_t> intern(const Connection& k, std::string_view name);

// Sends nothing more: flushes what is queued; true when everything reached the socket.
bool flush(const Connection& k);

}  // namespace platform::x11::detail
