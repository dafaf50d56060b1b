#pragma once
// The measure line of one frame: what the map draws and the side panel shows of it (its
// elevation profile, the map's message lines and the summary).
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnic_engine {

struct MeasureView {
    std::vector<float> profile;  // elevations from start to end, NaN where none is resident
    std::vector<std::string> messages;
    std::optional<float> start_elev, end_elev;       // metres
    std::pair<float, float> start{0, 0}, end{0, 0};  // on screen, pixels
    double distance = 0;                             // metres
    double bearing = 0;                              // degrees clockwise from north, 0..360
};

}  // namespace tarnic_engine
