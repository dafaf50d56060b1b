/*
 * Turns SDL2 events into the window layer's events, each tagged with a window id, and appends them
 * to a caller's vector. EventTranslator keeps state across calls: the last modifier set, the last
 * pointer position per window, which window holds each pressed mouse button, and buttons already
 * reported released. The loop calls translate for SDL's queue. It calls pointer_at, pointer_left
 * and button_released directly with positions and releases taken from native X events, so both
 * paths share that state. Sizes and positions are converted from logical units to pixels with the
 * per-window scale callback.
 */
#include <cmath>
#include <string>

#include "platform/core/unicode.hpp"
#include "platform/window/detail/sdl_events.hpp"

namespace platform::window::detail {

// KMOD_SHIFT, KMOD_CTRL, KMOD_ALT and KMOD_GUI each cover the left and right key, so either side
// sets the bit. Other SDL modifiers, such as the lock states, are dropped.
std::uint32_t modifier_bits(std::uint16_t sdl_mod) {
    std::uint32_t bits = 0;
    if (sdl_mod & KMOD_SHIFT) bits |= MOD_SHIFT;
    if (sdl_mod & KMOD_CTRL) bits |= MOD_CONTROL;
    if (sdl_mod & KMOD_ALT) bits |= MOD_ALT;
    if (sdl_mod & KMOD_GUI) bits |= MOD_SUPER;
    return bits;
}

namespace {

// Left and right variants collapse into one NamedKey. Any keycode not listed gives nullopt, and
// logical_key then tries it as text.
std::optional<NamedKey> named_key(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_RETURN2:
        case SDLK_KP_ENTER:
            return NamedKey::Enter;
        case SDLK_ESCAPE:
            return NamedKey::Escape;
        case SDLK_BACKSPACE:
            return NamedKey::Backspace;
        case SDLK_TAB:
            return NamedKey::Tab;
        case SDLK_DELETE:
            return NamedKey::Delete;
        case SDLK_LEFT:
            return NamedKey::ArrowLeft;
        case SDLK_RIGHT:
            return NamedKey::ArrowRight;
        case SDLK_UP:
            return NamedKey::ArrowUp;
        case SDLK_DOWN:
            return NamedKey::ArrowDown;
        case SDLK_HOME:
            return NamedKey::Home;
        case SDLK_END:
            return NamedKey::End;
        case SDLK_PAGEUP:
            return NamedKey::PageUp;
        case SDLK_PAGEDOWN:
            return NamedKey::PageDown;
        case SDLK_SPACE:
            return NamedKey::Space;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return NamedKey::Shift;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return NamedKey::Control;
        case SDLK_LALT:
        case SDLK_RALT:
            return NamedKey::Alt;
        case SDLK_LGUI:
        case SDLK_RGUI:
            return NamedKey::Super;
        default:
            return std::nullopt;
    }
}

// Accepts keycodes that are Unicode scalar values other than C0 controls and DEL. Keycodes
// carrying SDLK_SCANCODE_MASK are built from scancodes rather than characters, and surrogates are
// not scalar values, so both are refused.
bool printable(SDL_Keycode sym) {
    return sym >= 0x20 && sym != 0x7F && (sym & SDLK_SCANCODE_MASK) == 0 && sym <= 0x10FFFF &&
           !(sym >= 0xD800 && sym <= 0xDFFF);
}

}  // namespace

// Tries sources in a fixed order. A named key wins even when it types text: Space gives Named
// Space, not the character " ". Next comes typed text of exactly one scalar: shift plus the a key
// types "A" and gives Character "A". Then comes the keycode itself as a character. A known but
// unprintable keycode becomes Named Other. SDLK_UNKNOWN returns the default-constructed key.
LogicalKey logical_key(SDL_Keycode sym, const std::optional<std::string>& typed) {
    LogicalKey key;
    if (auto named = named_key(sym)) {
        key.kind = LogicalKey::Kind::Named;
        key.named = *named;
        return key;
    }
    if (typed && !typed->empty()) {
        auto scalars = unicode::decode_utf8(*typed);
        // Text that fails to decode, or that holds several scalars, falls through to the keycode.
        if (scalars && scalars->size() == 1) {
            key.kind = LogicalKey::Kind::Character;
            key.text = *typed;
            return key;
        }
    }
    if (printable(sym)) {
        key.kind = LogicalKey::Kind::Character;
        unicode::append_utf8(key.text, static_cast<char32_t>(sym));
        return key;
    }
    if (sym != SDLK_UNKNOWN) {
        key.kind = LogicalKey::Kind::Named;  // a function, lock, media or other named key
        key.named = NamedKey::Other;
    }
    return key;
}

