#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "tarnic-tiles/area.hpp"
#include "wqz/file_format.hpp"
#include "wqz/testing/fixtures.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_tiles::area {
namespace {

using wqz::Kind;
using wqz::WqzType;
using wqz::wqz_builder::WqzBuilder;
namespace tensor = wqz::types::tensor;

constexpr std::uint64_t L8_ID = 0x2A5C3;  // diamond 2 at level 8

CovCell full_plane() {
    CovCell c;
    std::ranges::fill(c.bytes, std::uint8_t{255});
    return c;
}

// A plane covering only texel (x, y), through its triangle t.
CovCell one_texel(unsigned x, unsigned y, unsigned t = 0) {
    CovCell c;
    c.bytes[(y << 9) | (x << 1) | t] = 1;
    return c;
}

bool texel_covered(const CovCell& c, unsigned x, unsigned y) {
    return c.bytes[(y << 9) | (x << 1)] != 0 || c.bytes[(y << 9) | (x << 1) | 1] != 0;
}

wqz::Bytes area_file(const WqzBuilder& b) {
    return platform::zstd::compress(wqz::fixtures::built(b), 9);
}

template <class E>
WqzType column(std::vector<E> data) {
    const std::uint64_t n = data.size();
    return WqzType::tensor(tensor::Tensor<E>::make({n}, std::move(data)));
}

// A shape section of raw parts, as a hostile or foreign writer might store it.
WqzBuilder shape_file(std::vector<std::uint8_t> levels, std::vector<std::uint64_t> raws,
                      std::size_t cov_bytes) {
    auto b = WqzBuilder::create();
    b.add_section("shape", {{"depth", column(std::move(levels))},
                            {"cell", column(std::move(raws))},
                            {"cov", column(std::vector<std::uint8_t>(cov_bytes, 1))}});
    return b;
}

Area sample_area() {
    Area a;
    a.name = "Fjällbacka ridge\nnorth";
    a.created = -1234567890123;
    a.depth = 11;
    a.cells.push_back({{L8_ID, 8}, full_plane()});
    a.cells.push_back({{L8_ID << 4 | 6, 10}, one_texel(17, 200, 1)});
    a.download = Download{987654321, 123456789012};
    return a;
}

TEST(AreaFile, RoundTripsSavedAndSharedCopies) {
    const Area a = sample_area();
    auto saved = a.encode(false);
    ASSERT_TRUE(saved) << saved.error();
    auto back = Area::decode(*saved);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->name, a.name);
    EXPECT_EQ(back->created, a.created);
    EXPECT_EQ(back->depth, a.depth);
    EXPECT_EQ(back->cells, a.cells);
    EXPECT_EQ(back->download, a.download);

    auto shared = a.encode(true);
    ASSERT_TRUE(shared);
    auto shared_back = Area::decode(*shared);
    ASSERT_TRUE(shared_back);
    EXPECT_EQ(shared_back->cells, a.cells);
    EXPECT_FALSE(shared_back->download);

    Area empty;
    auto bytes = empty.encode(false);
    ASSERT_TRUE(bytes);
    auto empty_back = Area::decode(*bytes);
    ASSERT_TRUE(empty_back);
    EXPECT_TRUE(empty_back->cells.empty());
    EXPECT_FALSE(empty_back->download);
}

TEST(AreaFile, StoresCellsLeftAlignedAndAsTheTableSays) {
    Area a = sample_area();
    auto file = a.encode(false);
    ASSERT_TRUE(file);
    auto plain = platform::zstd::decompress(*file, 1 << 30);
    ASSERT_TRUE(plain);
    auto header = wqz::file_format::WqzHeader::decode(*plain);
    ASSERT_TRUE(header);
    auto sections = header->header.sections(*plain, header->header_end);
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), 3u);
    const auto& shape = (*sections)[1];
    ASSERT_EQ(shape.name, "shape");
    const auto& cell = shape.get_fields("cell").front().get().values.front();
    ASSERT_EQ(cell.kind, Kind::v_u6);
    EXPECT_EQ(cell.vector_if<std::uint64_t>()->data.front(), L8_ID << 44);
    const auto& cov = shape.get_fields("cov").front().get().values.front();
    ASSERT_EQ(cov.kind, Kind::t_u3);
    EXPECT_EQ(cov.tensor_if<std::uint8_t>()->shape, (std::vector<std::uint64_t>{2, PLANE_SAMPLES}));
    const auto& depth = (*sections)[0].get_fields("depth").front().get().values.front();
    EXPECT_EQ(depth.kind, Kind::u3);
    EXPECT_EQ((*sections)[2].name, "device");
}

