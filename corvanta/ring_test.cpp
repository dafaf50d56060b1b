/*
 * Tests the ring's commit records and where they live: the round trip of spine and root entries,
 * byte equality with the generic value writer, and decode's error texts in order. It also covers
 * slot classification, the head search around damaged slots, append's chain checks, the fence
 * lists, shift bootstrap and root-slot reading. `Fixture` puts a `Ring` at base 0 over one
 * in-memory fault device with no secondary. Its `commit` builds each entry from the current head
 * with `genesis` and `next`, so gens, prev seals and plows always chain. The fault plan kept
 * beside the device counts writes and can fail or tear them.
 */
#include "corvanta/ring.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "corvanta/testing/devices.hpp"
#include "platform/crypto/blake3.hpp"

namespace corvanta::ring {
namespace {

using testing::FaultDev;
using testing::FaultPlan;
using wqz::Kind;
using wqz::WqzType;

// Generation 0 with zero prev comes from the defaults; reap 0 makes the fence `tract + 0`, so the
// fence equals tract.
SpineEntry genesis(std::uint8_t shift, std::uint64_t tract) {
    SpineEntry e;
    e.ring = shift;
    e.tract = tract;
    e.reap = 0;
    return e;
}

// Copies the head, so ring, tract and reap carry over and every fence stays `tract + reap` while
// reap is set. Gen, prev, plow and time advance: from a genesis with plow 0, gens 1 and 2 get
// plows 3 and 6.
SpineEntry next(const SpineEntry& head) {
    SpineEntry e = head;
    e.gen = head.gen + 1;
    e.prev = head.body_hash();
    e.plow = head.plow + 3;
    e.time = head.time + 1;
    return e;
}

// The default is shift 8 over 512 blocks, a ring of 256 slots at base 0.
struct Fixture {
    std::shared_ptr<FaultPlan> plan;
    Ring ring;
    explicit Fixture(std::uint8_t shift = 8, std::uint64_t blocks = 512)
        : Fixture(FaultDev::in_memory(blocks), shift) {}
    // `plan` is declared before `ring`, so it is taken from `dev` before the device is moved into
    // the Mirror.
    Fixture(std::unique_ptr<FaultDev> dev, std::uint8_t shift)
        : plan(dev->plan()), ring(Mirror(std::move(dev), nullptr), 0, shift) {}

