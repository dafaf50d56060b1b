/*
 * Turns any input event into one readable line. A visitor with one overload per variant
 * alternative formats that event's fields. Strings are quoted and escaped, and enum values are
 * looked up by their number in name tables.
 */
#include "vellum/event.hpp"

#include <array>
#include "platform/core/format.hpp"

namespace vellum::event {

namespace {

// Indexed by KeyName's numeric value, so the 18 entries must stay in the enum's order, from Enter
// at 0 to Super at 17.
constexpr std::array<const char*, 18> key_names = {
    "Enter", "Escape", "Backspace", "Tab",      "Delete", "Left",  "Right",   "Up",  "Down",
    "Home",  "End",    "PageUp",    "PageDown", "Space",  "Shift", "Control", "Alt", "Super"};
// Indexed by MouseButton's numeric value, from Left at 0 to Other at 3.
constexpr std::array<const char*, 4> button_names = {"Left", "Right", "Middle", "Other"};

const char* state_name(PressState s) {
    return s == PressState::Pressed ? "Pressed" : "Released";
}

// Quote and backslash get a backslash in front, and bytes below 0x20 become \xNN; a tab gives
// \x09. The unsigned cast keeps bytes 0x80 and above out of that test, so UTF-8 text passes
// unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (static_cast<unsigned char>(c) < 0x20)
            out += platform::format("\\x{:02x}", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out + "\"";
}

// std::visit needs an overload for every alternative of Event, so adding an event type without one
// here stops compilation.
struct Describe {
    std::string operator()(const CloseRequested&) const { return "CloseRequested"; }
    std::string operator()(const Resized& e) const {
        return platform::format("Resized {}x{}", e.w, e.h);
    }
    std::string operator()(const PointerMoved& e) const {
        return platform::format("PointerMoved {} {}", e.x, e.y);
    }
    std::string operator()(const PointerLeft&) const { return "PointerLeft"; }
    std::string operator()(const Button& e) const {
        return platform::format("Button {} {} {}", button_names[static_cast<std::size_t>(e.button)],
                                e.number, state_name(e.state));
    }
    std::string operator()(const Wheel& e) const {
        return platform::format("Wheel unit={} dx={} dy={}", e.unit, e.dx, e.dy);
    }
    std::string operator()(const KeyEvent& e) const {
        std::string key = "none";
        // An absent key prints "none". A named key is looked up in key_names, and any other key is
        // shown as Character with its quoted text.
        if (e.key && e.key->kind == Key::Kind::Named)
            key = key_names[static_cast<std::size_t>(e.key->name)];
        else if (e.key)
            key = "Character(" + quoted(e.key->text) + ")";
        // An absent text prints "none". Otherwise the text is quoted, so typed control characters
        // stay on one line.
        return platform::format("Key text={} key={} code={} {} repeat={}",
                                e.text ? quoted(*e.text) : "none", key, e.code, state_name(e.state),
                                e.repeat);
    }
    std::string operator()(const Modifiers& e) const {
        return platform::format("Modifiers shift={} control={} alt={} super={}", e.shift, e.control,
                                e.alt, e.super);
    }
    std::string operator()(const Focused& e) const {
        return platform::format("Focused {}", e.focused);
    }
    std::string operator()(const Text& e) const { return "Text " + quoted(e.text); }
    std::string operator()(const FileDropped& e) const { return "FileDropped " + quoted(e.path); }
};

}  // namespace

std::string describe(const Event& event) {
    return std::visit(Describe{}, event);
}

}  // namespace vellum::event