TEST(AreaFile, SectionlessFileReadsAsDefaults) {
    auto a = Area::decode(area_file(WqzBuilder::create()));
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->name, "");
    EXPECT_EQ(a->created, 0);
    EXPECT_EQ(a->depth, 14);
    EXPECT_TRUE(a->cells.empty());
    EXPECT_FALSE(a->download);
}

TEST(AreaFile, StoredDepthIsClampedTo8Through14) {
    const std::pair<std::uint64_t, std::uint8_t> cases[] = {
        {0, 8}, {8, 8}, {9, 9}, {14, 14}, {200, 14}};
    for (auto [stored, want] : cases) {
        auto b = WqzBuilder::create();
        b.add_section("area", {{"depth", WqzType::size(Kind::u, stored)}});
        auto a = Area::decode(area_file(b));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->depth, want) << stored;
    }
}

TEST(AreaFile, ForeignKindsFallBackToDefaults) {
    auto b = WqzBuilder::create();
    b.add_section(
        "area",
        {{"name", WqzType::u3(7)}, {"created", WqzType::i6(5)}, {"depth", WqzType::i3(10)}});
    b.add_section("area", {{"name", WqzType::a("plain")}});
    b.add_section("device", {{"fetched", column<std::int64_t>({42})}});
    auto a = Area::decode(area_file(b));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "plain");
    EXPECT_EQ(a->created, 0);
    EXPECT_EQ(a->depth, 14);
    EXPECT_FALSE(a->download) << "fetched without bytes is no record";
}

TEST(AreaFile, ShapeTakesTheShorterListAndNeedsEveryPlane) {
    auto three_levels = Area::decode(
        area_file(shape_file({8, 8, 8}, {L8_ID << 44, 1ull << 60}, 2 * PLANE_SAMPLES)));
    ASSERT_TRUE(three_levels);
    ASSERT_EQ(three_levels->cells.size(), 2u);
    EXPECT_EQ(three_levels->cells[1].key, (CellKey{1ull << 16, 8}));

    auto short_cov = Area::decode(area_file(shape_file({8, 8}, {0, 0}, 2 * PLANE_SAMPLES - 1)));
    ASSERT_FALSE(short_cov);
    EXPECT_EQ(short_cov.error().kind, DecodeError::Kind::Shape);
}

TEST(AreaFile, HostileFilesAreRefused) {
    struct Case {
        const char* what;
        wqz::Bytes file;
        DecodeError::Kind kind;
    };
    const auto good = *sample_area().encode(false);
    // A few hundred kilobytes of zstd that would unpack to far more than any area holds.
    const wqz::Bytes bomb =
        platform::zstd::compress(wqz::Bytes((MAX_CELLS + 16) * PLANE_SAMPLES, 0), 1);
    const Case cases[] = {
        {"not zstd", wqz::fixtures::bytes("area"), DecodeError::Kind::Unpack},
        {"empty", {}, DecodeError::Kind::Unpack},
        {"truncated frame", wqz::Bytes(good.begin(), good.begin() + long(good.size() / 2)),
         DecodeError::Kind::Unpack},
        {"bomb", bomb, DecodeError::Kind::Unpack},
        {"not wqz", platform::zstd::compress(wqz::fixtures::bytes("hello"), 3),
         DecodeError::Kind::Header},
        {"level 31", area_file(shape_file({31}, {0}, PLANE_SAMPLES)), DecodeError::Kind::Shape},
        {"diamond 10", area_file(shape_file({8}, {10ull << 60}, PLANE_SAMPLES)),
         DecodeError::Kind::Shape},
    };
    for (const auto& c : cases) {
        auto a = Area::decode(c.file);
        ASSERT_FALSE(a) << c.what;
        EXPECT_EQ(a.error().kind, c.kind) << c.what << ": " << a.error().text;
    }
    auto plain = platform::zstd::decompress(good, 1 << 30);
    auto damaged = *plain;
    damaged[0] ^= 0xFF;
    auto bad_magic = Area::decode(platform::zstd::compress(damaged, 1));
    ASSERT_FALSE(bad_magic);
    EXPECT_TRUE(bad_magic.error().text.starts_with("area header: \"")) << bad_magic.error().text;
}

