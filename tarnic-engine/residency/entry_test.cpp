#include "tarnic-engine/residency/entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tarnic_engine::residency {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::size_t MAIN = 131072, EDGE = 2048;

TEST(DemQ, FlatCellIsAllZeroWithMissingCorners) {
    std::vector<float> main(MAIN, 100.0f), edge(EDGE, 100.0f);
    auto q = DemQ::from_planes(main, edge);
    EXPECT_EQ(q.min, 100.0f);
    EXPECT_EQ(q.scale, 0.05f);
    ASSERT_EQ(q.grid.size(), DemQ::ROWS * DemQ::COLS);
    std::size_t missing = 0;
    for (std::size_t r = 0; r < DemQ::ROWS; ++r) {
        for (std::size_t c = 0; c < DemQ::COLS; ++c) {
            const bool corner = (r == 0 || r == DemQ::ROWS - 1) && (c < 2 || c >= DemQ::COLS - 2);
            if (corner) {
                ++missing;
                EXPECT_EQ(q.at(r, c), DemQ::MISSING);
            } else {
                ASSERT_EQ(q.at(r, c), 0) << r << "," << c;
            }
        }
    }
    EXPECT_EQ(missing, 8u);
}

TEST(DemQ, SamplesAndApronLandWhereTheyBelong) {
    std::vector<float> main(MAIN, NaN), edge(EDGE, NaN);
    // Main plane: texel (x, y) triangle t at (y << 9) | (x << 1) | t.
    main[(7u << 9) | (3u << 1) | 1u] = 10.0f;  // row 8, column 2 + 7
    main[0] = 0.0f;                            // the cell's minimum
    edge[5] = 1.0f;                            // left, t = 0, k = 5: row 6, column 0
    edge[256 + 5] = 2.0f;                      // left, t = 1: row 6, column 1
    edge[512 + 9] = 3.0f;                      // right, t = 0: row 10, column 514
    edge[1024 + 4] = 4.0f;                     // top, t = 0, k = 4: row 0, column 10
    edge[1280 + 4] = 5.0f;                     // top, t = 1: row 0, column 11
    edge[1536 + 255 + 256] = 6.0f;             // bottom, t = 1, k = 255: row 257, column 513
    auto q = DemQ::from_planes(main, edge);
    EXPECT_EQ(q.min, 0.0f);
    EXPECT_EQ(q.scale, 0.05f);
    const struct {
        std::size_t row, col;
        float metres;
    } want[] = {{1, 2, 0},    {8, 9, 10}, {6, 0, 1},  {6, 1, 2},
                {10, 514, 3}, {0, 10, 4}, {0, 11, 5}, {257, 513, 6}};
    std::size_t with_data = 0;
    for (auto v : q.grid)
        with_data += v != DemQ::MISSING;
    EXPECT_EQ(with_data, std::size(want));
    for (const auto& w : want)
        EXPECT_NEAR(q.metres(q.at(w.row, w.col)), w.metres, 0.025) << w.row << "," << w.col;
}

TEST(DemQ, CodesRoundAndStayInRange) {
    std::vector<float> main(MAIN, NaN), edge(EDGE, NaN);
    main[0] = 0.0f;
    main[1] = 16250.0f;  // 65000 steps of exactly 0.25 m
    main[2] = 0.125f;    // half a step: rounds away from zero
    main[3] = 0.375f;
    main[4] = 0.1f;
    auto q = DemQ::from_planes(main, edge);
    EXPECT_EQ(q.scale, 0.25f);
    EXPECT_EQ(q.at(1, 2), 0);
    EXPECT_EQ(q.at(1, 3), 65000);
    EXPECT_EQ(q.at(1, 4), 1);
    EXPECT_EQ(q.at(1, 5), 2);
    EXPECT_EQ(q.at(1, 6), 0);

    // No data at all: min 0, everything missing.
    auto none = DemQ::from_planes(std::vector<float>(MAIN, NaN), std::vector<float>(EDGE, NaN));
    EXPECT_EQ(none.min, 0.0f);
    EXPECT_EQ(std::ranges::count(none.grid, DemQ::MISSING), std::ssize(none.grid));
}

