/*
 * Tests for the tract document codec and its readers, built on small helpers that make keys,
 * patterned values and generic field values by hand. Limits, run compression and round trips come
 * first. Then the tests check that blocks sealed in batches and blocks written by the in-place
 * encoders match, byte for byte, the ones sealed alone or written by the generic writer. Both
 * decoders are held to the same document or the same error on hand-edited, randomly mutated and
 * hostile blocks. Last, an in-memory tract of eight positions checks read_doc and read_furrows
 * against blank, misplaced, torn and foreign blocks.
 */
#include "corvanta/hamt_doc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "corvanta/ring.hpp"
#include "corvanta/testing/devices.hpp"
#include "platform/core/check.hpp"

namespace corvanta::hamt {
namespace {

using testing::FaultDev;
using wqz::Kind;
using wqz::WqzType;

// All 32 bytes are set to `v`, so each small number gives a distinct key, and hp(32, v) writes
// exactly the bytes this key holds.
Key key_of(std::uint8_t v) {
    Key k;
    k.fill(v);
    return k;
}

// Byte i is i * 31 + salt modulo 256, so the pattern repeats every 256 bytes, neighbouring bytes
// differ, and a different salt shifts the whole value.
Bytes pattern(std::size_t n, std::uint8_t salt = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + salt);
    return b;
}

// Builders for the generic field values that the expected documents are made of; the cases pair u
// with number fields such as depth, at, size and i, hp with keys and hashes, and raw with byte
// payloads.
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
    // Fields are written in the given order and repeats are kept, so a test can build documents
    // the encoders never make: fields out of order, unknown names, and missing or extra ones.
    auto d = block::begin_block(schema);
    for (const auto& [name, value] : fields)
        block::put_field(d, name, value);
    return block::seal(d);
}

// The asserted numbers are the sizes the later tests rely on; furrow_count rounds up, so 3928
// bytes make one full furrow of 3927 and one furrow of a single byte.
TEST(HamtDoc, LimitsDecideHowAValueIsStored) {
    EXPECT_EQ(lone_capacity(), 3927u);
    EXPECT_EQ(furrow_capacity(), 3927u);
    EXPECT_EQ(max_runs(), 123u);
    EXPECT_EQ(furrow_count(0), 0u);
    EXPECT_EQ(furrow_count(3927), 1u);
    EXPECT_EQ(furrow_count(3928), 2u);

    const Bytes full = pattern(3927);
    EXPECT_EQ(decode_doc(encode_lone(key_of(1), full)), TractDoc(Lone{key_of(1), full}));
    // The positions must match the furrow count of the length exactly: a run of two gives the two
    // furrows of 3928 bytes, while a run of one is refused.
    EXPECT_EQ(expand_runs(std::vector<hamt::Run>{{10, 2}}, 3928),
              std::vector<std::uint64_t>({10, 11}));
    EXPECT_FALSE(expand_runs(std::vector<hamt::Run>{{10, 1}}, 3928));

    // 123 runs sit exactly at max_runs and encode; one more is refused with the overflow text
    // rather than producing a block.
    const std::vector<hamt::Run> most(123, hamt::Run{1, 1});
    EXPECT_TRUE(encode_extent(key_of(2), 123, most));
    const std::vector<hamt::Run> too_many(124, hamt::Run{1, 1});
    auto r = encode_extent(key_of(2), 124, too_many);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().display(),
        "corrupt: extent leaf overflow: 124 runs > 123 \u2014 value pathologically fragmented");
}