    // The first entry is a genesis with tract 256 and the ring's own shift, and each later one is
    // `next` of the head. A failed ASSERT returns only from `commit`.
    void commit(int count) {
        for (int i = 0; i < count; ++i) {
            const SpineEntry e = ring.head() ? next(*ring.head()) : genesis(ring.shift(), 256);
            ASSERT_TRUE(ring.append(e));
        }
    }
    void put(std::uint64_t lba, const Block& b) {
        ASSERT_TRUE(ring.mirror().primary().write(lba, b));
    }
    // Searches every slot; an error is reported and read as no head.
    std::optional<Found> search() {
        auto r = ring.search(0, ring.slots() - 1);
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : std::nullopt;
    }
    // The slot and generation of the head the search finds.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> head() {
        const auto found = search();
        if (!found) return std::nullopt;
        return std::pair{found->slot, found->entry.gen};
    }
};

using Head = std::pair<std::uint64_t, std::uint64_t>;

// Byte 0 is 1, so the block is never Empty, and it is no sealed entry either, so it classifies as
// Foreign.
Block garbage() {
    Block b;
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// The hex pins `body_hash` of this genesis, so any change to the encoding fails here. The encoded
// block's own seal must equal `body_hash`, and the block must decode back to the entry.
TEST(SpineEntry, GenesisOfAFreshVaultHasItsKnownSeal) {
    const SpineEntry g = genesis(8, 4352 - 256);
    EXPECT_EQ(platform::blake3::to_hex(g.body_hash()),
              "d43aa9c49a06488c8da2a2bb1b86ebda4b278c0d0390fa6a67abc0c0fa5e6662");
    const Block b = g.encode();
    EXPECT_EQ(block::sealed_hp(b), g.body_hash());
    EXPECT_EQ(SpineEntry::decode(b), g);
}

TEST(Entries, DecodeGivesBackWhatWasEncoded) {
    // Positional fields in declaration order: gen 300, ring 8, tract 4096, hamtat 77, plow 2^20,
    // live 12, time -5, no reap.
    SpineEntry s{300, {}, 8, 4096, {}, 77, 1u << 20, 12, -5, std::nullopt};
    s.prev.fill(0xA1);
    s.hamt.fill(0xB2);
    EXPECT_EQ(SpineEntry::decode(s.encode()), s);
    s.reap = 1ull << 40;
    EXPECT_EQ(SpineEntry::decode(s.encode()), s);
    // With a reap the fence is `tract + reap`, not the plow.
    EXPECT_EQ(s.fence(), 4096 + (1ull << 40));

    // Gen 9, ring 6, at 4, was 68, since 1000, band 3, stay 2, time 1234567.
    RootEntry r{9, {}, 6, 4, 68, 1000, 3, 2, 1234567};
    r.prev.fill(0x33);
    EXPECT_EQ(RootEntry::decode(r.encode()), r);
    EXPECT_EQ(block::sealed_hp(r.encode()), r.body_hash());
}

// A spine document built field by field, for the decoder's error paths.
Block spine_with(std::vector<std::pair<std::string, WqzType>> fields,
                 std::string_view schema = "corvanta.spine") {
    // Fields go in exactly as given, so callers can drop, reorder, mistype or add fields and still
    // get a validly sealed block.
    auto d = block::begin_block(schema);
    for (const auto& [name, value] : fields)
        block::put_field(d, name, value);
    return block::seal(d);
}

// The nine required spine fields without a reap, with the ring exponent chosen by the caller.
std::vector<std::pair<std::string, WqzType>> full_fields(std::uint64_t ring) {
    const WqzType zero = WqzType::bytes(Kind::hp, wqz::Bytes(32, 0));
    auto u = [](std::uint64_t v) { return WqzType::size(Kind::u, v); };
    return {{"gen", u(3)},
            {"prev", zero},
            {"ring", u(ring)},
            {"tract", u(64)},
            {"hamt", zero},
            {"hamtat", u(0)},
            {"plow", u(5)},
            {"live", u(1)},
            {"time", WqzType::time(wqz::types::tavrel_time::TtType{std::int64_t{7}})}};
}

// The entry is written in place; its block stays the generic value writer's, byte for byte (the
// seal included), for numbers of every width, with and without a reap.
TEST(SpineEntry, EncodeWritesTheGenericWritersBytes) {
    auto u = [](std::uint64_t v) { return WqzType::size(Kind::u, v); };
    auto hp = [](const Seal& s) {
        return WqzType::bytes(Kind::hp, wqz::Bytes(s.begin(), s.end()));
    };
    // Each field takes the width at a rotated index mod 6, so over six rounds every field is
    // written at every width, from zero up to UINT64_MAX.
    const std::uint64_t widths[] = {0, 255, 256, 65536, 4294967296ull, UINT64_MAX};
    for (std::size_t i = 0; i < std::size(widths); ++i) {
        const std::uint64_t n = widths[i];
        SpineEntry e{n,
                     {},
                     32,
                     widths[(i + 1) % 6],
                     {},
                     widths[(i + 2) % 6],
                     widths[(i + 3) % 6],
                     widths[(i + 4) % 6],
                     -static_cast<std::int64_t>(i),
                     std::nullopt};
        e.prev.fill(static_cast<std::uint8_t>(0xA0 + i));
        e.hamt.fill(static_cast<std::uint8_t>(0x10 + i));
        std::vector<std::pair<std::string, WqzType>> fields = {
            {"gen", u(e.gen)},
            {"prev", hp(e.prev)},
            {"ring", u(e.ring)},
            {"tract", u(e.tract)},
            {"hamt", hp(e.hamt)},
            {"hamtat", u(e.hamtat)},
            {"plow", u(e.plow)},
            {"live", u(e.live)},
            {"time", WqzType::time(wqz::types::tavrel_time::TtType{e.time})}};
        // Without a reap the entry must match the nine fields. With one, reap is appended last and
        // the bytes must match again.
        EXPECT_EQ(e.encode(), spine_with(fields)) << "without a reap, widths from " << n;
        e.reap = widths[(i + 5) % 6];
        fields.emplace_back("reap", u(*e.reap));
        EXPECT_EQ(e.encode(), spine_with(fields)) << "with a reap, widths from " << n;
    }
}

// The cases run through magic, the leading seal, the '>', parsing, the seal check, schema, hash
// length, required fields and the ring exponent, and each expects exactly its own error text.
TEST(SpineEntry, DecodeChecksInOrder) {
    struct Case {
        const char* what;
        Block block;
        std::string text;  // display text of the error
    };
    auto without = [](const char* name) {
        auto f = full_fields(8);
        std::erase_if(f, [&](const auto& p) { return p.first == name; });
        return spine_with(f);
    };
    Block no_magic = spine_with(full_fields(8));
    // Clearing one magic byte fails the very first check.
    no_magic[1] = 0;
    Block d_first = spine_with(full_fields(8));
    d_first[4] = 'd';
    d_first[5] = '3';
    d_first[6] = 32;  // a 32-byte name in place of the seal
    std::fill(d_first.begin() + 7, d_first.begin() + 39, 'a');
    Block no_arrow = spine_with(full_fields(8));
    // A byte other than '>' where the seal should end gives the "expected '>'" error.
    no_arrow[40] = '<';
    Block zeros{};
    // Valid magic followed by zeros gets past the magic and fails in the parser on a zero type
    // marker.
    std::ranges::copy(block::MAGIC_BYTES, zeros.begin());
    Block tampered = spine_with(full_fields(8));
    // Changing one body byte leaves the structure intact but breaks the seal.
    tampered[200] = 1;
    auto short_prev = full_fields(8);
    short_prev[1].second = WqzType::bytes(Kind::hp, wqz::Bytes(31, 0));
    auto wrong_kinds = full_fields(8);
    // A field of the wrong kind counts as missing. live is named, not time, so live is checked
    // first.
    wrong_kinds[7].second = WqzType::a("1");                   // live as text
    wrong_kinds[8].second = WqzType::time({std::int32_t{7}});  // time as e5
    const Case cases[] = {
        {"no magic", no_magic, "not a corvanta file (bad magic)"},
        {"d value first", d_first, "corrupt: expected hp after magic"},
        {"no '>'", no_arrow, "corrupt: expected '>' after hp"},
        {"magic then zeros", zeros,
         R"(corrupt: wqz parse: InvalidDataMsg("Invalid type marker: \0"))"},
        {"tampered body", tampered, "seal verification failed"},
        {"root schema", spine_with(full_fields(8), "corvanta.root"),
         "corrupt: foreign schema: corvanta.root"},
        {"short prev", spine_with(short_prev), "corrupt: hash length 31 != 32"},
        {"no gen", without("gen"), "corrupt: missing gen"},
        {"no plow", without("plow"), "corrupt: missing plow"},
        {"unusable kinds", spine_with(wrong_kinds), "corrupt: missing live"},
        {"ring 0", spine_with(full_fields(0)), "corrupt: insane ring exponent 0"},
        {"ring 33", spine_with(full_fields(33)), "corrupt: insane ring exponent 33"},
    };
    for (const auto& c : cases) {
        auto r = SpineEntry::decode(c.block);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().display(), c.text) << c.what;
    }
    // Only the low eight bits of the shift count; unknown fields are skipped.
    auto odd = full_fields(257);
    odd.insert(odd.begin() + 2, {"zz", WqzType::a("ignored")});
    auto r = SpineEntry::decode(spine_with(odd));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->ring, 1);
    EXPECT_EQ(r->live, 1u);
    EXPECT_FALSE(r->reap);
}

