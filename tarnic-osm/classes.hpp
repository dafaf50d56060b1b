#pragma once
// The map's class vocabulary: the land cover and line class numbers of a cell's "land" and "line"
// planes, which lines are boundaries and from which detail depth each line shows, and the words a
// person reads for the classes of land cover, lines, land ownership, motor vehicle use and the
// kinds of named features. The generator writes these numbers, the renderer draws by them, and
// the theme editor, the point descriptions and the file inspector show their words, so they
// live once, here.
#include <array>
#include <cstdint>
#include <string_view>

namespace tarnic_osm::classes {

// Land cover classes, the class byte of a cell's "land" plane.
enum class LandClass : std::uint8_t {
    none,
    grass,
    farmland,
    orchard,
    scrub,
    forest,
    wetland,
    sand,
    rock,
    glacier,
    quarry,
    industrial,
    urban,
    water,
};

// Line classes, the class byte of a cell's "line" plane; the kinds 1 to 17 of named lines are
// the same numbers.
enum class LineClass : std::uint8_t {
    none,
    motorway,
    trunk,
    primary,
    secondary,
    tertiary,
    residential,
    service,
    track,
    path,
    rail,
    power,
    waterway,  // drawn by its magnitude (the "mag" plane)
    national_park,
    wilderness,
    national_forest,
    protected_area,
    county_and_state,
};

constexpr std::uint8_t u8(LandClass c) {
    return static_cast<std::uint8_t>(c);
}
constexpr std::uint8_t u8(LineClass c) {
    return static_cast<std::uint8_t>(c);
}

// The line classes from national parks on are boundaries, which show under their own switch.
constexpr bool is_boundary(std::uint8_t line_class) {
    return line_class >= u8(LineClass::national_park);
}

// The least detail depth at which each line class shows; classes past the table always show,
// and waterways go by their magnitude instead (`waterway_depth`).
inline constexpr std::array<std::uint8_t, 18> LINE_DEPTHS{0, 0, 2, 4, 6, 7, 9, 10, 9,
                                                          9, 4, 8, 0, 5, 5, 5, 5,  3};

// The least detail depth at which a waterway of this magnitude shows.
constexpr std::uint8_t waterway_depth(std::uint8_t magnitude) {
    if (magnitude >= 200) return 0;
    if (magnitude >= 128) return 3;
    if (magnitude >= 64) return 6;
    return 8;
}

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

// The word of a land ownership index; none for 0, "Public land" past the table.
constexpr std::string_view own_word(std::uint32_t index) {
    return index < OWN_WORDS.size() ? OWN_WORDS[index] : "Public land";
}

// The word of a motor vehicle use class; none past the table.
constexpr std::string_view mvum_word(std::uint32_t cls) {
    return cls < MVUM_WORDS.size() ? MVUM_WORDS[cls] : "";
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

static_assert(LAND_WORDS.size() == u8(LandClass::water) + 1u);
static_assert(LINE_WORDS.size() == u8(LineClass::county_and_state) + 1u);
static_assert(LINE_DEPTHS.size() == LINE_WORDS.size());

}  // namespace tarnic_osm::classes