// 5, 6 and 7 join into {5, 3}, and 9 and 10 into {9, 2}; the 0 that follows 10 starts a new run,
// so the three runs expand back to the same six positions in the same order.
TEST(HamtDoc, RunsCompressInOrderAndExpandChecked) {
    const std::vector<std::uint64_t> positions = {5, 6, 7, 9, 10, 0};
    const auto runs = compress_runs(positions);
    EXPECT_EQ(runs, (std::vector<hamt::Run>{{5, 3}, {9, 2}, {0, 1}}));
    EXPECT_EQ(expand_runs(runs, 6 * 3927), positions);
    // The same six positions checked against a length of five furrows fail, because the run total
    // must equal the furrow count.
    auto r = expand_runs(runs, 5 * 3927);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "corrupt: extent run total 6 != furrow count 5");
    EXPECT_TRUE(compress_runs({}).empty());
    // The end of the tract is never joined to its start.
    EXPECT_EQ(compress_runs(std::vector<std::uint64_t>{7, 0}),
              (std::vector<hamt::Run>{{7, 1}, {0, 1}}));
    // A run with a count of zero, checked against a length of zero, adds no positions and is
    // accepted.
    EXPECT_EQ(expand_runs(std::vector<hamt::Run>{{3, 0}}, 0), std::vector<std::uint64_t>{});
    // Hostile counts are summed without wrapping and never listed.
    auto huge = expand_runs(std::vector<hamt::Run>{{0, UINT64_MAX}, {0, 2}}, 3928);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().display(),
              "corrupt: extent run total 18446744073709551615 != furrow count 2");
}

// Each document type decodes back to exactly what was encoded, including an empty lone value and a
// node whose children sit in the first and last slots.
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
    // Encoding the same input twice gives identical blocks, which the byte-for-byte comparisons in
    // the later tests depend on.
    EXPECT_EQ(encode_node(node), encode_node(node));
    EXPECT_EQ(encode_lone(key_of(1), pattern(10)), encode_lone(key_of(1), pattern(10)));
}

// Blocks sealed side by side are the blocks sealed one by one: a value's furrows (one, fewer than
// the narrowest batch, a batch, more than the widest), a level of nodes and a batch's lone values
// (empty to full).
TEST(HamtDoc, BlocksSealedTogetherAreTheBlocksSealedAlone) {
    // The lengths are chosen so that 100 is one short furrow, cap is one full furrow, 3 * cap + 1
    // is four furrows with a last one of one byte, 4 * cap is four full furrows, and 17 * cap - 5
    // is seventeen furrows.
    const std::size_t cap = furrow_capacity();
    for (const std::size_t length : {std::size_t{100}, cap, 3 * cap + 1, 4 * cap, 17 * cap - 5}) {
        const Bytes value = pattern(length, static_cast<std::uint8_t>(length));
        const auto furrows = encode_furrows(key_of(4), value);
        ASSERT_EQ(furrows.size(), furrow_count(length)) << length;
        for (std::size_t i = 0; i < furrows.size(); ++i) {
            // Piece i is cap bytes long except for the last, which takes what is left; for 3 * cap
            // + 1 the last piece is 1 byte at offset 3 * cap.
            const auto piece = std::span(value).subspan(i * cap, std::min(cap, length - i * cap));
            EXPECT_EQ(furrows[i], encode_furrow(key_of(4), i, piece))
                << "length " << length << ", furrow " << i;
        }
    }
    std::vector<Node> nodes(6);
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].route = key_of(static_cast<std::uint8_t>(i));
        nodes[i].depth = static_cast<std::uint8_t>(i);
        // Node i fills slots i, i + 3, and so on, so the six nodes differ in both their children
        // and their positions before their drafts are sealed together.
        for (std::size_t slot = i; slot < FANOUT; slot += 3)
            nodes[i].children[slot] =
                Sealed{slot * 100 + i, key_of(static_cast<std::uint8_t>(slot))};
        blocks.push_back(node_draft(nodes[i]));
    }
    block::seal_blocks(blocks);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(blocks[i], encode_node(nodes[i])) << "node " << i;
    // The lone values range from empty to exactly lone_capacity, the largest value still stored in
    // one block.
    const std::vector<std::size_t> lengths = {0, 1, 1000, 3000, lone_capacity()};
    std::vector<Block> lones;
    for (const std::size_t length : lengths)
        lones.push_back(lone_draft(key_of(static_cast<std::uint8_t>(length)),
                                   pattern(length, static_cast<std::uint8_t>(length))));
    block::seal_blocks(lones);
    for (std::size_t i = 0; i < lengths.size(); ++i)
        EXPECT_EQ(lones[i], encode_lone(key_of(static_cast<std::uint8_t>(lengths[i])),
                                        pattern(lengths[i], static_cast<std::uint8_t>(lengths[i]))))
            << "lone value of " << lengths[i] << " bytes";
    // Extents of one run, of a run split at the tract's end, and of the most runs.
    const std::vector<std::vector<hamt::Run>> placed = {
        {{40, 4}}, {{4094, 2}, {0, 15}}, std::vector<hamt::Run>(max_runs(), hamt::Run{7, 1})};
    // extent_draft returns a Result, so .value() ends the test at once if a draft is refused.
    std::vector<Block> extents;
    for (std::size_t i = 0; i < placed.size(); ++i)
        extents.push_back(extent_draft(key_of(static_cast<std::uint8_t>(i)),
                                       placed[i].size() * cap - 3, placed[i])
                              .value());
    block::seal_blocks(extents);
    for (std::size_t i = 0; i < placed.size(); ++i)
        EXPECT_EQ(extents[i], encode_extent(key_of(static_cast<std::uint8_t>(i)),
                                            placed[i].size() * cap - 3, placed[i])
                                  .value())
            << "extent of " << placed[i].size() << " runs";
}

