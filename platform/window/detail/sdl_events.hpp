#pragma once
// SDL's events in the layer's terms: a key press paired with the text it typed, modifier changes
// synthesised from the key events' modifier state, positions multiplied into pixels.
#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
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
    // A pointer position the system reported with a button or a crossing, in the window's
    // logical units, ahead of SDL's own event for it: passed on as a move when it differs from
    // the last position passed on. SDL's X11 driver reports no move when the pointer comes back
    // into a window after a drag was released outside its input region, and gives the next
    // button the position the pointer left from.
    void pointer_at(WindowId id, int x, int y, std::vector<Translated>& out);
    // The pointer left the window in a way SDL does not report: the release of a drag outside
    // the window's input region. The next position reported is passed on whatever it is.
    void pointer_left(WindowId id, std::vector<Translated>& out);
    // The system's release of a button (X11: SDL's system event, ahead of SDL's own), for the
    // window it was reported to. SDL may drop a release it believes it has no press for, and
    // names no window (0) once its pointer focus has left: a release must still end the press
    // it belongs to. Passed on when the button is held; SDL's own release that follows is then
    // not passed on again.
    void button_released(WindowId id, MouseButton button, std::vector<Translated>& out);

  private:
    void key(const SDL_KeyboardEvent& key, std::vector<Translated>& out);
    void window(const SDL_WindowEvent& window, std::vector<Translated>& out);
    void sync_modifiers(WindowId id, std::uint32_t bits, std::vector<Translated>& out);
    void mouse_button(const SDL_MouseButtonEvent& button, std::vector<Translated>& out);

    std::function<double(WindowId)> scale_of_;
    std::map<WindowId, std::pair<int, int>> pointer_;  // the last position passed on, per window
    std::uint32_t modifiers_ = 0;
    // Buttons held, by the window their press went to: a release goes there, whatever window
    // SDL names for it.
    std::map<std::pair<MouseButton, std::uint16_t>, WindowId> held_;
    // Buttons whose system release was passed on before SDL's own arrived.
    std::set<std::pair<MouseButton, std::uint16_t>> released_early_;
};

}  // namespace platform::window::detail
