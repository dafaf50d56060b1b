/*
 * Tests the cell readers on a sample file built once by the writer, and on files rebuilt after
 * single fields are edited. sections_of splits a file into sections, section_named and set_field
 * change one field, and file_of builds a new file, so each case can damage one section and check
 * which parts of the decoded Cell survive. Other tests cover zstd framing and its output cap,
 * legacy residual elevation planes, image band limits, class, water and geoid sections,
 * section_alone lookups, random mutation, and raw_u16.
 */
#include "tarnic-tiles/cell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/pyr.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_tiles {
namespace {

namespace tensor = wqz::types::tensor;
using wqz::WqzType;
using wqz::file_format::WqzSection;

// Equal planes, NaN equal to NaN.
bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
    // Compares bit patterns so that NaN holes count as equal; as a result, 0.0 and -0.0 count as
    // different.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
               return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
           });
}

// Elevation and apron go through same_floats because they hold NaN holes, which == would call
// unequal; every other part uses ==.
bool same_cell(const Cell& a, const Cell& b) {
    if (a.dem.has_value() != b.dem.has_value()) return false;
    if (a.dem &&
        (!same_floats(a.dem->elev, b.dem->elev) || !same_floats(a.dem->apron, b.dem->apron)))
        return false;
    return a.line == b.line && a.land == b.land && a.water == b.water && a.img == b.img &&
           a.own == b.own && a.mvum == b.mvum && a.names == b.names && a.route == b.route &&
           a.geoid == b.geoid;
}

std::vector<WqzSection> sections_of(const wqz::Bytes& file) {
    auto header = wqz::file_format::WqzHeader::decode(file);
    EXPECT_TRUE(header);
    auto sections = header->header.sections(file, header->header_end);
    EXPECT_TRUE(sections);
    return *sections;
}

// Rebuilds a file from the given sections so edited fields can be decoded again.
wqz::Bytes file_of(const std::vector<WqzSection>& sections) {
    auto builder = wqz::wqz_builder::WqzBuilder::create();
    for (const auto& s : sections)
        builder.add_section_direct(s);
    auto bytes = builder.build();
    EXPECT_TRUE(bytes) << bytes.error();
    return *bytes;
}

WqzSection& section_named(std::vector<WqzSection>& sections, std::string_view name) {
    for (auto& s : sections) {
        if (s.name == name) return s;
    }
    // A missing section records a failure, and the first section is returned so the test can go
    // on.
    ADD_FAILURE() << "no section " << name;
    return sections.front();
}

// Replaces (or adds, or with no values removes) a field.
void set_field(WqzSection& section, std::string_view name, std::vector<WqzType> values) {
    // Every field of that name is dropped first, because the decoder takes the last field of a
    // name, as LaterFieldOfTheSameNameWins shows; a leftover copy would change the result.
    std::erase_if(section.fields, [&](const auto& f) { return f.name == name; });
    if (!values.empty()) section.add_field_multi(name, std::move(values));
}

const wqz::Bytes& sample_file() {
    // Built once and shared; tests copy it before changing anything.
    static const wqz::Bytes file = [] {
        auto bytes = testing::sample_cell(3, true).quantize().encode({});
        EXPECT_TRUE(bytes);
        return *bytes;
    }();
    return file;
}

// The shape is passed apart from the data so tests can declare shapes that do not fit a plane.
WqzType bytes_tensor(std::vector<std::uint8_t> data, std::vector<std::uint64_t> shape) {
    return WqzType::tensor(tensor::Tensor<std::uint8_t>{std::move(shape), std::move(data)});
}

TEST(DecodeCell, PlainAndFramedFilesDecodeAlike) {
    const auto& plain = sample_file();
    const auto framed = platform::zstd::compress(plain, 3);
    auto a = decode_cell(plain);
    auto b = decode_cell(framed);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_TRUE(a->dem && a->img && a->land && a->line && a->water);
    // The sample holds only dem, img, land, line and water, and the framed copy must match it
    // field for field.
    EXPECT_FALSE(a->own || a->mvum || a->geoid || a->names || a->route);
    EXPECT_TRUE(same_cell(*a, *b));
}

