#include "corvanta/hamt_doc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "corvanta/ring.hpp"
#include "corvanta/testing/devices.hpp"

namespace corvanta::hamt {
namespace {

using testing::FaultDev;
using wqz::Kind;
using wqz::WqzType;

Key key_of(std::uint8_t v) {
    Key k;
    k.fill(v);
    return k;
}

Bytes pattern(std::size_t n, std::uint8_t salt = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + salt);
    return b;
}

WqzType u(std::uint64_t v) {
    return WqzType::size(Kind::u, v);
}
WqzType hp(std::size_t n, std::uint8_t fill) {
    return WqzType::bytes(Kind::hp, Bytes(n, fill));
}
WqzType raw(Bytes b) {
    return WqzType(Kind::v, wqz::types::wqz_type::Wrapped{'r', std::move(b)});
}

// A document built field by field, for the decoder's cases.
Block doc(std::string_view schema, const std::vector<std::pair<std::string, WqzType>>& fields) {
    auto d = block::begin_block(schema);
    for (const auto& [name, value] : fields)
        block::put_field(d, name, value);
    return block::seal(d);
}

TEST(HamtDoc, LimitsDecideHowAValueIsStored) {
    EXPECT_EQ(lone_capacity(), 3927u);
    EXPECT_EQ(furrow_capacity(), 3927u);
    EXPECT_EQ(max_runs(), 123u);
    EXPECT_EQ(furrow_count(0), 0u);
    EXPECT_EQ(furrow_count(3927), 1u);
    EXPECT_EQ(furrow_count(3928), 2u);

    const Bytes full = pattern(3927);
    EXPECT_EQ(decode_doc(encode_lone(key_of(1), full)), TractDoc(Lone{key_of(1), full}));
    EXPECT_EQ(expand_runs(std::vector<hamt::Run>{{10, 2}}, 3928),
              std::vector<std::uint64_t>({10, 11}));
    EXPECT_FALSE(expand_runs(std::vector<hamt::Run>{{10, 1}}, 3928));

    const std::vector<hamt::Run> most(123, hamt::Run{1, 1});
    EXPECT_TRUE(encode_extent(key_of(2), 123, most));
    const std::vector<hamt::Run> too_many(124, hamt::Run{1, 1});
    auto r = encode_extent(key_of(2), 124, too_many);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().display(),
        "corrupt: extent leaf overflow: 124 runs > 123 \u2014 value pathologically fragmented");
}

TEST(HamtDoc, RunsCompressInOrderAndExpandChecked) {
    const std::vector<std::uint64_t> positions = {5, 6, 7, 9, 10, 0};
    const auto runs = compress_runs(positions);
    EXPECT_EQ(runs, (std::vector<hamt::Run>{{5, 3}, {9, 2}, {0, 1}}));
    EXPECT_EQ(expand_runs(runs, 6 * 3927), positions);
    auto r = expand_runs(runs, 5 * 3927);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "corrupt: extent run total 6 != furrow count 5");
    EXPECT_TRUE(compress_runs({}).empty());
    // The end of the tract is never joined to its start.
    EXPECT_EQ(compress_runs(std::vector<std::uint64_t>{7, 0}),
              (std::vector<hamt::Run>{{7, 1}, {0, 1}}));
    EXPECT_EQ(expand_runs(std::vector<hamt::Run>{{3, 0}}, 0), std::vector<std::uint64_t>{});
    // Hostile counts are summed without wrapping and never listed.
    auto huge = expand_runs(std::vector<hamt::Run>{{0, UINT64_MAX}, {0, 2}}, 3928);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().display(),
              "corrupt: extent run total 18446744073709551615 != furrow count 2");
}

TEST(HamtDoc, EveryDocumentRoundTripsByteIdentically) {
    Node node;
    node.route = key_of(9);
    node.depth = 3;
    node.children[0] = Sealed{17, key_of(0xA0)};
    node.children[31] = Sealed{4, key_of(0xA1)};
    const std::vector<hamt::Run> runs = {{5, 3}, {0, 1}};
    const std::pair<TractDoc, Block> cases[] = {
        {node, encode_node(node)},
        {Lone{key_of(1), pattern(10)}, encode_lone(key_of(1), pattern(10))},
        {Lone{key_of(1), {}}, encode_lone(key_of(1), {})},
        {Extent{key_of(2), 4 * 3927, runs}, *encode_extent(key_of(2), 4 * 3927, runs)},
        {Furrow{key_of(3), 7, pattern(3927)}, encode_furrow(key_of(3), 7, pattern(3927))},
    };
    for (const auto& [want, block] : cases) {
        EXPECT_TRUE(block::block_is_sealed(block));
        EXPECT_EQ(decode_doc(block), want);
    }
    EXPECT_EQ(encode_node(node), encode_node(node));
    EXPECT_EQ(encode_lone(key_of(1), pattern(10)), encode_lone(key_of(1), pattern(10)));
}