std::uint16_t physical_code(SDL_Scancode code) {
    // SDL's scancodes below 232 are the keyboard page's usage IDs; above they are its own.
    const auto value = static_cast<int>(code);
    // Scancode 0 (unknown) and SDL's own codes from 232 up both map to 0. For example, a value of
    // 4 passes through as 4, and 258 becomes 0.
    return value > 0 && value < 232 ? static_cast<std::uint16_t>(value) : 0;
}

void EventTranslator::sync_modifiers(WindowId id, std::uint32_t bits,
                                     std::vector<Translated>& out) {
    // Reports only changes. Two key events carrying the same modifier state produce one
    // ModifiersChanged between them.
    if (bits == modifiers_) return;
    modifiers_ = bits;
    out.push_back({id, ev::ModifiersChanged{bits}});
}

void EventTranslator::key(const SDL_KeyboardEvent& key, std::vector<Translated>& out) {
    // The modifier update goes out ahead of the key event, so the handler already holds the state
    // that came with this key.
    sync_modifiers(key.windowID, modifier_bits(key.keysym.mod), out);
    KeyEvent k;
    k.pressed = key.state == SDL_PRESSED;
    k.repeat = key.repeat != 0;
    k.physical = physical_code(key.keysym.scancode);
    if (k.pressed) {
        // SDL posts the text a press typed as a separate event right behind the press.
        SDL_Event next;
        // Only the head of the queue is examined. If any other event sits between the press and
        // its text, the text is not attached here; it later reaches translate and is reported as
        // an Ime commit.
        if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
            next.type == SDL_TEXTINPUT) {
            // Limiting the type range to SDL_TEXTINPUT takes exactly the event that was just
            // peeked at the head.
            SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
            k.text = std::string(next.text.text);
        }
    }
    // The logical key is computed after the text is attached, so the typed text can decide it.
    k.logical = logical_key(key.keysym.sym, k.text);
    out.push_back({key.windowID, ev::Keyboard{std::move(k)}});
}

void EventTranslator::window(const SDL_WindowEvent& w, std::vector<Translated>& out) {
    const WindowId id = w.windowID;
    // SDL reports window sizes and positions in logical units; multiplying by the scale gives
    // pixels. With scale 2, a SIZE_CHANGED of 400x300 becomes Resized 800x600.
    const double scale = scale_of_(id);
    auto px = [scale](std::int32_t v) {
        // Negative sizes clamp to 0 before the unsigned cast.
        return static_cast<std::uint32_t>(std::max(0.0, std::round(v * scale)));
    };
    switch (w.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            out.push_back({id, ev::Resized{px(w.data1), px(w.data2)}});
            break;
        case SDL_WINDOWEVENT_MOVED:
            // Positions are rounded but not clamped, since a window may sit at negative
            // coordinates.
            out.push_back({id, ev::Moved{static_cast<std::int32_t>(std::lround(w.data1 * scale)),
                                         static_cast<std::int32_t>(std::lround(w.data2 * scale))}});
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            out.push_back({id, ev::RedrawRequested{}});
            break;
        case SDL_WINDOWEVENT_ENTER:
            out.push_back({id, ev::PointerEntered{}});
            break;
        case SDL_WINDOWEVENT_LEAVE:
            out.push_back({id, ev::PointerLeft{}});
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            out.push_back({id, ev::Focused{true}});
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out.push_back({id, ev::Focused{false}});
            sync_modifiers(id, 0, out);  // releases while unfocused are never reported
            break;
        case SDL_WINDOWEVENT_CLOSE:
            out.push_back({id, ev::CloseRequested{}});
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            out.push_back({id, ev::Occluded{true}});
            break;
        case SDL_WINDOWEVENT_RESTORED:
            out.push_back({id, ev::Occluded{false}});
            break;
        // Other window events, such as shown, hidden or maximized, produce nothing.
        default:
            break;
    }
}

// SDL never reports a motion that goes nowhere: one at the last position passed on follows a
// position reported ahead of it.
void EventTranslator::pointer_at(WindowId id, int x, int y, std::vector<Translated>& out) {
    // Compares the unscaled position per window. The first motion in a window, or the first one
    // after pointer_left, is always emitted.
    const auto known = pointer_.find(id);
    if (known != pointer_.end() && known->second == std::pair{x, y}) return;
    pointer_[id] = {x, y};
    const double scale = scale_of_(id);
    out.push_back({id, ev::PointerMoved{x * scale, y * scale}});
}

