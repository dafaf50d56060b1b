// SDL's events through the translation, on SDL's own queue: no display needed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/detail/sdl_events.hpp"

namespace platform::window::detail {
namespace {

class SdlQueue : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }

    // Pushes a key event for window 7, the window every test in this fixture expects back on each
    // translated event; `mod` is SDL's modifier state that the translator turns into
    // ModifiersChanged events.
    static void key(bool down, SDL_Scancode code, SDL_Keycode sym, Uint16 mod = 0,
                    bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = 7;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    // SDL_strlcpy truncates `t` to SDL's fixed text field; the short strings used here always fit.
    static void text(const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = 7;
        SDL_strlcpy(e.text.text, t, sizeof e.text.text);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }

    // A fresh translator per drain, so modifier state, held buttons and last pointer positions
    // start empty; `scale` is returned for every window. All events must already be on SDL's
    // queue, because a key press looks ahead in that queue for the SDL_TEXTINPUT it typed.
    std::vector<Translated> drain(double scale = 1) {
        EventTranslator translator([scale](WindowId) { return scale; });
        std::vector<Translated> out;
        SDL_Event e;
        while (SDL_PollEvent(&e))
            translator.translate(e, out);
        return out;
    }
};

// std::get throws when the event is not a keyboard event, which gtest reports as a failure of the
// test.
const KeyEvent& key_of(const Translated& t) {
    return std::get<ev::Keyboard>(t.event).key;
}

TEST_F(SdlQueue, PressTakesTheTextBehindItAndModifiersAreSynthesised) {
    key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
    key(true, SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LCTRL);
    text("=");
    key(false, SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LCTRL);
    key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0);
    const auto out = drain();
    // Five pushed events become six: ModifiersChanged(Control) ahead of the Ctrl press, the Ctrl
    // press, the '=' press carrying the text, the '=' release, ModifiersChanged(0) ahead of the
    // Ctrl release, and that release. The SDL_TEXTINPUT yields nothing of its own.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(std::get<ev::ModifiersChanged>(out[0].event).bits, MOD_CONTROL);
    EXPECT_EQ(key_of(out[1]).logical.named, NamedKey::Control);
    // SDL scancodes on the keyboard page equal the USB HID usages: 224 is left Control and 46 is
    // '=' below.
    EXPECT_EQ(key_of(out[1]).physical, 224);
    const KeyEvent& eq = key_of(out[2]);
    EXPECT_EQ(eq.logical.kind, LogicalKey::Kind::Character);
    EXPECT_EQ(eq.logical.text, "=");
    EXPECT_EQ(eq.text, std::optional<std::string>("="));
    EXPECT_EQ(eq.physical, 46);
    EXPECT_TRUE(eq.pressed);
    EXPECT_FALSE(key_of(out[3]).pressed);
    EXPECT_FALSE(key_of(out[3]).text.has_value());
    EXPECT_EQ(std::get<ev::ModifiersChanged>(out[4].event).bits, 0u);  // before the release
    EXPECT_EQ(key_of(out[5]).logical.named, NamedKey::Control);
    for (const auto& t : out)
        EXPECT_EQ(t.window, 7u);
}

