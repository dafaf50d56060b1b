#pragma once
// The parts of the windowing layer that talk to X11 and Wayland beside SDL.
#include <SDL2/SDL.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/window/window.hpp"

namespace platform::window::detail {

// A TrueColor visual of depth 32 on the default screen of $DISPLAY: a window made with it has a
// real alpha channel that a compositor honours.
std::optional<std::uint32_t> argb_visual_id();

// The integer scale of each Wayland output of $WAYLAND_DISPLAY in the compositor's order (the
// order SDL lists its displays in); empty when no compositor answers.
std::vector<int> wayland_output_scales();

// A presenter that attaches its own wl_shm buffers (ARGB8888, premultiplied) to the window's
// wl_surface with the window's buffer scale; SDL's own surface would have no alpha. The buffer
// handed out holds the last presented frame.
[[nodiscard]] std::expected<std::unique_ptr<Presenter>, Error> make_wayland_presenter(
    void* wl_display, void* wl_surface, std::function<int()> buffer_scale);

// A pointer shape from the X cursor theme ($XCURSOR_THEME, else "default"); null when the theme
// has no such cursor.
SDL_Cursor* theme_cursor(const char* name);

}  // namespace platform::window::detail
