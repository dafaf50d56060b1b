/*
 * Tests for the area file reader and writer and for the cell arithmetic built on areas. Helpers
 * make coverage planes indexed by (y << 9) | (x << 1) | t and wqz files from a builder, compressed
 * with zstd. `uniform_area` splices zstd frames by hand, so a test can make a huge area without
 * ever holding its unpacked bytes. The AreaFile tests cover round trips, stored layout, defaults,
 * clamping, foreign kinds, shape lists, memory use while streaming, hostile and mutated input, and
 * encode refusals. The AreaCells tests cover counts per level, estimates, listing, sub-cell bits,
 * overlaps, disjoint planes and the centre.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "platform/testing/alloc_meter.hpp"
#include "tarnic-tiles/area.hpp"
#include "wqz/ewe.hpp"
#include "wqz/file_format.hpp"
#include "wqz/testing/fixtures.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_tiles::area {
namespace {

using wqz::Kind;
using wqz::WqzType;
using wqz::wqz_builder::WqzBuilder;
namespace tensor = wqz::types::tensor;

// Ids here sit right-aligned at their level: L8_ID >> 16 is its level-0 ancestor (two bits per
// level), L8_ID << 2 | d a level-9 child, and L8_ID << 44 the same id left-aligned in 64 bits, as
// files store it (a 4-bit diamond plus 16 bits leaves 44).
constexpr std::uint64_t L8_ID = 0x2A5C3;  // diamond 2 at level 8

// Every byte 255: both triangles of all texels covered at full weight.
CovCell full_plane() {
    CovCell c;
    std::ranges::fill(c.bytes, std::uint8_t{255});
    return c;
}

// A plane covering only texel (x, y), through its triangle t.
CovCell one_texel(unsigned x, unsigned y, unsigned t = 0) {
    CovCell c;
    // Texel x takes bits 1-8 and y bits 9-16, with the triangle in bit 0; for example (17, 200, 1)
    // sets byte 200*512 + 17*2 + 1 = 102435.
    c.bytes[(y << 9) | (x << 1) | t] = 1;
    return c;
}

bool texel_covered(const Coverage& c, unsigned x, unsigned y) {
    // A texel counts as covered when either of its two triangles holds a nonzero sample.
    return c.at((y << 9) | (x << 1)) != 0 || c.at((y << 9) | (x << 1) | 1) != 0;
}

wqz::Bytes area_file(const WqzBuilder& b) {
    // Framed as real area files are: the built wqz bytes in one zstd frame.
    return platform::zstd::compress(wqz::fixtures::built(b), 9);
}

template <class E>
WqzType column(std::vector<E> data) {
    // A one-dimensional tensor whose single dimension is the element count.
    const std::uint64_t n = data.size();
    return WqzType::tensor(tensor::Tensor<E>::make({n}, std::move(data)));
}

// A shape section of raw parts, as a hostile or foreign writer might store it.
WqzBuilder shape_file(std::vector<std::uint8_t> levels, std::vector<std::uint64_t> raws,
                      std::size_t cov_bytes) {
    // The three columns need not agree in length, and cov_bytes need not be a whole number of
    // planes; the tests below rely on both.
    auto b = WqzBuilder::create();
    b.add_section("shape", {{"depth", column(std::move(levels))},
                            {"cell", column(std::move(raws))},
                            {"cov", column(std::vector<std::uint8_t>(cov_bytes, 1))}});
    return b;
}

// The header of a u8 tensor of `planes` coverage planes.
wqz::Bytes planes_header(std::uint64_t planes) {
    // The tensor tag, rank 2, the element kind the cov column uses (Kind::t_u3), then the two
    // dimensions, so a search of the built bytes finds where the plane data begins.
    wqz::Bytes out{'t'};
    wqz::ewe::write_uint(out, 2);
    out.push_back('u');
    out.push_back('3');
    wqz::ewe::write_uint(out, planes);
    wqz::ewe::write_uint(out, PLANE_SAMPLES);
    return out;
}

// An area file of `n` level-8 cells whose planes all hold `fill`, made without ever holding its
// unpacked bytes: the builder writes one plane, its tensor header is widened to n planes, and
// the frames of the pieces are joined (the plane's frame n times).
wqz::Bytes uniform_area(std::size_t n, std::uint8_t fill) {
    // Every cell is level 8, with consecutive ids left-aligned by << 44 as the file stores them.
    std::vector<std::uint8_t> levels(n, 8);
    std::vector<std::uint64_t> ids(n);
    for (std::size_t i = 0; i < n; ++i)
        ids[i] = (L8_ID + i) << 44;
    const std::vector<std::uint8_t> plane(PLANE_SAMPLES, fill);
    auto b = WqzBuilder::create();
    b.add_section("area", {{"name", WqzType::x("many")}});
    b.add_section("shape", {{"depth", column(std::move(levels))},
                            {"cell", column(std::move(ids))},
                            {"cov", WqzType::tensor(tensor::Tensor<std::uint8_t>::make(
                                        {1, PLANE_SAMPLES}, std::vector<std::uint8_t>(plane)))}});
    const wqz::Bytes plain = wqz::fixtures::built(b);
    const wqz::Bytes one = planes_header(1);
    // Assumes the one-plane header first occurs at the cov tensor; the EXPECT only reports a miss
    // and does not stop the splice.
    const auto at = std::ranges::search(plain, one).begin();
    EXPECT_NE(at, plain.end());
    wqz::Bytes before(plain.begin(), at);
    const wqz::Bytes wide = planes_header(n);
    before.insert(before.end(), wide.begin(), wide.end());
    // Skips the one-plane header and that plane's body, so `after` is the rest of the file past
    // the cov data.
    const wqz::Bytes after(at + static_cast<std::ptrdiff_t>(one.size() + PLANE_SAMPLES),
                           plain.end());
    // A zstd decoder joins consecutive frames, so the output unpacks to before, then n copies of
    // the plane, then after: a file with n planes under a widened header.
    wqz::Bytes file = platform::zstd::compress(before, 1);
    const wqz::Bytes plane_frame = platform::zstd::compress(plane, 1);
    // Each copy costs only one small frame, which keeps the file under the n * 64 bytes checked
    // below.
    for (std::size_t i = 0; i < n; ++i)
        file.insert(file.end(), plane_frame.begin(), plane_frame.end());
    const wqz::Bytes tail = platform::zstd::compress(after, 1);
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// The name is non-ASCII with a newline, created is negative, and the second cell is a level-10
// grandchild (digits 1 then 2 make 0b0110) covering one triangle, so each field is tested in an
// awkward form.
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

// The saved copy keeps the download record and the shared copy (encode(true)) drops it; an empty
// area also round-trips.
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
    // A 1 GiB cap on the unpacked size; the sample area is far smaller.
    auto plain = platform::zstd::decompress(*file, 1 << 30);
    ASSERT_TRUE(plain);
    auto header = wqz::file_format::WqzHeader::decode(*plain);
    ASSERT_TRUE(header);
    auto sections = header->header.sections(*plain, header->header_end);
    ASSERT_TRUE(sections);
    // Sections come in the order area, shape, device; depth lives in the area section, and the
    // cell ids are a u64 vector stored left-aligned.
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

// With no sections at all, every field takes its default, depth 14 included.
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
    // Pairs of stored value and expected depth: values below 8 rise to 8 and values above 14 fall
    // to 14.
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

// Fields of a kind other than the one expected are ignored. The name still comes from the second
// "area" section, and a device section with "fetched" but no byte count yields no download.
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
    // Three levels but two ids gives two cells; 1ull << 60 shifted right by 44 is the key 1 << 16.
    // One cov byte short of two planes fails as a Shape error.
    auto three_levels = Area::decode(
        area_file(shape_file({8, 8, 8}, {L8_ID << 44, 1ull << 60}, 2 * PLANE_SAMPLES)));
    ASSERT_TRUE(three_levels);
    ASSERT_EQ(three_levels->cells.size(), 2u);
    EXPECT_EQ(three_levels->cells[1].key, (CellKey{1ull << 16, 8}));

    auto short_cov = Area::decode(area_file(shape_file({8, 8}, {0, 0}, 2 * PLANE_SAMPLES - 1)));
    ASSERT_FALSE(short_cov);
    EXPECT_EQ(short_cov.error().kind, DecodeError::Kind::Shape);
}

// Whole cells compress to almost nothing: reading them costs memory for what the file holds,
// not for its unpacked planes, whatever their number; past the cap on the unpacked size the file
// is refused, still without that memory.
TEST(AreaFile, UniformPlanesAreStreamedNotUnpackedWhole) {
    using platform::fixtures::AllocMeter;
    // 48 MiB bounds the peak growth; the planes of the larger n unpack to far more than this.
    constexpr std::size_t MEMORY = std::size_t{48} << 20;
    for (const std::size_t n : {std::size_t{2048}, std::size_t{4096}}) {
        const wqz::Bytes file = uniform_area(n, 255);
        EXPECT_LT(file.size(), n * 64);
        const AllocMeter meter;
        auto a = Area::decode(file);
        ASSERT_TRUE(a) << a.error().text;
        if (AllocMeter::available()) {
            EXPECT_LT(meter.peak_growth(), MEMORY) << n;
        }
        EXPECT_EQ(a->name, "many");
        ASSERT_EQ(a->cells.size(), n);
        // The last id is L8_ID + n - 1, shifted back from its left-aligned form.
        EXPECT_EQ(a->cells.back().key, (CellKey{L8_ID + n - 1, 8}));
        EXPECT_TRUE(std::ranges::all_of(
            a->cells, [](const ShapeCell& c) { return c.cov.fill() == std::uint8_t{255}; }));
        // A full level-8 cell has 4^6 = 4096 = 1 << 12 descendants at level 14.
        EXPECT_EQ(a->count_at(14), std::uint64_t{n} << 12);
    }
    const AllocMeter meter;
    // The planes alone fill MAX_UNPACKED_BYTES, so with the header and the other sections the
    // unpacked size passes the cap; the error must name the limit, and memory must stay bounded
    // while refusing.
    auto over = Area::decode(uniform_area(MAX_UNPACKED_BYTES / PLANE_SAMPLES, 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, DecodeError::Kind::Unpack);
    EXPECT_NE(over.error().text.find("limit"), std::string::npos) << over.error().text;
    if (AllocMeter::available()) {
        EXPECT_LT(meter.peak_growth(), MEMORY);
    }
}

// A selection of any size a person can make is written, and read back the same.
TEST(AreaFile, ManyCellsAreWrittenAndReadBack) {
    Area a;
    // 2049 cells, with cell 7 a single texel and the rest uniform planes, so one differing plane
    // among many must survive the trip.
    for (std::uint64_t i = 0; i < 2049; ++i)
        a.cells.push_back(
            {{L8_ID + i, 8}, i == 7 ? Coverage(one_texel(3, 4)) : Coverage::filled(1)});
    auto file = a.encode(true);
    ASSERT_TRUE(file) << file.error();
    auto back = Area::decode(*file);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->cells, a.cells);
}

TEST(AreaFile, HostileFilesAreRefused) {
    struct Case {
        const char* what;
        wqz::Bytes file;
        DecodeError::Kind kind;
    };
    const auto good = *sample_area().encode(false);
    // Each hostile input and the stage that must reject it: unpacking, the wqz header, or the
    // shape (level 31 is too deep, and diamond 10 is off the grid).
    const Case cases[] = {
        {"not zstd", wqz::fixtures::bytes("area"), DecodeError::Kind::Unpack},
        {"empty", {}, DecodeError::Kind::Unpack},
        {"truncated frame", wqz::Bytes(good.begin(), good.begin() + long(good.size() / 2)),
         DecodeError::Kind::Unpack},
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
    // Flipping the first unpacked byte spoils the wqz magic; the error text must start with the
    // area header prefix.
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
    // A fixed seed keeps the mutations the same on every run.
    std::mt19937 rng(18);
    int read = 0;
    for (int round = 0; round < 300; ++round) {
        auto bytes = plain;
        // Damage the header and table of contents more often than the plane's bulk.
        const std::size_t span =
            round % 2 ? bytes.size() : std::min<std::size_t>(bytes.size(), 400);
        // Between one and five bytes are overwritten per round.
        for (int k = 0; k < 1 + round % 5; ++k)
            bytes[rng() % span] = static_cast<std::uint8_t>(rng());
        // Every seventh round also truncates to a random length, possibly zero.
        if (round % 7 == 0) bytes.resize(rng() % bytes.size());
        read += Area::decode(platform::zstd::compress(bytes, 1)).has_value();
    }
    // At least one mutated file must still decode, so the reader does not simply reject
    // everything.
    EXPECT_GT(read, 0);
}

TEST(AreaFile, EncodeRefusesWhatCouldNotBeReadBack) {
    Area deep = sample_area();
    // Level 31 is deeper than the reader accepts.
    deep.cells[0].key = {0, 31};
    Area off_grid = sample_area();
    // Id 10 at level 0 names diamond 10, off the grid.
    off_grid.cells[0].key = {10, 0};
    Area too_many;
    // So many planes fill the unpacked cap on their own.
    too_many.cells.resize(MAX_UNPACKED_BYTES / PLANE_SAMPLES);
    for (const Area* a : {&deep, &off_grid, &too_many}) {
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
    // 29 cells: one ancestor at each of levels 0-8, then 4 at level 9 and 16 at level 10.
    EXPECT_EQ(a.estimate_to(10), (Area::Estimate{29, 3'160'000}));

    auto all = a.all_cells_to(10);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 29u);
    // The list runs in sorted order from the level-0 ancestor down to the last level-10
    // grandchild, digit 15.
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
    // Level 10 splits the plane into 4x4 blocks of 64 texels: x 200 gives i 3 and y 10 gives j 0.
    // Each level's digit puts the u bit high and the v bit low, so the digits are 0b10 and 0b10.
    EXPECT_EQ(plane_cells(L8_ID, 8, cov, 10, &keys), 1u);
    EXPECT_EQ(keys, (std::set<CellKey>{{(L8_ID << 4) | 0b1010, 10}}));
    keys.clear();
    // Coarser than the plane's own level, the single covered texel gives its level-6 ancestor.
    EXPECT_EQ(plane_cells(L8_ID, 8, cov, 6, &keys), 1u);
    EXPECT_EQ(keys, (std::set<CellKey>{{L8_ID >> 4, 6}}));
    // An empty plane counts no cells and adds no keys.
    EXPECT_EQ(plane_cells(L8_ID, 8, CovCell{}, 4, &keys), 0u);
}

TEST(AreaCells, SingleTexelStandsForAllItsDescendants) {
    Area a;
    a.cells.push_back({{L8_ID, 8}, one_texel(3, 5)});
    // A texel is a level-16 cell (256 = 2^8 per side), so at level 18 it has 4^2 = 16 descendants.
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
    // Two identical full cells each count their 4 children, giving 8.
    EXPECT_EQ(a.count_at(9), 8u);
    a.cells.push_back({{L8_ID << 2, 9}, full_plane()});
    // With a level-9 cell present, the overlap is counted once, giving 4.
    EXPECT_EQ(a.count_at(9), 4u);
    EXPECT_EQ(a.count_at(8), 1u);
    EXPECT_EQ(Area{}.count_at(5), 0u);
}

TEST(AreaCells, HugeShapesAreCountedButNeverListed) {
    Area a;
    // A whole level-0 diamond 3 and a level-14 cell inside it (3 << 28 is the same diamond at
    // level 14).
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
    // 10 * 2^60 still fits in 64 bits, but the byte estimate does not.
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
    // Only the two triangles of texel (9, 250) are cleared.
    EXPECT_EQ(std::ranges::count(out[0].cov.plane().bytes, 0), 2);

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
    // Without a covered triangle there is no centre.
    a.cells.push_back({{L8_ID, 8}, CovCell{}});
    EXPECT_FALSE(a.centre());

    a.cells[0].cov = one_texel(1, 1, 1);
    auto points = samples(a.cells, 1);
    ASSERT_EQ(points.size(), 1u);
    // With a step of 4, texel (1, 1) is not among the sampled texels, so the centre must fall back
    // to every texel.
    EXPECT_TRUE(samples(a.cells, 4).empty());
    auto c = a.centre();
    ASSERT_TRUE(c);
    // Expected as the sample point after a trip through Coord, the same conversion the centre
    // result goes through.
    auto want = tarnic_coord::Coord::from_lat_lon(points[0].lat, points[0].lon).to_lat_lon();
    EXPECT_NEAR(c->lat, want.lat, 1e-9);
    EXPECT_NEAR(c->lon, want.lon, 1e-9);

    a.cells[0].cov = full_plane();
    // A step of 4 over 256 texels per side gives 64 * 64 samples.
    EXPECT_EQ(samples(a.cells, 4).size(), 64u * 64u);
    // The full plane's centre should lie near texel (128, 128), triangle 0, within 0.01 degrees.
    auto middle = CellKey{L8_ID, 8}.texel_lat_lon((128u << 9) | (128u << 1));
    auto full = a.centre();
    ASSERT_TRUE(full);
    EXPECT_NEAR(full->lat, middle.lat, 0.01);
    EXPECT_NEAR(full->lon, middle.lon, 0.01);
}

}  // namespace
}  // namespace tarnic_tiles::area
