#pragma once
// A layer compositor placed at a rectangle, and the blit that puts its picture behind a frame.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vellum/paint/canvas.hpp"
#include "vellum/stack.hpp"

namespace vellum::group {

struct Group {
    stack::StackCompositor compositor;
    float x = 0, y = 0, width = 0, height = 0;
    // Optional byte masks, one byte per pixel of the compositor when present.
    std::array<std::optional<std::vector<std::uint8_t>>, 2> masks;
    std::uint8_t blend_mode = 0;

    std::size_t new_layer() { return compositor.new_layer(); }
    void set_program(std::vector<stack::StackOp> program) {
        compositor.set_program(std::move(program));
    }
    // New placement; the pixel count becomes trunc(width) × trunc(height) (negative and NaN as 0),
    // every layer and mask is cleared.
    void resize(float new_x, float new_y, float new_width, float new_height);
};

// Composes the source picture, placed at (x, y) with size width × height, under the destination
// pixels (dst_width per row), within an optional clip in destination coordinates.
void blit_region(std::span<const std::uint32_t> src, float x, float y, float width, float height,
                 std::uint8_t mode, std::span<std::uint32_t> dst, std::uint32_t dst_width,
                 std::uint32_t dst_height, std::optional<paint::Rect> clip = {});

}  // namespace vellum::group
