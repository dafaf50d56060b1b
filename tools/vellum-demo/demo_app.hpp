#pragma once
// The small application vellum-demo runs in the place of the map, shared with the host shell's
// benchmark so both measure and show the same scene: a flat blue map, a panel with a slider and a
// checkbox at the lower left that the orb shows and hides, and the window chrome.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vellum/host/app.hpp"
#include "vellum/widgets/checkbox.hpp"
#include "vellum/widgets/slider.hpp"

namespace vellum_demo {

namespace app = vellum::host::app;

// The map's colour 0x3F7FBF in the working encoding: channels inverted, opaque.
constexpr std::uint32_t MAP = ~0x3F7FBFu | 0xFF000000u;

class DemoApp final : public app::VellumApp {
  public:
    // With `log`, a line on standard output per window change, event and zoom.
    explicit DemoApp(bool log);

    bool tick(app::AppContext&) override { return false; }
    void render(std::span<std::uint32_t> frame, app::AppContext& ctx) override;
    // The window button under the pointer is tinted.
    std::vector<std::uint32_t> overlay_deltas() override;
    app::Response on_event(const vellum::event::Event& event, app::AppContext& ctx) override;
    std::uint32_t cursor_for(app::AppContext&, float x, float y) override;
    void on_resize(std::uint32_t, std::uint32_t, app::AppContext& ctx) override;
    vellum::host::chrome_widget::DefaultChrome& chrome() override { return chrome_; }
    std::optional<vellum::host::icon::Icon> icon() override;
    void zoom_map(std::uint32_t, std::uint32_t, double factor, float, float,
                  app::AppContext& ctx) override;
    void activate(vellum::HitId id, app::AppContext& ctx) override;

    // The window rectangle of the last frame, relative to its surface.
    const std::array<std::int64_t, 4>& last_window() const { return logged_; }
    bool panel_open() const { return panel_open_; }
    const vellum::widgets::slider::Slider& slider() const { return slider_; }
    const vellum::widgets::checkbox::Checkbox& checkbox() const { return box_; }

  private:
    vellum::HitId hit_at(float x, float y) const;
    void log_window(const app::AppContext& ctx);
    void set_hovered(vellum::HitId id, app::AppContext& ctx);
    void redraw_base(app::AppContext& ctx);
    void paint_base(std::uint32_t w, std::uint32_t h, vellum::text::TextRenderer& text);
    void stamp_panel_ids();

    bool log_;
    std::uint16_t ids_ = 0;
    vellum::host::chrome_widget::DefaultChrome chrome_;
    vellum::widgets::slider::Slider slider_;
    vellum::widgets::checkbox::Checkbox box_;
    bool panel_open_ = true;
    bool dragging_slider_ = false;
    vellum::HitId pressed_ = 0;    // what the last left press landed on
    bool pointer_inside_ = false;  // between a pointer move and the pointer leaving
    // The panel's ids as its widgets last wrote them (one per frame pixel) and the rectangle
    // they cover; copied into the chrome's hit map after every repaint of the chrome, which
    // may clear the rows they lie in.
    std::vector<vellum::HitId> panel_hits_;
    vellum::paint::Rect panel_rect_;
    std::pair<std::uint32_t, std::uint32_t> panel_size_{0, 0};
    std::array<std::int64_t, 4> logged_{-1, -1, -1, -1};
};

// The desktop of a run on the fake windowing layer: an optional work area, nothing else.
struct FakeDesktop final : app::Desktop {
    std::optional<app::WindowRect> area;
    std::optional<app::WindowRect> work_area() override { return area; }
    void set_input_region(platform::window::Window&, const app::WindowRect&) override {}
    void watch_screen_changes() override {}
    void set_never_bypass_compositor(platform::window::Window&) override {}
    bool screen_changed() override { return false; }
    std::optional<app::IPoint> global_pointer() override { return std::nullopt; }
    std::uint32_t drag_threshold() override { return 0; }
};

}  // namespace vellum_demo
