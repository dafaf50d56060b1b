#pragma once
// The window decoration the application owns: base and controls layers, the button strip, the
// title, the orb, the status line, the outline with the window mask, and the hit map.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/core/pool.hpp"
#include "vellum/group.hpp"
#include "vellum/host/chrome.hpp"
#include "vellum/host/icon.hpp"
#include "vellum/host/viewport.hpp"

namespace vellum::text {
class TextRenderer;
}

namespace vellum::host::chrome_widget {

// The corner outline of a superellipse |x/R|^n + |y/R|^n = 1 seen from its straight side.
chrome::Corner compute_squircle_crossings(std::int32_t n, float radius);

enum class Slot : std::uint8_t { Minimise = 0, Maximise = 1, Close = 2, Orb = 3 };

struct ButtonEntry {
    HitId id = 0;
    Slot slot = Slot::Minimise;
    bool hovered = false;
};

struct OrbGeometry {
    std::int32_t cx = 0, cy = 0, radius = 0;
    bool operator==(const OrbGeometry&) const = default;
};

struct DefaultChrome {
    group::Group group;
    std::vector<HitId> hit_map;
    std::string title;
    std::optional<std::string> status_text;
    std::optional<icon::Icon> icon;
    std::uint32_t perimeter_mode = 0;  // 0 fixed corner shape, 1 corners from corner_radius
    float corner_radius = 0;
    bool orb_enabled = false;
    bool orb_option = false;
    std::uint32_t orb_rim_colour = 0;
    float orb_ix = 0, orb_iy = 0, orb_drop = 0;
    Viewport viewport;
    std::size_t base_layer = 0;
    std::size_t controls_layer = 0;
    std::array<ButtonEntry, 4> buttons;
    HitId hovered = 0;
    bool focused = true;
    bool press_glow = false;
    bool full_edge = false;
    // Rows the last repaint may have touched: [0, painted_top) and [painted_bottom, height);
    // the rows between are known to be empty, so a repaint clears only these bands.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> painted_rows;

    // Both layers start dirty; four ids are taken from the counter: minimise, maximise, close,
    // orb.
    static DefaultChrome make(const Viewport& viewport, std::string title,
                              std::optional<icon::Icon> icon, std::optional<std::string> status,
                              std::uint16_t& ids);

    // New size: both layers cleared and dirty; the hit map cleared when the size changed.
    void resize(const Viewport& viewport);
    // Whether anything changed; follows the maximised state into the finishing step.
    bool set_full_edge(bool flag);
    bool set_status_text(std::optional<std::string> text);
    std::optional<OrbGeometry> orb_geometry() const;
    // The rows at the bottom the status line covers: half a unit, none without a status text.
    std::uint32_t status_height() const;
    void mark_controls_dirty();
    std::vector<std::uint32_t>& base_pixels();
    std::vector<std::uint32_t>& controls_pixels();

    // The outline into the frame and the window mask (one byte per frame pixel).
    void rasterize_perimeter(std::span<std::uint32_t> frame, std::uint32_t width,
                             std::uint32_t height, std::span<std::uint8_t> mask);
    // Repaints the controls layer and the hit map when the controls layer is dirty.
    void rasterize_chrome(paint::Rect& damage, text::TextRenderer& text,
                          std::span<const std::uint8_t> mask);
    // Places the composed layers behind the frame.
    void flatten_into(std::span<std::uint32_t> frame, std::uint32_t width, std::uint32_t height,
                      std::optional<paint::Rect> clip);

    // Writes the working pixels of row y of the base layer (`out` is one row wide).
    using BaseRows = platform::FunctionRef<void(std::uint32_t y, std::span<std::uint32_t> out)>;
    // The same frame as filling the base layer from `base` and then flatten_into over the whole
    // frame, in one pass without storing the base layer or the composed picture: each row is
    // made, has the controls put over it and goes under the frame row while it is still in the
    // cache. The base layer's own pixels are left as they were.
    void flatten_with_base(std::span<std::uint32_t> frame, std::uint32_t width,
                           std::uint32_t height, BaseRows base);

    bool has_orb() const { return icon.has_value() || orb_enabled; }
};

}  // namespace vellum::host::chrome_widget