// Each required field dropped in turn: the error names it, with the record it is missing from.
TEST(Entries, DecodeNamesTheFieldItLacks) {
    const WqzType zero = WqzType::bytes(Kind::hp, wqz::Bytes(32, 0));
    auto u = [](std::uint64_t v) { return WqzType::size(Kind::u, v); };
    const std::vector<std::pair<std::string, WqzType>> root = {
        {"gen", u(9)},
        {"prev", zero},
        {"ring", u(6)},
        {"at", u(4)},
        {"was", u(68)},
        {"since", u(1000)},
        {"band", u(3)},
        {"stay", u(2)},
        {"time", WqzType::time(wqz::types::tavrel_time::TtType{std::int64_t{1234567}})}};
    const auto spine = full_fields(8);
    // Both full records must decode first, so every later failure comes from the dropped field
    // alone.
    ASSERT_TRUE(RootEntry::decode(spine_with(root, "corvanta.root")));
    ASSERT_TRUE(SpineEntry::decode(spine_with(spine)));
    for (const auto& [name, value] : root) {
        auto fields = root;
        std::erase_if(fields, [&](const auto& f) { return f.first == name; });
        auto r = RootEntry::decode(spine_with(fields, "corvanta.root"));
        ASSERT_FALSE(r) << "root without " << name;
        EXPECT_EQ(r.error().display(), "corrupt: root: missing " + name);
    }
    for (const auto& [name, value] : spine) {
        auto fields = spine;
        std::erase_if(fields, [&](const auto& f) { return f.first == name; });
        auto r = SpineEntry::decode(spine_with(fields));
        ASSERT_FALSE(r) << "spine without " << name;
        EXPECT_EQ(r.error().display(), "corrupt: missing " + name);
    }
}

