/*
 * Tests the window-to-toolkit translation: named and character keys, key events with their
 * filtered codes, and a table of window events covering each translated kind and several that give
 * nothing.
 */
#include "vellum/host/window_compat.hpp"

#include <gtest/gtest.h>

namespace vellum::host::window_compat {
namespace {

namespace pw = platform::window;
using namespace vellum::event;

// Builds a named logical key with empty text.
pw::LogicalKey named(pw::NamedKey k) {
    return {pw::LogicalKey::Kind::Named, k, {}};
}

TEST(WindowCompat, NamedKeysCharactersAndKeysWithoutAForm) {
    // Both Meta and Super must land on the toolkit's Super.
    EXPECT_EQ(from_window_key(named(pw::NamedKey::Meta)), Key::named(KeyName::Super));
    EXPECT_EQ(from_window_key(named(pw::NamedKey::Super)), Key::named(KeyName::Super));
    // Pins the numeric value of the Super enumerator.
    EXPECT_EQ(static_cast<int>(KeyName::Super), 17);
    EXPECT_EQ(from_window_key(named(pw::NamedKey::ArrowDown)), Key::named(KeyName::Down));
    EXPECT_EQ(from_window_key(named(pw::NamedKey::Other)), std::nullopt);  // F5, Insert, ...
    EXPECT_EQ(from_window_key({pw::LogicalKey::Kind::Character, {}, "ß"}), Key::character("ß"));
    EXPECT_EQ(from_window_key({pw::LogicalKey::Kind::Dead, {}, {}}), std::nullopt);
    // A value-initialized logical key must translate to nothing.
    EXPECT_EQ(from_window_key({}), std::nullopt);  // unidentified
}

TEST(WindowCompat, KeyEvents) {
    // F5: no logical key, but its code.
    auto f5 = from_window_key_event({named(pw::NamedKey::Other), std::nullopt, 62, true, false});
    EXPECT_EQ(f5, (KeyEvent{std::nullopt, std::nullopt, 62, PressState::Pressed, false}));
    // Ctrl+"=": the text it typed, the character and the Equal key's code.
    auto eq = from_window_key_event(
        {{pw::LogicalKey::Kind::Character, {}, "="}, std::string("="), 46, true, true});
    // A repeated press keeps its text, character and code, and the repeat flag passes through.
    EXPECT_EQ(eq, (KeyEvent{"=", Key::character("="), 46, PressState::Pressed, true}));
    // Codes: the listed keys keep theirs, every other key is 0.
    const std::pair<std::uint16_t, std::uint16_t> codes[] = {
        {4, 4},   {39, 39},   {49, 49},   {50, 0},  {57, 57},   {69, 69},   {70, 0},
        {72, 0},  {73, 73},   {99, 99},   {100, 0}, {101, 101}, {104, 0},   {135, 0},
        {223, 0}, {224, 224}, {231, 231}, {232, 0}, {0, 0},     {0xFFFF, 0}};
    // Each pair is a usage and its expected code, probing both ends of each listed range, the gaps
    // between them, 0 and the largest 16-bit value; the usage is printed on failure.
    for (auto [usage, expected] : codes)
        EXPECT_EQ(known_key_code(usage), expected) << usage;
    // A release of Shift checks the released state and a named key other than those above.
    auto release =
        from_window_key_event({named(pw::NamedKey::Shift), std::nullopt, 225, false, false});
    EXPECT_EQ(release.state, PressState::Released);
    EXPECT_EQ(release.key, Key::named(KeyName::Shift));
}

TEST(WindowCompat, WindowEvents) {
    // Each row pairs a window event with its expected translation, covering modifier bits given as
    // raw shifts, input method kinds other than commit, each mouse button mapping, a path with
    // bytes that are not valid UTF-8, and alternatives with no toolkit form.
    const std::pair<pw::WindowEvent, std::optional<Event>> cases[] = {
        {pw::ev::Resized{640, 400}, Resized{640, 400}},
        {pw::ev::CloseRequested{}, CloseRequested{}},
        {pw::ev::Focused{true}, Focused{true}},
        {pw::ev::ModifiersChanged{pw::MOD_SHIFT | pw::MOD_SUPER},
         Modifiers{true, false, false, true}},
        {pw::ev::ModifiersChanged{1u << 5 | 1u << 8}, Modifiers{false, true, true, false}},
        {pw::ev::Ime{pw::ev::Ime::Kind::Commit, "日本"}, Text{"日本"}},
        {pw::ev::Ime{pw::ev::Ime::Kind::Preedit, "に"}, std::nullopt},
        {pw::ev::Ime{pw::ev::Ime::Kind::Enabled, ""}, std::nullopt},
        {pw::ev::PointerMoved{10.25, -3.5}, PointerMoved{10.25f, -3.5f}},
        {pw::ev::PointerLeft{}, PointerLeft{}},
        {pw::ev::Wheel{pw::ev::Wheel::Unit::Pixels, 0.5, -12.25}, Wheel{1, 0.5f, -12.25f}},
        {pw::ev::Wheel{pw::ev::Wheel::Unit::Lines, 0, 1}, Wheel{0, 0, 1}},
        {pw::ev::MouseInput{pw::MouseButton::Left, 0, true},
         Button{MouseButton::Left, 0, PressState::Pressed}},
        {pw::ev::MouseInput{pw::MouseButton::Middle, 0, false},
         Button{MouseButton::Middle, 0, PressState::Released}},
        {pw::ev::MouseInput{pw::MouseButton::Back, 0, true},
         Button{MouseButton::Other, 0, PressState::Pressed}},
        {pw::ev::MouseInput{pw::MouseButton::Forward, 0, true},
         Button{MouseButton::Other, 1, PressState::Pressed}},
        {pw::ev::MouseInput{pw::MouseButton::Other, 1, true},
         Button{MouseButton::Other, 1, PressState::Pressed}},
        {pw::ev::MouseInput{pw::MouseButton::Other, 9, true},
         Button{MouseButton::Other, 9, PressState::Pressed}},
        {pw::ev::DroppedFile{"/tmp/a\xff\xfe"
                             "b.txt"},
         FileDropped{"/tmp/a\xEF\xBF\xBD\xEF\xBF\xBD"
                     "b.txt"}},
        {pw::ev::DroppedFile{"/tmp/ok é"}, FileDropped{"/tmp/ok é"}},
        {pw::ev::Moved{1, 2}, std::nullopt},
        {pw::ev::PointerEntered{}, std::nullopt},
        {pw::ev::ScaleFactorChanged{2}, std::nullopt},
        {pw::ev::RedrawRequested{}, std::nullopt},
        {pw::ev::Destroyed{}, std::nullopt},
        {pw::ev::Occluded{true}, std::nullopt},
    };
    // The variant index of the input names the failing case.
    for (const auto& [in, expected] : cases)
        EXPECT_EQ(from_window_event(in), expected) << "case index " << in.index();
    // A keyboard event goes through the key path inside the visitor, so it is checked apart from
    // the table.
    auto key =
        from_window_event(pw::ev::Keyboard{{named(pw::NamedKey::Escape), {}, 41, true, false}});
    ASSERT_TRUE(key && std::holds_alternative<KeyEvent>(*key));
    // Pins the event variant's index for key events.
    EXPECT_EQ(key->index(), 6u);  // the tag of Key
    EXPECT_EQ(std::get<KeyEvent>(*key).key, Key::named(KeyName::Escape));
}

}  // namespace
}  // namespace vellum::host::window_compat
