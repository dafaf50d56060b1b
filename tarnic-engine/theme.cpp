/*
 * Builds the built-in themes from the rows of the detail tables and gives the theme editor one way
 * to read and write any theme value. `make_builtin` turns a row index into a complete Theme, and
 * `builtin`, `shipped` and the named functions all go through it. `builtin_names` reads the same
 * LIGHTS rows, so a name and its row index always agree. Editing goes through `Field`:
 * `Field::all` fixes the editor's list, and `colour_of` resolves a field to a colour slot that
 * both `get` and `set` use, with the other kinds handled in their own switches. `hypso_lut` bakes
 * the five stops into a 4096-entry RGB table.
 */
#include "tarnic-engine/theme.hpp"

#include <algorithm>
#include <cmath>
#include "platform/core/format.hpp"

#include "platform/core/numeric.hpp"
#include "tarnic-engine/detail/theme_data.hpp"

namespace tarnic_engine::theme {
namespace {

using detail::Hex;

// Splits 0xRRGGBB: the shifts by 16 and 8 bring red and green down to the low byte, and the cast
// keeps only that byte; the alpha is the Hex's own.
Rgba rgba(Hex h) {
    return {static_cast<std::uint8_t>(h.rgb >> 16), static_cast<std::uint8_t>(h.rgb >> 8),
            static_cast<std::uint8_t>(h.rgb), h.a};
}

// Converts a shared table whole; the result has exactly N entries, so assigning it to a theme
// array compiles only when the table's length equals that array's.
template <std::size_t N>
std::array<Rgba, N> rgba_list(const std::array<Hex, N>& hex) {
    std::array<Rgba, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = rgba(hex[i]);
    return out;
}

// NaN counts as the lowest value, so a damaged record can never reach a float-to-integer cast.
float clamp_value(float v, float lo, float hi) {
    // The NaN test must come first: std::clamp alone passes NaN through, because every comparison
    // with NaN is false.
    if (std::isnan(v)) return lo;
    return std::clamp(v, lo, hi);
}

// The value is clamped to 0..255 before the cast, so -3 gives 0, 300 gives 255 and NaN gives 0.
std::uint8_t colour_byte(float v) {
    return platform::numeric::saturating_cast<std::uint8_t>(clamp_value(v, 0.0f, 255.0f));
}

// Floors the value only and sets no ceiling: 5.0 stays 5.0, while -1 and NaN both give 0.
float at_least_zero(float v) {
    return std::isnan(v) ? 0.0f : std::max(v, 0.0f);
}

// Alpha comes back on the same 0..255 scale as the colour channels, not as a fraction.
std::array<float, 4> as_floats(const Rgba& c) {
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
            static_cast<float>(c.a)};
}

// Each channel is clamped on its own, so (300, -5, 40, NaN) stores as (255, 0, 40, 0).
void store(Rgba& c, const std::array<float, 4>& v) {
    c = {colour_byte(v[0]), colour_byte(v[1]), colour_byte(v[2]), colour_byte(v[3])};
}

// The colour a field names, or null for a field outside the theme's tables (and for the
// fields that are not plain colours).
template <class T>
auto* colour_of(T& t, Field f) {
    using Ptr = decltype(&t.colours.sea);
    // Ptr follows T's constness, so a const Theme gives a const Rgba*. This lets `get` read and
    // `set` write through the same lookup.
    const std::size_t i = f.index;
    // `pick` checks the index against the table it picks, so an index past a class table yields
    // null instead of reading out of range. Index 0, the transparent class, is in range even
    // though Field::all never lists it.
    const auto pick = [i](auto& table) -> Ptr { return i < table.size() ? &table[i] : nullptr; };
    switch (f.kind) {
        case FieldKind::SEA:
            return Ptr{&t.colours.sea};
        case FieldKind::FLAT_GROUND:
            return Ptr{&t.colours.flat_ground};
        case FieldKind::NO_DATA:
            return Ptr{&t.colours.no_data};
        case FieldKind::TERRAIN_OFF:
            return Ptr{&t.colours.terrain_off};
        case FieldKind::WATER:
            return Ptr{&t.colours.water};
        case FieldKind::CONTOUR:
            return Ptr{&t.colours.contour};
        case FieldKind::INDEX_CONTOUR:
            return Ptr{&t.colours.index_contour};
        case FieldKind::LAND_COVER:
            return pick(t.colours.land);
        case FieldKind::LINE:
            return pick(t.colours.line);
        case FieldKind::OWNERSHIP:
            return pick(t.colours.own);
        case FieldKind::WILDERNESS:
            return Ptr{&t.colours.wilderness};
        case FieldKind::MVUM:
            return pick(t.colours.mvum);
        case FieldKind::LABEL:
            return pick(t.labels);
        case FieldKind::TERRAIN_STOP:
        case FieldKind::SUN:
        case FieldKind::SKY:
        case FieldKind::LABEL_LOOK:
            // These kinds hold no Rgba, so `get` and `set` handle them in their own switches.
            return Ptr{nullptr};
    }
    // Reached only for a kind value outside the enum's named members.
    return Ptr{nullptr};
}

// This order is the editor's order. The counts add up to the 83 in Field's comment: 5 stops, 4
// ground colours, 13 land cover, 17 line, 12 ownership, wilderness, 14 motor vehicle use, 6 single
// fields and 11 labels.
std::vector<Field> make_all_fields() {
    std::vector<Field> all;
    // Both ends are inclusive. The wider `unsigned` counter keeps `i <= last` from wrapping
    // forever if `last` were 255.
    const auto range = [&](FieldKind k, std::uint8_t first, std::uint8_t last) {
        for (unsigned i = first; i <= last; ++i)
            all.push_back({k, static_cast<std::uint8_t>(i)});
    };
    range(FieldKind::TERRAIN_STOP, 0, 4);
    for (auto k :
         {FieldKind::SEA, FieldKind::FLAT_GROUND, FieldKind::NO_DATA, FieldKind::TERRAIN_OFF})
        all.push_back({k, 0});
    // Class fields start at 1 because class 0 is transparent and not offered for editing.
    range(FieldKind::LAND_COVER, 1, 13);
    range(FieldKind::LINE, 1, 17);
    range(FieldKind::OWNERSHIP, 1, 12);
    all.push_back({FieldKind::WILDERNESS, 0});
    range(FieldKind::MVUM, 1, 14);
    for (auto k : {FieldKind::WATER, FieldKind::CONTOUR, FieldKind::INDEX_CONTOUR, FieldKind::SUN,
                   FieldKind::SKY, FieldKind::LABEL_LOOK})
        all.push_back({k, 0});
    range(FieldKind::LABEL, 0, 10);
    return all;
}

template <std::size_t N>
std::string name_at(const std::array<std::string_view, N>& names, std::size_t i) {
    return i < N ? std::string(names[i]) : std::string();
}

// Precondition: n < BUILTIN_COUNT, since the table lookups below do not check it. Every caller in
// this file passes either a loop index below BUILTIN_COUNT or a position found in builtin_names.
Theme make_builtin(std::size_t n) {
    const auto& l = detail::LIGHTS[n];
    Theme t;
    t.name = std::string(l.name);
    // Built from the row's outdoor terms and sun elevation, so `light` always holds a value for a
    // built-in.
    t.light = sh::Sh9::outdoor(l.sun, l.zenith, l.horizon, l.ground, 315.0f, l.elevation);
    for (std::size_t i = 0; i < STOP_COUNT; ++i) {
        const auto& s = detail::STOPS[n].stops[i];
        // Stops carry no alpha; 255 is passed only so that `rgba` can split the RGB into bytes.
        const Rgba c = rgba({s.rgb, 255});
        t.stops[i] = {s.metres, c.r, c.g, c.b};
    }
    // The seven ground colours are read by position in the row: sea, flat ground, no data, terrain
    // off, water, contour, index contour.
    const auto& g = detail::GROUNDS[n].colours;
    t.colours.sea = rgba(g[0]);
    t.colours.flat_ground = rgba(g[1]);
    t.colours.no_data = rgba(g[2]);
    t.colours.terrain_off = rgba(g[3]);
    t.colours.water = rgba(g[4]);
    t.colours.contour = rgba(g[5]);
    t.colours.index_contour = rgba(g[6]);
    // Class 0 carries no class: transparent black.
    for (std::size_t i = 0; i < 13; ++i)
        t.colours.land[i + 1] = rgba({detail::LANDS[n].rgb[i], detail::LAND_ALPHA});
    // Shifted by one like land cover: row entry i is line class i + 1, and line[0] keeps its zero
    // value.
    for (std::size_t i = 0; i < 17; ++i)
        t.colours.line[i + 1] = rgba(detail::LINES[n].colours[i]);
    t.look = Look{};
    t.revision = BUILTIN_REVISION;
    // Ownership, wilderness, motor vehicle use and label colours come from single shared tables,
    // so every built-in gets the same ones. Only the per-row tables differ between themes.
    t.colours.own = rgba_list(detail::OWN);
    t.colours.wilderness = rgba(detail::WILDERNESS);
    t.colours.mvum = rgba_list(detail::MVUM);
    t.sun = l.sun_colour;
    t.sky = l.sky_colour;
    t.labels = rgba_list(detail::LABELS);
    t.edited = false;
    using namespace raster;
    // These nine layers are on for every built-in. Layers not named here keep the state a
    // default-constructed LayerMask gives them.
    for (Layer on : {TERRAIN, LAND_COVER, WATER, LINES, CONTOURS, BOUNDARIES, LAND_OWNERSHIP,
                     MOTOR_VEHICLE_USE, LABELS})
        t.layers[on] = true;
    // The only layer that varies by row; the Topo, Ink and Chart rows turn it off.
    t.layers[ELEVATION_TINT] = l.elevation_tint;
    return t;
}

}  // namespace