// An entry counts only in the slot of its generation and, when checked, under its own ring size.
TEST(Classify, AnEntryCountsOnlyInItsSlotUnderItsRing) {
    // A gen-6 entry belongs only in slot 6 (6 mod 256).
    SpineEntry e = genesis(8, 64);
    e.gen = 6;
    const Block entry = e.encode();
    const auto name = [](const ring::SlotClass& c) {
        // Indexed by variant order: Empty, Foreign, SpineEntry.
        constexpr const char* NAMES[] = {"empty", "foreign", "entry"};
        return NAMES[c.index()];
    };
    const struct {
        Block block;
        std::uint64_t slot;
        bool check;
        std::uint8_t shift;
        std::string_view expect;
    } cases[] = {
        {entry, 5, true, 8, "foreign"}, {entry, 6, true, 8, "entry"},
        {entry, 6, true, 9, "foreign"}, {entry, 6, false, 9, "entry"},
        {Block{}, 6, true, 8, "empty"}, {garbage(), 6, true, 8, "foreign"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name(classify(c.block, c.slot, c.check, c.shift)), c.expect)
            << "slot " << c.slot << ", ring 2^" << int(c.shift) << (c.check ? "" : " unchecked");
}

// The search must land on the newest valid entry even when slots in between are damaged.
TEST(Ring, SearchFindsTheHeadAroundForeignSlots) {
    {
        Fixture f;
        // One commit leaves gen 0 in slot 0.
        f.commit(1);
        EXPECT_EQ(f.head(), (Head{0, 0}));
    }
    Fixture f;
    f.commit(300);
    // 300 commits over 256 slots: gen 299 sits in slot 299 mod 256 = 43. Slots 0 to 43 hold gens
    // 256 to 299, and slots 44 to 255 hold gens 44 to 255.
    EXPECT_EQ(f.head(), (Head{43, 299}));
    Block slot43{}, slot128{};
    ASSERT_TRUE(f.ring.mirror().primary().read(43, slot43));
    ASSERT_TRUE(f.ring.mirror().primary().read(128, slot128));
    struct Case {
        std::uint64_t slot;
        Block content;
        std::uint64_t want_slot;
        std::uint64_t want_gen;
    };
    // Destroying slot 43 leaves gen 298 in slot 42 as the newest. Slot 128 holds the older gen
    // 128, so emptying or garbling it does not move the head.
    const Case cases[] = {
        {43, garbage(), 42, 298},
        {128, Block{}, 43, 299},
        {128, garbage(), 43, 299},
    };
    for (const auto& c : cases) {
        // Both slots are restored before each case, so each case damages exactly one slot.
        f.put(43, slot43);
        f.put(128, slot128);
        f.put(c.slot, c.content);
        EXPECT_EQ(f.head(), (Head{c.want_slot, c.want_gen})) << "slot " << c.slot << " replaced";
    }
    // A ring of nothing but garbage has no head; an empty one neither.
    Fixture bad(3, 8);
    for (std::uint64_t i = 0; i < 8; ++i)
        bad.put(i, garbage());
    EXPECT_FALSE(bad.search());
    Fixture empty(3, 8);
    EXPECT_FALSE(empty.search());
}

TEST(Ring, OpenAtFindsHeadOverBorrowedDevices) {
    Fixture f(4, 64);
    // 21 commits over 16 slots put gen 20 in slot 20 mod 16 = 4.
    f.commit(21);
    auto opened = Ring::open_at(f.ring.mirror().primary(), nullptr, 4, 0);
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE(opened->head());
    EXPECT_EQ(opened->head()->gen, 20u);
    EXPECT_EQ(opened->head_slot(), 4u);
    EXPECT_EQ(*opened->head(), *f.ring.head());
    // The ring that lent its device still works.
    f.commit(1);
    EXPECT_EQ(f.ring.head()->gen, 21u);
}

TEST(Ring, AppendKeepsTheChain) {
    Fixture f(4, 64);
    // 11 commits leave head gen 10, so a valid next entry is gen 11, chained to the head's seal,
    // with ring 4.
    f.commit(11);
    const auto writes = f.plan->writes;
    SpineEntry skip = next(*f.ring.head());
    skip.gen = 12;
    SpineEntry broken = next(*f.ring.head());
    broken.prev[0] ^= 1;
    SpineEntry wide = next(*f.ring.head());
    // Ring 5 against this ring's shift 4 fails the geometry check.
    wide.ring = 5;
    const std::pair<SpineEntry, std::string> cases[] = {
        {skip, "corrupt: append gen 12 after head 10"},
        {broken, "corrupt: prev_hash does not chain to head"},
        {wide, "corrupt: entry geometry does not match ring"},
    };
    for (const auto& [entry, text] : cases) {
        auto r = f.ring.append(entry);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().display(), text);
    }
    // The write count is unchanged, so each rejected entry was refused before anything was
    // written.
    EXPECT_EQ(f.plan->writes, writes);
    EXPECT_EQ(f.ring.head()->gen, 10u);

    Fixture fresh(4, 64);
    SpineEntry late = genesis(4, 64);
    late.gen = 1;
    // An empty ring accepts only gen 0 with a zero prev.
    EXPECT_EQ(fresh.ring.append(late).error().display(), "corrupt: genesis must be gen 0, got 1");
    SpineEntry linked = genesis(4, 64);
    linked.prev[31] = 1;
    EXPECT_EQ(fresh.ring.append(linked).error().display(),
              "corrupt: genesis prev_hash must be zeros");
    EXPECT_EQ(fresh.plan->writes, 0u);

    // A failed write leaves the head where it was.
    fresh.plan->fail_writes_from = 1;
    EXPECT_FALSE(fresh.ring.append(genesis(4, 64)));
    EXPECT_FALSE(fresh.ring.head());
}

