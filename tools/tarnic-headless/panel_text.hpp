#pragma once
// The panel as the headless tools print it and name its rows, shared by `panel` and `app`.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tarnic-panel/panel.hpp"

namespace tarnic_headless {

// The rows' names in the order of tarnic_panel::Layer.
inline constexpr std::array<std::string_view, tarnic_panel::ROW_COUNT> ROW_NAMES{
    "RealSun",         "RealLight",     "LinearHighlights",
    "FollowHeading",   "MeasureFromMe", "Terrain",
    "ElevationTint",   "Boundaries",    "LandOwnership",
    "MotorVehicleUse", "RawElevation",  "LandCover",
    "Water",           "Lines",         "Labels",
    "Contours",        "SlopeBands",    "Infrared",
    "Imagery",         "Detail",        "Pen",
    "SelectArea",      "PenColour",     "ClearInk",
    "ClearSelection",  "Areas",         "Updates",
    "RecordTrack",     "NavigateByCar", "NavigateByBike",
    "NavigateOnFoot"};

inline constexpr std::array<std::string_view, 8> PAGE_NAMES{
    "Main",      "Themes", "ThemeEditor", "ColourSliders",
    "PenColour", "Areas",  "AreaDetail",  "Updates"};

// The main list's index of the row with this label or row name.
std::optional<std::size_t> row_index(std::string_view name);
// The row centres (y) of the top page's list as last painted, for `page-row N`.
std::vector<float> page_rows(const tarnic_panel::Panel& panel);
// "open 0|1\npages Main ...\n"
std::string print_pages(const tarnic_panel::Panel& panel);
// One `field value` a line.
std::string print_controls(const tarnic_panel::Controls& c);

}  // namespace tarnic_headless