// Built once on first call, since a static local's initialisation runs once and is thread-safe. It
// is returned by reference, so callers may keep the reference for the life of the program.
const std::vector<Field>& Field::all() {
    static const std::vector<Field> fields = make_all_fields();
    return fields;
}

std::string Field::name() const {
    switch (kind) {
        case FieldKind::TERRAIN_STOP:
            // Stops are shown one-based: index 0 is "Terrain stop 1".
            return platform::format("Terrain stop {}", index + 1);
        case FieldKind::SEA:
            return "Sea";
        case FieldKind::FLAT_GROUND:
            return "Flat ground";
        case FieldKind::NO_DATA:
            return "No data";
        case FieldKind::TERRAIN_OFF:
            return "Terrain off";
        case FieldKind::WATER:
            return "Water";
        case FieldKind::CONTOUR:
            return "Contour";
        case FieldKind::INDEX_CONTOUR:
            return "Index contour";
        case FieldKind::LAND_COVER:
            // Class names come from the shared name tables; an index past a table gives an empty
            // string through name_at.
            return name_at(detail::LAND_NAMES, index);
        case FieldKind::LINE:
            return name_at(detail::LINE_NAMES, index);
        case FieldKind::OWNERSHIP:
            return name_at(detail::OWN_NAMES, index);
        case FieldKind::WILDERNESS:
            return "Wilderness";
        case FieldKind::MVUM:
            return name_at(detail::MVUM_NAMES, index);
        case FieldKind::SUN:
            return "Sun";
        case FieldKind::SKY:
            return "Sky";
        case FieldKind::LABEL:
            return name_at(detail::LABEL_NAMES, index);
        case FieldKind::LABEL_LOOK:
            return "Label look";
    }
    return {};
}