// The encoders write in place; the blocks stay those of the generic value writer, byte for byte
// (the seal included), for documents that take every number width and the largest sizes.
TEST(HamtDoc, EncodersWriteTheGenericWritersBytes) {
    // Every slot holds a child, so the map is 0xFFFFFFFF with one bit per slot, followed by a
    // ch/at pair for each slot in slot order.
    Node full;
    full.route = key_of(0x5A);
    full.depth = 200;
    std::vector<std::pair<std::string, WqzType>> fields = {
        {"depth", u(200)}, {"route", hp(32, 0x5A)}, {"map", u(0xFFFFFFFF)}};
    for (std::size_t slot = 0; slot < FANOUT; ++slot) {
        // at doubles twice per slot, from 1 at slot 0 to 1 << 62 at slot 31, so the positions take
        // every number width the writer chooses from.
        const std::uint64_t at = std::uint64_t{1} << (slot * 2);
        full.children[slot] = Sealed{at, key_of(static_cast<std::uint8_t>(slot))};
        fields.push_back({"ch", hp(32, static_cast<std::uint8_t>(slot))});
        fields.push_back({"at", u(at)});
    }
    // Only slot 3 is set, so the expected map is 8 (bit 3) and a single ch/at pair follows.
    Node sparse;
    sparse.children[3] = Sealed{70000, key_of(1)};
    std::vector<hamt::Run> runs;
    std::vector<std::pair<std::string, WqzType>> extent = {{"key", hp(32, 2)},
                                                           {"size", u(1ull << 33)}};
    // With max_runs runs, starts of k << 20 and counts of k + 1 grow through several number
    // widths, and a size of 1 << 33 needs more than 32 bits.
    for (std::size_t k = 0; k < max_runs(); ++k) {
        runs.push_back({k << 20, k + 1});
        extent.push_back({"s", u(k << 20)});
        extent.push_back({"c", u(k + 1)});
    }
    const std::pair<Block, Block> cases[] = {
        {encode_node(full), doc("corvanta.hamt", fields)},
        {encode_node(sparse), doc("corvanta.hamt", {{"depth", u(0)},
                                                    {"route", hp(32, 0)},
                                                    {"map", u(8)},
                                                    {"ch", hp(32, 1)},
                                                    {"at", u(70000)}})},
        {encode_lone(key_of(1), pattern(3927)),
         doc("corvanta.lone", {{"key", hp(32, 1)}, {"v", raw(pattern(3927))}})},
        {encode_lone(key_of(1), {}), doc("corvanta.lone", {{"key", hp(32, 1)}, {"v", raw({})}})},
        {*encode_extent(key_of(2), 1ull << 33, runs), doc("corvanta.extent", extent)},
        {encode_furrow(key_of(3), 300, pattern(31)),
         doc("corvanta.furrow", {{"key", hp(32, 3)}, {"i", u(300)}, {"v", raw(pattern(31))}})},
    };
    // Comparing whole blocks covers the seal as well as the fields.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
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
    // A depth of 0x105 decodes as 5, because only its low byte is kept, just as the map keeps only
    // its low 32 bits.
    EXPECT_EQ(n.depth, 5);
    EXPECT_EQ(n.children[0], Child(Sealed{100, key_of(0xC0)}));
    EXPECT_EQ(n.children[5], Child(Sealed{105, key_of(0xC5)}));
    // Exactly the two slots named by the map are filled, and every other slot stays empty.
    EXPECT_EQ(std::ranges::count_if(n.children, [](const auto& c) { return c.has_value(); }), 2);

    EXPECT_EQ(decode_doc(doc("corvanta.direct",
                             {{"key", hp(32, 4)}, {"size", u(9)}, {"f", u(3)}, {"f", u(1)}})),
              TractDoc(Direct{key_of(4), 9, {3, 1}}));

    struct Case {
        Block block;
        std::string text;
    };
    // A field of the wrong kind counts as missing, as with a key given as a number, while a hash
    // of the wrong length is refused by its length; map 0x21 names two slots, but three ch fields
    // follow.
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
    // A number's marker written over bytes 41 and 42 leaves no schema name to read, so the error
    // is a missing schema rather than an unknown one.
    Block no_schema = doc("corvanta.lone", {});
    no_schema[41] = 'u';
    no_schema[42] = '3';
    EXPECT_EQ(decode_doc(no_schema).error().display(), "corrupt: missing schema");
}

