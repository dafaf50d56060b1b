#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"

namespace tarnic_tiles {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

struct Record {
    std::uint16_t q;
    std::int16_t nx, ny, nz;
};
Record split(std::uint64_t r) {
    return {static_cast<std::uint16_t>(r), static_cast<std::int16_t>(r >> 16),
            static_cast<std::int16_t>(r >> 32), static_cast<std::int16_t>(r >> 48)};
}

DemPlanes flat(float h) {
    return {std::vector<float>(PLANE_SAMPLES, h), std::vector<float>(APRON_SAMPLES, h)};
}

// Cell id of the cell at (iu, iv) of a diamond at a level.
std::uint64_t cell_id(std::uint64_t diamond, std::uint8_t level, std::uint32_t iu,
                      std::uint32_t iv) {
    std::uint64_t id = diamond;
    for (int b = level - 1; b >= 0; --b)
        id = (id << 2) | (((iu >> b) & 1u) << 1) | ((iv >> b) & 1u);
    return id;
}

const CellKey MID{cell_id(0, 10, 300, 200), 10};

TEST(Texels, NoDataAndFlatCells) {
    DemPlanes none = flat(NaN);
    for (std::uint64_t r : none.pack_texels(MID.id, MID.level))
        ASSERT_EQ(r, TEXEL_NO_DATA);
    EXPECT_EQ(TEXEL_NO_DATA, 0x7FFF00000000FFFFull);

    const auto records = flat(250).pack_texels(MID.id, MID.level);
    for (std::uint64_t r : records) {
        auto s = split(r);
        ASSERT_EQ(s.q, quantize_elev(250));
        ASSERT_EQ(s.nx, 0);
        ASSERT_EQ(s.ny, 0);
        ASSERT_EQ(s.nz, 32767);
    }
    DemPlanes extremes = flat(0);
    extremes.elev[0] = -11000;
    extremes.elev[2] = 30000;
    auto r = extremes.pack_texels(MID.id, MID.level);
    EXPECT_EQ(split(r[0]).q, 0);
    EXPECT_EQ(split(r[2]).q, 65534);
}

TEST(Texels, MissingNeighboursGiveOneSidedOrNoSlope) {
    DemPlanes dem = flat(100);
    // Texel (10, 10), t = 0 at i; its x neighbours at i - 2 and i + 2, y neighbours at i -+ 512.
    const std::size_t i = (10u << 9) | (10u << 1);
    dem.elev[i - 2] = NaN;
    dem.elev[i + 2] = NaN;
    dem.elev[i - 512] = NaN;
    dem.elev[i + 512] = NaN;
    dem.elev[i] = 500;
    auto lone = split(dem.pack_texels(MID.id, MID.level)[i]);
    EXPECT_EQ(lone.nx, 0);
    EXPECT_EQ(lone.ny, 0);
    EXPECT_EQ(lone.nz, 32767);

    // Only the minus side along x missing: the slope is (plus - here) at full weight, the same
    // as a central difference over twice that rise.
    DemPlanes one_sided = flat(0);
    one_sided.elev[i] = 0;
    one_sided.elev[i - 2] = NaN;
    one_sided.elev[i + 2] = 10;
    DemPlanes central = flat(0);
    central.elev[i - 2] = -10;
    central.elev[i + 2] = 10;
    auto a = split(one_sided.pack_texels(MID.id, MID.level)[i]);
    auto b = split(central.pack_texels(MID.id, MID.level)[i]);
    EXPECT_EQ(a.nx, b.nx);
    EXPECT_EQ(a.ny, b.ny);
    EXPECT_LT(a.nz, 32767);

    // The apron stands in for neighbours outside the cell, NaN there like a missing neighbour.
    DemPlanes edge = flat(0);
    edge.apron[0] = NaN;  // x = -1 of row 0, t = 0
    edge.elev[2] = 10;
    auto e = split(edge.pack_texels(MID.id, MID.level)[0]);
    auto e_ref = split(central.pack_texels(MID.id, MID.level)[i]);
    EXPECT_EQ(e.nx, e_ref.nx);
}

// Metres per texel step of a cell, as the shading frame defines them.
struct Runs {
    double h, j, g, i;
};
Runs runs(const CellKey& key) {
    const double s = std::ldexp(1.0, -key.level);
    const double cu = key.iu() * s + s * 0.5, cv = key.iv() * s + s * 0.5;
    const auto p0 = tarnic_coord::uv_to_lat_lon(key.diamond(), cu, cv);
    const auto pu = tarnic_coord::uv_to_lat_lon(key.diamond(), cu + s / 256, cv);
    const auto pv = tarnic_coord::uv_to_lat_lon(key.diamond(), cu, cv + s / 256);
    const double k = std::cos(p0.lat * 0.017453292519943295) * 111320;
    return {(pu.lon - p0.lon) * k, (pu.lat - p0.lat) * 111320, (pv.lon - p0.lon) * k,
            (pv.lat - p0.lat) * 111320};
}

TEST(Texels, SlopeOfOneTowardTheEast) {
    const Runs r = runs(MID);
    DemPlanes dem = flat(0);
    // Elevation = metres east of texel (0, 0): dx = H and dy = G everywhere inside.
    for (std::size_t idx = 0; idx < PLANE_SAMPLES; ++idx) {
        const double x = static_cast<double>((idx >> 1) & 255), y = static_cast<double>(idx >> 9);
        dem.elev[idx] = static_cast<float>(x * r.h + y * r.g);
    }
    const auto records = dem.pack_texels(MID.id, MID.level);
    const auto s = split(records[(100u << 9) | (100u << 1) | 1u]);
    EXPECT_NEAR(s.nx, -23169, 2);
    EXPECT_NEAR(s.ny, 0, 2);
    EXPECT_NEAR(s.nz, 23169, 2);
}

TEST(Texels, CellsAtTheAntimeridianGetTheirRealSlope) {
    // Diamond 2 is symmetric about longitude 180 along u = v, so a cell on its diagonal has its
    // centre on the antimeridian and texel steps that cross it.
    const CellKey seam{cell_id(2, 10, 400, 400), 10};
    const CellKey plain{cell_id(2, 10, 400, 300), 10};
    const auto centre = tarnic_coord::uv_to_lat_lon(2, (400 + 0.5) / 1024, (400 + 0.5) / 1024);
    ASSERT_NEAR(std::abs(centre.lon), 180, 1e-6);
    DemPlanes dem = flat(0);
    for (std::size_t idx = 0; idx < PLANE_SAMPLES; ++idx)
        dem.elev[idx] = static_cast<float>((idx >> 1) & 255) * 10.0f;  // 10 m a texel along x
    const std::size_t mid = (128u << 9) | (128u << 1);
    const auto at_seam = split(dem.pack_texels(seam.id, seam.level)[mid]);
    const auto away = split(dem.pack_texels(plain.id, plain.level)[mid]);
    EXPECT_NEAR(at_seam.nz, away.nz, 300) << "the seam cell sees the same kind of slope";
    EXPECT_LT(at_seam.nz, 32000);
}

// The records of real-looking relief with holes, in cells of several frames (one at the
// antimeridian), are pinned: however the loop is compiled or cut, every bit stays.
TEST(Texels, RecordsOfVariedReliefKeepTheirBits) {
    const auto cell = testing::sample_cell(5, true);
    struct Case {
        CellKey key;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {{0x2345, 9}, 0x38f3000b3cd20e37u},
        {MID, 0x54168ee4f66fc17u},
        {{cell_id(4, 12, 4095, 17), 12}, 0x3d10cb8a538855b2u},
        {{cell_id(2, 10, 400, 400), 10}, 0xc54e5b5181bf7af4u},
    };
    for (const Case& c : cases) {
        const auto records = cell.dem->pack_texels(c.key.id, c.key.level);
        std::uint64_t h = 0xcbf29ce484222325u;
        for (std::uint64_t r : records)
            for (int k = 0; k < 8; ++k)
                h = (h ^ (r >> (8 * k) & 0xFF)) * 0x100000001b3u;
        EXPECT_EQ(h, c.digest) << std::hex << c.key.id << " 0x" << h;
    }
}

}  // namespace
}  // namespace tarnic_tiles
