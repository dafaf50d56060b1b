#pragma once
// Drawing into the panel's buffer: its colour words, text styles and the shapes every page uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnic-panel/panel.hpp"
#include "vellum/paint/canvas.hpp"

namespace tarnic_panel::detail {

// Colour words in the toolkit's stored encoding (alpha, then the inverted channels).
inline constexpr std::uint32_t SHEET = 0xdef0ede6, LOWER = 0xece6e2d7, VEIL = 0xaaf0ede6,
                               DISC = 0xe6eae8df, PRIMARY = 0xff13232c, VALUE = 0xff2d3734,
                               LABEL = 0xff797b74, PROGRESS = 0xffc4650d, BUDGET = 0xffe2dfb5,
                               TRACK = 0xffd3d0c6, COLUMN = 0xc8c5a68b, PROFILE = 0xff0040ba;

struct Style {
    float size;
    std::uint32_t colour;
};

// The panel's buffer as a canvas, with its text renderer and the text record.
struct Ink {
    Panel& panel;
    vellum::paint::Canvas canvas;

    // Left-aligned texts keep left of this x: a longer one (a long item, area or theme name, an
    // error line) is drawn smaller, down to MIN_FIT of its size, and past that cut here, rather
    // than run out of the sheet over the map. None for the handle and the measure strip.
    std::optional<float> right;
    static constexpr float MIN_FIT = 0.6f;

    explicit Ink(Panel& p);
    // For the sheet's pages: texts end half a unit inside the sheet's edge.
    static Ink sheet(Panel& p);
    // The width measure_text gives, remembered for the frames that draw the text again.
    float measure(std::string_view t, const vellum::text::TextStyle& s);
    // The text's words (split at spaces) gathered greedily into lines no wider than `width` in
    // the style; a word wider on its own is a line of its own. Empty for an empty text.
    std::vector<std::string> wrap(std::string_view t, Style s, float width);
    float text(vellum::text::Align align, std::string_view text, Style style, float x, float y,
               std::optional<vellum::paint::Rect> clip = {});
    float left(std::string_view t, Style s, float x, float y,
               std::optional<vellum::paint::Rect> clip = {}) {
        return text(vellum::text::Align::Left, t, s, x, y, clip);
    }
    // Coordinates truncated to whole pixels; under what is there, or in front of it.
    void rect(float x, float y, float w, float h, std::uint32_t colour,
              std::optional<vellum::paint::Rect> clip = {}, bool in_front = false);
    void disc(float x, float y, float r, std::uint32_t colour);
};

// "{} MB" below 2^30 bytes, "{:.1} GB" from there on.
std::string size_text(std::uint64_t bytes);
// A whole number of a float, rounded; "—" for none or not a number.
std::string metres(std::optional<float> value);
// An opaque stored word for a display colour 0x00RRGGBB.
std::uint32_t stored(std::uint32_t rgb);
// The display colour of a theme colour's red, green and blue (clamped to bytes), stored.
std::uint32_t swatch(float r, float g, float b);
// The pen colour as it shows over the sheet colour, stored.
std::uint32_t pen_swatch(std::uint32_t pen);

}  // namespace tarnic_panel::detail
