/*
 * Checks make_entry on encoded sample cells. It covers the forms and flags built from a full cell,
 * with and without packed elevation texels, the entry for a cell holding only a geoid, and the
 * errors for damaged bytes. The last test writes one cell file into a temporary directory and
 * expects a Residency over a DirStore to give planes only for a wanted cell whose file exists.
 */
#include "tarnic-engine/residency/make_entry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/codecs/zstd.hpp"
#include "platform/core/huge_pages.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-engine/residency/residency.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"

namespace tarnic_engine::residency {
namespace {

const CellKey CELL{(std::uint64_t{3} << 20) | 77, 10};

TEST(MakeEntry, BuildsEveryFormTheFramesRead) {
    auto cell = tarnic_tiles::testing::sample_cell(4);
    // The stored image is retoned to 0, so a tone of IMAGE_TONE in the entry shows that make_entry
    // recoded it.
    cell.img->retone(0);  // stored in another tone: the entry holds tone 33
    // With this section removed, the entry's own part must stay empty.
    cell.own.reset();
    // Roads of motor vehicle use on some texel rows, a class without coverage on others.
    cell.mvum = tarnic_tiles::ClassCell{std::vector<std::uint8_t>(tarnic_tiles::PLANE_SAMPLES),
                                        std::vector<std::uint8_t>(tarnic_tiles::PLANE_SAMPLES),
                                        {},
                                        {}};
    // Every seventh texel gets a class from 1 to 14. Its coverage is 0 when the index is a
    // multiple of 3 and otherwise the index mod 256, which is also 0 at some texels: 1792 gets
    // class 1 and coverage 0.
    for (std::size_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; i += 7) {
        cell.mvum->class_[i] = static_cast<std::uint8_t>(1 + i % 14);
        cell.mvum->cov[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i % 256);
    }
    auto bytes = cell.quantize().encode({});
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The compressed copy is decoded here and the plain one further down, so make_entry must
    // accept both.
    const auto framed = platform::zstd::compress(*bytes, 3);

    auto e = make_entry(CELL, framed, true);
    ASSERT_TRUE(e.has_value()) << e.error();
    EXPECT_EQ(e->flags,
              FLAG_ELEVATION | FLAG_LINE | FLAG_LAND | FLAG_WATER | FLAG_IMAGE | FLAG_MVUM);
    EXPECT_FALSE(e->absent);
    ASSERT_TRUE(e->image.has_value());
    EXPECT_EQ(e->image->tone, IMAGE_TONE);
    // The image words in a quarter of a huge page.
    EXPECT_EQ(e->image->words.size(), tarnic_tiles::PLANE_SAMPLES);
    EXPECT_EQ(
        reinterpret_cast<std::uintptr_t>(e->image->words.data()) % platform::huge_pages::QUARTER,
        0u);
    // Elevation texels and vector records side by side, in a huge page of their own.
    EXPECT_TRUE(e->paired());
    // Paired texels and records share one buffer twice PLANE_SAMPLES long, which is why vectors
    // stays empty.
    EXPECT_EQ(e->packed.size(), 2 * tarnic_tiles::PLANE_SAMPLES);
    // Capacity equal to size, together with region alignment, shows the buffer was allocated for
    // exactly this.
    EXPECT_EQ(e->packed.capacity(), e->packed.size());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->packed.data()) % platform::huge_pages::REGION,
              0u);
    ASSERT_TRUE(e->demq.has_value());
    EXPECT_EQ(e->demq->grid.size(), DemQ::ROWS * DemQ::COLS);
    EXPECT_LT(e->elev_min, e->elev_max);
    EXPECT_EQ(e->line_max, line_maxima(*cell.line));
    EXPECT_FALSE(e->own.has_value());
    EXPECT_TRUE(e->vectors.empty());
    // Motor vehicle use as one word per texel, and the records' bit of the texels that show it.
    ASSERT_TRUE(e->mvum.has_value());
    EXPECT_EQ(
        reinterpret_cast<std::uintptr_t>(e->mvum->words.data()) % platform::huge_pages::EIGHTH, 0u);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; ++i) {
        const std::uint8_t cls = cell.mvum->class_[i], cov = cell.mvum->cov[i];
        const auto key = static_cast<std::uint8_t>(e->vector_words()[i] >> (8 * VEC_OWN_KEY));
        wrong += e->mvum->class_at(i) != cls ? 1u : 0u;
        wrong += e->mvum->cov_at(i) != cov ? 1u : 0u;
        // A texel's shown bit in the record key byte must be set exactly when both its class and
        // its coverage are non-zero.
        wrong += ((key & OWN_KEY_MVUM_SHOWN) != 0) != (cls != 0 && cov != 0) ? 1u : 0u;
    }
    EXPECT_EQ(wrong, 0u);

    // Without elevation texels the records stand alone, and they are the ones paired above.
    auto unpacked = make_entry(CELL, *bytes, false);
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_TRUE(unpacked->packed.empty());
    EXPECT_FALSE(unpacked->paired());
    EXPECT_EQ(unpacked->demq->grid, e->demq->grid);
    EXPECT_EQ(unpacked->vectors, vector_records(*unpacked));
    ASSERT_EQ(unpacked->vectors.size(), tarnic_tiles::PLANE_SAMPLES);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; ++i)
        differ += e->vector_words()[i] != unpacked->vectors[i] ? 1u : 0u;
    EXPECT_EQ(differ, 0u);
}

