/*
 * Translates windowing-layer events into toolkit events. A visitor over the window event variant
 * picks one overload per alternative. Keyboard events are split into text, logical key, filtered
 * physical code, press state and repeat. Anything without a toolkit counterpart yields an empty
 * optional, and a fixed 256-entry table decides which physical codes pass through.
 */
#include "vellum/host/window_compat.hpp"

#include <array>

#include "platform/core/unicode.hpp"

namespace vellum::host::window_compat {

namespace pw = platform::window;
using namespace vellum::event;

namespace {

// The keys an application can tell apart by their physical code (USB HID usage IDs of the
// keyboard page); every other key reads as 0.
constexpr std::array<bool, 256> known_codes = [] {
    // Built at compile time; entries outside the listed ranges stay false.
    std::array<bool, 256> known{};
    auto range = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            known[static_cast<std::size_t>(i)] = true;
    };
    range(4, 49);     // letters, digits, Enter .. backslash
    range(51, 69);    // semicolon .. slash, CapsLock, F1 .. F12
    range(73, 99);    // Insert .. arrows, NumLock, the keypad
    range(101, 101);  // the context-menu key
    range(224, 231);  // the modifier keys, left and right
    return known;
}();

// Meta and Super both become Super; Other and any value outside the listed enumerators give
// nothing, through the return after the switch.
std::optional<KeyName> key_name(pw::NamedKey key) {
    switch (key) {
        case pw::NamedKey::Enter:
            return KeyName::Enter;
        case pw::NamedKey::Escape:
            return KeyName::Escape;
        case pw::NamedKey::Backspace:
            return KeyName::Backspace;
        case pw::NamedKey::Tab:
            return KeyName::Tab;
        case pw::NamedKey::Delete:
            return KeyName::Delete;
        case pw::NamedKey::ArrowLeft:
            return KeyName::Left;
        case pw::NamedKey::ArrowRight:
            return KeyName::Right;
        case pw::NamedKey::ArrowUp:
            return KeyName::Up;
        case pw::NamedKey::ArrowDown:
            return KeyName::Down;
        case pw::NamedKey::Home:
            return KeyName::Home;
        case pw::NamedKey::End:
            return KeyName::End;
        case pw::NamedKey::PageUp:
            return KeyName::PageUp;
        case pw::NamedKey::PageDown:
            return KeyName::PageDown;
        case pw::NamedKey::Space:
            return KeyName::Space;
        case pw::NamedKey::Shift:
            return KeyName::Shift;
        case pw::NamedKey::Control:
            return KeyName::Control;
        case pw::NamedKey::Alt:
            return KeyName::Alt;
        case pw::NamedKey::Meta:
        case pw::NamedKey::Super:
            return KeyName::Super;
        case pw::NamedKey::Other:
            return std::nullopt;
    }
    return std::nullopt;
}

PressState state_of(bool pressed) {
    return pressed ? PressState::Pressed : PressState::Released;
}

// Each overload returns its toolkit event, or nothing for events the application never sees; the
// template below catches every alternative not listed here.
struct Translate {
    std::optional<Event> operator()(const pw::ev::Resized& e) const { return Resized{e.w, e.h}; }
    std::optional<Event> operator()(const pw::ev::CloseRequested&) const {
        return CloseRequested{};
    }
    std::optional<Event> operator()(const pw::ev::DroppedFile& e) const {
        return FileDropped{platform::unicode::lossy_utf8(e.path)};
    }
    std::optional<Event> operator()(const pw::ev::Focused& e) const { return Focused{e.focused}; }
    std::optional<Event> operator()(const pw::ev::Keyboard& e) const {
        return from_window_key_event(e.key);
    }
    std::optional<Event> operator()(const pw::ev::ModifiersChanged& e) const {
        return Modifiers{(e.bits & pw::MOD_SHIFT) != 0, (e.bits & pw::MOD_CONTROL) != 0,
                         (e.bits & pw::MOD_ALT) != 0, (e.bits & pw::MOD_SUPER) != 0};
    }
    // Only committed input method text reaches the application; preedit and enable changes give
    // nothing.
    std::optional<Event> operator()(const pw::ev::Ime& e) const {
        if (e.kind != pw::ev::Ime::Kind::Commit) return std::nullopt;
        return Text{e.text};
    }
    std::optional<Event> operator()(const pw::ev::PointerMoved& e) const {
        return PointerMoved{static_cast<float>(e.x), static_cast<float>(e.y)};
    }
    std::optional<Event> operator()(const pw::ev::PointerLeft&) const { return PointerLeft{}; }
    std::optional<Event> operator()(const pw::ev::Wheel& e) const {
        // The toolkit's wheel unit is 0 for lines and 1 for anything else, such as pixels.
        return Wheel{e.unit == pw::ev::Wheel::Unit::Lines ? 0u : 1u, static_cast<float>(e.dx),
                     static_cast<float>(e.dy)};
    }
    std::optional<Event> operator()(const pw::ev::MouseInput& e) const {
        // Starts as Other with number 0 and the press state, so Left, Right and Middle only change
        // the button.
        Button b{MouseButton::Other, 0, state_of(e.pressed)};
        switch (e.button) {
            case pw::MouseButton::Left:
                b.button = MouseButton::Left;
                break;
            case pw::MouseButton::Right:
                b.button = MouseButton::Right;
                break;
            case pw::MouseButton::Middle:
                b.button = MouseButton::Middle;
                break;
            case pw::MouseButton::Back:
                // Back and Forward stay Other and are told apart by number, 0 and 1; an Other
                // button keeps its own number.
                b.number = 0;
                break;
            case pw::MouseButton::Forward:
                b.number = 1;
                break;
            case pw::MouseButton::Other:
                b.number = e.number;
                break;
        }
        return b;
    }
    // Moves, entering, scale changes, redraws and the rest have no toolkit form.
    template <typename T>
    std::optional<Event> operator()(const T&) const {
        return std::nullopt;
    }
};

}  // namespace

std::uint16_t known_key_code(std::uint16_t usage) {
    // The size check comes first so usages of 256 and above read as 0 without indexing; for
    // example 62 lies in a listed range and stays 62, while 50 does not and becomes 0.
    return usage < known_codes.size() && known_codes[usage] ? usage : 0;
}

std::optional<event::Key> from_window_key(const pw::LogicalKey& key) {
    switch (key.kind) {
        case pw::LogicalKey::Kind::Named:
            // A named key without a toolkit name gives nothing rather than a placeholder key.
            if (auto name = key_name(key.named)) return Key::named(*name);
            return std::nullopt;
        case pw::LogicalKey::Kind::Character:
            // Character keys keep the window layer's text as their character.
            return Key::character(key.text);
        case pw::LogicalKey::Kind::Unidentified:
        case pw::LogicalKey::Kind::Dead:
            return std::nullopt;
    }
    return std::nullopt;
}

event::KeyEvent from_window_key_event(const pw::KeyEvent& key) {
    // The physical code is filtered through known_key_code, so a key with no logical form, such as
    // one named Other, can still arrive with its code.
    return {key.text, from_window_key(key.logical), known_key_code(key.physical),
            state_of(key.pressed), key.repeat};
}

std::optional<event::Event> from_window_event(const pw::WindowEvent& e) {
    // std::visit picks the Translate overload matching the active alternative.
    return std::visit(Translate{}, e);
}

}  // namespace vellum::host::window_compat