// Blocks in this program's own encodings (the fast path) and near them (the generic reader),
// decoded both ways: the same document or the same error, byte for byte.
Block direct_block() {
    return doc("corvanta.direct", {{"key", hp(32, 4)}, {"size", u(9)}, {"f", u(3)}, {"f", u(1)}});
}

Block full_node() {
    Node node;
    node.route = key_of(9);
    node.depth = 4;
    // Positions of every width the numbers take.
    const std::uint64_t at[] = {0, 255, 256, 65535, 65536, 1ull << 32, UINT64_MAX};
    for (std::size_t slot = 0; slot < FANOUT; ++slot)
        node.children[slot] =
            Sealed{at[slot % std::size(at)] ^ slot, key_of(static_cast<std::uint8_t>(slot))};
    return encode_node(node);
}

// When only one reader succeeds, the message shows the error of the one that failed; errors are
// compared both as values and as displayed text.
void expect_same_answer(const Block& b, const std::string& what) {
    const auto fast = decode_doc(b);
    const auto generic = decode_doc_generic(b);
    ASSERT_EQ(fast.has_value(), generic.has_value())
        << what << ": " << (fast ? generic.error() : fast.error()).display();
    if (fast) {
        EXPECT_EQ(*fast, *generic) << what;
    } else {
        EXPECT_EQ(fast.error(), generic.error()) << what;
        EXPECT_EQ(fast.error().display(), generic.error().display()) << what;
    }
}