void EventTranslator::pointer_left(WindowId id, std::vector<Translated>& out) {
    // Forgetting the position makes the next entry report its position even if it equals the last
    // one.
    pointer_.erase(id);
    out.push_back({id, ev::PointerLeft{}});
}

// Routes a release to the window that received the press, keyed by button and number, so a drag
// ending over another window reports the release to the window where it began. A release already
// reported by button_released is swallowed once here. A new press of the same key clears that
// mark.
void EventTranslator::mouse_button(const SDL_MouseButtonEvent& button,
                                   std::vector<Translated>& out) {
    ev::MouseInput m;
    m.pressed = button.state == SDL_PRESSED;
    switch (button.button) {
        case SDL_BUTTON_LEFT:
            m.button = MouseButton::Left;
            break;
        case SDL_BUTTON_RIGHT:
            m.button = MouseButton::Right;
            break;
        case SDL_BUTTON_MIDDLE:
            m.button = MouseButton::Middle;
            break;
        case SDL_BUTTON_X1:
            m.button = MouseButton::Back;
            break;
        case SDL_BUTTON_X2:
            m.button = MouseButton::Forward;
            break;
        default:
            m.button = MouseButton::Other;
            m.number = button.button;
            break;
    }
    const std::pair key{m.button, m.number};
    WindowId id = button.windowID;
    if (m.pressed) {
        released_early_.erase(key);
        held_[key] = id;
    } else {
        // erase returns the number of elements removed, so a non-zero count means this release was
        // already reported.
        if (released_early_.erase(key) != 0) return;
        if (const auto held = held_.find(key); held != held_.end()) {
            id = held->second;
            held_.erase(held);
        }
    }
    out.push_back({id, m});
}

// Called with a release seen in X's own event ahead of SDL's. It reports the release only if the
// press is known, and marks the key so that SDL's later release is dropped in mouse_button. Only
// named buttons are matched, since the key is built with number 0.
void EventTranslator::button_released(WindowId id, MouseButton button,
                                      std::vector<Translated>& out) {
    const std::pair key{button, std::uint16_t{0}};
    const auto held = held_.find(key);
    if (held == held_.end()) return;
    // A press that SDL tagged with window 0 leaves the stored id at 0, so the id passed in is used
    // instead.
    if (held->second != 0) id = held->second;
    held_.erase(held);
    released_early_.insert(key);
    out.push_back({id, ev::MouseInput{button, 0, false}});
}

void EventTranslator::translate(const SDL_Event& event, std::vector<Translated>& out) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            window(event.window, out);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            key(event.key, out);
            break;
        case SDL_TEXTINPUT:
            // Text without a press before it comes from an input method.
            out.push_back({event.text.windowID,
                           ev::Ime{ev::Ime::Kind::Commit, std::string(event.text.text)}});
            break;
        case SDL_TEXTEDITING:
            out.push_back({event.edit.windowID,
                           ev::Ime{ev::Ime::Kind::Preedit, std::string(event.edit.text)}});
            break;
        case SDL_MOUSEMOTION: {
            // Mouse events that SDL synthesizes from touch input are dropped here, as are the
            // matching button and wheel events below.
            if (event.motion.which == SDL_TOUCH_MOUSEID) break;
            pointer_at(event.motion.windowID, event.motion.x, event.motion.y, out);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID) break;
            mouse_button(event.button, out);
            break;
        case SDL_MOUSEWHEEL: {
            if (event.wheel.which == SDL_TOUCH_MOUSEID) break;
            // Fractional wheel steps are taken from preciseX and preciseY. A flipped direction
            // means SDL has already inverted the values, so negating them restores the normal
            // sense.
            double dx = event.wheel.preciseX, dy = event.wheel.preciseY;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
            out.push_back({event.wheel.windowID, ev::Wheel{ev::Wheel::Unit::Lines, dx, dy}});
            break;
        }
        case SDL_DROPFILE:
            if (event.drop.file) {
                out.push_back({event.drop.windowID, ev::DroppedFile{std::string(event.drop.file)}});
                // SDL hands the application the dropped file's string, so it is freed once copied.
                SDL_free(event.drop.file);
            }
            break;
        case SDL_DROPTEXT:
            // Dropped text is not reported, but its string is freed all the same.
            SDL_free(event.drop.file);
            break;
        default:
            break;
    }
}

}  // namespace platform::window::detail
