#pragma once
// Line labels follow a smoothed centreline rebuilt from the cloud of screen samples that the
// gathering gives for a named line: samples are merged into cells, each connected group of cells
// is walked between its two far ends, and the path is smoothed before text is laid along it.
#include <span>
#include <vector>

#include "tarnic-engine/labels/gather.hpp"

namespace tarnic_panel::labels {

using tarnic_engine::labels::ScreenPoint;
using Polyline = std::vector<ScreenPoint>;

// Cumulative lengths: 0 at the first point, then the running sum of the segment lengths.
std::vector<float> lengths(std::span<const ScreenPoint> p);

struct Along {
    ScreenPoint at;
    float angle = 0;  // direction of the segment the point lies on
};
// The point at distance d along a polyline of at least two points; distances before the start or
// past the end give the first or last point.
Along along(std::span<const ScreenPoint> p, std::span<const float> cum, float d);

// The centrelines of the samples merged into cells of c pixels, longest first.
std::vector<Polyline> centrelines(std::span<const ScreenPoint> samples, float c);

// The polyline resampled every 2 pixels and smoothed by a Gaussian of `sigma` pixels whose window
// shrinks at the ends; unchanged when shorter than 6 pixels or of fewer than 3 points.
Polyline smooth(std::span<const ScreenPoint> p, std::span<const float> cum, float total,
                float sigma);

}  // namespace tarnic_panel::labels