TEST(DecodeCell, WholeFileFailuresCarryTheirText) {
    // 0x28 0xB5 0x2F 0xFD is the zstd frame magic. Three bytes of it are too short, and seven
    // bytes with a broken frame fail with a message.
    EXPECT_FALSE(decode_cell(std::vector<std::uint8_t>{0x28, 0xB5, 0x2F}));  // too short to be zstd
    auto bad_zstd = decode_cell(std::vector<std::uint8_t>{0x28, 0xB5, 0x2F, 0xFD, 1, 2, 3});
    ASSERT_FALSE(bad_zstd);
    EXPECT_FALSE(bad_zstd.error().empty());
    EXPECT_FALSE(decode_cell({}));
    auto truncated = sample_file();
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(decode_cell(truncated));
}

TEST(DecodeCell, ZstdOutputIsCapped) {
    // A small frame of zeros that would unpack beyond the largest legitimate cell.
    std::vector<std::uint8_t> zeros(MAX_CELL_BYTES + 1, 0);
    // One byte over MAX_CELL_BYTES is enough to fail. The frame stays under 64 KiB, so the limit
    // applies to unpacked size rather than input size.
    const auto bomb = platform::zstd::compress(zeros, 1);
    // Frees the large buffer before decoding.
    zeros = {};
    ASSERT_LT(bomb.size(), 64u * 1024);
    EXPECT_FALSE(decode_cell(bomb));
}

TEST(DecodeCell, OtherSectionsAreSkipped) {
    auto s = WqzSection::create("weather");
    // An unknown section decodes to an empty Cell rather than an error.
    s.add_field("rain", WqzType::u3(3));
    auto cell = decode_cell(file_of({s}));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(same_cell(*cell, Cell{}));
}

TEST(DecodeCell, DamageStaysInsideItsSection) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<WqzSection>&);
        // These flags give the expected presence of each part after the damage. line and water are
        // never touched and must always decode.
        bool dem, img, land;
    };
    const Case cases[] = {
        {"apron of 2047",
         [](auto& s) {
             // APRON_SAMPLES is 2048, so 2047 values fail the apron size and drop only the dem.
             set_field(section_named(s, "dem"), "apron",
                       {WqzType::tensor(tensor::Tensor<std::uint16_t>{
                           {2047}, std::vector<std::uint16_t>(2047)})});
         },
         false, true, true},
        {"mask of depth 2",
         [](auto& s) {
             // The byte count fits the plane (131072 samples × 2 bits = 32768 bytes), so only the
             // depth of 2 makes the mask unreadable.
             set_field(section_named(s, "dem"), "mask",
                       {WqzType{wqz::Kind::p, tensor::BitPackedTensor{
                                                  2, {131072}, std::vector<std::uint8_t>(32768)}}});
         },
         false, true, true},
        {"base as an integer",
         [](auto& s) { set_field(section_named(s, "dem"), "base", {WqzType::i5(4)}); }, false, true,
         true},
        {"elevation stream cut",
         [](auto& s) {
             // Keeping only the first value of the multi-value elev field leaves its stream
             // incomplete.
             auto& dem = section_named(s, "dem");
             for (auto& f : dem.fields)
                 if (f.name == "elev") f.values.resize(1);
         },
         false, true, true},
        {"image band stream broken",
         [](auto& s) {
             auto& img = section_named(s, "img");
             // Replacing the first green value with a scalar breaks that band, and with it the
             // whole img part.
             for (auto& f : img.fields)
                 if (f.name == "green") f.values[0] = WqzType::u3(0);
         },
         true, false, true},
        {"image mask unreadable",
         [](auto& s) { set_field(section_named(s, "img"), "redmask", {WqzType::u3(1)}); }, true,
         false, true},
        {"class without cov", [](auto& s) { set_field(section_named(s, "land"), "cov", {}); }, true,
         true, false},
        {"class plane too short",
         [](auto& s) {
             // Five bytes instead of 131072 drop land.
             set_field(section_named(s, "land"), "class",
                       {bytes_tensor(std::vector<std::uint8_t>(5), {5})});
         },
         true, true, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of the sample's sections.
        auto sections = sections_of(sample_file());
        c.damage(sections);
        auto cell = decode_cell(file_of(sections));
        ASSERT_TRUE(cell) << c.what;
        EXPECT_EQ(cell->dem.has_value(), c.dem) << c.what;
        EXPECT_EQ(cell->img.has_value(), c.img) << c.what;
        EXPECT_EQ(cell->land.has_value(), c.land) << c.what;
        EXPECT_TRUE(cell->line && cell->water) << c.what;
    }
}

