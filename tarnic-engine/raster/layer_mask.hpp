/*
 * Names the map's layer switches and packs their on/off state into one stored word. Layer gives
 * each switch its index into LayerMask::on and LAYER_NAMES. from_bits and to_bits convert between
 * that array and the word, with the Labels bit stored inverted.
 */
#pragma once
// The map's 15 layer switches, in the order of the panel's layer rows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnic_engine::raster {

// Each value serves both as an array index and, in from_bits and to_bits, as a bit position.
// Reordering or inserting values therefore changes how stored words read. LAYER_COUNT stays last,
// so it equals the number of switches.
enum Layer : std::size_t {
    TERRAIN,
    LAND_COVER,
    WATER,
    LINES,
    DETAIL,
    IMAGERY,
    CONTOURS,
    SLOPE_BANDS,
    INFRARED,
    ELEVATION_TINT,
    BOUNDARIES,
    LAND_OWNERSHIP,
    MOTOR_VEHICLE_USE,
    RAW_ELEVATION,
    LABELS,
    LAYER_COUNT,
};

// Indexed by Layer, so the names must follow the enum's order.
inline constexpr std::array<std::string_view, LAYER_COUNT> LAYER_NAMES{"Terrain",
                                                                       "Land cover",
                                                                       "Water",
                                                                       "Lines",
                                                                       "Detail",
                                                                       "Imagery",
                                                                       "Contours",
                                                                       "Slope bands",
                                                                       "Infrared",
                                                                       "Elevation tint",
                                                                       "Boundaries",
                                                                       "Land ownership",
                                                                       "Motor vehicle use",
                                                                       "Raw elevation",
                                                                       "Labels"};

struct LayerMask {
    std::array<bool, LAYER_COUNT> on{};

    // The stored form: switch k is bit k for k = 0..13; Labels is on when bit 14 is 0, so a word
    // written before labels existed shows them. Higher bits are ignored.
    static constexpr LayerMask from_bits(std::uint32_t bits) {
        LayerMask m;
        // Stops before LABELS, so only bits 0..13 map directly.
        for (std::size_t k = 0; k < LABELS; ++k)
            m.on[k] = (bits >> k & 1u) != 0;
        // Inverted: bits = 0 gives every switch off except Labels.
        m.on[LABELS] = (bits >> LABELS & 1u) == 0;
        return m;
    }
    // The inverse of from_bits.
    constexpr std::uint32_t to_bits() const {
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < LABELS; ++k)
            bits |= static_cast<std::uint32_t>(on[k]) << k;
        // Bit 14 is set only when labels are off, so to_bits(from_bits(b)) gives b with every bit
        // above 14 cleared.
        if (!on[LABELS]) bits |= 1u << LABELS;
        return bits;
    }

    constexpr bool operator[](Layer l) const { return on[l]; }
    constexpr bool& operator[](Layer l) { return on[l]; }
    bool operator==(const LayerMask&) const = default;
};

}  // namespace tarnic_engine::raster