// Bytes written at an offset from the start of the first field (just after the schema).
Block edited(const Block& b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    // The bytes are copied over the block starting at byte `at`, counted from the block's first
    // byte; the cases take their offsets from value_of or from fixed header positions.
    Block out = b;
    std::ranges::copy(bytes, out.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

// A lone document whose fields run up to the block's end, where `tail` stands.
Block with_tail(std::initializer_list<std::uint8_t> tail) {
    auto d = block::begin_block("corvanta.lone");
    block::put_field(d, "key", hp(32, 1));
    block::put_field(d, "v", raw(pattern(10)));
    // A filler: "d" "3" 02 "zz", "v" "r" and a two-byte bit count, then its bytes.
    const std::size_t at = BLOCK_SIZE - tail.size();
    // The 10 bytes subtracted are the filler field's own header, so its payload ends exactly at
    // `at`; the fatal check stops the test if that arithmetic no longer holds.
    block::put_field(d, "zz", raw(pattern(at - d.cursor - 10)));
    if (d.cursor != at) platform::fatal("test filler of the wrong length");
    // The tail overwrites the block's last bytes after the filler, so the final field runs up to
    // the very end of the block.
    std::ranges::copy(tail, d.block.begin() + static_cast<std::ptrdiff_t>(at));
    return d.block;
}

// Where the value of the first field named `name` starts.
std::size_t value_of(const Block& b, std::string_view name) {
    // The header searched for is 'd', '3', a one-byte name length and then the name; the offset
    // returned is the first byte past it, where the value begins.
    Bytes field{'d', '3', static_cast<std::uint8_t>(name.size())};
    field.insert(field.end(), name.begin(), name.end());
    const auto found = std::ranges::search(b, field);
    if (found.empty()) platform::fatal("test block without the field");
    return static_cast<std::size_t>(found.end() - b.begin());
}

TEST(HamtDoc, TheFastPathAnswersAsTheGenericReader) {
    const Block lone = encode_lone(key_of(1), pattern(200));
    const Block furrow = encode_furrow(key_of(3), 70000, pattern(3927));
    const Block extent =
        *encode_extent(key_of(2), 40 * 3927, std::vector<hamt::Run>{{5, 30}, {1u << 20, 10}});
    // Edits are placed relative to these value offsets: for example, key + 2 lands two bytes into
    // the key's value, where the cases rewrite the hash length.
    const std::size_t key = value_of(lone, "key");
    const std::size_t v = value_of(lone, "v");
    const std::size_t i = value_of(furrow, "i");
    struct Case {
        std::string what;
        Block block;
    };
    // Each case either keeps an encoding the fast path reads or departs from it by one detail, so
    // both the fast path and its fallback are compared against the generic reader.
    const Case cases[] = {
        {"lone", lone},
        {"empty lone", encode_lone(key_of(1), {})},
        {"full lone", encode_lone(key_of(1), pattern(3927))},
        {"node", full_node()},
        {"empty node", encode_node(Node{})},
        {"extent", extent},
        {"direct", direct_block()},
        {"furrow", furrow},
        {"unknown schema", doc("corvanta.spine", {{"key", hp(32, 1)}})},
        {"blank", Block{}},
        {"seal count non-canonical", edited(lone, 4, {'h', 'p', '4', 0, 0x1F})},
        {"seal of another hash kind", edited(lone, 5, {'b'})},
        {"byte before the schema changed", edited(lone, 40, {'x'})},
        {"schema not a name", edited(lone, 41, {'x'})},
        {"schema not ASCII", edited(lone, 44, {0xE0})},
        {"schema length past the block", edited(lone, 42, {'4', 0x20, 0})},
        {"field name not ASCII", edited(lone, key - 2, {0xC3})},
        {"field name non-canonical length", edited(lone, key - 5, {'4', 0, 3})},
        {"hash of 31 bytes", edited(lone, key + 2, {'3', 0x1E})},
        {"hash of 33 bytes", edited(lone, key + 2, {'3', 0x20})},
        {"hash count as u4", edited(lone, key + 2, {'4', 0, 0x1F})},
        {"hash of another kind", edited(lone, key + 1, {'b'})},
        {"unknown hash letter", edited(lone, key + 1, {'z'})},
        {"value of another algorithm", edited(lone, v + 1, {'z'})},
        {"value bit count non-canonical", edited(lone, v + 2, {'5', 0, 0, 0x06, 0x40})},
        {"value bit count past the block", edited(lone, v + 2, {'4', 0xFF, 0xFF})},
        {"value bit count not whole bytes", edited(lone, v + 2, {'4', 0x06, 0x3F})},
        {"value as a number", edited(lone, v, {'u', '3', 0})},
        {"number as a boolean", edited(furrow, i, {'u', 0xFF})},
        {"number as u0", edited(furrow, i, {'u', '0', 0xFF})},
        {"number as u0 of no boolean", edited(furrow, i, {'u', '0', 0x07})},
        // Above 2^64: no number, so the index is missing.
        {"number as u7",
         edited(furrow, i, {'u', '7', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2})},
        {"number without width", edited(furrow, i, {'u', 'x'})},
        {"number as a signed one", edited(furrow, i, {'i', '5', 0, 1, 0x11, 0x70})},
        {"fields end at an opcode", edited(lone, v - 4, {'{', 'a', 'b', '}'})},
        {"fields end at an unknown marker", edited(lone, v - 4, {'~'})},
        {"a last field that ends the block", with_tail({'d', '3', 1, 'i', 'u', '3', 7})},
        {"a name cut by the block's end", with_tail({'d', '3', 1})},
        {"a name as the block's last byte", with_tail({'d'})},
        {"a name and no value", with_tail({'d', '3', 1, 'x'})},
        {"a number cut by the block's end", with_tail({'d', '3', 1, 'i', 'u', '6', 0, 0})},
        {"a hash cut by the block's end", with_tail({'d', '3', 1, 'k', 'h', 'p', '3', 0x1F, 0})},
    };
    for (const auto& c : cases)
        expect_same_answer(c.block, c.what);
}

TEST(HamtDoc, MutatedBlocksGetTheSameAnswerFromBothReaders) {
    const Block seeds[] = {
        full_node(),
        encode_lone(key_of(1), pattern(300)),
        *encode_extent(key_of(2), 9 * 3927, std::vector<hamt::Run>{{1, 4}, {300, 5}}),
        direct_block(),
        encode_furrow(key_of(3), 1, pattern(100)),
    };
    // Bytes that mean something to the readers, so edits often make another valid form.
    const std::uint8_t telling[] = {'d', 'u', 'h',  'p',  'v',  'r',  '3',  '4', '5',
                                    '6', '7', 0x1F, 0x20, 0x00, 0xFF, 0x80, '{', '}'};
    // A fixed seed makes every round repeat, so a failing round number can be rerun.
    std::mt19937_64 rng(73);
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        Block b = seeds[static_cast<std::size_t>(round) % std::size(seeds)];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Mostly where the header, names, markers and counts live.
            const std::size_t at = rng() % 4 ? rng() % 220 : rng() % BLOCK_SIZE;
            b[at] =
                rng() % 2 ? telling[rng() % std::size(telling)] : static_cast<std::uint8_t>(rng());
        }
        const auto fast = decode_doc(b);
        const auto generic = decode_doc_generic(b);
        // The whole results are compared, so a mismatch in either the document or the error fails
        // the round.
        ASSERT_EQ(fast, generic) << "round " << round;
        ++(fast ? accepted : refused);
    }
    // Both answers are common, so both were compared.
    EXPECT_GT(accepted, 2000);
    EXPECT_GT(refused, 2000);
}

// An in-memory device of BASE + 8 blocks whose tract is the 8 blocks from BASE; put writes only to
// the primary at BASE + position, so reads see exactly the blocks a test placed.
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

// Position 3 is never written and reads as blank, giving no document; position 8 is one past the
// tract's eight positions; the bit flipped at byte 3000 breaks the seal, and the error names tract
// position 4.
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

// Positions 6 and 7 hold the value's two furrows; position 0 holds the right key with index 2,
// position 1 another key, position 2 a lone block, and position 3 is blank, so each case's second
// position yields a different error for furrow 1.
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
    // A spine entry gives a seed of a schema this decoder does not know, and the same bytes are
    // also fed to the ring decoders.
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
        // One round in four reseals the block, so the damage gets past the seal check and reaches
        // the field parsers.
        if (rng() % 4 == 0) block::seal_block(b, block::body_start());
        if (decode_doc(b)) ++decoded;
        (void)ring::SpineEntry::decode(b);
        (void)ring::classify(b, 0, true, 8);
    }
    // At least some mutated blocks must still decode, so the test also reaches the paths that
    // return documents, not only errors.
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace corvanta::hamt
