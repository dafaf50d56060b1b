#pragma once
// The front of the label worker on the main thread, and what the main thread does with the
// worker's results: re-projecting the shown Lettering to the current view for hit tests and for
// drawing into the map frame.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/channel.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-panel/labels/letterer.hpp"

namespace tarnic_panel::labels {

using Clock = std::chrono::steady_clock;

// A camera number times a scale, truncated toward zero and saturated; NaN gives 0.
std::int64_t key_number(double value, double scale);
// The camera part of the key of a view.
LabelKey camera_key(const tarnic_engine::Camera& camera);
// The whole key of the map's current view in a frame of w x h.
LabelKey view_key(const tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h);

// The angle the view has turned since the Lettering's job; 0 without anchors.
float turned(const Lettering& l, const tarnic_engine::Camera& camera, std::uint64_t w,
             std::uint64_t h);
// The first label with a glyph under the point.
const Laid* hit(const Lettering& l, const tarnic_engine::Camera& camera, std::uint64_t w,
                std::uint64_t h, float x, float y);
// Route segments: x0, y0, x1, y1, half width, 0, 0, 0, red, green, blue, alpha; casing first.
std::vector<std::array<float, 12>> segments(const Lettering& l, const tarnic_engine::Camera& camera,
                                            std::uint64_t w, std::uint64_t h);
// Glyph quads of the visible labels: centre x, y, half width, half height, residual angle,
// 0, 0, 0, atlas left, top, right, bottom (0..1), text RGBA, halo RGBA.
std::vector<std::array<float, 20>> glyphs(const Lettering& l, const tarnic_engine::Camera& camera,
                                          std::uint64_t w, std::uint64_t h);
// The route and the labels into a 0x00RRGGBB frame of w x h; a shorter frame gets nothing.
void draw_cpu(const Lettering& l, std::span<std::uint32_t> frame,
              const tarnic_engine::Camera& camera, std::uint64_t w, std::uint64_t h);

struct Labeller {
    Lettering shown;
    platform::Sender<LabelJob> jobs;
    platform::Receiver<Lettering> results;
    Clock::time_point sent_at;
    LabelKey sent;
    bool busy = false;
    // The monotonic clock; tests step their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // Starts the worker thread "labels".
    Labeller();

    // Sends a job for a settled view that is neither shown nor sent (at most one a second while
    // cells load); never waits.
    void ask(tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h, bool settled,
             float unit);
    LabelJob job(tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h, float unit) const;
    // Takes every waiting result; the newest is shown.
    bool poll();
    bool stale(const tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h) const;
    bool pending(const tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h) const;
    const Laid* hit(const tarnic_engine::Camera& camera, std::uint64_t w, std::uint64_t h, float x,
                    float y) const {
        return labels::hit(shown, camera, w, h, x, y);
    }
    void draw_cpu(std::span<std::uint32_t> frame, const tarnic_engine::Camera& camera,
                  std::uint64_t w, std::uint64_t h) const {
        labels::draw_cpu(shown, frame, camera, w, h);
    }
};

// Whether labels or a route are shown.
bool labels_shown(const tarnic_engine::MapCore& map);

}  // namespace tarnic_panel::labels
