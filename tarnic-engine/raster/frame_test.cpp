#include "tarnic-engine/raster/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarnic-engine/raster/block.hpp"
#include "tarnic-engine/raster/detail/overlay.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"
#include "tarnic-engine/testing/kernels.hpp"
#include "tarnic-engine/testing/scene.hpp"

namespace tarnic_engine::raster {
namespace {

using residency::Entry;

std::uint64_t texel_word(std::uint16_t q, std::int16_t nx, std::int16_t ny, std::int16_t nz) {
    return std::uint64_t{q} | std::uint64_t{static_cast<std::uint16_t>(nx)} << 16 |
           std::uint64_t{static_cast<std::uint16_t>(ny)} << 32 |
           std::uint64_t{static_cast<std::uint16_t>(nz)} << 48;
}

std::uint16_t q_of(float metres) {
    return tarnic_tiles::quantize_elev(metres);
}

Entry elevation_entry(std::uint64_t word) {
    Entry e;
    e.packed.assign(tarnic_tiles::PLANE_SAMPLES, word);
    e.flags = residency::FLAG_ELEVATION;
    return e;
}

// Unlit shading (light 1 on every channel), Trail's colours, terrain on.
ShadeParams unlit() {
    ShadeParams s;
    s.set_theme_colours(theme::trail());
    for (std::size_t ch = 0; ch < 3; ++ch)
        s.light_form[ch * 10 + 9] = 1.0f;
    s.layers[TERRAIN] = 1;
    s.centre = {400, 300};
    s.radius = 1000;
    return s;
}

std::uint32_t word_of(const ShadeParams& s, const colour::Rgb& c) {
    const std::uint32_t e = s.display.encode(c, s.tone);
    return (e & 0xFF) << 16 | (e & 0xFF00) | e >> 16;
}

colour::Rgb lin(const theme::Rgba& c) {
    return {colour::linear(c.r), colour::linear(c.g), colour::linear(c.b)};
}

// One pixel through the whole texel shading, as a seam pixel is shaded.
std::uint32_t shade_pixel(const detail::Pixel& p, const ShadeParams& s, const CellMap& cells,
                          ElevRange& range) {
    const detail::FrameTerms f(cells, s, no_user());
    detail::BlockScratch b;
    return detail::shade_pixel(p, f, b, range);
}

std::uint32_t shade_one(const ShadeParams& s, const Entry* dem, const Entry* vec = nullptr,
                        ElevRange* range_out = nullptr) {
    detail::Pixel p;
    p.sx = 400.5f;
    p.sy = 300.5f;
    p.dem = {dem, 5};
    p.vec = {vec, 5};
    // The cell of the detail depth is resident: pixels without elevation are not loading.
    static const CellMap cells{{CellKey{0, 0}, Entry::empty()}};
    ShadeParams at_top = s;
    at_top.detail_depth = 0;
    ElevRange range;
    const std::uint32_t w = shade_pixel(p, at_top, cells, range);
    if (range_out != nullptr) *range_out = range;
    return w;
}

TEST(Raster, TexelIndex) {
    // Level 0: a texel is 2^38 grid units (16 fraction bits); the diagonal splits it.
    const std::uint64_t t = std::uint64_t{1} << 38;
    EXPECT_EQ(texel_index(0, 0, 0), 0u);
    EXPECT_EQ(texel_index(3 * t + 1, 0, 0), 3u << 1);
    EXPECT_EQ(texel_index(t / 2, t / 2, 0), 1u);  // on the diagonal: the second triangle
    EXPECT_EQ(texel_index(t / 2 - 1, t / 2, 0), 0u);
    EXPECT_EQ(texel_index(0, 255 * t, 0), 255u << 9);
    // The index wraps per cell: level 1 cells are half as wide.
    EXPECT_EQ(texel_index(256 * (t / 2) + 5 * (t / 2), 0, 1), 5u << 1);
}

TEST(Raster, TerrainBaseColours) {
    const ShadeParams s = unlit();
    // Flat ground at sea level is sea; the same elevation on a slope takes the tint.
    const Entry flat = elevation_entry(texel_word(q_of(0.5f), 0, 0, 32767));
    const Entry sloped = elevation_entry(texel_word(q_of(0.5f), 0, 6000, 32000));
    EXPECT_EQ(shade_one(s, &flat), word_of(s, lin(s.colours.sea)));
    ShadeParams tint = s;
    tint.layers[ELEVATION_TINT] = 1;
    const std::uint8_t* h = &tint.hypso[(q_of(0.5f) >> 4) * 3];
    const colour::Rgb want{colour::linear(h[0]), colour::linear(h[1]), colour::linear(h[2])};
    EXPECT_EQ(shade_one(tint, &sloped), word_of(tint, want));
    EXPECT_EQ(shade_one(s, &sloped), word_of(s, lin(s.colours.flat_ground)));
    // Sea level: within 0.75 m of zero and a normal's z above 32750.
    const struct {
        float metres;
        std::int16_t nz;
        bool sea;
    } sea_cases[] = {{-1, 32767, false},    {-0.5f, 32767, true}, {0, 32751, true},
                     {0, 32750, false},     {0.5f, 32751, true},  {1, 32767, false},
                     {-11000, 32767, false}};
    for (const auto& c : sea_cases) {
        const Entry e = elevation_entry(texel_word(q_of(c.metres), 0, 0, c.nz));
        EXPECT_EQ(shade_one(s, &e), word_of(s, lin(c.sea ? s.colours.sea : s.colours.flat_ground)))
            << c.metres << " m, z " << c.nz;
    }

    // No texel: no-data with terrain on; terrain-off when only contours are on.
    EXPECT_EQ(shade_one(s, nullptr), word_of(s, lin(s.colours.no_data)));
    const Entry none = elevation_entry(tarnic_tiles::ELEV_NO_DATA);
    EXPECT_EQ(shade_one(s, &none), word_of(s, lin(s.colours.no_data)));
    ShadeParams contours_only = s;
    contours_only.layers = {};
    contours_only.layers[CONTOURS] = 1;
    EXPECT_EQ(shade_one(contours_only, nullptr), word_of(s, lin(s.colours.terrain_off)));
    ShadeParams off = s;
    off.layers = {};
    EXPECT_EQ(shade_one(off, &flat), word_of(s, lin(s.colours.terrain_off)));
}

TEST(Raster, DeepWater) {
    const ShadeParams s = unlit();
    Entry water;
    water.water = tarnic_tiles::CovCell{};
    water.water->bytes.assign(tarnic_tiles::PLANE_SAMPLES, 200);
    struct Case {
        float metres, factor;
    };
    for (const Case c : {Case{-3000, 0.68f}, Case{-6000, 0.36f}, Case{-9000, 0.36f}}) {
        const Entry deep = elevation_entry(texel_word(q_of(c.metres), 0, 0, 32767));
        colour::Rgb want = lin(s.colours.sea);
        const float f = 1.0f - 0.64f * std::min(1.0f, c.metres / -6000.0f);
        EXPECT_NEAR(f, c.factor, 1e-6f);
        for (float& x : want)
            x *= f;
        EXPECT_EQ(shade_one(s, &deep, &water), word_of(s, want)) << c.metres;
    }
    // Below sea level but outside water: the tint (or flat ground), not the sea.
    const Entry low = elevation_entry(texel_word(q_of(-50), 0, 0, 32767));
    EXPECT_EQ(shade_one(s, &low), word_of(s, lin(s.colours.flat_ground)));
}

TEST(Raster, RawElevationStretch) {
    ShadeParams s = unlit();
    s.layers = {};
    s.layers[RAW_ELEVATION] = 1;
    const Entry mid = elevation_entry(texel_word(q_of(2000), 0, 0, 32767));
    const float v = colour::linear(128);  // 255 x 0.5 = 127.5 rounds away from zero
    EXPECT_EQ(shade_one(s, &mid), word_of(s, {v, v, v}));
}

TEST(Raster, SlopeBandsAndContours) {
    ShadeParams s = unlit();
    s.layers[SLOPE_BANDS] = 1;
    const auto sloped = [](double degrees) {
        const double a = degrees * 3.141592653589793 / 180.0;
        return elevation_entry(
            texel_word(q_of(1000), 0, static_cast<std::int16_t>(std::lround(std::sin(a) * 32767)),
                       static_cast<std::int16_t>(std::lround(std::cos(a) * 32767))));
    };
    struct Case {
        double degrees;
        int band;  // -1: none
    };
    const std::array<std::array<std::uint8_t, 3>, 4> bands{
        {{150, 40, 200}, {230, 50, 40}, {250, 150, 40}, {250, 220, 60}}};
    for (const Case c : {Case{20, -1}, Case{26, 3}, Case{31, 2}, Case{40, 1}, Case{50, 0}}) {
        const Entry e = sloped(c.degrees);
        colour::Rgb want = lin(s.colours.flat_ground);
        if (c.band >= 0) {
            const auto& b = bands[static_cast<std::size_t>(c.band)];
            const colour::Rgb t{colour::linear(b[0]), colour::linear(b[1]), colour::linear(b[2])};
            for (std::size_t i = 0; i < 3; ++i)
                want[i] = want[i] + 0.45f * (t[i] - want[i]);
        }
        EXPECT_EQ(shade_one(s, &e), word_of(s, want)) << c.degrees;
    }

    // A texel on a major contour line (m = 10, a multiple of 5) gets the index contour at full
    // intensity; one flatter than tan 0.02 none.
    ShadeParams k = unlit();
    k.layers[CONTOURS] = 1;
    k.contour_interval = 100;
    k.metres_per_pixel = 10;
    const Entry on_line = elevation_entry(texel_word(q_of(1000), 0, 6000, 32000));
    colour::Rgb want = lin(k.colours.flat_ground);
    const colour::Rgb t = lin(k.colours.index_contour);
    const float f = static_cast<float>(k.colours.index_contour.a) / 255.0f;
    for (std::size_t i = 0; i < 3; ++i)
        want[i] = want[i] + f * (t[i] - want[i]);
    EXPECT_EQ(shade_one(k, &on_line), word_of(k, want));
    const Entry flat = elevation_entry(texel_word(q_of(1000), 0, 0, 32767));
    EXPECT_EQ(shade_one(k, &flat), word_of(k, lin(k.colours.flat_ground)));
    ElevRange r;
    shade_one(k, &flat, nullptr, &r);
    EXPECT_EQ(r, (ElevRange{q_of(1000), q_of(1000)}));
}

using detail::Kernel;
using testing::kernel_name;
using testing::KernelChoice;
using testing::kernels_here;

// The contour stage works over a whole run in vector arithmetic; every elevation code, at the
// intervals the map sets (and ones it never does), gives the same intensity, bit for bit, and
// the same major line as the rule for one pixel, in either kernel.
TEST(Raster, ContourStageMatchesThePixelRule) {
    struct Case {
        float interval;
        std::uint32_t every;
        float metres_per_pixel;
    };
    const Case cases[] = {
        {0.5f, 5, 22.264f},    {0.7f, 5, 22.264f},  {28.125f, 5, 22.264f},   {100, 5, 10},
        {28.125f, 0, 22.264f}, {28.125f, 7, 1},     {3, 16777217u, 22.264f}, {3, 4000000000u, 5},
        {1e4f, 5, 22.264f},    {50, 5, 0},           // a division by zero
        {0.25f, 5, 22.264f},   {1e-3f, 5, 22.264f},  // below 0.5 m: the pixel rule itself
    };
    const std::array<float, 4> tans{0.01f, 0.02f, 0.37f, 6.0f};
    std::vector<std::uint16_t> q;
    std::vector<float> tan;
    for (std::uint32_t code = 0; code < 65536; ++code) {
        for (const float t : tans) {
            q.push_back(static_cast<std::uint16_t>(code));
            tan.push_back(t);
        }
    }
    // Seven more, past the last whole eight: no data, 0 m, a tie of the half metre codes and
    // either side of the slope threshold.
    for (const auto& [code, t] : std::array<std::pair<std::uint16_t, float>, 7>{{{65535, 6.0f},
                                                                                 {22000, 0.37f},
                                                                                 {22001, 0.02f},
                                                                                 {21999, 0.0199f},
                                                                                 {0, 6.0f},
                                                                                 {40000, 0.02f},
                                                                                 {22100, 1e-9f}}}) {
        q.push_back(code);
        tan.push_back(t);
    }
    std::vector<float> contour(q.size());
    std::vector<std::int32_t> major(q.size());
    const std::vector<Kernel> kernels = kernels_here();
    for (std::size_t k = 0; k < kernels.size() * std::size(cases); ++k) {
        const Case& c = cases[k / kernels.size()];
        const Kernel kernel = kernels[k % kernels.size()];
        SCOPED_TRACE(::testing::Message()
                     << c.interval << " every " << c.every << ", " << kernel_name(kernel));
        const KernelChoice only(kernel);
        ShadeParams s;
        s.contour_interval = c.interval;
        s.contour_every = c.every;
        s.metres_per_pixel = c.metres_per_pixel;
        detail::contour_stage(q.size(), q.data(), tan.data(), s, contour.data(), major.data());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < q.size(); ++i) {
            bool want_major = false;
            float want = 0;
            if (tan[i] >= 0.02f && q[i] != tarnic_tiles::ELEV_NO_DATA) {
                const float e = static_cast<float>(q[i]) * 0.5f - 11000.0f;
                want = detail::contour_at(e, tan[i], s, want_major);
            }
            const bool same =
                std::bit_cast<std::uint32_t>(contour[i]) == std::bit_cast<std::uint32_t>(want) ||
                (std::isnan(contour[i]) && std::isnan(want));
            if (!same || (major[i] != 0) != want_major) {
                if (++wrong <= 3)
                    ADD_FAILURE() << "q " << q[i] << " tan " << tan[i] << ": " << contour[i]
                                  << " major " << major[i] << ", want " << want << " major "
                                  << want_major;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A run's texel indices at one level, eight to a vector in the wide kernel, are each position's
// `texel_index` in either kernel: positions either side of a texel's diagonal (where the
// fractions' sum carries), at the grid's far edge, and a count that leaves a tail.
TEST(Raster, LevelIndicesMatchTheTexelRule) {
    for (const std::uint8_t level : std::array<std::uint8_t, 4>{0, 5, 11, 14}) {
        const std::uint64_t t = std::uint64_t{1} << (38 - level);
        std::vector<std::uint64_t> u, v;
        std::uint64_t seed = 12345;
        for (std::size_t k = 0; k < 203; ++k) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            const std::uint64_t a = seed >> 18 & GRID_MAX, f = (seed >> 7) % t;
            const std::uint64_t base = a - a % t;
            const std::uint64_t on_diagonal = t - f - (k % 3 == 0 ? 1 : 0);
            u.push_back(k % 4 == 3 ? GRID_MAX - k : base + f);
            v.push_back(k % 2 == 0 ? std::min(base + on_diagonal, GRID_MAX)
                                   : (seed >> 20) & GRID_MAX);
        }
        for (const Kernel kernel : kernels_here()) {
            SCOPED_TRACE(::testing::Message()
                         << "level " << int{level} << ", " << kernel_name(kernel));
            const KernelChoice only(kernel);
            std::vector<std::uint32_t> idx(u.size());
            detail::level_indices(u.size(), u.data(), v.data(), level, idx.data());
            for (std::size_t k = 0; k < u.size(); ++k)
                ASSERT_EQ(idx[k], texel_index(u[k], v[k], level)) << "position " << k;
        }
    }
}

// A row's positions are its first plus k steps and their indices the texel rule's, in either
// kernel, along rows that cross texel rows and diagonals both ways, with and without a tail past
// the wide kernel's rounds of eight; rows placed by one call lie one after another, each from
// its own first position, whatever the earlier rows' tails and lengths (0 included).
TEST(Raster, RowPositionsFollowTheirSteps) {
    const std::int64_t far = std::int64_t{1} << 45;
    const std::vector<detail::RowStart> rows{
        {far, 3'000'000'011, far + 12345, -1'999'999'999, 32},
        {far - 77, -4'100'000'000, 5'000'000'000, 4'100'000'001, 29},
        {123, 1 << 20, 456, 3 << 19, 8},
        {1'000'000'000'000, 0, 2'000'000'000'000, 77'777, 13},
        {static_cast<std::int64_t>(GRID_MAX) - 5 * 65536, 65536, 0, 65535, 5},
        {42, 1, 43, 1, 0},
    };
    // Each row alone, then all of them in one call.
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    for (std::size_t r = 0; r < rows.size(); ++r)
        calls.emplace_back(r, 1);
    calls.emplace_back(0, rows.size());
    for (const std::uint8_t level : std::array<std::uint8_t, 4>{14, 13, 5, 0}) {
        for (const auto& [from, count] : calls) {
            for (const Kernel kernel : kernels_here()) {
                SCOPED_TRACE(::testing::Message()
                             << "level " << int{level} << ", rows " << from << " .. "
                             << from + count - 1 << ", " << kernel_name(kernel));
                const KernelChoice only(kernel);
                std::size_t n = 0;
                for (std::size_t r = from; r < from + count; ++r)
                    n += rows[r].n;
                std::vector<std::uint64_t> u(n + 1, 7), v(n + 1, 7);
                std::vector<std::uint32_t> idx(n + 1, 7);
                detail::row_positions(rows.data() + from, count, level, u.data(), v.data(),
                                      idx.data());
                std::size_t at = 0;
                for (std::size_t r = from; r < from + count; ++r) {
                    const detail::RowStart& c = rows[r];
                    for (std::size_t k = 0; k < c.n; ++k, ++at) {
                        const auto sk = static_cast<std::int64_t>(k);
                        ASSERT_EQ(u[at], static_cast<std::uint64_t>(c.u + sk * c.du))
                            << r << ", " << k;
                        ASSERT_EQ(v[at], static_cast<std::uint64_t>(c.v + sk * c.dv))
                            << r << ", " << k;
                        ASSERT_EQ(idx[at], texel_index(u[at], v[at], level)) << r << ", " << k;
                    }
                }
                EXPECT_EQ(u[n], 7u);
                EXPECT_EQ(v[n], 7u);
                EXPECT_EQ(idx[n], 7u);
            }
        }
    }
}

TEST(Raster, AncestorFillsNoData) {
    const ShadeParams s = unlit();
    CellMap cells;
    const CellKey coarse{0x1, 2}, fine{0x1 << 4, 4};
    cells.emplace(coarse, elevation_entry(texel_word(q_of(0.5f), 0, 0, 32767)));
    cells.emplace(fine, elevation_entry(tarnic_tiles::ELEV_NO_DATA));
    detail::Pixel p;
    p.coord = fine.id << (60 - 8);
    p.u = 0;
    p.v = 0;
    p.sx = 400.5f;
    p.sy = 300.5f;
    p.dem = detail::find_dem(cells, p.coord, 6);
    ASSERT_EQ(p.dem.level, 4);
    ElevRange range;
    EXPECT_EQ(shade_pixel(p, s, cells, range), word_of(s, lin(s.colours.sea)));
}

// A frame of a view over one resident elevation cell (and its ancestors) shades every block
// interior to the same words whether the block takes the one-reference path or not.
TEST(Raster, FrameOverResidentCells) {
    const Camera cam = Camera::looking_at(46.5, 9.8, 40);
    ShadeParams s = unlit();
    s.layers[ELEVATION_TINT] = 1;
    CellMap cells;
    // Every cell of levels 0..3 under the view, each with a sloped texel of its own elevation.
    const std::size_t w = 200, h = 150;
    testing::for_each_view_key(cam, w, h, 3, 8, [&](const CellKey& key) {
        cells.emplace(key,
                      elevation_entry(texel_word(q_of(500.0f * key.level), 3000, 2000, 32500)));
    });
    // The same pixels on every run and with any number of threads.
    std::vector<std::uint32_t> a(w * h), b(w * h), c(w * h);
    const auto out = render_frame(a, w, h, cam, cells, s, 3, 3);
    platform::Pool one(1, "test-one"), three(3, "test-three");
    const auto out1 = render_frame(b, w, h, cam, cells, s, 3, 3, no_user(), one);
    render_frame(c, w, h, cam, cells, s, 3, 3, no_user(), three);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(out.range, out1.range);
    EXPECT_FALSE(out.range.empty());
    EXPECT_EQ(out.range.lo, q_of(1500));
    // Levels 0..3 under every corner are wanted, once each.
    std::unordered_set<CellKey> wanted(out.wanted.begin(), out.wanted.end());
    EXPECT_EQ(wanted.size(), out.wanted.size());
    for (const CellKey& k : out.wanted)
        EXPECT_LE(k.level, 3);

    // A block shaded on its own gives the frame's pixels.
    std::size_t checked = 0;
    for (std::size_t by = 0; by < h; by += 32) {
        for (std::size_t bx = 0; bx < w; bx += 32) {
            const std::array<CornerPt, 4> q{corner_at(cam, w, h, double(bx), double(by)),
                                            corner_at(cam, w, h, double(bx + 32), double(by)),
                                            corner_at(cam, w, h, double(bx), double(by + 32)),
                                            corner_at(cam, w, h, double(bx + 32), double(by + 32))};
            if (q[0].diamond != q[3].diamond) continue;
            const std::size_t bw = std::min<std::size_t>(32, w - bx);
            const std::size_t bh = std::min<std::size_t>(32, h - by);
            std::vector<std::uint32_t> block(bh * w);
            ElevRange r;
            render_block_interp(block, w, bx, bw, bh, by / 32, q, cells, s, 3, 3, r);
            for (std::size_t y = 0; y < bh; ++y) {
                for (std::size_t x = bx; x < bx + bw; ++x, ++checked)
                    ASSERT_EQ(block[y * w + x], a[(by + y) * w + x]);
            }
        }
    }
    EXPECT_GT(checked, 10000u);
}

// A frame's searches ask only the levels where cells of their kind are resident, and find what
// a search of every level finds: under cells of one kind, the other, both or neither at a level,
// from a position inside all of them and from one beside the finer ones, at every depth.
TEST(Raster, SearchesAtTheResidentLevelsFindWhatEveryLevelFinds) {
    // Beside: in the same level-2 cell, in another of level 3 (whose cells are 2^43 grid units
    // wide).
    const std::uint64_t u = 0x1234'5678'9ABC, v = 0x0ABC'DEF0'1234;
    const std::uint64_t inside = coord_of(3, u, v);
    const std::uint64_t beside = coord_of(3, u + (std::uint64_t{1} << 43), v);
    const auto key = [&](std::uint8_t level) { return CellKey{inside >> (60 - 2 * level), level}; };
    Entry vectors;
    vectors.water = tarnic_tiles::CovCell{};
    Entry both = elevation_entry(texel_word(q_of(100), 0, 0, 32767));
    both.water = tarnic_tiles::CovCell{};
    CellMap cells{{key(1), elevation_entry(texel_word(q_of(10), 0, 0, 32767))},
                  {key(3), vectors},
                  {key(5), both},
                  {key(6), Entry::empty()}};
    const detail::CellLevels levels = detail::CellLevels::of(cells);
    EXPECT_EQ(levels.dem, 1u << 1 | 1u << 5);
    EXPECT_EQ(levels.vec, 1u << 3 | 1u << 5);
    for (const std::uint64_t coord : {inside, beside}) {
        for (std::uint8_t depth = 0; depth <= 8; ++depth) {
            SCOPED_TRACE(::testing::Message() << (coord == inside) << " " << int{depth});
            const detail::Located dem = detail::find_dem(cells, coord, depth);
            const detail::Located vec = detail::find_vec(cells, coord, depth);
            const detail::Located dem_at = detail::find_dem(cells, coord, depth, levels.dem);
            const detail::Located vec_at = detail::find_vec(cells, coord, depth, levels.vec);
            EXPECT_EQ(dem_at.entry, dem.entry);
            EXPECT_EQ(vec_at.entry, vec.entry);
            if (dem.entry != nullptr) {
                EXPECT_EQ(dem_at.level, dem.level);
            }
            if (vec.entry != nullptr) {
                EXPECT_EQ(vec_at.level, vec.level);
            }
        }
    }
    EXPECT_EQ(detail::find_vec(cells, inside, 8, levels.vec).level, 5);
    EXPECT_EQ(detail::find_dem(cells, beside, 8, levels.dem).level, 1);
    const detail::CellLevels none = detail::CellLevels::of({});
    EXPECT_EQ(none.dem | none.vec, 0u);
}

TEST(Raster, FrameWithoutCellsAndSmallWindows) {
    const ShadeParams s = unlit();
    const Camera cam = Camera::looking_at(0, 0, 1);  // a small disc: sky around it
    std::vector<std::uint32_t> f(100 * 20, 0xDEADBEEF);
    const auto out = render_frame(f, 100, 20, cam, CellMap{}, s, 8, 10);
    // The disc covers the window; every pixel is written with the loading pattern.
    for (std::uint32_t p : f) {
        ASSERT_NE(p, 0xDEADBEEF);
        ASSERT_NE(p, word_of(s, lin(s.colours.no_data)));
    }
    EXPECT_TRUE(out.range.empty());
    // cols = 4 and rows = 1: 5 x 2 corners, each wanting levels 0 to 10.
    for (const CellKey& k : out.wanted)
        EXPECT_LE(k.level, 10);
    std::unordered_set<std::uint8_t> levels;
    for (const CellKey& k : out.wanted)
        levels.insert(k.level);
    EXPECT_EQ(levels.size(), 11u);
    // A frame that is too small for its size writes nothing.
    std::vector<std::uint32_t> tiny(3);
    EXPECT_TRUE(render_frame(tiny, 100, 20, cam, CellMap{}, s, 8, 10).wanted.empty());
}

// A globe smaller than the window, over cells whose texels all differ: pixels off the disc show
// the sky, and every pixel on it is what its block gives when shaded whole on its own (blocks in
// one diamond) or what locating that pixel exactly gives (seam blocks), on any number of threads.
// The frame wants the ancestry of every corner, each key once.
TEST(Raster, GlobeWithSky) {
    const std::size_t w = 250, h = 210;
    const std::uint8_t depth = 1;
    const Camera cam = Camera::looking_at(30, 10, 1.6);
    const ShadeParams s = testing::view_shade(cam, w, h, theme::trail(), theme::trail().layers);
    CellMap cells;
    testing::for_each_view_key(cam, w, h, depth, 8, [&](const CellKey& k) {
        cells.emplace(k, testing::synthetic_cell(k.id, false));
    });

    std::vector<std::uint32_t> frame(w * h), one(w * h), three(w * h);
    const auto out = render_frame(frame, w, h, cam, cells, s, depth, depth);
    platform::Pool pool_one(1, "test-one"), pool_three(3, "test-three");
    render_frame(one, w, h, cam, cells, s, depth, depth, no_user(), pool_one);
    render_frame(three, w, h, cam, cells, s, depth, depth, no_user(), pool_three);
    EXPECT_EQ(frame, one);
    EXPECT_EQ(frame, three);

    std::unordered_set<CellKey> corner_keys;
    testing::for_each_view_key(cam, w, h, depth, BLOCK,
                               [&](const CellKey& k) { corner_keys.insert(k); });
    EXPECT_EQ(out.wanted.size(), corner_keys.size());
    EXPECT_EQ(std::unordered_set<CellKey>(out.wanted.begin(), out.wanted.end()), corner_keys);

    const std::uint32_t sky = word_of(s, lin(s.colours.no_data));
    const double r = cam.scale();
    std::size_t sky_pixels = 0, block_pixels = 0, seam_pixels = 0;
    for (std::size_t by = 0; by < h; by += BLOCK) {
        for (std::size_t bx = 0; bx < w; bx += BLOCK) {
            std::array<CornerPt, 4> q;
            for (std::size_t i = 0; i < 4; ++i)
                q[i] = corner_at(cam, w, h, double(bx + BLOCK * (i % 2)),
                                 double(by + BLOCK * (i / 2)));
            const bool one_diamond = q[0].diamond == q[1].diamond && q[0].diamond == q[2].diamond &&
                                     q[0].diamond == q[3].diamond;
            const std::size_t bw = std::min(BLOCK, w - bx), bh = std::min(BLOCK, h - by);
            std::vector<std::uint32_t> alone(bh * w);
            ElevRange range;
            if (one_diamond)
                render_block_interp(alone, w, bx, bw, bh, by / BLOCK, q, cells, s, depth, depth,
                                    range);
            std::array<std::uint8_t, 4> diamonds{q[0].diamond, q[1].diamond, q[2].diamond,
                                                 q[3].diamond};
            std::sort(diamonds.begin(), diamonds.end());
            const std::span<const std::uint8_t> candidates(
                diamonds.begin(), std::unique(diamonds.begin(), diamonds.end()));
            for (std::size_t y = by; y < by + bh; ++y) {
                for (std::size_t x = bx; x < bx + bw; ++x) {
                    const double px = double(x) + 0.5, py = double(y) + 0.5;
                    const double dx = px - double(w) / 2.0, dy = py - double(h) / 2.0;
                    const std::uint32_t got = frame[y * w + x];
                    if (dx * dx + dy * dy > r * r) {
                        ASSERT_EQ(got, sky) << x << "," << y;
                        ++sky_pixels;
                    } else if (one_diamond) {
                        ASSERT_EQ(got, alone[(y - by) * w + x]) << x << "," << y;
                        ++block_pixels;
                    } else {
                        const Vec3 p = cam.screen_point(w, h, px, py);
                        const auto c = tarnic_coord::Coord::from_xyz_in_diamonds(candidates, p);
                        const detail::Pixel pixel{c.raw,
                                                  std::uint64_t{c.u()} << 16,
                                                  std::uint64_t{c.v()} << 16,
                                                  static_cast<float>(px),
                                                  static_cast<float>(py),
                                                  detail::find_dem(cells, c.raw, depth),
                                                  detail::find_vec(cells, c.raw, depth)};
                        ASSERT_EQ(got, shade_pixel(pixel, s, cells, range)) << x << "," << y;
                        ++seam_pixels;
                    }
                }
            }
        }
    }
    EXPECT_GT(sky_pixels, w * h / 4);
    EXPECT_GT(block_pixels, 5000u);
    EXPECT_GT(seam_pixels, 2000u);
}

TEST(Raster, OffDiscCornerSitsJustInsideTheRim) {
    const Camera cam = Camera::looking_at(0, 0, 1);
    const CornerPt c = corner_at(cam, 800, 600, 0, 0);
    const CornerPt far = corner_at(cam, 800, 600, -4000, -3000);
    EXPECT_EQ(c, far);  // both on the ray from the centre
}

// The renderer's screen-to-sphere mapping is the camera's: written out here step by step, the
// camera's point and the renderer's corner must agree with it to the last bit, on and off the
// disc and for a turned view.
TEST(Raster, CornersUseTheCameraMapping) {
    Camera turned = Camera::looking_at(51.2, -113.7, 40);
    turned.rotate_view(0.7);
    struct Case {
        Camera cam;
        double x, y;
    };
    const Case cases[] = {
        {Camera::looking_at(0, 0, 1), 400, 300},
        {Camera::looking_at(0, 0, 1), 0, 0},
        {Camera::looking_at(0, 0, 1), -4000, -3000},
        {Camera::looking_at(46.5, 9.8, 5000), 17, 931},
        {Camera::looking_at(89.9, 20, 3), 800, 0},
        {turned, 123.25, 456.5},
        {turned, 799.5, 599.5},
        {Camera::looking_at(-30, 179.9, 2), 0.5, 300},
    };
    const std::size_t w = 800, h = 600;
    for (const Case& c : cases) {
        const double r = c.cam.zoom * 180.0 / 3.141592653589793;
        double u = (c.x - 400.0) / r, v = (300.0 - c.y) / r;
        const double r2 = u * u + v * v;
        if (r2 >= 1.0) {
            u *= 0.999999999 / std::sqrt(r2);
            v *= 0.999999999 / std::sqrt(r2);
        }
        const double e = std::sqrt(std::max(0.0, 1.0 - u * u - v * v));
        Vec3 p{};
        for (std::size_t i = 0; i < 3; ++i)
            p[i] = u * c.cam.right[i] + v * c.cam.up[i] + e * c.cam.forward[i];
        EXPECT_EQ(c.cam.screen_point(w, h, c.x, c.y), p) << c.x << " " << c.y;
        const double lat = std::asin(std::clamp(p[2], -1.0, 1.0)) * tarnic_coord::RAD_TO_DEG;
        const double lon = std::atan2(p[1], p[0]) * tarnic_coord::RAD_TO_DEG;
        const auto k = tarnic_coord::Coord::from_lat_lon(std::clamp(lat, -89.999, 89.999), lon);
        const CornerPt want{std::uint64_t{k.u()} << 16, std::uint64_t{k.v()} << 16, k.diamond()};
        EXPECT_EQ(corner_at(c.cam, w, h, c.x, c.y), want) << c.x << " " << c.y;
    }
}

}  // namespace
}  // namespace tarnic_engine::raster

namespace tarnic_engine::raster {
namespace {

TEST(Raster, ReliefIsLitFromTheSunSide) {
    // Trail's own light, turned to the manual sun at azimuth 315 (north-west): at the view
    // centre of a north-up view a slope facing north-west is brighter than one facing south-east.
    ShadeParams s = unlit();
    const sh::Sh9 light = *theme::trail().light;
    s.light_form = light.scaled(1.0f / light.level()).quadratic(0, 1);
    s.north_axis = {0, 1, 0};  // north-up at the equator: north is screen up
    const Entry nw = elevation_entry(texel_word(q_of(1000), -8000, 8000, 31700));
    const Entry se = elevation_entry(texel_word(q_of(1000), 8000, -8000, 31700));
    const auto green = [](std::uint32_t w) { return w >> 8 & 0xFF; };
    EXPECT_GT(green(shade_one(s, &nw)), green(shade_one(s, &se)) + 10);
}

TEST(Raster, ReliefAtThePoleTakesTheScreenAxisAsEast) {
    // Looking straight down the north axis, the pixel centre at the disc's centre is the pole:
    // there east is undefined and the screen's x axis stands in. A texel normal pointing east
    // then lies along x, which this light turns into full red; an undefined east would leave the
    // pixel's red at 0. One pixel south of the pole east is x as well, now from the cross product.
    ShadeParams s = unlit();
    s.light_form = {};
    s.light_form[6] = 1.0f;  // red = x
    s.light_form[19] = s.light_form[29] = 1.0f;
    s.north_axis = {0, 0, 1};
    s.centre = {400.5f, 300.5f};
    const Entry east = elevation_entry(texel_word(q_of(100), 32767, 0, 0));
    EXPECT_EQ(shade_one(s, &east), word_of(s, lin(s.colours.flat_ground)));
    s.centre = {400.5f, 299.5f};
    EXPECT_EQ(shade_one(s, &east), word_of(s, lin(s.colours.flat_ground)));
}

TEST(Raster, ABlockSkipsThePoleCaseOnlyWhereNoPixelLiesAtAPole) {
    // Each axis puts a pole that faces the viewer on a pixel centre (on the disc or on its rim).
    // The 32 x 32 block holding that pixel must keep each row's own test; a block two blocks
    // nearer the centre row (or off it, for a pole on the centre row) is free of poles, unless
    // the axis is not of unit length.
    struct Case {
        std::array<float, 3> axis;
        bool unit;
    };
    const std::array<Case, 7> cases{{
        {{0, 0, 1}, true},
        {{0, 0.6f, 0.8f}, true},
        {{0.6f, 0, 0.8f}, true},
        {{0.28f, 0.96f, 0}, true},
        {{0.6f, -0.8f, 0}, true},
        {{0, -0.6f, -0.8f}, true},
        {{0, 0.6f, 1.6f}, false},
    }};
    ShadeParams s = unlit();
    s.centre = {400.5f, 300.5f};
    s.radius = 250;
    const auto block_free = [&](float sx, float sy) {
        const float bx = std::floor(sx / 32) * 32, by = std::floor(sy / 32) * 32;
        return detail::pole_free(s, bx + 0.5f, bx + 31.5f, by + 0.5f, by + 31.5f);
    };
    for (const Case& c : cases) {
        s.north_axis = c.axis;
        for (const float sign : {1.0f, -1.0f}) {
            const std::array<float, 3> pole{sign * c.axis[0], sign * c.axis[1], sign * c.axis[2]};
            if (pole[2] < 0) continue;
            const float sx = s.centre[0] + pole[0] * s.radius;
            const float sy = s.centre[1] - pole[1] * s.radius;
            EXPECT_FALSE(block_free(sx, sy)) << c.axis[0] << " " << c.axis[1] << " " << c.axis[2];
            const float away = sy < s.centre[1] || pole[1] == 0 ? 64.0f : -64.0f;
            EXPECT_EQ(block_free(sx, sy + away), c.unit)
                << c.axis[0] << " " << c.axis[1] << " " << c.axis[2];
        }
    }
}

}  // namespace
}  // namespace tarnic_engine::raster

namespace tarnic_engine::raster {
namespace {

// A user layer that holds cells but neither ink nor selection, yet says of every run that it may
// show some: every pixel then runs the whole overlay stage, and must come out as the shorter path
// for pixels without overlays gives it.
struct BlankUser final : UserView {
    bool empty() const override { return false; }
    std::optional<std::uint32_t> ink_at(std::uint64_t, std::uint8_t) const override {
        return std::nullopt;
    }
    SelEdge sel_edge_at(std::uint64_t, std::uint8_t) const override { return {}; }
    bool run_at(const UserRun& run, std::uint8_t, std::uint32_t* ink, SelEdge* sel) const override {
        std::fill_n(ink, run.n, 0u);
        std::fill_n(sel, run.n, SelEdge{});
        return true;
    }
};

// Hilly texels around sea level with holes of no data, varying from texel to texel and cell to
// cell, so that a frame meets every branch of the terrain stage.
Entry hilly_entry(std::uint64_t id) {
    Entry e;
    e.packed.resize(tarnic_tiles::PLANE_SAMPLES);
    e.flags = residency::FLAG_ELEVATION;
    for (std::size_t i = 0; i < e.packed.size(); ++i) {
        const auto x = static_cast<int>(i >> 1 & 255), y = static_cast<int>(i >> 9);
        const int tilt = static_cast<int>((static_cast<std::uint64_t>(x) * 7 + id) % 40);
        const auto q = (x + y) % 23 == 0 ? tarnic_tiles::ELEV_NO_DATA
                                         : q_of(static_cast<float>(30 * (x - 40) + y % 3));
        const auto nx = static_cast<std::int16_t>((tilt - 20) * 900);
        const auto ny = static_cast<std::int16_t>((y % 30 - 15) * 1000);
        const auto nz = static_cast<std::int16_t>(x % 5 == 0 ? 32767 : 26000 + 150 * (y % 40));
        e.packed[i] = texel_word(q, nx, ny, nz);
    }
    return e;
}

// Vector planes over a hilly entry, varying from texel to texel: land cover with gaps, water
// (also over texels below sea level), lines of every class with waterways of every magnitude,
// and ownership and motor vehicle use with wilderness and edges (some entries those alone).
void add_vector_planes(Entry& e, std::uint64_t id) {
    e.land = testing::blank_classes(false);
    e.line = testing::blank_classes(true);
    e.own = testing::blank_classes(false);
    residency::ClassCell mvum = testing::blank_classes(false);
    e.water.emplace();
    e.water->bytes.resize(tarnic_tiles::PLANE_SAMPLES);
    for (std::size_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; ++i) {
        const std::size_t x = i >> 1 & 255, y = i >> 9, k = x + 3 * y + id;
        e.land->class_[i] = static_cast<std::uint8_t>(k % 15);
        e.land->cov[i] = static_cast<std::uint8_t>(k % 4 == 0 ? 0 : 60 * (k % 4));
        e.water->bytes[i] = static_cast<std::uint8_t>((x / 8 + y / 8) % 3 == 0 ? 255 - k % 100 : 0);
        if (y % 9 < 2 || x % 13 == 0) {
            e.line->class_[i] = static_cast<std::uint8_t>(k % 19);
            e.line->cov[i] = static_cast<std::uint8_t>(90 + k % 160);
            e.line->mag[i] = static_cast<std::uint8_t>(k * 37 % 256);
        }
        e.own->class_[i] = static_cast<std::uint8_t>(x / 20 % 3 == 0 ? 0 : (x / 20 + y / 30) % 40);
        e.own->cov[i] = static_cast<std::uint8_t>(k % 5 == 0 ? 0 : 200);
        mvum.class_[i] = static_cast<std::uint8_t>(y % 17 == 0 ? 1 + k % 9 : 0);
        mvum.cov[i] = 180;
    }
    e.mvum.emplace(mvum);
    // One in five carries public land alone: a run over it and cells with lines, land cover or
    // water reads its record with theirs.
    if (id % 5 == 0) {
        e.line.reset();
        e.land.reset();
        e.water.reset();
    }
}

// Elevation at levels 4 and 5 only, under a 160 x 96 view. Of the level-4 cells a quarter are
// absent from the source (no data shows), a quarter are still to come (the loading pattern
// shows); of the level-5 cells a third are missing, so that their level-4 parent stands in.
// With `overlays`, every other level-4 cell and every level-5 cell but each fourth carry vector
// planes too.
CellMap hilly_cells(const Camera& cam, std::size_t w, std::size_t h, bool overlays) {
    CellMap cells;
    for (std::size_t y = 0; y <= h; y += 4) {
        for (std::size_t x = 0; x <= w; x += 4) {
            const CornerPt c = corner_at(cam, w, h, double(x), double(y));
            const std::uint64_t k = coord_of(c.diamond, c.u, c.v);
            const CellKey parent{k >> 52, 4}, child{k >> 50, 5};
            if (parent.id % 4 == 1) {
                cells.try_emplace(parent, Entry::empty());
                continue;
            }
            if (parent.id % 4 == 2) continue;
            if (!cells.contains(parent)) {
                Entry e = hilly_entry(parent.id);
                if (overlays && parent.id % 2 == 0) add_vector_planes(e, parent.id);
                cells.emplace(parent, std::move(e));
            }
            if (child.id % 3 != 0 && !cells.contains(child)) {
                Entry e = hilly_entry(child.id);
                if (overlays && child.id % 4 != 0) add_vector_planes(e, child.id);
                cells.emplace(child, std::move(e));
            }
        }
    }
    return cells;
}

ShadeParams hilly_shade(const Camera& cam, std::size_t w, std::size_t h) {
    const sh::Sh9 light = *theme::trail().light;
    ShadeParams lit = unlit();
    lit.light_form = light.scaled(1.0f / light.level()).quadratic(0, 1);
    lit.north_axis = {static_cast<float>(cam.right[2]), static_cast<float>(cam.up[2]),
                      static_cast<float>(cam.forward[2])};
    lit.centre = {static_cast<float>(w) / 2.0f, static_cast<float>(h) / 2.0f};
    lit.radius = static_cast<float>(cam.scale());
    lit.contour_interval = 20;
    lit.metres_per_pixel = 5;
    lit.detail_depth = 5;
    return lit;
}

struct LayerCase {
    const char* name;
    std::vector<Layer> on;
};

// A 160 x 96 view of hilly cells (see `hilly_cells`).
struct HillyView {
    Camera cam = Camera::looking_at(46.5, 9.8, 10);
    std::size_t w = 160, h = 96;
    ShadeParams lit = hilly_shade(cam, w, h);
    const BlankUser blank;

    // The view's shading with just the case's layers on.
    ShadeParams with_layers(const LayerCase& c) const {
        ShadeParams s = lit;
        LayerMask m{};
        for (Layer l : c.on)
            m[l] = true;
        s.layers = effective_layers(m);
        return s;
    }

    // Each case's frame without a user layer, where runs may take the stages in passes, is the
    // one a blank user layer gives, which sends every pixel through the overlay stage.
    void expect_runs_match_pixels(const CellMap& cells, const std::vector<LayerCase>& cases,
                                  std::size_t least_words) const {
        for (const LayerCase& c : cases) {
            const ShadeParams s = with_layers(c);
            std::vector<std::uint32_t> quick(w * h), full(w * h);
            const auto a = render_frame(quick, w, h, cam, cells, s, 5, 5);
            const auto b = render_frame(full, w, h, cam, cells, s, 5, 5, blank);
            EXPECT_EQ(quick, full) << c.name;
            EXPECT_EQ(a.range, b.range) << c.name;
            EXPECT_GE(std::unordered_set<std::uint32_t>(quick.begin(), quick.end()).size(),
                      least_words)
                << c.name;
        }
    }
};

TEST(Raster, TerrainWithoutOverlaysMatchesTheOverlayStage) {
    const HillyView view;
    const Camera& cam = view.cam;
    const std::size_t w = view.w, h = view.h;
    const ShadeParams& lit = view.lit;
    const CellMap cells = hilly_cells(cam, w, h, false);
    view.expect_runs_match_pixels(
        cells,
        {{"terrain, tint, contours, slope bands", {TERRAIN, ELEVATION_TINT, CONTOURS, SLOPE_BANDS}},
         {"terrain with detail tint", {TERRAIN, DETAIL}},
         {"terrain, contours, slope bands", {TERRAIN, CONTOURS, SLOPE_BANDS}},
         {"raw elevation", {RAW_ELEVATION}},
         {"contours alone", {CONTOURS}},
         {"nothing", {}}},
        1);
    // The frame does meet no data and several cell levels.
    ShadeParams s = lit;
    s.layers = {};
    s.layers[TERRAIN] = 1;
    s.layers[DETAIL] = 1;
    std::vector<std::uint32_t> f(w * h);
    render_frame(f, w, h, cam, cells, s, 5, 5);
    std::unordered_set<std::uint32_t> tints;
    for (std::uint32_t p : f)
        tints.insert(p & 0x808080);  // the tint's halves survive in the top bits
    EXPECT_GE(tints.size(), 3u);
    s.layers[DETAIL] = 0;
    render_frame(f, w, h, cam, cells, s, 5, 5);
    const std::unordered_set<std::uint32_t> words(f.begin(), f.end());
    EXPECT_TRUE(words.contains(word_of(s, lin(s.colours.no_data))));
    EXPECT_GT(words.size(), 200u);
}

// The elevation tint of the highest codes, whose entries end the hypsometric table: runs give
// the pixels' own colours in every kernel (the wide ones read an entry's bytes together).
TEST(Raster, TintOfTheHighestCodes) {
    const HillyView view;
    CellMap cells = hilly_cells(view.cam, view.w, view.h, false);
    for (auto& [key, e] : cells) {
        for (auto& word : e.packed) {
            const auto q = static_cast<std::uint16_t>(word);
            if (q == tarnic_tiles::ELEV_NO_DATA) continue;
            // Codes of the table's last three entries, and no data.
            word = (word & ~std::uint64_t{0xFFFF}) | (tarnic_tiles::ELEV_NO_DATA - q % 48);
        }
    }
    for (const Kernel kernel : kernels_here()) {
        SCOPED_TRACE(kernel_name(kernel));
        const KernelChoice only(kernel);
        view.expect_runs_match_pixels(cells, {{"tint", {TERRAIN, ELEVATION_TINT}}}, 4);
    }
}

// Where a cell's vector bytes are read from: records paired with the elevation texels (as
// resident cells hold them), records apart from them, or the planes alone.
enum class VectorBytes { paired, records, planes };

// The cells' vector bytes held the way `how` says (paired: as far as `pair_texels` pairs them).
void hold_vector_bytes(CellMap& cells, VectorBytes how) {
    for (auto& [key, e] : cells) {
        if (how == VectorBytes::paired) {
            if (!e.paired()) residency::pair_texels(e);
            continue;
        }
        if (e.paired()) {
            residency::Texels texels(e.packed.size() / 2);
            for (std::size_t i = 0; i < texels.size(); ++i)
                texels[i] = e.elevation_words()[i];
            e.packed = std::move(texels);
        }
        e.vectors =
            how == VectorBytes::records ? residency::vector_records(e) : residency::Texels();
    }
}

// Runs that no imagery and no user layer reach take the overlay stage in passes over the run;
// pixel by pixel (as a user layer makes every pixel go) it must give the same frame, whichever
// way the cells hold their vector bytes: a run over several cells with records reads each
// pixel's record from its own cell.
TEST(Raster, OverlaysInPassesMatchTheOverlayStage) {
    const HillyView view;
    for (const VectorBytes how : {VectorBytes::planes, VectorBytes::records, VectorBytes::paired}) {
        SCOPED_TRACE(static_cast<int>(how));
        CellMap cells = hilly_cells(view.cam, view.w, view.h, true);
        hold_vector_bytes(cells, how);
        view.expect_runs_match_pixels(
            cells,
            {{"the trail layers",
              {TERRAIN, LAND_COVER, WATER, LINES, CONTOURS, BOUNDARIES, LAND_OWNERSHIP,
               MOTOR_VEHICLE_USE}},
             {"with slope bands and detail",
              {TERRAIN, LAND_COVER, WATER, LINES, SLOPE_BANDS, DETAIL}},
             {"tint without land cover", {TERRAIN, ELEVATION_TINT, WATER, LINES, CONTOURS}},
             {"raw elevation and water", {RAW_ELEVATION, WATER, LINES}},
             {"contours and water alone", {CONTOURS, WATER}},
             {"overlays without terrain", {LAND_COVER, WATER, LINES, LAND_OWNERSHIP}}},
            200);
    }
    // The hilly ground lies too low for every fifth line, the major one, to show: with every
    // other line major, major lines cross the land cover too.
    HillyView majors;
    majors.lit.contour_every = 2;
    majors.expect_runs_match_pixels(hilly_cells(majors.cam, majors.w, majors.h, true),
                                    {{"the trail layers, every other contour line major",
                                      {TERRAIN, LAND_COVER, WATER, LINES, CONTOURS}}},
                                    200);
}

// A view inside a few level-5 cells with elevation, whose vector planes lie in their level-4
// parent (or, `child_planes`, in themselves too): whole runs lie in one cell of each kind, and
// where the two levels differ the planes must be read at the vector cell's own texel.
TEST(Raster, VectorCellsOfAnotherLevelThanTheElevationKeepTheirTexels) {
    HillyView view;
    view.cam = Camera::looking_at(46.5, 9.8, 120);
    view.lit = hilly_shade(view.cam, view.w, view.h);
    for (const bool child_planes : {false, true}) {
        CellMap cells;
        for (std::size_t y = 0; y <= view.h; y += 4) {
            for (std::size_t x = 0; x <= view.w; x += 4) {
                const CornerPt c = corner_at(view.cam, view.w, view.h, double(x), double(y));
                const std::uint64_t k = coord_of(c.diamond, c.u, c.v);
                const CellKey parent{k >> 52, 4}, child{k >> 50, 5};
                if (!cells.contains(parent)) {
                    Entry e = hilly_entry(parent.id);
                    add_vector_planes(e, parent.id);
                    cells.emplace(parent, std::move(e));
                }
                if (!cells.contains(child)) {
                    Entry e = hilly_entry(child.id);
                    if (child_planes) add_vector_planes(e, child.id);
                    cells.emplace(child, std::move(e));
                }
            }
        }
        SCOPED_TRACE(child_planes ? "planes in the elevation cells" : "planes one level up");
        view.expect_runs_match_pixels(cells,
                                      {{"the trail layers",
                                        {TERRAIN, LAND_COVER, WATER, LINES, CONTOURS, BOUNDARIES,
                                         LAND_OWNERSHIP, MOTOR_VEHICLE_USE}}},
                                      200);
    }
}

// A level-0 cell whose texels shade to distinct greys in the raw stretch: a texel's grey is a hash
// of its column, row and triangle, so a neighbouring or wrapped texel shades differently.
struct GreyCell {
    static constexpr std::uint8_t DIAMOND = 3;
    static constexpr std::size_t GREYS = 64;
    CellMap cells;
    ShadeParams shade = unlit();
    std::array<std::uint32_t, GREYS> word{};

    static std::size_t grey_of(std::uint32_t idx) {
        const std::uint32_t x = idx >> 1 & 255, y = idx >> 9, t = idx & 1;
        return (x * 5 + y * 11 + t * 29) % GREYS;
    }

    GreyCell() {
        shade.layers = {};
        shade.layers[RAW_ELEVATION] = 1;
        shade.detail_depth = 0;
        std::array<std::uint64_t, GREYS> texel{};
        for (std::size_t g = 0; g < GREYS; ++g) {
            texel[g] = texel_word(q_of(static_cast<float>(g) * 60.0f), 0, 0, 32767);
            const Entry one = elevation_entry(texel[g]);
            word[g] = shade_one(shade, &one);
        }
        Entry e = elevation_entry(0);
        for (std::size_t i = 0; i < e.packed.size(); ++i)
            e.packed[i] = texel[grey_of(static_cast<std::uint32_t>(i))];
        cells.emplace(CellKey{DIAMOND, 0}, std::move(e));
    }

    std::vector<std::uint32_t> render(const std::array<CornerPt, 4>& corners,
                                      std::uint8_t depth) const {
        std::vector<std::uint32_t> band(BLOCK * BLOCK);
        ElevRange range;
        render_block_interp(band, BLOCK, 0, BLOCK, BLOCK, 0, corners, cells, shade, depth, depth,
                            range);
        return band;
    }
};

using Corners = std::array<CornerPt, 4>;

// One axis of pixel (i, j) of a block: the corners' start plus the column, row and cross steps,
// each truncated toward zero, before the position is kept inside the diamond.
std::int64_t position(const Corners& c, std::uint64_t CornerPt::*axis, std::int64_t i,
                      std::int64_t j) {
    const auto s = [&](std::size_t k) { return static_cast<std::int64_t>(c[k].*axis); };
    const std::int64_t col = (s(1) - s(0)) / 32, row = (s(2) - s(0)) / 32,
                       cross = (s(3) - s(2) - s(1) + s(0)) / 1024;
    return s(0) + i * col + j * row + i * j * cross;
}

Corners corners_of(const std::array<std::uint64_t, 4>& u, const std::array<std::uint64_t, 4>& v) {
    Corners c;
    for (std::size_t k = 0; k < 4; ++k)
        c[k] = {u[k], v[k], GreyCell::DIAMOND};
    return c;
}

constexpr std::uint64_t TEXEL = std::uint64_t{1} << 38;  // a level-0 texel's side

struct BlockCase {
    const char* name;
    Corners corners;
};

std::vector<BlockCase> interpolation_cases() {
    const std::uint64_t t = TEXEL, u0 = 100 * t + 12345, v0 = 50 * t + 777;
    // Pixel (31, 31) lands exactly on a texel column's first position only when the cross step
    // is truncated toward zero; rounded down it falls into the previous column.
    const std::uint64_t a = t / 2, r = t / 4, c = t / 256;
    const std::uint64_t b0 = 120 * t - 31 * a - 31 * r + 961 * c;
    const std::uint64_t b1 = b0 + 32 * a + 7, b2 = b0 + 32 * r, b3 = b2 + b1 - b0 - 1024 * c - 500;
    const std::uint64_t bv = 60 * t + t / 3;
    return {
        {"axis-aligned", corners_of({u0, u0 + 20 * t + 31, u0, u0 + 20 * t + 31},
                                    {v0, v0, v0 + 17 * t + 5, v0 + 17 * t + 5})},
        {"skewed, growing cross term",
         corners_of({u0, u0 + 20 * t, u0 + 4 * t, u0 + 30 * t + 999},
                    {v0, v0 + 3 * t, v0 + 18 * t, v0 + 25 * t + 333})},
        {"skewed, shrinking cross term", corners_of({u0 + 20 * t, u0, u0 + 25 * t, u0 + 3 * t + 5},
                                                    {v0, v0 + 2 * t, v0 + 20 * t, v0 + 15 * t})},
        {"texel edge at the far corner", corners_of({b0, b1, b2, b3}, {bv, bv, bv, bv})},
    };
}

// Blocks against the diamond's edges whose truncated steps carry the far pixel 799 grid units
// past the edge.
std::vector<BlockCase> overshoot_cases() {
    const std::uint64_t l = 1024 * 100 + 1023, g = GRID_MAX, t = TEXEL;
    const std::array<std::uint64_t, 4> low{l, 0, 0, 0}, high{g - l, g, g, g};
    const std::array<std::uint64_t, 4> across{60 * t, 60 * t + 5 * t, 60 * t + 20 * t,
                                              60 * t + 25 * t};
    return {
        {"below u = 0", corners_of(low, across)},
        {"above u = GRID_MAX", corners_of(high, across)},
        {"below v = 0", corners_of(across, low)},
        {"above v = GRID_MAX", corners_of(across, high)},
    };
}

// Pixel (i, j)'s position along one axis, kept inside the diamond.
std::uint64_t kept_position(const Corners& c, std::uint64_t CornerPt::*axis, std::int64_t i,
                            std::int64_t j) {
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(position(c, axis, i, j), 0, static_cast<std::int64_t>(GRID_MAX)));
}

// Every pixel of the block shows the texel of its interpolated position, kept inside the diamond.
void expect_texels(const GreyCell& cell, const BlockCase& c, std::uint8_t depth) {
    const std::vector<std::uint32_t> band = cell.render(c.corners, depth);
    for (std::int64_t j = 0; j < 32; ++j) {
        for (std::int64_t i = 0; i < 32; ++i) {
            const std::uint64_t u = kept_position(c.corners, &CornerPt::u, i, j);
            const std::uint64_t v = kept_position(c.corners, &CornerPt::v, i, j);
            const std::size_t grey = GreyCell::grey_of(texel_index(u, v, 0));
            ASSERT_EQ(band[static_cast<std::size_t>(j * 32 + i)], cell.word[grey])
                << c.name << ", depth " << int{depth} << ": pixel " << i << "," << j;
        }
    }
}

TEST(Raster, BlockShadesTheTexelOfEachInterpolatedPosition) {
    const GreyCell cell;
    ASSERT_EQ(std::unordered_set<std::uint32_t>(cell.word.begin(), cell.word.end()).size(),
              GreyCell::GREYS);
    for (const BlockCase& c : interpolation_cases())
        expect_texels(cell, c, 0);
}

TEST(Raster, BlockPastTheDiamondEdgeReadsTheEdgeTexels) {
    const GreyCell cell;
    for (const BlockCase& c : overshoot_cases()) {
        const std::int64_t far_u = position(c.corners, &CornerPt::u, 31, 31);
        const std::int64_t far_v = position(c.corners, &CornerPt::v, 31, 31);
        ASSERT_TRUE(far_u < 0 || far_v < 0 || far_u > static_cast<std::int64_t>(GRID_MAX) ||
                    far_v > static_cast<std::int64_t>(GRID_MAX))
            << c.name;
        expect_texels(cell, c, 0);
    }
}

// A block whose corners share one wanted cell takes the loop over one cell; deeper wanted cells
// split the corners and each pixel picks its cell, here always the same level-0 cell.
TEST(Raster, BlockOverSeveralWantedCellsMatchesTheOneCellLoop) {
    const GreyCell cell;
    constexpr std::uint8_t DEEP = 8;
    std::vector<BlockCase> cases = interpolation_cases();
    for (const BlockCase& c : overshoot_cases())
        cases.push_back(c);
    for (const BlockCase& c : cases) {
        std::unordered_set<std::uint64_t> wanted;
        for (const CornerPt& p : c.corners)
            wanted.insert(coord_of(p.diamond, p.u, p.v) >> (60 - 2 * DEEP));
        ASSERT_GT(wanted.size(), 1u) << c.name;
        EXPECT_EQ(cell.render(c.corners, 0), cell.render(c.corners, DEEP)) << c.name;
        expect_texels(cell, c, DEEP);
    }
}

// Blocks whose pixels find cells of several levels, with wanted cells that each pixel must look up
// by itself. Texels of different cells shade to different greys.
struct CellPatchwork {
    static constexpr std::uint8_t D = GreyCell::DIAMOND;
    const GreyCell grey;
    ShadeParams shade = grey.shade;
    CellMap cells;

    static CellKey cell_of(std::uint64_t u, std::uint64_t v, std::uint8_t level) {
        return CellKey{coord_of(D, u, v) >> (60 - 2 * level), level};
    }
    void add(const CellKey& key, std::size_t shift) {
        Entry e = elevation_entry(0);
        for (std::size_t i = 0; i < e.packed.size(); ++i) {
            const std::size_t g =
                (GreyCell::grey_of(static_cast<std::uint32_t>(i)) + shift) % GreyCell::GREYS;
            e.packed[i] = texel_word(q_of(static_cast<float>(g) * 60.0f), 0, 0, 32767);
        }
        cells.emplace(key, std::move(e));
    }

    // Every pixel of the block shows what a block of that one pixel, which looks its cell up by
    // itself, shows. The count of pixels per level of the cell found (index 15: none).
    std::array<std::size_t, 16> expect_each_pixel_alone(const Corners& c,
                                                        std::uint8_t depth) const {
        std::vector<std::uint32_t> band(BLOCK * BLOCK);
        ElevRange range;
        render_block_interp(band, BLOCK, 0, BLOCK, BLOCK, 0, c, cells, shade, depth, depth, range);
        std::array<std::size_t, 16> found{};
        for (std::int64_t j = 0; j < 32; ++j) {
            for (std::int64_t i = 0; i < 32; ++i) {
                const std::uint64_t u = kept_position(c, &CornerPt::u, i, j);
                const std::uint64_t v = kept_position(c, &CornerPt::v, i, j);
                const detail::Located at = detail::find_dem(cells, coord_of(D, u, v), depth);
                ++found[at.entry == nullptr ? 15 : at.level];
                std::array<std::uint32_t, 1> alone{};
                ElevRange r;
                render_block_interp(alone, 1, 0, 1, 1, 0, corners_of({u, u, u, u}, {v, v, v, v}),
                                    cells, shade, depth, depth, r);
                EXPECT_EQ(band[static_cast<std::size_t>(j * 32 + i)], alone[0])
                    << "pixel " << i << "," << j;
            }
        }
        return found;
    }
};

// Blocks over four wanted cells of depth 4 around (128 t, 64 t), whose elevation and vector
// cells differ: elevation cells of their own in the two wanted cells below u = 128 t and their
// level-0 parent elsewhere, water cells of their own in the two above, none below. A row is split
// once for both kinds, and each kind keeps its own stretches: rows 4 to 6 of the first block
// cross v = 64 t above u = 128 t, in one elevation cell and two water cells; rows across
// u = 128 t lie in two cells of each kind.
TEST(Raster, BlockOverWantedCellsOfBothKindsShowsEachPixelsOwnCells) {
    const std::uint64_t t = TEXEL, u = 128 * t, v = 64 * t;
    CellPatchwork p;
    p.shade.layers[WATER] = 1;
    p.add(CellPatchwork::cell_of(u, v, 0), 0);
    p.add(CellPatchwork::cell_of(u - t, v - t, 4), 11);
    p.add(CellPatchwork::cell_of(u - t, v, 4), 22);
    for (const auto& [cv, cover] : {std::pair{v - t, 90}, std::pair{v, 230}}) {
        Entry water;
        water.water = tarnic_tiles::CovCell{};
        water.water->bytes.assign(tarnic_tiles::PLANE_SAMPLES, static_cast<std::uint8_t>(cover));
        p.cells.emplace(CellPatchwork::cell_of(u, cv, 4), std::move(water));
    }
    const std::vector<std::pair<std::array<std::uint64_t, 4>, std::array<std::uint64_t, 4>>> blocks{
        {{u + t, u + 7 * t, u - 2 * t, u + 5 * t}, {v - 2 * t, v - t, v + 11 * t, v + 12 * t}},
        {{u - 7 * t + 5, u + 7 * t, u - 8 * t, u + 6 * t + 7},
         {v - 7 * t, v - 6 * t, v - 2 * t, v - t + 1}},
        {{u - 7 * t, u + 7 * t, u - 6 * t, u + 8 * t + 9},
         {v - 6 * t, v - 5 * t, v + 6 * t, v + 5 * t}}};
    for (const auto& [bu, bv] : blocks) {
        for (const Kernel kernel : kernels_here()) {
            SCOPED_TRACE(::testing::Message()
                         << bu[0] / t << " " << bv[0] / t << " " << kernel_name(kernel));
            const KernelChoice only(kernel);
            const auto found = p.expect_each_pixel_alone(corners_of(bu, bv), 4);
            EXPECT_GT(found[0], 0u);
        }
    }
}

// A block over a level-2 cell, the rest of its level-1 parent and a gap without cells: at depth 8
// a row crosses many wanted cells, which find one of three answers. The same corners in every
// order, so that rows step up and down each axis, and the block's rows run either way.
TEST(Raster, BlockAcrossCellsOfSeveralLevelsShowsEachPixelsOwnCell) {
    const std::uint64_t t = TEXEL;
    CellPatchwork p;
    p.add(CellPatchwork::cell_of(100 * t, 30 * t, 1), 0);
    p.add(CellPatchwork::cell_of(100 * t, 30 * t, 2), 17);
    const std::array<std::uint64_t, 4> u{120 * t + 5, 136 * t + 77, 121 * t, 137 * t};
    const std::array<std::uint64_t, 4> v{60 * t + 3, 61 * t, 70 * t + 9, 71 * t};
    // Corner k of the block takes corner order[k] of the ones above.
    const std::array<std::array<std::size_t, 4>, 4> orders{
        {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}}};
    for (const auto& order : orders) {
        SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2] << order[3]);
        const auto pick = [&](const std::array<std::uint64_t, 4>& a) {
            return std::array<std::uint64_t, 4>{a[order[0]], a[order[1]], a[order[2]], a[order[3]]};
        };
        const auto found = p.expect_each_pixel_alone(corners_of(pick(u), pick(v)), 8);
        EXPECT_GT(found[1], 50u);
        EXPECT_GT(found[2], 50u);
        EXPECT_GT(found[15], 50u);
    }
}

// At depth 4 the block's corners lie in three wanted cells, which all find the level-0 cell; its
// top row also crosses a fourth, no corner's, which is resident itself.
TEST(Raster, RowThroughAWantedCellOfNoCornerLooksItUp) {
    const std::uint64_t t = TEXEL;  // a wanted cell of depth 4 is 16 t wide
    CellPatchwork p;
    p.add(CellPatchwork::cell_of(0, 0, 0), 0);
    p.add(CellPatchwork::cell_of(130 * t, 62 * t, 4), 17);
    const auto found = p.expect_each_pixel_alone(
        corners_of({120 * t, 137 * t, 121 * t, 138 * t}, {60 * t, 66 * t, 70 * t, 76 * t}), 4);
    EXPECT_GT(found[0], 50u);
    EXPECT_GT(found[4], 5u);
}

// Rows above v = 64 t cross two level-2 cells, rows below lie in their level-1 parent: a run that
// takes rows of both must read each row's texels at its own cells' level. At depth 4 a lower row
// lies in two wanted cells that find the parent, at depth 8 in many.
TEST(Raster, RunOverRowsOfTwoLevelsReadsEachAtItsOwn) {
    const std::uint64_t t = TEXEL;
    CellPatchwork p;
    p.add(CellPatchwork::cell_of(0, 0, 1), 0);
    p.add(CellPatchwork::cell_of(0, 0, 2), 17);
    p.add(CellPatchwork::cell_of(64 * t, 0, 2), 33);
    const std::uint64_t top = 60 * t + t / 2, bottom = top + 8 * t;
    for (const std::uint8_t depth : {std::uint8_t{4}, std::uint8_t{8}}) {
        SCOPED_TRACE(int{depth});
        const auto found = p.expect_each_pixel_alone(
            corners_of({60 * t, 68 * t, 60 * t, 68 * t}, {top, top, bottom, bottom}), depth);
        EXPECT_GT(found[1], 200u);
        EXPECT_GT(found[2], 200u);
    }
}

// Blocks whose pixels reach two or four wanted cells of depth 4 around the point (128 t, 64 t)
// where they meet, each a corner's or, where the corners lie in three, the fourth crossed by an
// edge of the block: a row's pixels change cell where it crosses either line, at most once each.
// Over cells that show each wanted cell's pixels differently, every pixel shows its own cell in
// either kernel: with the corners in every order (rows stepping either way along each axis),
// through rows that meet a line exactly on a pixel or cross both lines at one pixel, and with
// wanted cells resident themselves, found through their parent, or not found.
TEST(Raster, BlockOverFourWantedCellsSplitsEachRowAtItsOwnPixels) {
    const std::uint64_t t = TEXEL, u = 128 * t, v = 64 * t;  // a wanted cell is 16 t wide
    struct Block {
        const char* name;
        std::array<std::uint64_t, 4> u, v;
        std::size_t wanted;  // the wanted cells of its corners
    };
    // "Both lines at one pixel": pixel (16, 16) lies at (u, v); row j crosses u = 128 t at column
    // 16 - (j - 16) / 4 and v = 64 t at column 16 - 4 (j - 16), on a pixel where they are whole.
    const std::vector<Block> blocks{
        {"across u",
         {u - 7 * t + 5, u + 7 * t, u - 8 * t, u + 6 * t + 7},
         {v - 7 * t, v - 6 * t, v - 2 * t, v - t + 1},
         2},
        {"across v",
         {u + t, u + 7 * t + 3, u + 2 * t, u + 9 * t},
         {v - 7 * t + 5, v - 6 * t, v + 6 * t, v + 7 * t + 9},
         2},
        {"across both, with a cross term",
         {u - 7 * t, u + 7 * t, u - 6 * t, u + 8 * t + 9},
         {v - 6 * t, v - 5 * t, v + 6 * t, v + 5 * t},
         4},
        {"both lines at one pixel",
         {u - 5 * t, u + 3 * t, u - 3 * t, u + 5 * t},
         {v - 5 * t, v - 3 * t, v + 3 * t, v + 5 * t},
         4},
        // The first row crosses u = 128 t at column 16 and v = 64 t at column 24: its columns
        // 16 .. 23 lie in the wanted cell (8, 3), which no corner lies in.
        {"three corners' cells, the fourth under one edge",
         {u - 6 * t, u + 6 * t, u - 6 * t, u + 6 * t},
         {v - 3 * t, v + t, v + 5 * t, v + 9 * t},
         3},
    };
    struct Cells {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> resident;  // wanted cells at depth 4
        bool parent;                                                    // their level-0 parent
        std::vector<std::size_t> shown;  // the levels of cells found (15: none) every block shows
    };
    const std::vector<Cells> residents{
        {"all four", {{u - t, v - t}, {u, v - t}, {u - t, v}, {u, v}}, false, {4}},
        {"two and their parent", {{u - t, v - t}, {u, v}}, true, {0, 4}},
        {"one alone", {{u, v - t}}, false, {4, 15}},
    };
    const std::array<std::array<std::size_t, 4>, 4> orders{
        {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}}};
    for (const Cells& with : residents) {
        CellPatchwork p;
        std::size_t shift = 0;
        if (with.parent) p.add(CellPatchwork::cell_of(u, v, 0), shift++);
        for (const auto& [cu, cv] : with.resident)
            p.add(CellPatchwork::cell_of(cu, cv, 4), 11 * ++shift);
        for (const Block& b : blocks) {
            for (const auto& order : orders) {
                SCOPED_TRACE(::testing::Message() << with.name << ", " << b.name << ", corners "
                                                  << order[0] << order[1] << order[2] << order[3]);
                const auto pick = [&](const std::array<std::uint64_t, 4>& a) {
                    return std::array<std::uint64_t, 4>{a[order[0]], a[order[1]], a[order[2]],
                                                        a[order[3]]};
                };
                const Corners c = corners_of(pick(b.u), pick(b.v));
                std::unordered_set<std::uint64_t> wanted;
                for (const CornerPt& k : c)
                    wanted.insert(coord_of(k.diamond, k.u, k.v) >> (60 - 2 * 4));
                ASSERT_EQ(wanted.size(), b.wanted);
                for (const Kernel kernel : kernels_here()) {
                    SCOPED_TRACE(kernel_name(kernel));
                    const KernelChoice only(kernel);
                    const auto found = p.expect_each_pixel_alone(c, 4);
                    for (const std::size_t level : with.shown)
                        EXPECT_GT(found[level], 0u) << level;
                }
            }
        }
    }
}

// Blocks against each edge of the diamond whose rows cross a boundary between two wanted cells of
// depth 4 while their last rows reach past the edge: those rows are pulled back inside, so their
// positions do not step evenly and their cells are found pixel by pixel. The wanted cell of the
// block's last corner is resident, the other found through the level-0 cell.
TEST(Raster, RowsClampedAtTheDiamondEdgeFindTheCellsEitherSideOfABoundary) {
    const std::uint64_t t = TEXEL, l = 1024 * 100 + 1023, g = GRID_MAX, m = 128 * t;
    const std::array<std::uint64_t, 4> low{l, 0, 0, 0}, high{g - l, g, g, g};
    const std::array<std::uint64_t, 4> across{m - 7 * t, m + 5 * t, m - 6 * t, m + 6 * t};
    const std::vector<BlockCase> blocks{
        {"below v = 0", corners_of(across, low)},
        {"above v = GRID_MAX", corners_of(across, high)},
        {"below u = 0", corners_of(low, across)},
        {"above u = GRID_MAX", corners_of(high, across)},
    };
    for (const BlockCase& b : blocks) {
        SCOPED_TRACE(b.name);
        const std::int64_t far_u = position(b.corners, &CornerPt::u, 31, 31);
        const std::int64_t far_v = position(b.corners, &CornerPt::v, 31, 31);
        ASSERT_TRUE(far_u < 0 || far_v < 0 || far_u > static_cast<std::int64_t>(GRID_MAX) ||
                    far_v > static_cast<std::int64_t>(GRID_MAX));
        CellPatchwork p;
        p.add(CellPatchwork::cell_of(0, 0, 0), 0);
        p.add(CellPatchwork::cell_of(b.corners[3].u, b.corners[3].v, 4), 17);
        for (const Kernel kernel : kernels_here()) {
            SCOPED_TRACE(kernel_name(kernel));
            const KernelChoice only(kernel);
            const auto found = p.expect_each_pixel_alone(b.corners, 4);
            EXPECT_GT(found[0], 100u);
            EXPECT_GT(found[4], 100u);
        }
    }
}

// A run's cells of one kind, kept as stretches: neighbours of one cell and level join, and the
// cursor gives each pixel its own cell whichever order the pixels are asked in (a loop that
// asks again for an earlier pixel must not read a later stretch's cell).
TEST(Raster, RunCellStretchesGiveEachPixelItsCell) {
    std::array<Entry, 2> e;
    const std::array<detail::Located, 4> cells{detail::Located{&e[0], 7}, detail::Located{&e[1], 7},
                                               detail::Located{nullptr, 0},
                                               detail::Located{nullptr, 3}};
    struct Case {
        std::vector<std::pair<std::size_t, std::size_t>> adds;  // (cell, end)
        std::size_t stretches;
    };
    for (const Case& c :
         {Case{{{0, 5}}, 1}, Case{{{0, 3}, {0, 9}, {1, 12}, {0, 20}}, 3},
          Case{{{2, 4}, {3, 6}, {2, 7}, {2, 9}}, 3}, Case{{{1, 1}, {0, 2}, {1, 3}, {0, 128}}, 4}}) {
        detail::Run run;
        std::vector<const detail::Located*> want;
        for (const auto& [cell, end] : c.adds) {
            run.dem_stretch.add(cells[cell], end);
            want.resize(end, &cells[cell]);
        }
        run.n = want.size();
        run.dem = *want[0];
        EXPECT_EQ(run.dem_stretch.count, c.stretches);
        std::size_t next = 0;
        run.each_dem([&](std::size_t from, std::size_t to, const detail::Located& d) {
            EXPECT_EQ(from, next);
            EXPECT_LT(from, to);
            for (std::size_t i = from; i < to; ++i) {
                EXPECT_EQ(d.entry, want[i]->entry) << i;
                EXPECT_EQ(d.level, want[i]->level) << i;
            }
            next = to;
        });
        EXPECT_EQ(next, run.n);
        std::vector<std::size_t> order(run.n);
        for (std::size_t i = 0; i < run.n; ++i)
            order[i] = i;
        std::vector<std::size_t> asked = order;
        asked.insert(asked.end(), order.rbegin(), order.rend());
        asked.insert(asked.end(), {run.n - 1, 0, run.n / 2, run.n / 2, 1});
        detail::Run::Cells at = run.dem_cells();
        for (const std::size_t i : asked) {
            const detail::Located& d = at.at(i);
            EXPECT_EQ(d.entry, want[i]->entry) << i;
            EXPECT_EQ(d.level, want[i]->level) << i;
        }
    }
}

// A run's rows go each straight to its own place in the frame, eight pixels at a time, a row's
// last eight overlapping the eight before it, and its view frame is taken in whole eights, a
// row's last eight running into the next row's slots. In either kernel, with and without the tone
// curve and the detail tint, every pixel of a run must be what it gives shaded alone, and nothing
// past a row's end may be written: rows narrower than eight, rows ending mid-eight (as at the
// frame's right edge and the disc's rim), whole block rows, and runs of one row.
TEST(Raster, RunRowsOfEveryWidthGiveEachPixelItsOwnWord) {
    struct Case {
        const char* name;
        std::vector<std::size_t> widths;
    };
    const std::vector<Case> cases{
        {"one row narrower than eight", {5}},
        {"one row ending mid-eight", {29}},
        {"rows of one, seven, eight and nine", {1, 7, 8, 9}},
        {"rows ending mid-eight", {13, 30, 22, 17}},
        {"whole block rows", {32, 32, 32, 32}},
    };
    const HillyView view;
    const CellMap cells{{CellKey{0, 0}, hilly_entry(7)}};
    const detail::Located dem{&cells.at(CellKey{0, 0}), 0};
    constexpr std::uint32_t UNWRITTEN = 0xDEADBEEF;
    std::unordered_set<std::uint32_t> words;
    for (const Case& c : cases) {
        detail::Run run;
        run.rows = c.widths.size();
        run.sy = 30.5f;
        run.one_dem = run.one_vec = run.every_dem = run.dem_one_level = true;
        run.dem = dem;
        run.vec = {nullptr, 0};
        for (std::size_t r = 0; r < run.rows; ++r) {
            run.start[r + 1] = run.start[r] + c.widths[r];
            run.sx0[r] = 60.5f + static_cast<float>(r);
            for (std::size_t k = 0; k < c.widths[r]; ++k) {
                const std::size_t i = run.start[r] + k;
                run.u[i] = (40 + 3 * k + r) * (TEXEL / 2) + 12345;
                run.v[i] = (60 + 2 * r) * TEXEL + k * (TEXEL / 3) + 777;
                run.coord[i] = coord_of(0, run.u[i], run.v[i]);
            }
        }
        run.n = run.start[run.rows];
        for (const Kernel kernel : kernels_here()) {
            const KernelChoice only(kernel);
            for (const Layer extra : {CONTOURS, DETAIL}) {
                ShadeParams s = view.with_layers({"", {TERRAIN, extra}});
                s.detail_depth = 0;  // the cell is resident: no pixel is loading
                for (const bool tone : {true, false}) {
                    SCOPED_TRACE(::testing::Message()
                                 << c.name << ", " << kernel_name(kernel)
                                 << (extra == DETAIL ? ", detail" : "") << (tone ? ", tone" : ""));
                    s.tone = tone;
                    std::vector<std::vector<std::uint32_t>> rows;
                    std::array<std::uint32_t*, detail::RUN_ROWS> out{};
                    for (std::size_t r = 0; r < run.rows; ++r) {
                        rows.emplace_back(c.widths[r] + 8, UNWRITTEN);
                        out[r] = rows[r].data();
                    }
                    const detail::FrameTerms f(cells, s, no_user());
                    detail::BlockScratch b;
                    ElevRange range;
                    detail::shade_run(run, f, b, range, out);
                    for (std::size_t r = 0; r < run.rows; ++r) {
                        for (std::size_t k = 0; k < rows[r].size(); ++k) {
                            if (k >= c.widths[r]) {
                                EXPECT_EQ(rows[r][k], UNWRITTEN) << r << "," << k;
                                continue;
                            }
                            const std::size_t i = run.start[r] + k;
                            EXPECT_EQ(rows[r][k],
                                      shade_pixel(run.pixel(i, dem, run.vec), s, cells, range))
                                << r << "," << k;
                            words.insert(rows[r][k]);
                        }
                    }
                }
            }
        }
    }
    // The texels and the light vary from pixel to pixel.
    EXPECT_GT(words.size(), 200u);
}

// Each wide kernel must give the baseline kernel's frames bit for bit: over hilly cells with and
// without vector planes, with every stage the layers switch on (and a user layer, which sends
// every pixel through the overlay stage), and over the synthetic world with imagery at a
// diamond's edge and at one of its vertices.
void expect_baseline_frames(Kernel kernel) {
    const auto expect_same = [kernel](const std::string& name, std::size_t w, std::size_t h,
                                      const Camera& cam, const CellMap& cells, const ShadeParams& s,
                                      std::uint8_t depth, const UserView& user) {
        std::vector<std::uint32_t> wide(w * h), base(w * h);
        FrameOutput a, b;
        {
            const KernelChoice only(kernel);
            EXPECT_EQ(detail::kernel_on(), kernel);
            EXPECT_TRUE(detail::wide_kernel_on());
            a = render_frame(wide, w, h, cam, cells, s, depth, depth, user);
        }
        {
            const KernelChoice only(Kernel::baseline);
            EXPECT_FALSE(detail::wide_kernel_on());
            b = render_frame(base, w, h, cam, cells, s, depth, depth, user);
        }
        EXPECT_EQ(wide, base) << name;
        EXPECT_EQ(a.range, b.range) << name;
    };
    const std::vector<LayerCase> cases{
        {"terrain, tint, contours, slope bands, detail",
         {TERRAIN, ELEVATION_TINT, CONTOURS, SLOPE_BANDS, DETAIL}},
        {"terrain and contours", {TERRAIN, CONTOURS}},
        {"raw elevation and contours", {RAW_ELEVATION, CONTOURS}},
        {"the trail layers",
         {TERRAIN, LAND_COVER, WATER, LINES, CONTOURS, BOUNDARIES, LAND_OWNERSHIP,
          MOTOR_VEHICLE_USE}},
        {"overlays without terrain", {LAND_COVER, WATER, LINES, SLOPE_BANDS}},
    };
    const HillyView view;
    for (const bool overlays : {false, true}) {
        const CellMap cells = hilly_cells(view.cam, view.w, view.h, overlays);
        for (const LayerCase& c : cases) {
            ShadeParams s = view.with_layers(c);
            expect_same(c.name, view.w, view.h, view.cam, cells, s, 5, no_user());
            s.tone = !s.tone;
            expect_same(c.name, view.w, view.h, view.cam, cells, s, 5, view.blank);
        }
        // The hilly ground lies too low for every fifth line, the major one, to show.
        ShadeParams majors = view.with_layers(cases[3]);
        majors.contour_every = 2;
        expect_same("every other contour line major", view.w, view.h, view.cam, cells, majors, 5,
                    no_user());
    }
    // Whole frames: a value one rounding apart seldom changes a byte, so many pixels are asked.
    // Over public land with the Trail layers, ownership and motor vehicle use show too.
    const std::size_t w = 960, h = 540;
    for (const auto& [lat, lon] : {std::pair{46.5, 9.8}, std::pair{26.565051177077986, 0.0}}) {
        const testing::Scene scene = testing::Scene::synthetic(lat, lon, 2500, w, h, true);
        expect_same("synthetic world", w, h, scene.camera, scene.cells, scene.shade, scene.depth,
                    no_user());
        testing::Scene public_land = testing::Scene::synthetic(lat, lon, 2500, w, h, true, true);
        public_land.shade.layers = effective_layers(theme::trail().layers);
        expect_same("public land", w, h, public_land.camera, public_land.cells, public_land.shade,
                    public_land.depth, no_user());
    }
}

TEST(Raster, WideKernelGivesTheBaselineFrames) {
    if (!testing::runs_kernel(Kernel::wide)) GTEST_SKIP() << "this processor has no AVX2";
    expect_baseline_frames(Kernel::wide);
}

TEST(Raster, EvexKernelGivesTheBaselineFrames) {
    if (!testing::runs_kernel(Kernel::evex))
        GTEST_SKIP() << "this processor lacks AVX-512 (F, VL, BW and DQ)";
    expect_baseline_frames(Kernel::evex);
}

// Whole frames of the synthetic world, pinned by digest: terrain alone, imagery with every
// overlay, and the Trail theme's layers over land cover, water and lines (and over public land,
// with ownership and motor vehicle use), at a diamond's inside and at one of its vertices. However
// the stages are cut or reordered for speed, every pixel and the elevation range stay, whichever
// way the cells hold their vector bytes, in every kernel the processor runs.
TEST(Raster, FramesOfTheSyntheticWorldKeepTheirPixels) {
    const std::size_t w = 480, h = 270;
    struct Case {
        const char* name;
        double lat, lon;
        bool overlays;  // cells with imagery, land cover, water and lines
        bool trail;     // the Trail theme's layers rather than the scene's
        std::uint64_t digest;
        bool public_land = false;  // ownership and motor vehicle use on the overlay cells too
    };
    const Case cases[] = {
        {"terrain", 46.5, 9.8, false, false, 0xf3175d1eb0f756f1u},
        {"imagery and overlays", 46.5, 9.8, true, false, 0xd6f6dfeac9841abcu},
        {"trail layers", 46.5, 9.8, true, true, 0xa92acb52c9622478u},
        {"imagery at a vertex", 26.565051177077986, 0.0, true, false, 0xdd335f40ef14317u},
        {"trail layers at a vertex", 26.565051177077986, 0.0, true, true, 0xb424a0e7d79e95e0u},
        {"trail layers over public land", 46.5, 9.8, true, true, 0xc9fb8ce528d1189fu, true},
        {"imagery over public land at a vertex", 26.565051177077986, 0.0, true, false,
         0x191b0c11c0873f2cu, true},
    };
    for (const Case& c : cases) {
        for (const VectorBytes how :
             {VectorBytes::paired, VectorBytes::records, VectorBytes::planes}) {
            testing::Scene scene =
                testing::Scene::synthetic(c.lat, c.lon, 2500, w, h, c.overlays, c.public_land);
            if (c.trail) scene.shade.layers = effective_layers(theme::trail().layers);
            hold_vector_bytes(scene.cells, how);
            for (const Kernel kernel : kernels_here()) {
                const KernelChoice only(kernel);
                std::vector<std::uint32_t> frame(w * h);
                const FrameOutput out =
                    render_frame(frame, w, h, scene.camera, scene.cells, scene.shade, scene.depth,
                                 scene.depth, no_user());
                std::uint64_t digest = 0xcbf29ce484222325u;
                const auto mix = [&](std::uint32_t word) {
                    for (int k = 0; k < 4; ++k)
                        digest = (digest ^ (word >> (8 * k) & 0xFF)) * 0x100000001b3u;
                };
                for (const std::uint32_t px : frame)
                    mix(px);
                mix(out.range.lo);
                mix(out.range.hi);
                static constexpr const char* ways[] = {"", ", records apart", ", from planes"};
                EXPECT_EQ(digest, c.digest) << c.name << ways[static_cast<int>(how)] << ", "
                                            << kernel_name(kernel) << std::hex << " 0x" << digest;
            }
        }
    }
}

}  // namespace
}  // namespace tarnic_engine::raster
