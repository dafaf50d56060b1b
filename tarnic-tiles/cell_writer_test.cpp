/*
 * Checks the cell writer by encoding planes with encode and reading the bytes back two ways:
 * through the wqz header and section fields, using the helpers below, and through decode_cell to
 * compare whole planes. The helpers find sections by name and pull out the loss bytes and the dem
 * section's stored floats. The tests cover the step and loss ladder, hole masking, quantise_plane
 * rounding, a round trip of every plane, image masks, size errors and ready-made sections.
 */
#include "tarnic-tiles/cell_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tarnic-tiles/testing/sample_cell.hpp"

namespace tarnic_tiles {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wqz::file_format::WqzSection;

// A quiet NaN is how a hole is written into an elevation plane.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Returns the first section of that name in file order; when the name is missing it records a
// non-fatal failure and returns an empty section, so the test goes on to its later checks.
WqzSection section(const wqz::Bytes& file, std::string_view name) {
    auto header = wqz::file_format::WqzHeader::decode(file);
    EXPECT_TRUE(header);
    auto sections = header->header.sections(file, header->header_end);
    EXPECT_TRUE(sections);
    for (auto& s : *sections) {
        if (s.name == name) return s;
    }
    ADD_FAILURE() << "no section " << name;
    return {};
}

// Section names in the order the header lists them, so tests can check both which planes were
// written and their order.
std::vector<std::string> section_names(const wqz::Bytes& file) {
    auto header = wqz::file_format::WqzHeader::decode(file);
    std::vector<std::string> names;
    for (const auto& e : header->header.fields)
        names.push_back(e.name);
    return names;
}

// Bytes of the first value of a section's loss field, or empty when the section has no loss field.
std::vector<std::uint8_t> loss_bytes(const wqz::Bytes& file, std::string_view name = "dem") {
    auto s = section(file, name);
    auto loss = s.get_fields("loss");
    if (loss.empty()) return {};
    return loss[0].get().values[0].tensor_if<std::uint8_t>()->data;
}

float stored_float(const wqz::Bytes& file, std::string_view field) {
    return *section(file, "dem").get_fields(field)[0].get().values[0].get_if<float>();
}

// Elevation rises linearly from lo at sample 0 to hi at the last sample, and the apron stays flat
// at lo, so the value range the writer sees is exactly hi - lo.
CellPlanes ramp(float lo, float hi) {
    DemCell dem{std::vector<float>(PLANE_SAMPLES), std::vector<float>(APRON_SAMPLES, lo)};
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        dem.elev[i] =
            lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(PLANE_SAMPLES - 1);
    CellPlanes p;
    p.dem = std::move(dem);
    return p;
}

// Lossless coding keeps loss 1 on every level. With a 10 m tolerance and a 0.05 m step, the finest
// loss is 10 / 0.05 = 200, and each coarser level halves it with the fraction dropped: 100, 50,
// 25, 12, 6, 3, 1.
TEST(CellWriter, StepAndLossFromRangeAndTolerance) {
    auto lossless = ramp(100, 420).encode({});
    ASSERT_TRUE(lossless);
    EXPECT_THAT(loss_bytes(*lossless), ElementsAre(1, 1, 1, 1, 1, 1, 1, 1));

    auto tolerant = ramp(100, 420).encode({.tolerance = 10});
    ASSERT_TRUE(tolerant);
    EXPECT_EQ(stored_float(*tolerant, "step"), 0.05f);
    EXPECT_EQ(stored_float(*tolerant, "base"), 100.0f);
    EXPECT_THAT(loss_bytes(*tolerant), ElementsAre(1, 3, 6, 12, 25, 50, 100, 200));

    // A 6400 m range is stored with step 0.2 rather than the 0.05 floor.
    auto wide = ramp(0, 6400).encode({});
    ASSERT_TRUE(wide);
    EXPECT_EQ(stored_float(*wide, "step"), 0.2f);

    // A tolerance beyond what one loss byte holds is limited to steps the reader rebuilds.
    EXPECT_EQ(level_steps(1000), (pyr::Steps{1, 1, 3, 7, 15, 31, 63, 127, 255}));
    // 1000 m at 0.05 would be 20000 steps; it is held at 255 and halved downward, and the eight
    // loss bytes equal the last eight entries of level_steps.
    auto huge = ramp(100, 420).encode({.tolerance = 1000});
    ASSERT_TRUE(huge);
    EXPECT_THAT(loss_bytes(*huge), ElementsAre(1, 3, 7, 15, 31, 63, 127, 255));
    auto cell = decode_cell(*huge);
    ASSERT_TRUE(cell && cell->dem);
    const auto reference = ramp(100, 420);
    const auto& want = reference.dem->elev;
    // Every 97th sample must come back within the largest step, 255 * 0.05 = 12.75 m, plus one
    // more quantum.
    for (std::size_t i = 0; i < PLANE_SAMPLES; i += 97)
        ASSERT_NEAR(cell->dem->elev[i], want[i], 255 * 0.05 + 0.05) << i;

    // Every sample NaN: base 0, step 0.05, everything a hole.
    CellPlanes empty;
    empty.dem =
        DemCell{std::vector<float>(PLANE_SAMPLES, NaN), std::vector<float>(APRON_SAMPLES, NaN)};
    // With no finite sample, the stored step is still the 0.05 floor, and decoding gives back only
    // holes.
    auto none = empty.encode({});
    ASSERT_TRUE(none);
    EXPECT_EQ(stored_float(*none, "step"), 0.05f);
    auto none_cell = decode_cell(*none);
    ASSERT_TRUE(none_cell && none_cell->dem);
    EXPECT_TRUE(std::ranges::all_of(none_cell->dem->elev, [](float v) { return std::isnan(v); }));
}

// A plane without NaN gets no mask field. One NaN in the elevation and one in the apron give a
// single mask field, and decoding restores NaN at exactly those samples.
TEST(CellWriter, HolesAreFilledAndMasked) {
    auto plain = ramp(0, 1000);
    auto file = plain.encode({});
    ASSERT_TRUE(file);
    EXPECT_TRUE(section(*file, "dem").get_fields("mask").empty());

    auto holed = ramp(0, 1000);
    holed.dem->elev[777] = NaN;
    holed.dem->apron[5] = NaN;
    file = holed.encode({});
    ASSERT_TRUE(file);
    EXPECT_EQ(section(*file, "dem").get_fields("mask").size(), 1u);
    auto cell = decode_cell(*file);
    ASSERT_TRUE(cell && cell->dem);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        ASSERT_EQ(std::isnan(cell->dem->elev[i]), i == 777) << i;
    EXPECT_TRUE(std::isnan(cell->dem->apron[5]));
    EXPECT_FALSE(std::isnan(cell->dem->apron[6]));
}

// This plane has no NaN, so no valid mask comes back. Later, a hole takes the truncated integer
// mean of its three disk-order siblings, and its mask byte is 0.
TEST(CellWriter, QuantisePlaneRoundsAndFillsInDiskOrder) {
    std::vector<float> v(PLANE_SAMPLES, 10.25f);
    v[0] = 10.75f;  // (0.75 / 0.5) = 1.5 rounds away from zero to 2
    v[2] = 9.75f;   // -0.5 -> -1
    auto q = quantise_plane(v, 10, 0.5f);
    EXPECT_FALSE(q.valid);
    EXPECT_EQ(q.q[0], 2);
    EXPECT_EQ(q.q[2], -1);
    EXPECT_EQ(q.q[1], 1);  // 0.5 -> 1

    v[tri_order::ORDER[3]] = NaN;  // the fourth sibling of disk positions 0..3
    q = quantise_plane(v, 10, 0.5f);
    ASSERT_TRUE(q.valid);
    EXPECT_EQ((*q.valid)[tri_order::ORDER[3]], 0);
    const std::int32_t a = q.q[tri_order::ORDER[0]], b = q.q[tri_order::ORDER[1]],
                       c = q.q[tri_order::ORDER[2]];
    EXPECT_EQ(q.q[tri_order::ORDER[3]], (a + b + c) / 3);

    // Values beyond the int32 range, infinity included, saturate to its limits. With no holes, the
    // 131072-sample rule does not apply to this three-sample plane.
    std::vector<float> wild = {1e30f, -1e30f, std::numeric_limits<float>::infinity()};
    auto w = quantise_plane(wild, 0, 1);
    EXPECT_THAT(w.q, ElementsAre(std::numeric_limits<std::int32_t>::max(),
                                 std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

// own and mvum are filled from land and line. The geoid pattern i * 37 % 60000 - 30000 stays
// within -30000 .. 29999, which fits int16. The set tone and the zero nir byte must survive the
// round trip.
TEST(CellWriter, EveryPartSurvivesARoundTrip) {
    Cell original = testing::sample_cell(21, true);
    original.own = original.land;
    original.own->mag.clear();
    original.mvum = original.line;
    original.geoid = GeoidPlane(PLANE_SAMPLES);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        (*original.geoid)[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 60000) - 30000);
    original.img->tone = 17;
    original.img->nir[5] = 0;

    // For each tolerance, image_step 0 must leave the image exactly equal. Elevation error may
    // reach the tolerance plus one stored step, holes must stay holes, and the apron must lie
    // within one step.
    for (float tolerance : {0.0f, 2.0f, 25.0f}) {
        auto file = original.quantize().encode({.tolerance = tolerance, .image_step = 0});
        ASSERT_TRUE(file) << file.error();
        EXPECT_THAT(section_names(*file),
                    ElementsAre("dem", "line", "land", "own", "mvum", "water", "img", "geoid"));
        auto cell = decode_cell(*file);
        ASSERT_TRUE(cell) << cell.error();
        const float step = stored_float(*file, "step");
        ASSERT_TRUE(cell->dem);
        float worst = 0;
        for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
            const float want = original.dem->elev[i];
            if (std::isnan(want)) {
                ASSERT_TRUE(std::isnan(cell->dem->elev[i])) << i;
                continue;
            }
            worst = std::max(worst, std::abs(cell->dem->elev[i] - want));
        }
        EXPECT_LE(worst, tolerance + step) << "tolerance " << tolerance;
        for (std::size_t i = 0; i < APRON_SAMPLES; ++i)
            ASSERT_NEAR(cell->dem->apron[i], original.dem->apron[i], step) << i;
        EXPECT_EQ(cell->line, original.line);
        EXPECT_EQ(cell->land, original.land);
        EXPECT_EQ(cell->own, original.own);
        EXPECT_TRUE(cell->own->mag.empty());
        EXPECT_EQ(cell->mvum, original.mvum);
        EXPECT_EQ(cell->water, original.water);
        EXPECT_EQ(cell->img, original.img);
        EXPECT_EQ(cell->geoid, original.geoid);
    }
}

// Red is never 0 and repeats each value over runs of 512 samples. Green is cleared, so it gets no
// field. Blue and nir keep their no-data zeros, and each is followed by a mask field. With
// image_step 8, the loss ladder is 8, 4, 2, then 1.
TEST(CellWriter, ImageStepsAndMasks) {
    Cell c;
    c.img = ImgCell::create();
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        c.img->red[i] = static_cast<std::uint8_t>(1 + (i >> 9) % 200);
    c.img->green.clear();
    auto file = c.quantize().encode({.tolerance = 0, .image_step = 8});
    ASSERT_TRUE(file);
    EXPECT_THAT(loss_bytes(*file, "img"), ElementsAre(1, 1, 1, 1, 1, 2, 4, 8));
    auto s = section(*file, "img");
    std::vector<std::string> names;
    for (const auto& f : s.fields)
        names.push_back(f.name);
    EXPECT_THAT(names, ElementsAre("loss", "tone", "red", "blue", "bluemask", "nir", "nirmask"));
    auto cell = decode_cell(*file);
    ASSERT_TRUE(cell && cell->img);
    for (std::size_t i = 0; i < PLANE_SAMPLES; i += 13)
        ASSERT_NEAR(cell->img->red[i], c.img->red[i], 8 - 8 / 3 - 1) << i;
    EXPECT_TRUE(std::ranges::all_of(cell->img->blue, [](std::uint8_t b) { return b == 0; }));
}

// Each plane has a wrong length: elevation one short, apron one long, the second land plane 3
// bytes, the fourth line member 9, nir 100, water 2 and geoid 7. Each must give an error, not a
// stop.
TEST(CellWriter, WrongPlaneSizesAreErrorsNotStops) {
    auto bad_elev = ramp(0, 1);
    bad_elev.dem->elev.pop_back();
    auto bad_apron = ramp(0, 1);
    bad_apron.dem->apron.push_back(0);
    CellPlanes bad_class;
    bad_class.land =
        ClassCell{std::vector<std::uint8_t>(PLANE_SAMPLES), std::vector<std::uint8_t>(3), {}, {}};
    CellPlanes bad_use;
    bad_use.line = ClassCell{std::vector<std::uint8_t>(PLANE_SAMPLES),
                             std::vector<std::uint8_t>(PLANE_SAMPLES),
                             {},
                             std::vector<std::uint8_t>(9)};
    CellPlanes bad_band;
    bad_band.img = ImgCell::create();
    bad_band.img->nir.resize(100);
    CellPlanes bad_water;
    bad_water.water = CovCell{std::vector<std::uint8_t>(2)};
    CellPlanes bad_geoid;
    bad_geoid.geoid = GeoidPlane(7);
    for (const auto* p :
         {&bad_elev, &bad_apron, &bad_class, &bad_use, &bad_band, &bad_water, &bad_geoid}) {
        auto r = p->encode({});
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error(), HasSubstr("cell planes: "));
    }
}

// An empty CellPlanes writes a file with no sections. A ready dem section passed to encode_with is
// written exactly as given, in place of the ramp's own dem section.
TEST(CellWriter, WithReadySectionsAndNothingElse) {
    auto file = CellPlanes{}.encode({});
    ASSERT_TRUE(file);
    EXPECT_TRUE(section_names(*file).empty());

    auto ready = WqzSection::create("dem");
    ready.add_field("base", wqz::WqzType::f5(1));
    auto with = ramp(0, 1).encode_with({}, ready, std::nullopt);
    ASSERT_TRUE(with);
    EXPECT_EQ(section(*with, "dem"), ready);
}

}  // namespace
}  // namespace tarnic_tiles