TEST(HamtDoc, DecodeTakesFieldsByNameAndKind) {
    // Order and unknown fields do not matter for single fields.
    EXPECT_EQ(decode_doc(
                  doc("corvanta.lone", {{"zz", u(1)}, {"v", raw(pattern(4))}, {"key", hp(32, 7)}})),
              TractDoc(Lone{key_of(7), pattern(4)}));
    // Map 0x21: the first pair goes to slot 0, the second to slot 5; bits from 32 on are ignored.
    auto node = decode_doc(doc("corvanta.hamt", {{"depth", u(0x105)},
                                                 {"route", hp(32, 1)},
                                                 {"map", u(0x21 | (1ull << 40))},
                                                 {"ch", hp(32, 0xC0)},
                                                 {"at", u(100)},
                                                 {"ch", hp(32, 0xC5)},
                                                 {"at", u(105)}}));
    ASSERT_TRUE(node) << node.error().display();
    const auto& n = std::get<Node>(*node);
    EXPECT_EQ(n.depth, 5);
    EXPECT_EQ(n.children[0], Child(Sealed{100, key_of(0xC0)}));
    EXPECT_EQ(n.children[5], Child(Sealed{105, key_of(0xC5)}));
    EXPECT_EQ(std::ranges::count_if(n.children, [](const auto& c) { return c.has_value(); }), 2);

    EXPECT_EQ(decode_doc(doc("corvanta.direct",
                             {{"key", hp(32, 4)}, {"size", u(9)}, {"f", u(3)}, {"f", u(1)}})),
              TractDoc(Direct{key_of(4), 9, {3, 1}}));

    struct Case {
        Block block;
        std::string text;
    };
    const Case cases[] = {
        {doc("corvanta.lone", {{"key", u(7)}, {"v", raw({})}}), "corrupt: lone: missing key"},
        {doc("corvanta.lone", {{"key", hp(31, 7)}, {"v", raw({})}}), "corrupt: key len"},
        {doc("corvanta.lone", {{"key", hp(32, 7)}, {"v", u(1)}}), "corrupt: lone: missing value"},
        {doc("corvanta.hamt", {{"depth", u(0)},
                               {"route", hp(32, 1)},
                               {"map", u(0x21)},
                               {"ch", hp(32, 2)},
                               {"at", u(1)},
                               {"ch", hp(32, 3)},
                               {"at", u(2)},
                               {"ch", hp(32, 4)}}),
         "corrupt: node: presence/children mismatch"},
        {doc("corvanta.hamt", {{"depth", u(0)}, {"route", hp(32, 1)}}),
         "corrupt: node: missing map"},
        {doc("corvanta.hamt", {{"route", hp(32, 1)}, {"map", u(0)}}),
         "corrupt: node: missing depth"},
        {doc("corvanta.hamt", {{"depth", u(0)}, {"map", u(0)}}), "corrupt: node: missing route"},
        {doc("corvanta.hamt", {{"depth", u(0)}, {"route", hp(16, 1)}, {"map", u(0)}}),
         "corrupt: route len"},
        {doc("corvanta.extent", {{"key", hp(32, 1)}, {"size", u(1)}, {"s", u(1)}}),
         "corrupt: extent: run start/count mismatch"},
        {doc("corvanta.extent", {{"size", u(1)}}), "corrupt: extent: missing key"},
        {doc("corvanta.extent", {{"key", hp(32, 1)}}), "corrupt: extent: missing size"},
        {doc("corvanta.direct", {{"size", u(1)}}), "corrupt: direct: missing key"},
        {doc("corvanta.direct", {{"key", hp(32, 1)}}), "corrupt: direct: missing size"},
        {doc("corvanta.furrow", {{"i", u(1)}, {"v", raw({})}}), "corrupt: furrow: missing key"},
        {doc("corvanta.furrow", {{"key", hp(32, 1)}, {"v", raw({})}}),
         "corrupt: furrow: missing index"},
        {doc("corvanta.furrow", {{"key", hp(32, 1)}, {"i", u(0)}}),
         "corrupt: furrow: missing payload"},
        {doc("corvanta.spine", {}), "corrupt: unknown tract schema: corvanta.spine"},
    };
    for (const auto& c : cases) {
        auto r = decode_doc(c.block);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().display(), c.text);
    }
    Block no_schema = doc("corvanta.lone", {});
    no_schema[41] = 'u';
    no_schema[42] = '3';
    EXPECT_EQ(decode_doc(no_schema).error().display(), "corrupt: missing schema");
}