TEST(DecodeDem, StepsBaseAndMaskFields) {
    const auto base_sections = sections_of(sample_file());
    const auto reference = decode_cell(sample_file());
    ASSERT_TRUE(reference && reference->dem);

    // Written losslessly: a missing loss, a short loss and a loss of zeros read the same.
    for (auto loss : {std::vector<WqzType>{}, std::vector{bytes_tensor({1, 1, 1, 1, 1, 1, 1}, {7})},
                      std::vector{bytes_tensor(std::vector<std::uint8_t>(8, 0), {8})}}) {
        auto sections = base_sections;
        set_field(section_named(sections, "dem"), "loss", loss);
        auto cell = decode_cell(file_of(sections));
        ASSERT_TRUE(cell && cell->dem);
        EXPECT_TRUE(same_floats(cell->dem->elev, reference->dem->elev));
    }
    // base and step as f6 are narrowed to floats.
    auto sections = base_sections;
    auto& dem = section_named(sections, "dem");
    // Reads the stored f5 values back as floats so they can be rewritten as f6 with the same
    // value.
    const float base = *dem.get_fields("base")[0].get().values[0].get_if<float>();
    const float step = *dem.get_fields("step")[0].get().values[0].get_if<float>();
    set_field(dem, "base", {WqzType::f6(double{base})});
    set_field(dem, "step", {WqzType::f6(double{step})});
    auto cell = decode_cell(file_of(sections));
    ASSERT_TRUE(cell && cell->dem);
    EXPECT_TRUE(same_floats(cell->dem->elev, reference->dem->elev));
    // 1e300 does not fit a float. Narrowed, it becomes infinity, and so do the decoded elevations,
    // as elev[0] shows.
    set_field(dem, "base", {WqzType::f6(1e300)});
    cell = decode_cell(file_of(sections));
    ASSERT_TRUE(cell && cell->dem);
    EXPECT_TRUE(std::isinf(cell->dem->elev[0]));

    // An empty mask field means no mask: the holes read as filled values.
    sections = base_sections;
    // Removes the stored mask; the next line adds a mask field that has no values.
    set_field(section_named(sections, "dem"), "mask", {});
    section_named(sections, "dem").fields.push_back({"mask", {}});
    cell = decode_cell(file_of(sections));
    ASSERT_TRUE(cell && cell->dem);
    EXPECT_TRUE(std::ranges::none_of(cell->dem->elev, [](float v) { return std::isnan(v); }));
    // Shows the sample really has a hole at sample 20000, which the empty mask left filled.
    EXPECT_TRUE(std::isnan(reference->dem->elev[20000]));
}

TEST(DecodeDem, LaterFieldOfTheSameNameWins) {
    auto sections = sections_of(sample_file());
    auto& dem = section_named(sections, "dem");
    // Added after the original base, so it wins, and every apron value rises by 5000 minus the
    // sample's base.
    dem.add_field("base", WqzType::f5(5000));
    auto cell = decode_cell(file_of(sections));
    auto reference = decode_cell(sample_file());
    ASSERT_TRUE(cell && cell->dem && reference);
    EXPECT_GT(cell->dem->apron[0], reference->dem->apron[0] + 1000);
}

