#pragma once
// The words a person reads for the map's class numbers: land cover, line classes, land
// ownership, motor vehicle use and the kinds of named features. The map's theme editor, its point
// descriptions and the file inspector all show these, so they live once, here.
#include <array>
#include <cstdint>
#include <string_view>

namespace tarnic_osm::classes {

// Land cover class 0 to 13 (0 none).
inline constexpr std::array<std::string_view, 14> LAND_WORDS{
    "",     "Grass", "Farmland", "Orchard", "Scrub",      "Forest", "Wetland",
    "Sand", "Rock",  "Glacier",  "Quarry",  "Industrial", "Urban",  "Water"};

// Line class 0 to 17 (0 none); also the kinds 1 to 17 of named lines.
inline constexpr std::array<std::string_view, 18> LINE_WORDS{"",
                                                             "Motorway",
                                                             "Trunk",
                                                             "Primary",
                                                             "Secondary",
                                                             "Tertiary",
                                                             "Residential",
                                                             "Service",
                                                             "Track",
                                                             "Path",
                                                             "Rail",
                                                             "Power",
                                                             "Waterway",
                                                             "National park",
                                                             "Wilderness",
                                                             "National forest",
                                                             "Protected",
                                                             "County and state"};

// Land ownership 0 to 12 (0 none).
inline constexpr std::array<std::string_view, 13> OWN_WORDS{"",
                                                            "Forest Service",
                                                            "Bureau of Land Management",
                                                            "National Park Service",
                                                            "Fish and Wildlife Service",
                                                            "Other federal",
                                                            "State trust land",
                                                            "State park",
                                                            "State wildlife area",
                                                            "Tribal",
                                                            "Local government",
                                                            "Conservation land",
                                                            "Other public"};

// Motor vehicle use 0 to 14 (0 none).
inline constexpr std::array<std::string_view, 15> MVUM_WORDS{
    "",
    "Road, highway-legal vehicles",
    "Road, highway-legal vehicles, seasonal",
    "Road, all vehicles",
    "Road, all vehicles, seasonal",
    "Trail, all vehicles",
    "Trail, all vehicles, seasonal",
    "Trail, vehicles 50\" or less",
    "Trail, vehicles 50\" or less, seasonal",
    "Trail, motorcycles",
    "Trail, motorcycles, seasonal",
    "Trail, other OHVs",
    "Trail, other OHVs, seasonal",
    "Special designation",
    "Special designation, seasonal"};

// Kinds 64 to 76 of named points.
inline constexpr std::array<std::string_view, 13> POINT_WORDS{
    "City",      "Town",      "Village",   "Hamlet", "Peak",     "Volcano", "Pass",
    "Viewpoint", "Trailhead", "Waterfall", "Spring", "Campsite", "Hut"};

// The word of a line class; "Line" past the table.
constexpr std::string_view line_word(std::uint32_t cls) {
    return cls < LINE_WORDS.size() ? LINE_WORDS[cls] : "Line";
}

// The word of a land cover class; none past the table.
constexpr std::string_view land_word(std::uint32_t cls) {
    return cls < LAND_WORDS.size() ? LAND_WORDS[cls] : "";
}

// The word of a named feature's kind: lines 0 to 31, areas 32 to 63 (a land cover word from 33),
// points from 64; "Line", "Area" and "Place" past the tables.
constexpr std::string_view kind_word(std::uint8_t kind) {
    if (kind >= 64) {
        const std::size_t i = kind - 64u;
        return i < POINT_WORDS.size() ? POINT_WORDS[i] : "Place";
    }
    if (kind >= 32) return kind <= 44 ? land_word(kind - 31u) : "Area";
    return line_word(kind);
}

}  // namespace tarnic_osm::classes
