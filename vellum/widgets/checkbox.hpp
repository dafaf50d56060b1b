#pragma once
// A checkbox with a word-wrapped label.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vellum/paint/canvas.hpp"
#include "vellum/text.hpp"

namespace vellum::widgets::checkbox {

// Filled in by its owner, which takes the id from host::widget::next_id.
struct Checkbox {
    std::string label;
    std::optional<std::uint32_t> fill;            // paint colour of the unchecked box
    float cx = 0, cy = 0, width = 0, height = 0;  // box and label together
    float font_size = 14;
    HitId id = 0;
    bool checked = false;

    // The label broken greedily into lines that fit beside the box; none for an empty label.
    std::vector<std::string> label_lines(text::TextRenderer& text) const;
    // Draws tick, box and label, and writes the id over the whole widget into the hit map.
    void render_content_into(paint::Canvas& canvas, text::TextRenderer& text,
                             std::optional<paint::Rect> clip, std::span<HitId> hits) const;
};

// The label style: "Open Sans" at the font size in 0xFF13232C.
text::TextStyle label_style(float font_size);

}  // namespace vellum::widgets::checkbox