TEST(Ring, RecentFencesNewestFirst) {
    Fixture f(4, 64);
    // No head means no fences, not zeros.
    EXPECT_TRUE(f.ring.recent_fences(4).value().empty());
    f.commit(3);  // plows 0, 3, 6; reap 0 and tract 256 give fences of 256
    auto fences = f.ring.recent_fences(4);
    ASSERT_TRUE(fences);
    EXPECT_EQ(*fences, (std::vector<std::uint64_t>{256, 256, 256}));

    SpineEntry e = next(*f.ring.head());
    e.reap.reset();
    // 6 + 3 gives gen 3 a plow of 9. Without a reap its fence is that plow.
    ASSERT_TRUE(f.ring.append(e));  // gen 3, plow 9, no reap: fence is the plow
    f.put(1, garbage());            // gen 1 no longer readable
    fences = f.ring.recent_fences(4);
    ASSERT_TRUE(fences);
    // Newest first: gen 3 is 9, gen 2 is 256, gen 1 in its garbled slot is 0, and gen 0 is 256.
    EXPECT_EQ(*fences, (std::vector<std::uint64_t>{9, 256, 0, 256}));
}

TEST(Ring, FencesTakenWithTheEntrysReadBackAreThoseTheSlotsHold) {
    // 8 slots: the four newest lie side by side or wrap, by turns.
    Fixture f(3, 64);
    for (std::uint64_t gen = 0; gen < 20; ++gen) {
        SpineEntry e = f.ring.head() ? next(*f.ring.head()) : genesis(3, 256);
        // Every third generation drops its reap, so its fence is its plow.
        if (gen % 3 == 0) e.reap.reset();
        // Slot 7 holds gen 7, which at gen 9 is third newest (9, 8, 7, 6). Hence index 2 must read
        // 0.
        if (gen == 9) f.put(7, garbage());  // generation 7, damaged after it was written
        // The write torn is the entry's own; the test expects the append to succeed anyway, with
        // the entry as head.
        if (gen == 13) f.plan->tear_write_at = f.plan->writes + 1;  // the entry's write torn
        auto fences = f.ring.append_then_fences(e, 4);
        ASSERT_TRUE(fences) << gen << ": " << fences.error().display();
        EXPECT_EQ(f.ring.head(), e);
        // Fences taken with the read-back must equal a separate `recent_fences`, and the newest
        // must be the entry's own fence.
        EXPECT_EQ(*fences, f.ring.recent_fences(4).value()) << gen;
        ASSERT_EQ(fences->size(), std::min<std::uint64_t>(gen + 1, 4)) << gen;
        EXPECT_EQ(fences->front(), e.fence()) << gen;
        if (gen == 9) {
            EXPECT_EQ((*fences)[2], 0u);
        }
    }
}

