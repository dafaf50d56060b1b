#pragma once
// Drawing over the shaded map frame (0x00RRGGBB words): an antialiased line and seven-segment
// digits, out of which the position mark, the compass and the measure line are made; and the
// measure line's record, which the panel also reads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnic-engine/measure_view.hpp"

namespace tarnic_engine {

// Colour words have red in bits 0..7 and blue in bits 16..23, like Display::encode.
inline constexpr std::uint32_t GPS_COLOUR = 0xFF9C40;
inline constexpr std::uint32_t COMPASS_COLOUR = 0xF4EEEC;
inline constexpr std::uint32_t MEASURE_COLOUR = 0x40C4FF;

// A line from (x0, y0) to (x1, y1) of stroke radius r with round caps, antialiased over one
// pixel; every write is clipped to the w x h frame.
void draw_segment(std::span<std::uint32_t> frame, std::uint64_t w, std::uint64_t h,
                  std::uint32_t colour, float x0, float y0, float x1, float y1, float r);

// Digits, "-" and "z" as seven-segment glyphs of height `size`, centred on x with their
// baseline at y; other characters leave a gap.
void draw_seven_seg(std::span<std::uint32_t> frame, std::uint64_t w, std::uint64_t h,
                    std::string_view text, float x, float y, float size, std::uint32_t colour);

// The accuracy circle of a position fix: its radius in pixels and how many segments draw it.
struct AccuracyCircle {
    float radius = 0;
    std::uint32_t segments = 0;
};
AccuracyCircle accuracy_circle(float accuracy_m, double zoom);

// The compass's heading text: degrees within -180..180, "0" for a heading just below 360.
std::string heading_text(double bearing_radians);

}  // namespace tarnic_engine