std::array<float, 4> Theme::get(Field f) const {
    // Plain colours are answered first through colour_of. The switch below covers only the kinds
    // colour_of returns null for, and out-of-range indices end in the stop bound check or
    // `default` and give zeros.
    if (const Rgba* c = colour_of(*this, f)) return as_floats(*c);
    switch (f.kind) {
        case FieldKind::TERRAIN_STOP: {
            if (f.index >= STOP_COUNT) return {};
            const Stop& s = stops[f.index];
            // The height takes the fourth slot, where colours keep alpha, so a stop at 600 m reads
            // (r, g, b, 600).
            return {static_cast<float>(s.r), static_cast<float>(s.g), static_cast<float>(s.b),
                    s.metres};
        }
        case FieldKind::SUN:
            // Sun and sky are intensities that may exceed 1; their fourth slot is always 0.
            return {sun[0], sun[1], sun[2], 0.0f};
        case FieldKind::SKY:
            return {sky[0], sky[1], sky[2], 0.0f};
        case FieldKind::LABEL_LOOK:
            return {look.size, look.glow, look.smoothing, look.spacing};
        default:
            return {};
    }
}

// Only the addressed value changes; `edited`, `revision`, `light` and `name` are left as they are.
void Theme::set(Field f, const std::array<float, 4>& v) {
    // On a non-const Theme colour_of returns Rgba*, so this branch writes all four channels, alpha
    // included.
    if (Rgba* c = colour_of(*this, f)) {
        store(*c, v);
        return;
    }
    switch (f.kind) {
        case FieldKind::TERRAIN_STOP:
            if (f.index < STOP_COUNT) {
                // The fourth value is the height and is only floored at 0, so this call alone does
                // not keep the stops in ascending order.
                stops[f.index] = {at_least_zero(v[3]), colour_byte(v[0]), colour_byte(v[1]),
                                  colour_byte(v[2])};
            }
            return;
        case FieldKind::SUN:
        case FieldKind::SKY: {
            // One branch serves both kinds because they share a type and a rule; the reference
            // picks which member is written.
            colour::Rgb& target = f.kind == FieldKind::SUN ? sun : sky;
            target = {at_least_zero(v[0]), at_least_zero(v[1]), at_least_zero(v[2])};
            return;
        }
        case FieldKind::LABEL_LOOK:
            // Each look value is clamped to the range in Look's comment, so (3, -1, 1, NaN) stores
            // (2, 0, 1, 0).
            look = {clamp_value(v[0], 0.5f, 2.0f), clamp_value(v[1], 0.0f, 0.4f),
                    clamp_value(v[2], 0.0f, 2.0f), clamp_value(v[3], 0.0f, 1.0f)};
            return;
        default:
            return;
    }
}