TEST(Entry, LineMaximaPerClass) {
    ClassCell line;
    line.class_ = {3, 3, 3, 40, 31, 5, 7};
    line.cov = {1, 1, 0, 9, 9, 1, 1};
    line.mag = {10, 20, 99, 5, 7, 6};  // shorter than the plane: sample 6 leaves class 7 alone
    auto m = line_maxima(line);
    EXPECT_EQ(m[3], 20);  // the uncovered 99 does not count
    EXPECT_EQ(m[31], 7);  // classes above 31 count as 31
    EXPECT_EQ(m[5], 6);
    EXPECT_EQ(m[7], 0);
    EXPECT_EQ(std::ranges::count(m, 0), 29);
}

// Byte k of record i is byte i of the plane that VEC_* names, the ownership key that of the
// ownership and motor vehicle parts; what an entry lacks reads as 0.
TEST(Entry, VectorRecordsHoldEveryPlaneByte) {
    const auto filled = [](std::uint8_t seed) {
        std::vector<std::uint8_t> p(MAIN);
        for (std::size_t i = 0; i < MAIN; ++i)
            p[i] = static_cast<std::uint8_t>(i * 7 + seed);
        return p;
    };
    const auto classes = [&](std::uint8_t seed, bool mag) {
        ClassCell c{filled(seed), filled(seed + 1), {}, filled(seed + 3)};
        if (mag) c.mag = filled(seed + 2);
        return c;
    };
    struct Case {
        const char* name;
        std::function<void(Entry&)> setup;
        std::array<int, 8> seed;  // of each record byte, -1 where it reads as 0, -2 the key
    };
    const std::vector<Case> cases = {
        {"every part",
         [&](Entry& e) {
             e.line = classes(10, true);
             e.land = classes(20, true);
             e.water = CovCell{filled(30)};
             e.own = classes(40, false);
             e.mvum.emplace(classes(50, true));
         },
         {10, 11, 12, 20, 21, 30, -2, 41}},
        {"lines without magnitudes, and water",
         [&](Entry& e) {
             e.line = classes(10, false);
             e.water = CovCell{filled(30)};
         },
         {10, 11, -1, -1, -1, 30, -1, -1}},
        {"a plane of another length reads as 0",
         [&](Entry& e) {
             e.land = classes(20, false);
             e.land->cov.resize(MAIN - 1);
         },
         {-1, -1, -1, 20, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        Entry e;
        c.setup(e);
        const Texels r = vector_records(e);
        ASSERT_EQ(r.size(), MAIN) << c.name;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.data());
        const std::vector<std::uint8_t> keys = own_keys(
            e.own ? &*e.own : nullptr, e.mvum ? shown_bits(*e.mvum) : std::vector<std::uint64_t>());
        for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, MAIN - 1}) {
            for (std::size_t k = 0; k < 8; ++k) {
                const int seed = c.seed[k];
                const auto want =
                    seed == -2 ? keys[i]
                    : seed < 0 ? 0
                               : static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
                EXPECT_EQ(bytes[8 * i + k], want) << c.name << ", texel " << i << ", byte " << k;
            }
        }
    }
    Entry only_mvum;
    only_mvum.mvum.emplace(classes(50, true));
    EXPECT_TRUE(vector_records(only_mvum).empty());
    EXPECT_TRUE(vector_records(Entry{}).empty());
}

// Texel (x, y), triangle t.
constexpr std::uint32_t tri(std::uint32_t x, std::uint32_t y, std::uint32_t t) {
    return y << 9 | x << 1 | t;
}

