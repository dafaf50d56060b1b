// The words of point information: a line's access words and the elevation line's slope and
// aspect.
#include "tarnic-engine/place.hpp"

#include <array>
#include <cmath>

#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "tarnic-coord/coord.hpp"

namespace tarnic_engine::place {
namespace {

// One named bit of a line's use byte; the table is walked in its own order, which is ascending bit
// order, so access_words lists words in bit order.
struct AccessWord {
    std::uint8_t bit;
    std::string_view word;
};
// Bit 6 has no word.
constexpr std::array<AccessWord, 7> ACCESS_WORDS{{{0, "foot"},
                                                  {1, "bikes"},
                                                  {2, "horses"},
                                                  {3, "ski"},
                                                  {4, "motor vehicles"},
                                                  {5, "unpaved"},
                                                  {7, "restricted"}}};

// Indexed by sector: 0 is north and each step turns 45 degrees clockwise.
constexpr std::array<std::string_view, 8> COMPASS_WORDS{"N", "NE", "E", "SE", "S", "SW", "W", "NW"};

// Whole metres or degrees for display, halves away from zero; never "-0".
std::int64_t nearest(double v) {
    // std::round takes halves away from zero, so -0.5 gives -1 while -0.4 gives 0; as an integer
    // the result carries no sign on zero.
    return platform::numeric::saturating_cast<std::int64_t>(std::round(v));
}

}  // namespace

std::string access_words(std::uint8_t use) {
    std::string out;
    for (const auto& [bit, word] : ACCESS_WORDS) {
        // A clear bit is skipped; bit 6 is never tested since no entry names it, so 0x40 alone
        // yields the empty string.
        if ((static_cast<unsigned>(use) >> bit & 1u) == 0) continue;
        // The separator goes only between words, never first.
        if (!out.empty()) out += ", ";
        out += word;
    }
    return out;
}

std::string_view aspect_word(double aspect) {
    // Adding half a sector before dividing centres each sector on its compass point: 22.4 gives
    // 44.9 / 45, sector 0, N; 22.5 gives sector 1, NE.
    const auto sector = platform::numeric::saturating_cast<std::uint32_t>((aspect + 22.5) / 45.0);
    // Masking with 7 wraps 337.5 (360 / 45 = 8) back to north and keeps the index inside the
    // table.
    return COMPASS_WORDS[sector & 7u];
}

std::string elevation_line(float elev, std::optional<float> east, std::optional<float> west,
                           std::optional<float> north, std::optional<float> south, double step) {
    std::string suffix;
    if (east && west && north && south) {
        // Central differences over neighbours 2 x step apart: east 90, west 110, step 10 gives gx
        // = -20 / 20 = -1.
        const double gx = static_cast<double>(*east - *west) / (2 * step);
        const double gy = static_cast<double>(*north - *south) / (2 * step);
        // The gradient's length, a rise over run, becomes degrees: gx = -1, gy = 0 gives 45.
        const double slope = std::atan(std::hypot(gx, gy)) * tarnic_coord::RAD_TO_DEG;
        // Below 2 degrees no direction is given: a 0.4 m difference over 20 m is about 1.1
        // degrees, while 1.2 m is about 3.4 and rounds to 3.
        if (slope < 2) {
            suffix = "  ·  flat";
        } else {
            // Negating both components points the angle downhill, clockwise from north: gx = -1,
            // gy = 0 gives atan2(1, 0) = 90, E.
            double aspect = std::fmod(std::atan2(-gx, -gy) * tarnic_coord::RAD_TO_DEG, 360.0);
            // atan2 lies in -180..180, so one addition brings the angle into 0..360.
            if (aspect < 0) aspect += 360.0;
            suffix =
                platform::format("  ·  {}° slope facing {}", nearest(slope), aspect_word(aspect));
        }
    }
    // The suffix stays empty unless all four neighbours were known.
    return platform::format("{} m{}", nearest(static_cast<double>(elev)), suffix);
}

}  // namespace tarnic_engine::place
