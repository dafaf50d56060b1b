#pragma once
// The windowing layer: one event loop per process, its windows, monitors, input events and a
// framebuffer presenter per window. Two implementations share this interface: SDL2 on X11 or
// Wayland (create_event_loop) and a scripted fake for tests (platform/window/fake.hpp).
//
// Positions and sizes are pixels everywhere ("desktop units" with a backing ratio of 1): on a
// scaled Wayland output the layer multiplies the compositor's logical geometry and pointer
// positions by the output scale and hands out buffers of that many pixels, so a frame drawn at
// the window's size fills its buffer exactly.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::window {

using WindowId = std::uint32_t;
using Clock = std::chrono::steady_clock;

struct Error {
    enum class Kind : std::uint8_t {
        RecreationAttempt,  // a second event loop in one process
        NoDisplay,          // no X11 or Wayland display to talk to
        Os,                 // the windowing system refused a request
    };
    Kind kind = Kind::Os;
    std::string text;  // the failing step and the system's words ("SDL_CreateWindow: ...")
};

struct Monitor {
    std::string name;
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 1, h = 1;
    double scale = 1;  // the output's scale; geometry above is already multiplied by it
    bool operator==(const Monitor&) const = default;
};

// Named keys as the layer reports them; Other stands for every named key the toolkit has no
// name for (function keys, Insert, CapsLock, media keys, ...).
enum class NamedKey : std::uint8_t {
    Enter,
    Escape,
    Backspace,
    Tab,
    Delete,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    ArrowDown,
    Home,
    End,
    PageUp,
    PageDown,
    Space,
    Shift,
    Control,
    Alt,
    Meta,
    Super,
    Other,
};

struct LogicalKey {
    enum class Kind : std::uint8_t { Named, Character, Unidentified, Dead };
    Kind kind = Kind::Unidentified;
    NamedKey named = NamedKey::Other;  // Named
    std::string text;                  // Character: the character with modifiers applied
};

struct KeyEvent {
    LogicalKey logical;
    std::optional<std::string> text;  // the text the press typed, if any
    std::uint16_t physical = 0;       // USB HID usage ID (keyboard page) of the key; 0 unknown
    bool pressed = true;
    bool repeat = false;
};

// Modifier bits of ModifiersChanged.
inline constexpr std::uint32_t MOD_SHIFT = 1u << 2;
inline constexpr std::uint32_t MOD_CONTROL = 1u << 5;
inline constexpr std::uint32_t MOD_ALT = 1u << 8;
inline constexpr std::uint32_t MOD_SUPER = 1u << 11;

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward, Other };

namespace ev {
struct Resized {
    std::uint32_t w = 0, h = 0;
};
struct Moved {
    std::int32_t x = 0, y = 0;
};
struct CloseRequested {};
struct Destroyed {};
struct DroppedFile {
    std::string path;
};  // the path's bytes as the system gave them
struct Focused {
    bool focused = false;
};
struct Keyboard {
    KeyEvent key;
};
struct ModifiersChanged {
    std::uint32_t bits = 0;
};
struct Ime {
    enum class Kind : std::uint8_t { Enabled, Preedit, Commit, Disabled };
    Kind kind = Kind::Commit;
    std::string text;
};
struct PointerMoved {
    double x = 0, y = 0;
};
struct PointerEntered {};
struct PointerLeft {};
struct Wheel {
    enum class Unit : std::uint8_t { Lines, Pixels };
    Unit unit = Unit::Lines;
    double dx = 0, dy = 0;  // lines or pixels; positive dy scrolls up (away from the user)
};
struct MouseInput {
    MouseButton button = MouseButton::Left;
    std::uint16_t number = 0;  // Other: the layer's button number
    bool pressed = true;
};
struct ScaleFactorChanged {
    double scale = 1;
};
struct RedrawRequested {};
struct Occluded {
    bool occluded = false;
};
}  // namespace ev

using WindowEvent =
    std::variant<ev::Resized, ev::Moved, ev::CloseRequested, ev::Destroyed, ev::DroppedFile,
                 ev::Focused, ev::Keyboard, ev::ModifiersChanged, ev::Ime, ev::PointerMoved,
                 ev::PointerEntered, ev::PointerLeft, ev::Wheel, ev::MouseInput,
                 ev::ScaleFactorChanged, ev::RedrawRequested, ev::Occluded>;

// Pointer shapes by their CSS cursor names.
enum class Cursor : std::uint8_t {
    Default,
    Pointer,
    Text,
    NsResize,
    EwResize,
    NwseResize,
    NeswResize,
    Grabbing,
};