// Entries 0..4094 are interpolated from the stops, and entry 4095 takes the no-data colour. The
// vector holds three bytes per entry: R, then G, then B.
std::vector<std::uint8_t> Theme::hypso_lut() const {
    std::vector<std::uint8_t> lut(HYPSO_ENTRIES * 3);
    for (std::size_t t = 0; t + 1 < HYPSO_ENTRIES; ++t) {
        // Entry t serves the quantised elevations 16 t .. 16 t + 15.
        const float u = static_cast<float>(8 * static_cast<int>(t) - 11000);
        // Finds the first stop above u, starting at 1 so that stops[0] is never the upper end.
        // With Trail's stops, u = 600 is not below stop 1 (600), so seg becomes 2 and the entry
        // takes stop 1's colour exactly, since f = 0.
        std::size_t seg = 1;
        while (seg < STOP_COUNT && !(u < stops[seg].metres))
            ++seg;
        std::uint8_t* out = &lut[t * 3];
        // At or above the last stop's height, the last colour is used unchanged.
        if (seg == STOP_COUNT) {
            const Stop& s = stops[STOP_COUNT - 1];
            out[0] = s.r, out[1] = s.g, out[2] = s.b;
            continue;
        }
        const Stop& a = stops[seg - 1];
        const Stop& b = stops[seg];
        // Below the first stop, seg stays 1 and the fraction is negative, so it clamps to 0 and
        // gives stops[0]'s colour. A zero-width segment divides by zero, and clamp_value turns the
        // resulting infinity or NaN into 0 or 1.
        const float f = clamp_value((u - a.metres) / (b.metres - a.metres), 0.0f, 1.0f);
        const auto mix = [f](std::uint8_t x, std::uint8_t y) {
            const float fx = static_cast<float>(x);
            // A linear blend per channel: at f = 0.5, channels of 100 and 200 give 150.
            return colour_byte(fx + f * (static_cast<float>(y) - fx));
        };
        out[0] = mix(a.r, b.r), out[1] = mix(a.g, b.g), out[2] = mix(a.b, b.b);
    }
    // The last entry also holds the no-data code 65535.
    std::uint8_t* last = &lut[(HYPSO_ENTRIES - 1) * 3];
    // The loop stops before the last entry, so this is its only colour. Any q with q >> 4 equal to
    // 4095, 65535 included, draws as no data.
    last[0] = colours.no_data.r, last[1] = colours.no_data.g, last[2] = colours.no_data.b;
    return lut;
}