TEST(MakeEntry, CellWithNothingToDrawExists) {
    tarnic_tiles::Cell only_geoid;
    only_geoid.geoid = tarnic_tiles::GeoidPlane(tarnic_tiles::PLANE_SAMPLES, 1234);
    auto bytes = only_geoid.quantize().encode({});
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    auto e = make_entry(CELL, *bytes, true);
    ASSERT_TRUE(e.has_value()) << e.error();
    // The geoid is not among the sections make_entry decodes, so no flag is set and the elevation
    // range keeps its no-data minimum and zero maximum.
    EXPECT_EQ(e->flags, 0);
    EXPECT_FALSE(e->absent);  // so the cells below it are still asked for
    EXPECT_TRUE(e->packed.empty());
    EXPECT_TRUE(e->vectors.empty());
    EXPECT_FALSE(e->demq.has_value());
    EXPECT_EQ(e->elev_min, tarnic_tiles::ELEV_NO_DATA);
    EXPECT_EQ(e->elev_max, 0);
}

TEST(MakeEntry, DamagedFilesAreErrors) {
    auto bytes = tarnic_tiles::testing::sample_cell(5).quantize().encode({});
    ASSERT_TRUE(bytes.has_value());
    // Empty input, three bytes, the first ten bytes of a valid file and a seven-byte sequence must
    // all be errors, not empty entries.
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {1, 2, 3},
        std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 10),
        {0x28, 0xB5, 0x2F, 0xFD, 0, 0, 0}};
    for (const auto& b : bad) {
        auto e = make_entry(CELL, b, true);
        EXPECT_FALSE(e.has_value()) << b.size();
    }
}

TEST(Residency, ReadPlanesDecodesResidentCellsThatExist) {
    namespace fs = std::filesystem;
    // The process id in the directory name keeps concurrent runs from sharing files.
    const fs::path dir = fs::path(::testing::TempDir()) / ("planes-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto file = tarnic_tiles::testing::sample_cell(6).quantize().encode({});
    ASSERT_TRUE(file.has_value());
    std::ofstream(dir / CELL.path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(file->data()),
               static_cast<std::streamsize>(file->size()));
    // absent is wanted but has no file; unwanted has no file and is never asked for.
    const CellKey absent{CELL.id + 1, CELL.level}, unwanted{CELL.id + 2, CELL.level};

    Residency r(std::make_shared<DirStore>(dir), {});
    r.want({CELL, absent}, 0, 0);
    // Drains for up to 2000 rounds of 5 ms, about 10 s, until no load is pending.
    for (int i = 0; i < 2000 && r.loading(); ++i) {
        r.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(r.loading());
    auto cell = r.read_planes(CELL);
    ASSERT_TRUE(cell.has_value());
    EXPECT_TRUE(cell->dem.has_value());
    EXPECT_TRUE(cell->img.has_value());
    // Neither a cell without a file nor one never wanted gives planes.
    EXPECT_FALSE(r.read_planes(absent).has_value());
    EXPECT_FALSE(r.read_planes(unwanted).has_value());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnic_engine::residency