struct WindowAttributes {
    std::string title;
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 1, h = 1;
    bool decorations = false;
    bool transparent = true;
    bool resizable = false;
    bool visible = true;
};

// Handles a caller may hand to a system library of its own (the X11 requests).
struct NativeHandle {
    enum class Kind : std::uint8_t { Unknown, X11, Wayland };
    Kind kind = Kind::Unknown;
    std::uint32_t x11_window = 0;
    void* wl_display = nullptr;
    void* wl_surface = nullptr;
};

// Straight-alpha bytes R, G, B, A per pixel.
struct IconImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual WindowId id() const = 0;
    // Redraws are coalesced: any number of requests before the loop turns give one
    // RedrawRequested.
    virtual void request_redraw() = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void set_outer_position(std::int32_t x, std::int32_t y) = 0;
    // The size follows as a Resized event once the system has applied it.
    virtual void request_inner_size(std::uint32_t w, std::uint32_t h) = 0;
    virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
    virtual double scale_factor() const = 0;
    virtual void set_icon(const IconImage& icon) = 0;
    virtual void set_minimized(bool minimized) = 0;
    virtual bool is_minimized() const = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void set_always_on_top(bool on_top) = 0;
    virtual void focus() = 0;
    virtual void set_cursor(Cursor cursor) = 0;
    virtual void set_cursor_visible(bool visible) = 0;
    virtual NativeHandle native() const = 0;
};

// Per window a writable buffer of 32-bit words (premultiplied ARGB, rows top first, width x
// height of the last resize) and a present of the whole buffer. The buffer holds the last
// presented frame until it is written again.
class Presenter {
  public:
    virtual ~Presenter() = default;
    [[nodiscard]] virtual std::expected<void, Error> resize(std::uint32_t w, std::uint32_t h) = 0;
    [[nodiscard]] virtual std::expected<std::span<std::uint32_t>, Error> buffer() = 0;
    [[nodiscard]] virtual std::expected<void, Error> present() = 0;
};

struct ControlFlow {
    enum class Kind : std::uint8_t { Wait, WaitUntil, Poll };
    Kind kind = Kind::Wait;
    Clock::time_point deadline{};  // WaitUntil
    bool operator==(const ControlFlow&) const = default;
};

// What a handler may do while the loop runs.
class ActiveLoop {
  public:
    virtual ~ActiveLoop() = default;
    virtual std::string_view driver() const = 0;  // "x11", "wayland", "fake"
    // Every monitor, in the layer's order; the primary one separately (it is also listed).
    virtual std::vector<Monitor> available_monitors() const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    [[nodiscard]] virtual std::expected<std::shared_ptr<Window>, Error> create_window(
        const WindowAttributes& attributes) = 0;
    [[nodiscard]] virtual std::expected<std::unique_ptr<Presenter>, Error> create_presenter(
        const std::shared_ptr<Window>& window) = 0;
    virtual void set_control_flow(ControlFlow flow) = 0;
    virtual ControlFlow control_flow() const = 0;
    virtual void exit() = 0;
};

// The loop's callbacks, all on the thread that runs the loop. Each turn: events (window events
// then wakes), then one RedrawRequested per window that asked, then about_to_wait.
class Handler {
  public:
    virtual ~Handler() = default;
    virtual void resumed(ActiveLoop& loop) = 0;
    virtual void window_event(ActiveLoop& loop, WindowId id, const WindowEvent& event) = 0;
    virtual void user_event(ActiveLoop& loop) = 0;
    virtual void about_to_wait(ActiveLoop& loop) = 0;
};

// Wakes the loop from any thread; a user_event follows. Fails with the text "()" once the loop
// has ended.
class WakeProxy {
  public:
    virtual ~WakeProxy() = default;
    [[nodiscard]] virtual std::expected<void, std::string> send() = 0;
};

class EventLoop {
  public:
    virtual ~EventLoop() = default;
    // Runs until a handler calls exit(); the loop cannot be run again.
    [[nodiscard]] virtual std::expected<void, Error> run(Handler& handler) = 0;
    virtual std::shared_ptr<WakeProxy> proxy() = 0;
};

// The system's loop over SDL2. Only X11 and Wayland count as displays: without one (SDL would
// fall back to an offscreen or framebuffer driver) creation fails with NoDisplay. A second call
// in the same process fails with RecreationAttempt, whatever became of the first.
[[nodiscard]] std::expected<std::unique_ptr<EventLoop>, Error> create_event_loop();

}  // namespace platform::window