const std::array<std::string_view, BUILTIN_COUNT>& builtin_names() {
    // The views point into the LIGHTS rows, which have static storage, so they stay valid for the
    // whole run.
    static const std::array<std::string_view, BUILTIN_COUNT> names = [] {
        std::array<std::string_view, BUILTIN_COUNT> n{};
        for (std::size_t i = 0; i < BUILTIN_COUNT; ++i)
            n[i] = detail::LIGHTS[i].name;
        return n;
    }();
    return names;
}

bool Theme::is_builtin() const {
    // The comparison is exact and case-sensitive, so a copy renamed "trail" or "Trail " does not
    // count as a built-in.
    return std::ranges::find(builtin_names(), std::string_view(name)) != builtin_names().end();
}

std::optional<Theme> Theme::shipped(std::string_view name) {
    const auto& names = builtin_names();
    const auto it = std::ranges::find(names, name);
    // An unknown name gives nullopt, not a fallback theme.
    if (it == names.end()) return std::nullopt;
    // The found position is the row index, because builtin_names lists the LIGHTS names in row
    // order.
    return make_builtin(static_cast<std::size_t>(it - names.begin()));
}

std::vector<Theme> builtin() {
    std::vector<Theme> themes;
    // Reserving first means the 20 themes are pushed without reallocating.
    themes.reserve(BUILTIN_COUNT);
    for (std::size_t i = 0; i < BUILTIN_COUNT; ++i)
        themes.push_back(make_builtin(i));
    return themes;
}

// Each named function builds the row at a fixed position, and position 0 is the "Trail" row. The
// static_assert in theme_data.cpp checks the tables against each other, not against these indices.
Theme trail() {
    return make_builtin(0);
}
Theme topo() {
    return make_builtin(1);
}
Theme night() {
    return make_builtin(2);
}
Theme alpine() {
    return make_builtin(3);
}
Theme desert() {
    return make_builtin(4);
}
Theme ink() {
    return make_builtin(5);
}
Theme blueprint() {
    return make_builtin(6);
}
Theme atlas() {
    return make_builtin(7);
}
Theme ember() {
    return make_builtin(8);
}
Theme monsoon() {
    return make_builtin(9);
}
Theme chart() {
    return make_builtin(10);
}
Theme neon() {
    return make_builtin(11);
}
Theme dawn() {
    return make_builtin(12);
}
Theme terra() {
    return make_builtin(13);
}
Theme tundra() {
    return make_builtin(14);
}
Theme savanna() {
    return make_builtin(15);
}
Theme candy() {
    return make_builtin(16);
}
Theme survey() {
    return make_builtin(17);
}
Theme woodcut() {
    return make_builtin(18);
}
Theme gazetteer() {
    return make_builtin(19);
}

}  // namespace tarnic_engine::theme