TEST_F(SdlQueue, LogicalKeys) {
    // Each press shows one way the logical key is chosen. F5 has no NamedKey of its own, so it
    // becomes Named/Other. Shift+'=' takes the "+" typed after it. Ctrl+A types nothing and falls
    // back to the key's own character "a". Keypad Enter is Enter. An unknown keycode is
    // Unidentified but keeps its scancode and its repeat flag.
    key(true, SDL_SCANCODE_F5, SDLK_F5);                       // named, no name
    key(true, SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LSHIFT);  // shifted: "+"
    text("+");
    key(true, SDL_SCANCODE_LGUI, SDLK_LGUI, KMOD_LGUI);             // Super
    key(true, SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL);                  // Ctrl+A types nothing
    key(true, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER);                // Enter
    key(true, SDL_SCANCODE_INTERNATIONAL1, SDLK_UNKNOWN, 0, true);  // no key, no code
    std::vector<KeyEvent> keys;
    for (const auto& t : drain())
        if (auto* k = std::get_if<ev::Keyboard>(&t.event)) keys.push_back(k->key);
    // Six keyboard events: the text event is absorbed into the press before it, and the
    // ModifiersChanged events are filtered out by get_if.
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(keys[0].logical.kind, LogicalKey::Kind::Named);
    EXPECT_EQ(keys[0].logical.named, NamedKey::Other);
    EXPECT_EQ(keys[0].physical, 62);
    EXPECT_EQ(keys[1].logical.text, "+");
    EXPECT_EQ(keys[1].physical, 46);
    EXPECT_EQ(keys[2].logical.named, NamedKey::Super);
    EXPECT_EQ(keys[2].physical, 227);
    EXPECT_EQ(keys[3].logical.text, "a");
    EXPECT_FALSE(keys[3].text.has_value());
    EXPECT_EQ(keys[4].logical.named, NamedKey::Enter);
    EXPECT_EQ(keys[4].physical, 88);
    EXPECT_EQ(keys[5].logical.kind, LogicalKey::Kind::Unidentified);
    EXPECT_EQ(keys[5].physical, 135);  // still a keyboard-page usage; the toolkit drops it
    EXPECT_TRUE(keys[5].repeat);
    // SDL numbers media keys such as this past the keyboard page, and physical_code maps every
    // code there to 0.
    EXPECT_EQ(physical_code(SDL_SCANCODE_AUDIONEXT), 0);  // SDL's own code, not a usage
}

// With no key press ahead of it, SDL_TEXTINPUT becomes an Ime commit carrying its text.
// SDL_TEXTEDITING becomes a preedit.
TEST_F(SdlQueue, TextWithoutAPressIsAnInputMethodCommit) {
    text("é");
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = 7;
    SDL_strlcpy(e.edit.text, "ka", sizeof e.edit.text);
    push(e);
    const auto out = drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::get<ev::Ime>(out[0].event).kind, ev::Ime::Kind::Commit);
    EXPECT_EQ(std::get<ev::Ime>(out[0].event).text, "é");
    EXPECT_EQ(std::get<ev::Ime>(out[1].event).kind, ev::Ime::Kind::Preedit);
}

TEST_F(SdlQueue, PointerWheelAndButtons) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = 7;
    e.motion.x = 10;
    e.motion.y = 21;
    push(e);
    e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = 7;
    e.wheel.preciseX = 0.5f;
    e.wheel.preciseY = -2.25f;
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    push(e);
    const Uint8 buttons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE,
                             SDL_BUTTON_X1,   SDL_BUTTON_X2,    9};
    for (Uint8 b : buttons) {
        e = {};
        e.type = SDL_MOUSEBUTTONUP;
        e.button.windowID = 7;
        e.button.button = b;
        e.button.state = SDL_RELEASED;
        push(e);
    }
    // With scale 2 the motion (10,21) becomes (20,42). SDL_MOUSEWHEEL_FLIPPED negates both axes,
    // so (0.5,-2.25) becomes (-0.5,2.25) in lines. The six releases have no press, so each keeps
    // SDL's window 7.
    const auto out = drain(2.0);  // a Wayland output of scale 2: positions in pixels
    ASSERT_EQ(out.size(), 8u);
    const auto& moved = std::get<ev::PointerMoved>(out[0].event);
    EXPECT_EQ(moved.x, 20.0);
    EXPECT_EQ(moved.y, 42.0);
    const auto& wheel = std::get<ev::Wheel>(out[1].event);
    EXPECT_EQ(wheel.unit, ev::Wheel::Unit::Lines);
    EXPECT_EQ(wheel.dx, -0.5);
    EXPECT_EQ(wheel.dy, 2.25);
    const MouseButton expected[] = {MouseButton::Left, MouseButton::Right,   MouseButton::Middle,
                                    MouseButton::Back, MouseButton::Forward, MouseButton::Other};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& m = std::get<ev::MouseInput>(out[2 + i].event);
        EXPECT_EQ(m.button, expected[i]);
        EXPECT_FALSE(m.pressed);
    }
    // A button beyond X2 maps to Other and keeps SDL's number in `number`.
    EXPECT_EQ(std::get<ev::MouseInput>(out[7].event).number, 9);
}