// Motor vehicle use's word of a texel holds its class in the low byte and its coverage in the
// high one, and the texel shows where both are above 0; a plane of another length reads as 0.
TEST(Entry, ShownBitsMarkTexelsWithClassAndCoverage) {
    struct Case {
        const char* name;
        std::uint8_t cls, cov;
        bool shown;
    };
    const Case cases[] = {
        {"nothing", 0, 0, false},
        {"a class without coverage", 3, 0, false},
        {"coverage without a class", 0, 9, false},
        {"the least of both", 1, 1, true},
        {"both full", 255, 255, true},
        {"a class partly covered", 14, 96, true},
    };
    const std::uint32_t at[] = {tri(0, 0, 0),   tri(5, 7, 1),   tri(17, 200, 0),
                                tri(255, 0, 1), tri(0, 255, 0), tri(255, 255, 1)};
    static_assert(std::size(at) == std::size(cases));
    ClassCell c{std::vector<std::uint8_t>(MAIN), std::vector<std::uint8_t>(MAIN), {}, {}};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        c.class_[at[k]] = cases[k].cls;
        c.cov[at[k]] = cases[k].cov;
    }
    const MvumTexels use(c);
    ASSERT_EQ(use.words.size(), MAIN);
    const std::vector<std::uint64_t> bits = shown_bits(use);
    ASSERT_EQ(bits.size(), MAIN / 64);
    std::size_t shown = 0;
    for (std::uint32_t i = 0; i < MAIN; ++i)
        shown += bits[i / 64] >> (i % 64) & 1;
    EXPECT_EQ(shown, std::ranges::count_if(cases, [](const Case& k) { return k.shown; }));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const std::uint32_t i = at[k];
        EXPECT_EQ(use.words[i], cases[k].cls | cases[k].cov << 8) << cases[k].name;
        EXPECT_EQ(use.class_at(i), cases[k].cls) << cases[k].name;
        EXPECT_EQ(use.cov_at(i), cases[k].cov) << cases[k].name;
        EXPECT_EQ(bits[i / 64] >> (i % 64) & 1, cases[k].shown ? 1u : 0u) << cases[k].name;
    }

    c.cov.resize(MAIN - 1);
    const MvumTexels short_cov(c);
    EXPECT_TRUE(std::ranges::all_of(short_cov.words, [](std::uint16_t w) { return w >> 8 == 0; }));
    EXPECT_EQ(short_cov.class_at(at[4]), 255);
    EXPECT_TRUE(std::ranges::all_of(shown_bits(short_cov), [](std::uint64_t w) { return w == 0; }));
}

// The edge bits of each texel's ownership key in a small ownership picture: the first where an
// edge neighbour (the partner in its square, the texel across its row edge, the one across its
// column edge) has another owner, the second where, inside a wilderness, one lies outside it.
// Texels that show no ownership and neighbours outside the cell count for nothing.
TEST(Entry, OwnershipEdgeBitsFollowTheNeighbours) {
    const auto edges = [](const ClassCell& own) {
        std::vector<unsigned> bits(MAIN);
        const std::vector<std::uint8_t> keys = own_keys(&own, {});
        for (std::uint32_t t = 0; t < MAIN; ++t)
            bits[t] = ((keys[t] & OWN_KEY_EDGE) != 0 ? 1u : 0u) |
                      ((keys[t] & OWN_KEY_WILD_EDGE) != 0 ? 2u : 0u);
        return bits;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint8_t>> classes;  // texel, class
        std::vector<std::pair<std::uint32_t, unsigned>> bits;         // texel, bits; others 0
        std::uint8_t others = 4;                                      // the other texels' class
    };
    const std::vector<Case> cases = {
        {"one owner everywhere", {}, {}},
        {"another owner in a square: both halves and their neighbours",
         {{tri(10, 10, 0), 5}, {tri(10, 10, 1), 5}},
         {{tri(10, 10, 0), 1},
          {tri(10, 10, 1), 1},
          {tri(9, 10, 1), 1},
          {tri(11, 10, 0), 1},
          {tri(10, 9, 1), 1},
          {tri(10, 11, 0), 1}}},
        {"the same owner in a wilderness: the wilderness edge on its side only",
         {{tri(20, 30, 1), 4 + WILD_OWNER}},
         {{tri(20, 30, 1), 2}}},
        {"a wilderness beside another owner's: both edges",
         {{tri(20, 30, 1), 4 + WILD_OWNER}, {tri(20, 30, 0), 6}},
         {{tri(20, 30, 1), 3}, {tri(20, 30, 0), 1}, {tri(19, 30, 1), 1}, {tri(20, 29, 1), 1}}},
        {"owners above the palette's last still part from each other, on both sides",
         {{tri(40, 40, 1), 14}},
         {{tri(40, 40, 1), 1}, {tri(40, 40, 0), 1}, {tri(41, 40, 0), 1}, {tri(40, 41, 0), 1}},
         13},
        {"private land (class 0) shows none, its neighbours an edge",
         {{tri(0, 0, 0), 0}},
         {{tri(0, 0, 1), 1}}},
        {"at the cell's corners the missing neighbours count for nothing",
         {{tri(0, 0, 0), 7}, {tri(0, 0, 1), 7}, {tri(255, 255, 0), 7}, {tri(255, 255, 1), 7}},
         {{tri(0, 0, 1), 1},
          {tri(0, 1, 0), 1},
          {tri(1, 0, 0), 1},
          {tri(255, 255, 0), 1},
          {tri(255, 254, 1), 1},
          {tri(254, 255, 1), 1}}},
    };
    for (const Case& c : cases) {
        ClassCell own{std::vector<std::uint8_t>(MAIN, c.others),
                      std::vector<std::uint8_t>(MAIN, 255),
                      {},
                      {}};
        for (const auto& [t, cls] : c.classes)
            own.class_[t] = cls;
        std::vector<unsigned> want(MAIN, 0);
        for (const auto& [t, b] : c.bits)
            want[t] = b;
        const std::vector<unsigned> bits = edges(own);
        for (std::uint32_t t = 0; t < MAIN; ++t)
            ASSERT_EQ(bits[t], want[t]) << c.name << ", texel " << t;
    }
    // Coverage 0 shows no ownership, as class 0 does.
    ClassCell own{std::vector<std::uint8_t>(MAIN, 4), std::vector<std::uint8_t>(MAIN, 255), {}, {}};
    own.class_[tri(3, 3, 0)] = 5;
    own.cov[tri(3, 3, 0)] = 0;
    const std::vector<unsigned> bits = edges(own);
    EXPECT_EQ(bits[tri(3, 3, 0)], 0u);
    EXPECT_EQ(bits[tri(3, 3, 1)], 1u);
}