TEST(AreaFile, MutatedFilesNeverCrashTheReader) {
    Area a = sample_area();
    a.cells.resize(1);
    auto file = a.encode(false);
    auto plain = *platform::zstd::decompress(*file, 1 << 30);
    std::mt19937 rng(18);
    int read = 0;
    for (int round = 0; round < 300; ++round) {
        auto bytes = plain;
        // Damage the header and table of contents more often than the plane's bulk.
        const std::size_t span =
            round % 2 ? bytes.size() : std::min<std::size_t>(bytes.size(), 400);
        for (int k = 0; k < 1 + round % 5; ++k)
            bytes[rng() % span] = static_cast<std::uint8_t>(rng());
        if (round % 7 == 0) bytes.resize(rng() % bytes.size());
        read += Area::decode(platform::zstd::compress(bytes, 1)).has_value();
    }
    EXPECT_GT(read, 0);
}

TEST(AreaFile, EncodeRefusesWhatCouldNotBeReadBack) {
    Area short_plane = sample_area();
    short_plane.cells[0].cov.bytes.pop_back();
    Area deep = sample_area();
    deep.cells[0].key = {0, 31};
    Area off_grid = sample_area();
    off_grid.cells[0].key = {10, 0};
    Area too_many;
    too_many.cells.resize(MAX_CELLS + 1);
    for (const Area* a : {&short_plane, &deep, &off_grid, &too_many}) {
        auto r = a->encode(false);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("area encode: ")) << r.error();
    }
}

TEST(AreaCells, OneFullLevel8CellCountsAndEstimates) {
    Area a;
    a.cells.push_back({{L8_ID, 8}, full_plane()});
    for (std::uint8_t level = 0; level <= 8; ++level)
        EXPECT_EQ(a.count_at(level), 1u) << int(level);
    EXPECT_EQ(a.count_at(9), 4u);
    EXPECT_EQ(a.count_at(10), 16u);
    EXPECT_EQ(a.estimate_to(10), (Area::Estimate{29, 3'160'000}));

    auto all = a.all_cells_to(10);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 29u);
    EXPECT_EQ(all->front(), (CellKey{L8_ID >> 16, 0}));
    EXPECT_EQ((*all)[8], (CellKey{L8_ID, 8}));
    EXPECT_EQ((*all)[9], (CellKey{L8_ID << 2, 9}));
    EXPECT_EQ(all->back(), (CellKey{(L8_ID << 4) | 15, 10}));
    EXPECT_TRUE(std::ranges::is_sorted(*all));
}

TEST(AreaCells, SubCellsFollowTheUAndVBitsOfThePath) {
    // Texel (200, 10): u half high, v half low; at depth 2 the block is (i 3, j 0).
    const CovCell cov = one_texel(200, 10, 1);
    std::set<CellKey> keys;
    EXPECT_EQ(plane_cells(L8_ID, 8, cov, 10, &keys), 1u);
    EXPECT_EQ(keys, (std::set<CellKey>{{(L8_ID << 4) | 0b1010, 10}}));
    keys.clear();
    EXPECT_EQ(plane_cells(L8_ID, 8, cov, 6, &keys), 1u);
    EXPECT_EQ(keys, (std::set<CellKey>{{L8_ID >> 4, 6}}));
    EXPECT_EQ(plane_cells(L8_ID, 8, CovCell{}, 4, &keys), 0u);
}

TEST(AreaCells, SingleTexelStandsForAllItsDescendants) {
    Area a;
    a.cells.push_back({{L8_ID, 8}, one_texel(3, 5)});
    EXPECT_EQ(a.count_at(18), 16u);
    auto keys = a.cells_at(18);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 16u);
    const std::uint64_t texel_id =
        (L8_ID << 16) | (tarnic_coord::spread_bits(3) << 1) | tarnic_coord::spread_bits(5);
    EXPECT_EQ(keys->front(), (CellKey{texel_id << 4, 18}));
    EXPECT_EQ(keys->back(), (CellKey{(texel_id << 4) | 15, 18}));
}