struct Tract8 {
    static constexpr std::uint64_t BASE = 4;
    std::shared_ptr<testing::FaultPlan> plan;
    Mirror mirror;
    Tract8() : Tract8(FaultDev::in_memory(BASE + 8)) {}
    explicit Tract8(std::unique_ptr<FaultDev> dev)
        : plan(dev->plan()), mirror(std::move(dev), nullptr) {}
    void put(std::uint64_t position, const Block& b) {
        ASSERT_TRUE(mirror.primary().write(BASE + position, b));
    }
};

TEST(HamtDoc, ReadDocChecksPositionBlankAndSeal) {
    Tract8 t;
    const Block lone = encode_lone(key_of(1), pattern(5));
    t.put(2, lone);
    const Seal seal = *block::sealed_hp(lone);
    EXPECT_EQ(read_doc(t.mirror, Tract8::BASE, 8, 2, seal).value(),
              std::optional<TractDoc>(Lone{key_of(1), pattern(5)}));
    EXPECT_EQ(read_doc(t.mirror, Tract8::BASE, 8, 3, seal).value(), std::optional<TractDoc>{});
    EXPECT_EQ(read_doc(t.mirror, Tract8::BASE, 8, 2, key_of(0)).error(), Error::seal_failed());
    EXPECT_EQ(read_doc(t.mirror, Tract8::BASE, 8, 8, seal).error(), Error::out_of_bounds(8));
    Block torn = lone;
    torn[3000] ^= 1;
    t.put(4, torn);
    EXPECT_EQ(read_doc(t.mirror, Tract8::BASE, 8, 4, seal).error().display(),
              "corrupt: unsealed block at tract lba 4");
}

TEST(HamtDoc, ReadFurrowsChecksOwnerIndexAndSize) {
    Tract8 t;
    const Bytes value = pattern(3928, 3);
    const std::span<const std::uint8_t> all(value);
    t.put(6, encode_furrow(key_of(1), 0, all.first(3927)));
    t.put(7, encode_furrow(key_of(1), 1, all.subspan(3927)));
    t.put(0, encode_furrow(key_of(1), 2, all.subspan(3927)));
    t.put(1, encode_furrow(key_of(2), 1, all.subspan(3927)));
    t.put(2, encode_lone(key_of(1), all.subspan(3927)));
    auto read = [&](std::vector<std::uint64_t> positions, std::uint64_t length = 3928) {
        return read_furrows(t.mirror, Tract8::BASE, 8, key_of(1), length, positions);
    };
    EXPECT_EQ(read({6, 7}), value);
    struct Case {
        std::vector<std::uint64_t> positions;
        std::uint64_t length;
        std::string text;
    };
    const Case cases[] = {
        {{6, 0}, 3928, "corrupt: furrow 1 mismatched owner/index"},
        {{6, 1}, 3928, "corrupt: furrow 1 mismatched owner/index"},
        {{6, 2}, 3928, "corrupt: furrow 1 wrong schema"},
        {{6, 3}, 3928, "corrupt: furrow 1 unsealed"},
        {{6, 7}, 3929, "corrupt: assembled size mismatch"},
        {{6, 9}, 3928, "block 9 out of device bounds"},
        // A hostile length costs no more memory than the blocks hold.
        {{6}, UINT64_MAX, "corrupt: assembled size mismatch"},
    };
    for (const auto& c : cases) {
        auto r = read(c.positions, c.length);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().display(), c.text);
    }
}

// Damaged and hostile blocks give errors or documents, never a crash or a sanitizer report.
TEST(HamtDoc, HostileBlocksDecodeToErrors) {
    Node node;
    node.children[3] = Sealed{1, key_of(1)};
    ring::SpineEntry spine;
    spine.ring = 8;
    const Block seeds[] = {
        encode_node(node),
        encode_lone(key_of(1), pattern(3927)),
        *encode_extent(key_of(2), 9, std::vector<hamt::Run>(100, hamt::Run{1, 1})),
        encode_furrow(key_of(3), 1, pattern(100)),
        spine.encode(),
    };
    std::mt19937_64 rng(20260);
    int decoded = 0;
    for (int round = 0; round < 3000; ++round) {
        Block b = seeds[static_cast<std::size_t>(round) % std::size(seeds)];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // Mostly near the front, where markers and lengths live.
            const std::size_t at = rng() % 2 ? 41 + rng() % 120 : rng() % BLOCK_SIZE;
            b[at] = static_cast<std::uint8_t>(rng());
        }
        if (rng() % 4 == 0) block::seal_block(b, block::body_start());
        if (decode_doc(b)) ++decoded;
        (void)ring::SpineEntry::decode(b);
        (void)ring::classify(b, 0, true, 8);
    }
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace corvanta::hamt
