/*
 * Implements the slider widget. Construction takes an id and a clamped value, set_value_from_x
 * maps a pointer x across the slider's width to a value in 0..1 and counts changes, and
 * render_content_into draws a knob and a two-part track. It also writes the given id into the hit
 * map and records the covered rectangle and the value it drew.
 */
#include "vellum/widgets/slider.hpp"

#include <algorithm>
#include <cmath>

#include "platform/core/numeric.hpp"
#include "vellum/host/widget.hpp"
#include "vellum/paint/paint.hpp"

namespace vellum::widgets::slider {
namespace {

using platform::numeric::saturating_cast;

// Saturates so that NaN, infinite or huge geometry becomes a representable int32.
std::int32_t to_int(float v) {
    return saturating_cast<std::int32_t>(v);
}

// Adds in 64 bits and clamps to int32, so pixel sums cannot overflow.
std::int32_t sum(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}

}  // namespace

// The id is taken before anything else, so an exhausted counter ends construction. The value is
// clamped to 0..1.
Slider::Slider(std::uint16_t& counter, float x, float y, float w, float h, float initial)
    : id(host::widget::next_id(counter)),
      cx(x),
      cy(y),
      width(w),
      height(h),
      value(std::clamp(initial, 0.0f, 1.0f)) {}

void Slider::set_value_from_x(float x) {
    // The width is floored at a tiny positive value to avoid a division by zero or a negative
    // width. Example: cx 50, width 100, x 25 gives (25 - 0) / 100 = 0.25.
    const float v = std::clamp((x - (cx - 0.5f * width)) / std::max(width, 0.000001f), 0.0f, 1.0f);
    // A NaN value never compares equal, so a NaN result always counts as a change.
    if (v != value || std::isnan(v) || std::isnan(value)) {
        value = v;
        ++changes;
    }
}

void Slider::render_content_into(paint::Canvas& canvas, std::span<HitId> hits, HitId hit_id) {
    const std::int32_t l = to_int(cx - 0.5f * width);
    const std::int32_t t = to_int(cy - 0.5f * height);
    const std::int32_t w = to_int(width);
    const std::int32_t h = to_int(height);
    // Below one pixel of width or height nothing is drawn and drawn stays unset.
    if (w < 1 || h < 1) return;
    const std::int32_t f = to_int(width * value);
    // The track is a quarter of the height thick and vertically centred. For h=20 and t=5: k=5,
    // e=5+7=12.
    const std::int32_t k = h >> 2;
    const std::int32_t e = sum(t, (h - k) / 2);
    // The knob is a circle of half the height, centred at the value's x on the middle row.
    paint::circle_filled(canvas, sum(l, f), sum(t, h / 2), h / 2, 0xFF000000);
    paint::fill_rect(canvas, l, e, static_cast<std::uint32_t>(std::max(f, 0)),
                     static_cast<std::uint32_t>(k), 0xFF000000);
    paint::fill_rect(canvas, sum(l, f), e,
                     static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{w} - f, 0)),
                     static_cast<std::uint32_t>(k), 0xFFFFFFFF);
    const std::int64_t cw = canvas.width;
    const std::int64_t ch = canvas.height;
    // Hit ids cover the whole slider rectangle, clipped to the canvas. The index check guards a
    // hit map smaller than the canvas.
    if (!hits.empty()) {
        const std::int64_t x0 = std::max<std::int64_t>(l, 0);
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{l} + w, cw);
        const std::int64_t y0 = std::max<std::int64_t>(t, 0);
        const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{t} + h, ch);
        for (std::int64_t y = y0; y < y1; ++y) {
            for (std::int64_t x = x0; x < x1; ++x) {
                const auto i = static_cast<std::size_t>(y * cw + x);
                if (i < hits.size()) hits[i] = hit_id;
            }
        }
    }
    const float left = cx - 0.5f * width;
    const float top = cy - 0.5f * height;
    const auto edge = [](float v) { return saturating_cast<std::uint32_t>(v); };
    // The covered area in float pixels, widened outwards and clipped to the canvas. For l=10, t=5,
    // 100×20 it is {10, 5, 110, 25}.
    drawn =
        paint::Rect{edge(std::floor(std::max(left, 0.0f))), edge(std::floor(std::max(top, 0.0f))),
                    edge(std::ceil(std::min(left + width, static_cast<float>(cw)))),
                    edge(std::ceil(std::min(top + height, static_cast<float>(ch))))};
    drawn_value = value;
}

}  // namespace vellum::widgets::slider