TEST(Ring, BootstrapFindsTheShiftOfARootlessRing) {
    Fixture f(5, 64);
    EXPECT_EQ(Ring::bootstrap_n(f.ring.mirror()).value(), std::optional<std::uint8_t>{});
    f.commit(1);
    // Before any commit there is no shift; after one, the genesis entry's ring field gives 5.
    EXPECT_EQ(Ring::bootstrap_n(f.ring.mirror()).value(), std::optional<std::uint8_t>{5});
}

TEST(RootSlots, NewestEntryInItsOwnSlotWins) {
    auto dev = FaultDev::in_memory(8);
    auto root = [](std::uint64_t gen) {
        // Gen, prev, then ring 8, at 4, was 4, since 0, band 2, stay 1, time 0.
        RootEntry r{gen, {}, 8, 4, 4, 0, 2, 1, 0};
        return r.encode();
    };
    // Root slots are blocks 0 to 3, and gen g belongs in slot g mod 4: 6 in slot 2, 7 in slot 3.
    ASSERT_TRUE(dev->write(2, root(6)));
    ASSERT_TRUE(dev->write(3, root(7)));
    // 9 mod 4 is 1, so gen 9 in slot 0 is skipped despite being newest.
    ASSERT_TRUE(dev->write(0, root(9)));  // 9 belongs in slot 1
    ASSERT_TRUE(dev->write(1, garbage()));
    auto found = read_root(*dev);
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    // Slot 1 holds garbage, so the newest entry that sits in its own slot is gen 7.
    EXPECT_EQ((*found)->gen, 7u);

    // A two-block device with nothing written yields no root entry rather than an error.
    FaultDev none(std::make_unique<testing::MemDev>(2));
    EXPECT_EQ(read_root(none).value(), std::optional<RootEntry>{});
}

}  // namespace
}  // namespace corvanta::ring
