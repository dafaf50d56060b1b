#pragma once
// SDL's events in the layer's terms: a key press paired with the text it typed, modifier changes
// synthesised from the key events' modifier state, positions multiplied into pixels.
#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/window/window.hpp"

namespace platform::window::detail {

struct Translated {
    WindowId window = 0;
    WindowEvent event;
};

// The layer's modifier bits for SDL's modifier state.
std::uint32_t modifier_bits(std::uint16_t sdl_mod);

// The logical key of a press: the typed character when the press typed exactly one, else the
// key's own character, else its name.
LogicalKey logical_key(SDL_Keycode sym, const std::optional<std::string>& typed);

// The USB HID usage of a scancode; 0 for SDL's codes beyond the keyboard page.
std::uint16_t physical_code(SDL_Scancode code);

class EventTranslator {
  public:
    // `scale_of` gives the pixels per logical unit of a window (1 except on scaled Wayland
    // outputs).
    explicit EventTranslator(std::function<double(WindowId)> scale_of)
        : scale_of_(std::move(scale_of)) {}

    // Appends the events `event` stands for. A key press takes the SDL_TEXTINPUT that follows it
    // in SDL's queue, so the pair becomes one key event with its text.
    void translate(const SDL_Event& event, std::vector<Translated>& out);

  private:
    void key(const SDL_KeyboardEvent& key, std::vector<Translated>& out);
    void window(const SDL_WindowEvent& window, std::vector<Translated>& out);
    void sync_modifiers(WindowId id, std::uint32_t bits, std::vector<Translated>& out);

    std::function<double(WindowId)> scale_of_;
    std::uint32_t modifiers_ = 0;
};

}  // namespace platform::window::detail
