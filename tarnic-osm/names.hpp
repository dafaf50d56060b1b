#pragma once
// Named features of the map: places, lines such as roads and rivers, and areas, as the name
// sections of cells carry them, and the text a label shows for each.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnic_osm::names {

// Kind codes: 0 to 31 are lines, 32 to 63 areas, 64 and up points. Codes without a word here
// are still valid kinds; they come from whatever produced the cell files.
enum class Kind : std::uint8_t {
    motorway = 1,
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
    waterway,
    national_park,
    wilderness,
    national_forest,
    protected_area,
    county_and_state,
    grass = 32,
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
    city = 64,
    town,
    village,
    hamlet,
    peak,
    volcano,
    pass,
    viewpoint,
    trailhead,
    waterfall,
    spring,
    campsite,
    hut,
};

inline constexpr std::uint8_t FIRST_AREA_KIND = 32;
inline constexpr std::uint8_t FIRST_POINT_KIND = 64;

struct KindWord {
    Kind kind;
    std::string_view word;
};

// The program's word for each kind that has one.
inline constexpr std::array<KindWord, 43> KIND_WORDS{{
    {Kind::motorway, "motorway"},
    {Kind::trunk, "trunk"},
    {Kind::primary, "primary"},
    {Kind::secondary, "secondary"},
    {Kind::tertiary, "tertiary"},
    {Kind::residential, "residential"},
    {Kind::service, "service"},
    {Kind::track, "track"},
    {Kind::path, "path"},
    {Kind::rail, "rail"},
    {Kind::power, "power"},
    {Kind::waterway, "waterway"},
    {Kind::national_park, "national park"},
    {Kind::wilderness, "wilderness"},
    {Kind::national_forest, "national forest"},
    {Kind::protected_area, "protected"},
    {Kind::county_and_state, "county and state"},
    {Kind::grass, "grass"},
    {Kind::farmland, "farmland"},
    {Kind::orchard, "orchard"},
    {Kind::scrub, "scrub"},
    {Kind::forest, "forest"},
    {Kind::wetland, "wetland"},
    {Kind::sand, "sand"},
    {Kind::rock, "rock"},
    {Kind::glacier, "glacier"},
    {Kind::quarry, "quarry"},
    {Kind::industrial, "industrial"},
    {Kind::urban, "urban"},
    {Kind::water, "water"},
    {Kind::city, "city"},
    {Kind::town, "town"},
    {Kind::village, "village"},
    {Kind::hamlet, "hamlet"},
    {Kind::peak, "peak"},
    {Kind::volcano, "volcano"},
    {Kind::pass, "pass"},
    {Kind::viewpoint, "viewpoint"},
    {Kind::trailhead, "trailhead"},
    {Kind::waterfall, "waterfall"},
    {Kind::spring, "spring"},
    {Kind::campsite, "campsite"},
    {Kind::hut, "hut"},
}};

// The word for a kind code, or "" for a code without one.
std::string_view kind_word(std::uint8_t kind);

// One named feature. `rank` orders features for labelling; `kind` is a Kind code.
struct Named {
    std::string text;
    std::string ref;  // a route number or code
    std::uint32_t rank = 0;
    std::uint8_t kind = 0;

    // The text a label shows. Lines and areas add the ref in parentheses unless the text
    // already holds it; points show their text, or the ref when they have no text.
    std::string label() const;
    // Kinds 32 to 63.
    bool is_area() const { return (kind & 0xE0) == 0x20; }

    bool operator==(const Named&) const = default;
};

}  // namespace tarnic_osm::names
