/*
 * Builds a repeatable synthetic Cell from a seed. Elevation is smooth sine and cosine relief plus
 * normal noise, with an optional run of NaN holes. Apron samples take the same relief without
 * noise just outside the edges. Four image bands follow the elevation, and class and coverage
 * planes come from a modular tiling of square blocks.
 */
#include "tarnic-tiles/testing/sample_cell.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tarnic_tiles::testing {

Cell sample_cell(std::uint64_t seed, bool with_holes) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    std::uniform_int_distribution<int> pixel(-6, 6);
    // The seed also shifts the relief, so different seeds give different terrain, not just
    // different noise.
    const double phase = static_cast<double>(seed % 97);
    auto height = [&](double x, double y) {
        return 1200.0 + 700.0 * std::sin(x / 37.0 + phase) * std::cos(y / 23.0) +
               150.0 * std::sin((x + y) / 9.0) + 20.0 * std::cos(x / 3.0 - y / 5.0);
    };
    Cell cell;
    DemPlanes dem;
    dem.elev.resize(PLANE_SAMPLES);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
        // Bits 1 to 8 of i give x, the bits from 9 up give y, and bit 0 puts the sample a third or
        // two thirds into the texel on both axes: i = 513 gives (0.67, 1.67).
        const double x = static_cast<double>((i >> 1) & 255) + ((i & 1) ? 0.67 : 0.33);
        const double y = static_cast<double>(i >> 9) + ((i & 1) ? 0.67 : 0.33);
        dem.elev[i] = static_cast<float>(height(x, y)) + noise(rng);
    }
    if (with_holes) {
        // Blanks 600 consecutive samples.
        for (std::size_t i = 20000; i < 20600; ++i)
            dem.elev[i] = std::numeric_limits<float>::quiet_NaN();
    }
    dem.apron.resize(APRON_SAMPLES);
    // Four sides of 512 samples: x = -1, x = 256, y = -1 and y = 256. `along` is k & 255, so each
    // edge position is covered twice.
    for (std::size_t side = 0; side < 4; ++side) {
        for (std::size_t k = 0; k < 512; ++k) {
            const double along = static_cast<double>(k & 255);
            const double x = side == 0 ? -1.0 : side == 1 ? 256.0 : along;
            const double y = side == 2 ? -1.0 : side == 3 ? 256.0 : along;
            dem.apron[side * 512 + k] = static_cast<float>(height(x, y));
        }
    }
    ImgCell img = ImgCell::create();
    for (auto* band : {&img.red, &img.green, &img.blue, &img.nir}) {
        // Bands 0 to 3 are offset by 0, 17, 34 and 51 so they differ.
        const int shift = static_cast<int>(band - &img.red) * 17;
        for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
            // Holes take the base height so the imagery stays defined under them.
            const float h = std::isnan(dem.elev[i]) ? 1200.0f : dem.elev[i];
            const int v = static_cast<int>(h / 12.0f) + shift + pixel(rng);
            (*band)[i] = static_cast<std::uint8_t>(std::clamp(v, 1, 255));
        }
    }
    // Each plane is made of square blocks `scale` texels wide, with kind (bx * 7 + by * 3) mod
    // kinds: with scale 32 and 12 kinds, texel (64, 32) gives (2 * 7 + 1 * 3) % 12 = 5.
    auto regions = [&](int scale, int kinds) {
        std::vector<std::uint8_t> plane(PLANE_SAMPLES);
        for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
            const std::size_t x = (i >> 1) & 255, y = i >> 9;
            plane[i] = static_cast<std::uint8_t>(((x / static_cast<std::size_t>(scale)) * 7 +
                                                  (y / static_cast<std::size_t>(scale)) * 3) %
                                                 static_cast<std::size_t>(kinds));
        }
        return plane;
    };
    // The empty braces leave that plane of the ClassCell empty.
    cell.land = ClassCell{regions(32, 12), regions(64, 2), regions(16, 200), {}};
    cell.line = ClassCell{regions(8, 5), regions(8, 2), {}, regions(4, 3)};
    cell.water = CovCell{regions(48, 2)};
    cell.dem = std::move(dem);
    cell.img = std::move(img);
    return cell;
}

}  // namespace tarnic_tiles::testing