// Positions the system reports with buttons and crossings become moves when they differ from
// the last one passed on for their window; SDL's motion to where such a position already put the
// pointer is not passed on again. After a leave any position is new.
TEST_F(SdlQueue, ReportedPositionsMoveThePointerOnlyWhereItWasNot) {
    // A trace at scale 2. The motion to (10,21) passes on 20,42, and pointer_at at the same spot
    // passes nothing. pointer_at (40,50) passes on 80,100, so the motion to (40,50) that follows
    // is dropped. Window 8 keeps its own last position. After pointer_left, (41,50) counts as new
    // again.
    EventTranslator translator([](WindowId) { return 2.0; });
    std::vector<Translated> out;
    const auto motion = [&](WindowId window, int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = window;
        e.motion.x = x;
        e.motion.y = y;
        translator.translate(e, out);
    };
    motion(7, 10, 21);
    translator.pointer_at(7, 10, 21, out);  // a press where the motion left it
    translator.pointer_at(7, 40, 50, out);  // back from outside with no motion
    motion(7, 40, 50);
    motion(7, 41, 50);
    translator.pointer_at(8, 3, 4, out);  // a window that never heard of the pointer
    translator.pointer_left(7, out);
    translator.pointer_at(7, 41, 50, out);  // back where it left: the window forgot it
    // Positions are cast to int for the text, and any event that is neither a move nor a leave
    // shows as "other" so that it fails the comparison.
    std::string seen;
    for (const auto& t : out) {
        seen += std::to_string(t.window);
        if (const auto* m = std::get_if<ev::PointerMoved>(&t.event))
            seen += " " + std::to_string(static_cast<int>(m->x)) + "," +
                    std::to_string(static_cast<int>(m->y));
        else
            seen += std::holds_alternative<ev::PointerLeft>(t.event) ? " left" : " other";
        seen += "; ";
    }
    EXPECT_EQ(seen, "7 20,42; 7 80,100; 7 82,100; 8 6,8; 7 left; 7 82,100; ");
}