// Builds an old-style dem section: base 100, step 0.5, a raw int16 residual plane, an optional
// valid plane, and an apron of 7s with sample 3 set to 65535.
WqzSection legacy_dem(std::vector<std::int16_t> residual,
                      std::optional<std::vector<std::uint8_t>> valid) {
    auto s = WqzSection::create("dem");
    s.add_field("base", WqzType::f5(100));
    s.add_field("step", WqzType::f5(0.5f));
    s.add_field("residual", WqzType::tensor(tensor::Tensor<std::int16_t>{{residual.size()},
                                                                         std::move(residual)}));
    if (valid) s.add_field("valid", bytes_tensor(*valid, {2, 65536}));
    // Apron values decode as value × step + base, so 7 reads as 103.5, while 65535 reads as NaN.
    std::vector<std::uint16_t> apron(APRON_SAMPLES, 7);
    apron[3] = 65535;
    s.add_field("apron", WqzType::tensor(tensor::Tensor<std::uint16_t>{{4, 2, 256}, apron}));
    return s;
}

TEST(DecodeDem, LegacyResidualPlanes) {
    auto zero =
        decode_cell(file_of({legacy_dem(std::vector<std::int16_t>(PLANE_SAMPLES), std::nullopt)}));
    ASSERT_TRUE(zero && zero->dem);
    // All-zero residuals give the base value everywhere.
    EXPECT_TRUE(std::ranges::all_of(zero->dem->elev, [](float v) { return v == 100; }));
    EXPECT_EQ(zero->dem->apron[0], 7 * 0.5f + 100);
    EXPECT_TRUE(std::isnan(zero->dem->apron[3]));

    std::vector<std::int16_t> one(PLANE_SAMPLES);
    one[0] = 1;
    auto cell = decode_cell(file_of({legacy_dem(one, std::nullopt)}));
    ASSERT_TRUE(cell && cell->dem);
    // One residual at index 0 raises every sample of the even lattice by one step (100.5) and
    // leaves the odd lattice at 100.
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        ASSERT_EQ(cell->dem->elev[i], (i & 1) ? 100.0f : 100.5f) << i;

    // One step up at texel (1, 1): the median predictor carries it over the whole quadrant
    // x >= 1, y >= 1 of that lattice and nowhere else.
    std::vector<std::int16_t> bump(PLANE_SAMPLES);
    // Index 514 = (1 << 9) | (1 << 1): y = 514 >> 9 = 1, x = (514 >> 1) & 255 = 1, lattice 0. Five
    // steps of 0.5 give 102.5.
    bump[(1u << 9) | (1u << 1)] = 5;
    cell = decode_cell(file_of({legacy_dem(bump, std::nullopt)}));
    ASSERT_TRUE(cell && cell->dem);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
        const std::size_t x = (i >> 1) & 255, y = i >> 9;
        const bool raised = (i & 1) == 0 && x >= 1 && y >= 1;
        ASSERT_EQ(cell->dem->elev[i], raised ? 102.5f : 100.0f) << x << " " << y;
    }

    auto hidden =
        decode_cell(file_of({legacy_dem(one, std::vector<std::uint8_t>(PLANE_SAMPLES, 0))}));
    ASSERT_TRUE(hidden && hidden->dem);
    EXPECT_TRUE(std::ranges::all_of(hidden->dem->elev, [](float v) { return std::isnan(v); }));
    EXPECT_EQ(hidden->dem->apron[0], 7 * 0.5f + 100);

    auto short_residual =
        decode_cell(file_of({legacy_dem(std::vector<std::int16_t>(100), std::nullopt)}));
    ASSERT_TRUE(short_residual);
    EXPECT_FALSE(short_residual->dem);
}