TEST(AreaCells, OverlapsCountTwiceOnlyWhenEveryCellIsCoarser) {
    Area a;
    a.cells.push_back({{L8_ID, 8}, full_plane()});
    a.cells.push_back({{L8_ID, 8}, full_plane()});
    EXPECT_EQ(a.count_at(9), 8u);
    a.cells.push_back({{L8_ID << 2, 9}, full_plane()});
    EXPECT_EQ(a.count_at(9), 4u);
    EXPECT_EQ(a.count_at(8), 1u);
    EXPECT_EQ(Area{}.count_at(5), 0u);
}

TEST(AreaCells, HugeShapesAreCountedButNeverListed) {
    Area a;
    a.cells.push_back({{3, 0}, full_plane()});
    a.cells.push_back({{3ull << 28, 14}, full_plane()});
    const std::uint64_t whole_diamond = std::uint64_t{1} << 28;  // 4^14
    EXPECT_EQ(a.count_at(14), whole_diamond + 1) << "over the limit: overlaps count twice";
    EXPECT_FALSE(a.cells_at(14));
    auto all = a.all_cells_to(14);
    ASSERT_FALSE(all);
    EXPECT_GT(all.error().counted, MAX_LISTED_CELLS);
    EXPECT_GT(a.estimate_to(14).bytes, whole_diamond * 160'000);

    Area deepest;
    for (std::uint64_t d = 0; d < 10; ++d)
        deepest.cells.push_back({{d, 0}, full_plane()});
    EXPECT_EQ(deepest.count_at(30), 10 * (std::uint64_t{1} << 60));
    EXPECT_EQ(deepest.estimate_to(30).bytes, UINT64_MAX) << "saturates instead of wrapping";
}

TEST(AreaCells, DisjointPlanesClearsFootprintsOfFinerCells) {
    // A child at u index 1, v index 0 (digit 2) clears the high-x, low-y quarter.
    auto out =
        disjoint_planes({{{(L8_ID << 2) | 2, 9}, one_texel(0, 0)}, {{L8_ID, 8}, full_plane()}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].key, (CellKey{L8_ID, 8}));
    for (unsigned y : {0u, 127u, 128u, 255u})
        for (unsigned x : {0u, 127u, 128u, 255u})
            EXPECT_EQ(texel_covered(out[0].cov, x, y), !(x >= 128 && y < 128)) << x << "," << y;

    // A level-20 cell clears only the texel holding it (its level-16 ancestor).
    const std::uint64_t texel =
        (L8_ID << 16) | (tarnic_coord::spread_bits(9) << 1) | tarnic_coord::spread_bits(250);
    out =
        disjoint_planes({{{L8_ID, 8}, full_plane()}, {{(texel << 8) | 0x5A, 20}, one_texel(1, 1)}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(texel_covered(out[0].cov, 9, 250));
    EXPECT_EQ(std::ranges::count(out[0].cov.bytes, 0), 2);

    // A parent fully tiled by its children disappears, as does an empty plane.
    std::vector<ShapeCell> tiled{{{L8_ID, 8}, full_plane()}, {{L8_ID + 1, 8}, CovCell{}}};
    for (std::uint64_t digit = 0; digit < 4; ++digit)
        tiled.push_back({{(L8_ID << 2) | digit, 9}, one_texel(0, 0)});
    out = disjoint_planes(tiled);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out.front().key.level, 9);
}

TEST(AreaCells, CentreFallsBackToEveryTexelAndNeedsCoverage) {
    Area a;
    a.cells.push_back({{L8_ID, 8}, CovCell{}});
    EXPECT_FALSE(a.centre());

    a.cells[0].cov = one_texel(1, 1, 1);
    auto points = samples(a.cells, 1);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_TRUE(samples(a.cells, 4).empty());
    auto c = a.centre();
    ASSERT_TRUE(c);
    auto want = tarnic_coord::Coord::from_lat_lon(points[0].lat, points[0].lon).to_lat_lon();
    EXPECT_NEAR(c->lat, want.lat, 1e-9);
    EXPECT_NEAR(c->lon, want.lon, 1e-9);

    a.cells[0].cov = full_plane();
    EXPECT_EQ(samples(a.cells, 4).size(), 64u * 64u);
    auto middle = CellKey{L8_ID, 8}.texel_lat_lon((128u << 9) | (128u << 1));
    auto full = a.centre();
    ASSERT_TRUE(full);
    EXPECT_NEAR(full->lat, middle.lat, 0.01);
    EXPECT_NEAR(full->lon, middle.lon, 0.01);
}

}  // namespace
}  // namespace tarnic_tiles::area
