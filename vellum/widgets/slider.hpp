#pragma once
// A horizontal slider: a knob on a track, white up to the value and black after it.
#include <cstdint>
#include <optional>
#include <span>

#include "vellum/paint/canvas.hpp"

namespace vellum::widgets::slider {

struct Slider {
    HitId id = 0;
    float cx = 0, cy = 0, width = 0, height = 0;
    float value = 0;                   // 0..1
    std::uint32_t changes = 0;         // value changes made through the pointer
    std::optional<paint::Rect> drawn;  // what the last draw covered
    float drawn_value = -1;

    // Takes the next id from the counter (as host::widget::next_id); the value is clamped to 0..1.
    Slider(std::uint16_t& counter, float cx, float cy, float width, float height, float value);

    // The value under pointer x, clamped to 0..1; counts a change when it differs.
    void set_value_from_x(float x);
    // Draws knob and track; with a hit map (canvas width per row) writes `id` over the slider.
    void render_content_into(paint::Canvas& canvas, std::span<HitId> hits, HitId id);
};

}  // namespace vellum::widgets::slider