TEST(DecodeImg, BandsToneAndLimits) {
    auto s = WqzSection::create("img");
    s.add_field("loss", pyr::steps_wqz(pyr::LOSSLESS));
    s.add_field("tone", WqzType::u3(17));
    // At least one band is needed: loss and tone alone give no img.
    auto only_loss = decode_cell(file_of({s}));
    ASSERT_TRUE(only_loss);
    EXPECT_FALSE(only_loss->img);

    std::vector<std::int32_t> green(PLANE_SAMPLES, 100);
    // Decoded values clamp to 1..255, so -5 and 0 become 1 and 300 becomes 255; 0 is left for
    // samples with no data.
    green[0] = -5;
    green[1] = 0;
    green[2] = 300;
    s.add_field_multi("green", pyr::to_wqz(pyr::forward(green, pyr::LOSSLESS)));
    auto cell = decode_cell(file_of({s}));
    ASSERT_TRUE(cell && cell->img);
    EXPECT_EQ(cell->img->tone, 17);
    EXPECT_EQ(cell->img->green[0], 1);
    EXPECT_EQ(cell->img->green[1], 1);
    EXPECT_EQ(cell->img->green[2], 255);
    EXPECT_EQ(cell->img->green[3], 100);
    // Bands with no field read as all zeros.
    for (const auto* band : {&cell->img->red, &cell->img->blue, &cell->img->nir})
        EXPECT_TRUE(std::ranges::all_of(*band, [](std::uint8_t b) { return b == 0; }));

    // A tone stored as u4 instead of u3 reads as 0.
    set_field(s, "tone", {WqzType::u4(17)});
    std::vector<std::uint8_t> flags(PLANE_SAMPLES, 1);
    flags[3] = 0;
    // A mask flag of 0 hides sample 3, which then reads as 0.
    s.add_field("greenmask", pyr::mask_wqz(flags));
    cell = decode_cell(file_of({s}));
    ASSERT_TRUE(cell && cell->img);
    EXPECT_EQ(cell->img->tone, 0);
    EXPECT_EQ(cell->img->green[3], 0);
}

TEST(DecodeSections, ClassWaterAndGeoid) {
    // The values change with the index, so a wrong reorder between disk and memory order would
    // show.
    std::vector<std::uint8_t> disk(PLANE_SAMPLES);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        disk[i] = static_cast<std::uint8_t>(i % 251);
    auto land = WqzSection::create("land");
    land.add_field("class", bytes_tensor(disk, {2, 65536}));
    land.add_field("cov", bytes_tensor(disk, {2, 65536}));
    auto water = WqzSection::create("water");
    water.add_field("cov", bytes_tensor(disk, {2, 65536}));
    // cm runs through -1500..1499, covering negative values.
    std::vector<std::int16_t> cm(PLANE_SAMPLES);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
        cm[i] = static_cast<std::int16_t>(static_cast<int>(i % 3000) - 1500);
    auto geoid = WqzSection::create("geoid");
    geoid.add_field("cm", WqzType::tensor(tensor::Tensor<std::int16_t>{{2, 65536}, cm}));
    const auto file = file_of({land, water, geoid});
    auto cell = decode_cell(file);
    ASSERT_TRUE(cell && cell->land && cell->water && cell->geoid);
    EXPECT_EQ(cell->land->class_, disk_to_mem(disk));
    // mag and use are optional and read as empty when absent.
    EXPECT_TRUE(cell->land->mag.empty());
    EXPECT_TRUE(cell->land->use.empty());
    EXPECT_EQ(cell->water->bytes, disk_to_mem(disk));
    EXPECT_EQ(*cell->geoid, disk_to_mem(cm));
    // decode_geoid_only reads the same plane from a plain or zstd-framed file, and fails on a file
    // without a geoid.
    EXPECT_EQ(decode_geoid_only(file), cell->geoid);
    EXPECT_EQ(decode_geoid_only(platform::zstd::compress(file, 1)), cell->geoid);
    EXPECT_FALSE(decode_geoid_only(sample_file()));
    EXPECT_FALSE(section_alone(file, "route"));
}