// The rest of a texel's ownership key: the owner as the palette takes it (classes above 12 take
// its last colour, the full byte included), whether it lies in a wilderness, and whether the
// texel shows motor vehicle use, which private land may too.
TEST(Entry, OwnershipKeysHoldTheOwnerAndTheShownUse) {
    struct Case {
        std::uint8_t cls, cov;
        bool mvum;
        std::uint8_t key;
    };
    const std::vector<Case> cases = {
        {0, 255, false, 0},
        {0, 255, true, OWN_KEY_MVUM_SHOWN},
        {3, 255, false, 3},
        {3, 0, true, OWN_KEY_MVUM_SHOWN},  // coverage 0 shows no ownership
        {12, 9, false, 12},
        {13, 9, false, 12},
        {15, 9, true, 12 | OWN_KEY_MVUM_SHOWN},
        {16, 9, false, OWN_KEY_WILD},
        {19, 9, false, OWN_KEY_WILD | 3},
        {28, 9, false, OWN_KEY_WILD | 12},
        {255, 255, true, OWN_KEY_WILD | 12 | OWN_KEY_MVUM_SHOWN},
    };
    for (const Case& c : cases) {
        // One class everywhere, so that no texel has an edge.
        ClassCell own{
            std::vector<std::uint8_t>(MAIN, c.cls), std::vector<std::uint8_t>(MAIN, c.cov), {}, {}};
        ClassCell mvum{
            std::vector<std::uint8_t>(MAIN, 0), std::vector<std::uint8_t>(MAIN, 200), {}, {}};
        const std::uint32_t t = tri(7, 9, 1);
        if (c.mvum) mvum.class_[t] = 5;
        const std::vector<std::uint8_t> keys = own_keys(&own, shown_bits(MvumTexels(mvum)));
        ASSERT_EQ(keys.size(), MAIN);
        EXPECT_EQ(keys[t], c.key) << "class " << int{c.cls} << ", coverage " << int{c.cov};
        EXPECT_EQ(keys[t + 2], c.key & ~OWN_KEY_MVUM_SHOWN) << "class " << int{c.cls};
    }
    // Without ownership, only the use.
    ClassCell mvum{
        std::vector<std::uint8_t>(MAIN, 2), std::vector<std::uint8_t>(MAIN, 200), {}, {}};
    mvum.cov[5] = 0;
    const std::vector<std::uint8_t> keys = own_keys(nullptr, shown_bits(MvumTexels(mvum)));
    EXPECT_EQ(keys[4], OWN_KEY_MVUM_SHOWN);
    EXPECT_EQ(keys[5], 0);
}

