#pragma once
// The toolkit's input events: what an application sees of the windowing layer's events.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vellum::event {

enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, Other = 3 };
enum class PressState : std::uint8_t { Pressed = 0, Released = 1 };

enum class KeyName : std::uint8_t {
    Enter = 0,
    Escape = 1,
    Backspace = 2,
    Tab = 3,
    Delete = 4,
    Left = 5,
    Right = 6,
    Up = 7,
    Down = 8,
    Home = 9,
    End = 10,
    PageUp = 11,
    PageDown = 12,
    Space = 13,
    Shift = 14,
    Control = 15,
    Alt = 16,
    Super = 17,
};

// A logical key: a named key, or the character it stands for.
struct Key {
    enum class Kind : std::uint8_t { Named, Character };
    Kind kind = Kind::Named;
    KeyName name = KeyName::Enter;  // Named
    std::string text;               // Character
    bool operator==(const Key&) const = default;

    static Key named(KeyName n) { return {Kind::Named, n, {}}; }
    static Key character(std::string t) { return {Kind::Character, KeyName::Enter, std::move(t)}; }
};

struct CloseRequested {
    bool operator==(const CloseRequested&) const = default;
};
struct Resized {
    std::uint32_t w = 0, h = 0;  // the window's inner size in pixels
    bool operator==(const Resized&) const = default;
};
struct PointerMoved {
    float x = 0, y = 0;  // window pixels
    bool operator==(const PointerMoved&) const = default;
};
struct PointerLeft {
    bool operator==(const PointerLeft&) const = default;
};
struct Button {
    MouseButton button = MouseButton::Left;
    std::uint16_t number = 0;  // Other: 0 back, 1 forward, else the windowing layer's number
    PressState state = PressState::Pressed;
    bool operator==(const Button&) const = default;
};
struct Wheel {
    std::uint32_t unit = 0;  // 0 lines, 1 pixels
    float dx = 0, dy = 0;
    bool operator==(const Wheel&) const = default;
};
// A key press or release in three views: the text it typed, the logical key, and the physical
// key's USB HID usage ID (0 = none).
struct KeyEvent {
    std::optional<std::string> text;
    std::optional<Key> key;
    std::uint16_t code = 0;
    PressState state = PressState::Pressed;
    bool repeat = false;
    bool operator==(const KeyEvent&) const = default;
};
struct Modifiers {
    bool shift = false, control = false, alt = false, super = false;
    bool operator==(const Modifiers&) const = default;
};
struct Focused {
    bool focused = false;
    bool operator==(const Focused&) const = default;
};
struct Text {
    std::string text;  // committed by the input method
    bool operator==(const Text&) const = default;
};
struct FileDropped {
    std::string path;  // UTF-8, invalid sequences replaced by U+FFFD
    bool operator==(const FileDropped&) const = default;
};

// The variant's index is the event's tag.
using Event = std::variant<CloseRequested, Resized, PointerMoved, PointerLeft, Button, Wheel,
                           KeyEvent, Modifiers, Focused, Text, FileDropped>;

}  // namespace vellum::event

namespace vellum::event {

// One line for logs and tools: "Key text=\"=\" key=Character(\"=\") code=46 Pressed repeat=false".
std::string describe(const Event& event);

}  // namespace vellum::event
