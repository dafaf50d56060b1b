#pragma once
// The windowing layer's events in the toolkit's terms; an event without a toolkit form gives
// nothing, and the host shell answers it without asking the application.
#include <optional>

#include "platform/window/window.hpp"
#include "vellum/event.hpp"

namespace vellum::host::window_compat {

std::optional<event::Event> from_window_event(const platform::window::WindowEvent& e);
std::optional<event::Key> from_window_key(const platform::window::LogicalKey& key);
event::KeyEvent from_window_key_event(const platform::window::KeyEvent& key);

// The physical key's USB HID usage ID when the toolkit knows the key, else 0.
std::uint16_t known_key_code(std::uint16_t usage);

}  // namespace vellum::host::window_compat
