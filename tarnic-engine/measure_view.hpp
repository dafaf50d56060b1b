#pragma once
// What the side panel shows of the measure line: its elevation profile, text lines and summary.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tarnic_engine {

struct MeasureView {
    std::vector<float> samples;  // elevations along the line; NaN where there is none
    std::vector<std::string> lines;
    std::optional<float> start_elevation, end_elevation;  // metres
    std::array<float, 4> ends{};                          // the end points
    double distance = 0;                                  // metres
    double bearing = 0;                                   // degrees, 0 to 360
};

}  // namespace tarnic_engine