TEST(DecodeSections, SectionAloneNeedsABodyAtItsOffset) {
    auto s = WqzSection::create("geoid");
    s.add_field("cm", WqzType::u3(1));
    auto builder = wqz::wqz_builder::WqzBuilder::create();
    // The first geoid entry has length 0; section_alone passes over it and uses the second.
    builder.add_section_direct(WqzSection::create("geoid"));  // listed without a body
    builder.add_section_direct(s);
    auto file = builder.build();
    ASSERT_TRUE(file);
    auto map = section_alone(*file, "geoid");
    ASSERT_TRUE(map) << "an entry of length 0 is passed over";
    EXPECT_NE(first_value(*map, "cm"), nullptr);

    // The body moved off its '[': that entry gives nothing and no later entry is tried.
    auto header = wqz::file_format::WqzHeader::decode(*file);
    ASSERT_TRUE(header);
    auto bent = *file;
    for (const auto& entry : header->header.fields) {
        // Here an offset of 0 is taken as header_end. Each body's first byte is replaced, so no
        // entry starts with '['.
        if (entry.length != 0) bent[entry.offset == 0 ? header->header_end : entry.offset] = '(';
    }
    EXPECT_FALSE(section_alone(bent, "geoid"));
}

TEST(DecodeCell, RandomAndMutatedFilesNeverCrash) {
    const auto& good = sample_file();
    std::mt19937_64 rng(7);
    int whole = 0;
    for (int round = 0; round < 120; ++round) {
        auto bytes = good;
        // Kind 0 cuts the file, kinds 1 and 2 flip 1 to 13 bits, and kind 3 writes random bytes
        // and then resizes to under 4096.
        const int kind = round % 4;
        if (kind == 0) {
            bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng));
        } else if (kind == 3) {
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(rng());
            bytes.resize(rng() % 4096);
        } else {
            for (int k = 0; k < 1 + round % 13; ++k)
                bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng)] ^=
                    static_cast<std::uint8_t>(1u << (rng() % 8));
        }
        auto cell = decode_cell(bytes);
        if (cell) {
            ++whole;
            // Any dem that does decode must have full-size planes, so packing it stays in bounds.
            if (cell->dem) {
                ASSERT_EQ(cell->dem->elev.size(), PLANE_SAMPLES);
                ASSERT_EQ(cell->dem->pack_texels(5, 1).size(), PLANE_SAMPLES);
            }
        }
        (void)section_alone(bytes, "dem");
        (void)decode_geoid_only(bytes);
    }
    // At least one mutated file must still decode, so not every round is rejected.
    EXPECT_GT(whole, 0);
}

TEST(RawU16, WidensBytesAndRefusesOtherKinds) {
    // u8 tensors are widened, u16 vectors and tensors pass through with their shape dropped, and
    // i16 tensors and scalars are refused.
    EXPECT_EQ(raw_u16(bytes_tensor({1, 2, 255}, {3})), (std::vector<std::uint16_t>{1, 2, 255}));
    EXPECT_EQ(raw_u16(WqzType::vector(tensor::Vector<std::uint16_t>{{7, 65535}})),
              (std::vector<std::uint16_t>{7, 65535}));
    EXPECT_EQ(raw_u16(WqzType::tensor(tensor::Tensor<std::uint16_t>{{1, 2}, {3, 4}})),
              (std::vector<std::uint16_t>{3, 4}));
    EXPECT_FALSE(raw_u16(WqzType::tensor(tensor::Tensor<std::int16_t>{{1}, {3}})));
    EXPECT_FALSE(raw_u16(WqzType::u4(3)));
}

}  // namespace
}  // namespace tarnic_tiles