// Pairing keeps every texel's elevation word and record and the bytes held, and reads the same
// through the accessors; an entry without a full set of both is left as it is.
TEST(Entry, PairedTexelsKeepBothWords) {
    const auto texels = [](std::size_t n) {
        Texels t(n);
        for (std::size_t i = 0; i < n; ++i)
            t[i] = 0x9E3779B97F4A7C15ull * (i + 1);
        return t;
    };
    Entry e;
    e.packed = texels(MAIN);
    e.water = CovCell{std::vector<std::uint8_t>(MAIN, 0)};
    for (std::size_t i = 0; i < MAIN; ++i)
        e.water->bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    e.vectors = vector_records(e);
    const Texels elevation = e.packed, records = e.vectors;
    const std::size_t held = e.bytes();
    pair_texels(e);
    ASSERT_TRUE(e.paired());
    EXPECT_TRUE(e.vectors.empty());
    EXPECT_EQ(e.bytes(), held);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < MAIN; ++i) {
        differ += e.elevation_words()[i] != elevation[i] ? 1u : 0u;
        differ += e.vector_words()[i] != records[i] ? 1u : 0u;
    }
    EXPECT_EQ(differ, 0u);
    pair_texels(e);  // once is all
    EXPECT_EQ(e.packed.size(), 2 * MAIN);
    // The records come from the parts: an entry whose records were never made apart pairs alike.
    Entry fresh;
    fresh.packed = elevation;
    fresh.water = e.water;
    pair_texels(fresh);
    EXPECT_TRUE(fresh.packed == e.packed);

    struct Unpaired {
        const char* name;
        std::size_t texels, records;
    };
    for (const Unpaired& c : {Unpaired{"no records", MAIN, 0}, Unpaired{"no texels", 0, MAIN},
                              Unpaired{"short texels", 4, MAIN}}) {
        Entry u;
        u.packed = texels(c.texels);
        u.vectors = texels(c.records);
        pair_texels(u);
        EXPECT_FALSE(u.paired()) << c.name;
        EXPECT_EQ(u.packed.size(), c.texels) << c.name;
        EXPECT_EQ(u.vectors.size(), c.records) << c.name;
        EXPECT_EQ(u.elevation_words().empty(), c.texels == 0) << c.name;
        EXPECT_EQ(u.vector_words().empty(), c.records == 0) << c.name;
        if (c.texels != 0) {
            EXPECT_EQ(u.elevation_words()[c.texels - 1], u.packed.back()) << c.name;
        }
    }
}

TEST(Entry, ElevationRangeAndHeldBytes) {
    std::vector<float> main(MAIN, NaN);
    EXPECT_EQ(elevation_range(main), (std::pair<std::uint16_t, std::uint16_t>{65535, 0}));
    main[5] = -10999.0f;
    main[9] = 100.0f;
    EXPECT_EQ(elevation_range(main), (std::pair<std::uint16_t, std::uint16_t>{2, 22200}));

    Entry e;
    const auto bare = e.bytes();
    e.packed.assign(MAIN, 0);
    e.water = CovCell{};
    EXPECT_EQ(e.bytes(), bare + MAIN * 8 + MAIN);
    e.vectors = vector_records(e);
    EXPECT_EQ(e.bytes(), bare + 2 * MAIN * 8 + MAIN);
    // Motor vehicle use's words hold what its class and coverage planes held.
    e.mvum.emplace(
        ClassCell{std::vector<std::uint8_t>(MAIN), std::vector<std::uint8_t>(MAIN), {}, {}});
    EXPECT_EQ(e.bytes(), bare + 2 * MAIN * 8 + MAIN + 2 * MAIN);
    EXPECT_FALSE(e.absent);
    EXPECT_TRUE(Entry::empty().absent);
}

}  // namespace
}  // namespace tarnic_engine::residency