// A release ends the press it belongs to: it goes to the window the press went to, whatever
// window SDL names (0 once its pointer focus has left), and the system's release passed on ahead
// of SDL's is not passed on twice.
TEST_F(SdlQueue, AReleaseGoesToTheWindowOfItsPress) {
    // Both SDL events and direct calls are scripted, so a case can place the system's release
    // ahead of SDL's own.
    struct Step {
        char kind;  // 'p' SDL press, 'r' SDL release, 'x' the system's release
        WindowId window;
        Uint8 button;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* seen;
    };
    // A trace of "buttons apart": Right is held by window 7 and Left by 8. The system release of
    // Left goes to 8. SDL's Right release names window 0 but goes to 7. SDL's Left release is
    // swallowed because its release was already passed on early.
    const Case cases[] = {
        {"no window named", {{'p', 7, SDL_BUTTON_LEFT}, {'r', 0, SDL_BUTTON_LEFT}}, "7+L 7-L "},
        {"another window", {{'p', 7, SDL_BUTTON_LEFT}, {'r', 9, SDL_BUTTON_LEFT}}, "7+L 7-L "},
        {"system first",
         {{'p', 7, SDL_BUTTON_LEFT}, {'x', 7, SDL_BUTTON_LEFT}, {'r', 0, SDL_BUTTON_LEFT}},
         "7+L 7-L "},
        {"SDL drops its release",
         {{'p', 7, SDL_BUTTON_LEFT},
          {'x', 7, SDL_BUTTON_LEFT},
          {'p', 7, SDL_BUTTON_LEFT},
          {'r', 0, SDL_BUTTON_LEFT}},
         "7+L 7-L 7+L 7-L "},
        {"system release of a button not held", {{'x', 7, SDL_BUTTON_LEFT}}, ""},
        {"buttons apart",
         {{'p', 7, SDL_BUTTON_RIGHT},
          {'p', 8, SDL_BUTTON_LEFT},
          {'x', 8, SDL_BUTTON_LEFT},
          {'r', 0, SDL_BUTTON_RIGHT},
          {'r', 0, SDL_BUTTON_LEFT}},
         "7+R 8+L 8-L 7-R "},
        {"a release without a press keeps SDL's window", {{'r', 5, SDL_BUTTON_LEFT}}, "5-L "},
    };
    for (const Case& c : cases) {
        // A new translator per case, so the held buttons and early releases of one case cannot
        // leak into the next.
        EventTranslator translator([](WindowId) { return 1.0; });
        std::vector<Translated> out;
        for (const Step& s : c.steps) {
            // The cases use only left and right, so any other button would be read as Right here.
            const MouseButton b =
                s.button == SDL_BUTTON_LEFT ? MouseButton::Left : MouseButton::Right;
            if (s.kind == 'x') {
                translator.button_released(s.window, b, out);
                continue;
            }
            SDL_Event e{};
            e.type = s.kind == 'p' ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.windowID = s.window;
            e.button.button = s.button;
            e.button.state = s.kind == 'p' ? SDL_PRESSED : SDL_RELEASED;
            translator.translate(e, out);
        }
        std::string seen;
        for (const auto& t : out) {
            // std::get fails the case if a button event translated into anything other than
            // MouseInput.
            const auto& m = std::get<ev::MouseInput>(t.event);
            seen += std::to_string(t.window) + (m.pressed ? "+" : "-") +
                    (m.button == MouseButton::Left ? "L " : "R ");
        }
        EXPECT_EQ(seen, c.seen) << c.name;
    }
}

TEST_F(SdlQueue, WindowEventsAndDroppedFiles) {
    auto window = [](Uint8 kind, Sint32 a = 0, Sint32 b = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = 7;
        e.window.event = kind;
        e.window.data1 = a;
        e.window.data2 = b;
        return e;
    };
    // The Shift press gives out[0] and out[1]. Losing focus then gives Focused and a
    // ModifiersChanged(0), since held keys count as released.
    key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT);
    push(window(SDL_WINDOWEVENT_FOCUS_LOST));
    push(window(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 400));
    push(window(SDL_WINDOWEVENT_CLOSE));
    push(window(SDL_WINDOWEVENT_LEAVE));
    push(window(SDL_WINDOWEVENT_EXPOSED));
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.windowID = 7;
    // The path holds a byte that is not valid UTF-8, to check that it is passed through byte for
    // byte.
    drop.drop.file = SDL_strdup(
        "/tmp/a\xff"
        "b");
    push(drop);
    const auto out = drain(2.0);
    // Nine events: the two from Shift, then Focused and ModifiersChanged from the focus loss, then
    // one each for size, close, leave, exposure and the drop. The size 640x400 is multiplied by
    // the scale into 1280x800 pixels.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_TRUE(std::holds_alternative<ev::Focused>(out[2].event));
    EXPECT_EQ(std::get<ev::ModifiersChanged>(out[3].event).bits, 0u);  // held keys let go
    const auto& size = std::get<ev::Resized>(out[4].event);
    EXPECT_EQ(size.w, 1280u);
    EXPECT_EQ(size.h, 800u);
    EXPECT_TRUE(std::holds_alternative<ev::CloseRequested>(out[5].event));
    EXPECT_TRUE(std::holds_alternative<ev::PointerLeft>(out[6].event));
    EXPECT_TRUE(std::holds_alternative<ev::RedrawRequested>(out[7].event));
    EXPECT_EQ(std::get<ev::DroppedFile>(out[8].event).path,
              "/tmp/a\xff"
              "b");
}

}  // namespace
}  // namespace platform::window::detail
