#pragma once
// Colour themes: the relief light, the hypsometric tint, the ground and class colours, the label
// colours and look, and the layer switches a theme turns on. Twenty themes are built in; the
// user makes more by duplicating and editing them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tarnic-engine/colour.hpp"
#include "tarnic-engine/raster/layer_mask.hpp"
#include "tarnic-engine/sh.hpp"
#include "tarnic-osm/classes.hpp"

namespace tarnic_engine::theme {

// A colour byte quadruple; A is the opacity with which the colour is laid over what lies below.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

struct Stop {
    float metres = 0;
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Stop&) const = default;
};

// Label look: size 0.5..2, glow 0..0.4, smoothing 0..2, spacing 0..1.
struct Look {
    float size = 1, glow = 0.11f, smoothing = 0.5f, spacing = 0.12f;
    bool operator==(const Look&) const = default;
};

inline constexpr std::size_t STOP_COUNT = 5;
// One colour for each class of the map's vocabulary, class 0 included.
inline constexpr std::size_t LAND_COUNT = tarnic_osm::classes::LAND_WORDS.size();
inline constexpr std::size_t LINE_COUNT = tarnic_osm::classes::LINE_WORDS.size();
inline constexpr std::size_t OWN_COUNT = tarnic_osm::classes::OWN_WORDS.size();
inline constexpr std::size_t MVUM_COUNT = tarnic_osm::classes::MVUM_WORDS.size();
inline constexpr std::size_t LABEL_COUNT = 11;
// Label colours, in the order of the label kinds, for themes with a dark ground (light
// labels) and with a light ground (dark labels).
inline constexpr std::array<Rgba, LABEL_COUNT> LIGHT_LABELS{{{238, 238, 234, 255},
                                                             {232, 200, 160, 255},
                                                             {142, 196, 240, 255},
                                                             {230, 230, 230, 255},
                                                             {240, 160, 128, 255},
                                                             {158, 214, 154, 255},
                                                             {168, 216, 160, 255},
                                                             {208, 208, 216, 255},
                                                             {16, 20, 24, 200},
                                                             {74, 154, 255, 255},
                                                             {10, 14, 20, 255}}};
inline constexpr std::array<Rgba, LABEL_COUNT> DARK_LABELS{{{30, 30, 34, 255},
                                                            {90, 54, 26, 255},
                                                            {26, 82, 134, 255},
                                                            {44, 44, 48, 255},
                                                            {116, 42, 24, 255},
                                                            {42, 92, 44, 255},
                                                            {46, 94, 48, 255},
                                                            {70, 70, 76, 255},
                                                            {242, 240, 232, 210},
                                                            {30, 110, 240, 255},
                                                            {255, 255, 255, 255}}};
inline constexpr std::size_t HYPSO_ENTRIES = 4096;
inline constexpr std::uint32_t BUILTIN_REVISION = 9;
// Themes built into the program; the tables of detail/theme_data.hpp hold one row for each.
inline constexpr std::size_t BUILTIN_COUNT = 20;

enum class FieldKind : std::uint8_t {
    TERRAIN_STOP,
    SEA,
    FLAT_GROUND,
    NO_DATA,
    TERRAIN_OFF,
    WATER,
    CONTOUR,
    INDEX_CONTOUR,
    LAND_COVER,
    LINE,
    OWNERSHIP,
    WILDERNESS,
    MVUM,
    SUN,
    SKY,
    LABEL,
    LABEL_LOOK,
};

// The colours the renderer draws the map with: the terrain's base colours, water and contour
// lines, and a colour for each class of land cover, line, ownership and motor vehicle use (class
// 0 is transparent). A theme holds them as bytes (`MapColours`) and the shader copies them whole;
// the frame holds them in linear light, made with `map`, so a new colour is one field here.
template <class C>
struct MapColoursOf {
    std::array<C, LAND_COUNT> land{};
    std::array<C, LINE_COUNT> line{};
    C sea, flat_ground, no_data, terrain_off, water, contour, index_contour;
    std::array<C, OWN_COUNT> own{};
    C wilderness;
    std::array<C, MVUM_COUNT> mvum{};

    // Every colour passed through `f`, each in its place. The bindings name every field: one
    // left out, or one added above and not here, fails to compile.
    template <class F>
    auto map(F f) const -> MapColoursOf<std::invoke_result_t<F&, const C&>> {
        using Out = std::invoke_result_t<F&, const C&>;
        const auto each = [&f]<std::size_t N>(const std::array<C, N>& in) {
            std::array<Out, N> out{};
            for (std::size_t i = 0; i < N; ++i)
                out[i] = f(in[i]);
            return out;
        };
        const auto& [la, li, se, fl, nd, to, wa, co, ic, ow, wi, mv] = *this;
        return {each(la), each(li), f(se), f(fl),    f(nd), f(to),
                f(wa),    f(co),    f(ic), each(ow), f(wi), each(mv)};
    }
    bool operator==(const MapColoursOf&) const = default;
};
using MapColours = MapColoursOf<Rgba>;

// One editable value of a theme.
struct Field {
    FieldKind kind = FieldKind::TERRAIN_STOP;
    std::uint8_t index = 0;

    // The 83 editable fields in the editor's order.
    static const std::vector<Field>& all();
    std::string name() const;
    bool operator==(const Field&) const = default;
};

struct Theme {
    std::string name;
    // The theme's own relief light; without it the map lights the theme from `sun` and `sky`.
    std::optional<sh::Sh9> light;
    std::array<Stop, STOP_COUNT> stops{};
    MapColours colours;
    Look look;
    std::uint32_t revision = 0;
    colour::Rgb sun{};
    colour::Rgb sky{};
    std::array<Rgba, LABEL_COUNT> labels{};
    bool edited = false;
    raster::LayerMask layers;

    // Colours as (R, G, B, A) 0..255; a stop as (R, G, B, metres); Sun and Sky as (r, g, b, 0);
    // Label look as its four values. A field outside the theme's tables gives zeros.
    std::array<float, 4> get(Field field) const;
    // Clamps each value into its range (colour bytes 0..255 truncated, metres and light
    // intensities at least 0, the look into its ranges); NaN counts as the lowest value. A
    // field outside the theme's tables changes nothing.
    void set(Field field, const std::array<float, 4>& values);

    // 4096 RGB entries by quantised elevation q >> 4; the last one is the no-data colour.
    std::vector<std::uint8_t> hypso_lut() const;

    // True when the name is, byte for byte, one of the built-in names.
    bool is_builtin() const;
    // The built-in of exactly that name as `builtin` makes it.
    static std::optional<Theme> shipped(std::string_view name);

    bool operator==(const Theme&) const = default;
};

// The built-in themes in their fixed order (Trail first).
std::vector<Theme> builtin();
const std::array<std::string_view, BUILTIN_COUNT>& builtin_names();

Theme trail();
Theme topo();
Theme night();
Theme alpine();
Theme desert();
Theme ink();
Theme blueprint();
Theme atlas();
Theme ember();
Theme monsoon();
Theme chart();
Theme neon();
Theme dawn();
Theme terra();
Theme tundra();
Theme savanna();
Theme candy();
Theme survey();
Theme woodcut();
Theme gazetteer();

}  // namespace tarnic_engine::theme
