/*
 * Tests replication and healing of a mirrored vault on in-memory and file devices. Most tests
 * write records through a Vault on a Pair, then roll one device back or damage blocks. They then
 * call verified_replicate or Vault::open_repairing and check the copy counts, and that a device
 * opened alone still holds every record. The Heal suite saves the in-memory pair as two files,
 * damages one of them in each of seven ways, then replicates and opens plainly. The last test
 * drives write_verified_one against a device that garbles read-backs.
 */
#include "corvanta/replicate.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>

#include "corvanta/host.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/testing/records.hpp"
#include "corvanta/vault.hpp"
#include "platform/core/testing/temp_dir.hpp"

namespace corvanta::vault {
namespace {

using block::BorrowedDev;
using hamt::Key;
using testing::FaultDev;
using testing::MemDev;
using testing::value_of;
using wqz::Bytes;

constexpr std::uint8_t SHIFT = 8;

// Distinct v give distinct keys that differ in both the first and last byte: v = 3 gives k[0] = 3
// and k[31] = 40.
Key key_of(std::uint8_t v) {
    Key k{};
    k[0] = v;
    k[31] = static_cast<std::uint8_t>(v * 13 + 1);
    return k;
}

// Small values (one block each) and large ones (an extent over several furrows).
std::map<std::uint8_t, Bytes> sample_records() {
    std::map<std::uint8_t, Bytes> m;
    for (std::uint8_t k = 1; k <= 12; ++k)
        m[k] = value_of(k % 3 == 0 ? 9000u + k : 40u * k, k);
    return m;
}

// Borrowed devices leave ownership with the test, which reads and rewrites them between opens. A
// null b gives a single-device mirror.
Mirror lend(BlockDev& a, BlockDev* b) {
    return Mirror(std::make_unique<BorrowedDev>(a),
                  b ? std::make_unique<BorrowedDev>(*b) : std::unique_ptr<BlockDev>{});
}

[[nodiscard]] Result<void> put_all(Vault& v, const std::map<std::uint8_t, Bytes>& records,
                                   std::uint64_t now) {
    std::vector<BatchOp> batch;
    for (const auto& [k, value] : records)
        batch.push_back({key_of(k), value});
    // All records go in one batch, so put_all adds one generation.
    return v.apply_batch(batch, now);
}

void expect_records(Vault& v, const std::map<std::uint8_t, Bytes>& records) {
    for (const auto& [k, value] : records) {
        auto got = v.get(key_of(k));
        // An ASSERT failure here returns from this helper at the first bad key.
        ASSERT_TRUE(got) << "key " << int(k) << ": " << got.error().display();
        ASSERT_TRUE(*got) << "key " << int(k) << " lost";
        EXPECT_EQ(**got, value) << "key " << int(k);
    }
}

// A vault written on a pair of in-memory devices that the test keeps.
struct Pair {
    MemDev a;
    MemDev b;
    explicit Pair(std::uint64_t blocks) : a(blocks), b(blocks) {}
    [[nodiscard]] Result<Vault> open(std::uint64_t now) {
        return Vault::open(lend(a, &b), SHIFT, now, false);
    }
};

TEST(Replicate, IdenticalAndFreshPairsCopyNothing) {
    for (const bool written : {false, true}) {
        auto a = FaultDev::in_memory(512);
        auto b = FaultDev::in_memory(512);
        if (written) {
            auto v = Vault::open(lend(*a, b.get()), SHIFT, 1, false);
            ASSERT_TRUE(v);
            ASSERT_TRUE(put_all(*v, sample_records(), 2));
        }
        // The write counters are taken after the vault is written, so only writes made by
        // replication would change them.
        const auto writes_a = a->plan()->writes, writes_b = b->plan()->writes;
        auto r = verified_replicate(*a, *b, SHIFT);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, Replicated{}) << "written " << written;
        EXPECT_EQ(a->plan()->writes, writes_a);
        EXPECT_EQ(b->plan()->writes, writes_b);
    }
}

// The device behind is brought up to the newer one's newest commit, whichever of the two it is.
TEST(Replicate, TheNewerDeviceIsTheSource) {
    for (const bool primary_behind : {false, true}) {
        Pair p(512);
        auto records = sample_records();
        {
            auto v = p.open(1);
            ASSERT_TRUE(v);
            // The open writes generation 0, so nine commits reach 9 and the batch that follows
            // makes 10.
            for (std::uint64_t g = 1; g <= 9; ++g)
                ASSERT_TRUE(v->commit(1 + g));
            ASSERT_EQ(v->ring.head()->gen, 9u);
            ASSERT_TRUE(v->apply_batch({{BatchOp{key_of(1), records[1]}}}, 20));
            ASSERT_EQ(v->ring.head()->gen, 10u);
        }
        // A copy of the device to be rolled back, taken at generation 10.
        MemDev before = primary_behind ? p.a : p.b;
        {
            auto v = p.open(30);
            ASSERT_TRUE(v);
            ASSERT_TRUE(put_all(*v, records, 31));
            ASSERT_TRUE(v->commit(32));
            ASSERT_EQ(v->ring.head()->gen, 12u);
        }
        (primary_behind ? p.a : p.b) = before;  // that device stopped at generation 10
        auto r = verified_replicate(p.a, p.b, SHIFT);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->spine, 2u) << "the ring slots of generations 11 and 12";
        EXPECT_GT(r->tract, 3u);
        // A second run finds the pair identical and copies nothing.
        EXPECT_EQ(verified_replicate(p.a, p.b, SHIFT).value(), Replicated{});
        // The device that was behind now opens alone with every record.
        BlockDev& healed = primary_behind ? static_cast<BlockDev&>(p.a) : p.b;
        // Opened alone with no secondary, so every record must come from the healed device.
        auto alone = Vault::open(lend(healed, nullptr), SHIFT, 40, false);
        ASSERT_TRUE(alone) << alone.error().display();
        EXPECT_EQ(alone->ring.head()->gen, 12u);
        expect_records(*alone, records);
    }
}

// On a rooted device the root slots and the ring's current area travel with the copy.
TEST(Replicate, RootedDeviceBringsItsRootAlong) {
    constexpr std::uint8_t RING = 4;  // 16 slots, a band of two areas (blocks 4 and 20)
    // Four root slots and two 16-slot ring areas take the first 36 blocks; the remaining 256 are
    // the tract.
    constexpr std::uint64_t BLOCKS = 36 + 256;
    Pair p(BLOCKS);
    // Root generation 0 places the ring at block 4 with a band of 2, matching the genesis entry
    // written at block 4.
    const RootEntry root{0, {}, RING, 4, 4, 0, 2, 1, 0};
    SpineEntry genesis;
    genesis.ring = RING;
    genesis.tract = BLOCKS - 36;
    genesis.reap = 0;
    for (MemDev* d : {&p.a, &p.b}) {
        // Both devices start from the same hand-written root and genesis, so the vault opens on an
        // existing rooted layout.
        ASSERT_TRUE(d->write(0, root.encode()));
        ASSERT_TRUE(d->write(4, genesis.encode()));
    }
    MemDev before(0);
    const std::map<std::uint8_t, Bytes> records = {{1, value_of(300, 1)}, {2, value_of(9000, 2)}};
    {
        auto v = Vault::open(lend(p.a, &p.b), RING, 1, false);
        ASSERT_TRUE(v) << v.error().display();
        for (std::uint64_t i = 1; i <= 14; ++i)
            ASSERT_TRUE(v->commit(1 + i));
        // A snapshot after 14 commits, taken before the batch and the commits that move the ring
        // to block 20.
        before = p.b;
        ASSERT_TRUE(put_all(*v, records, 20));
        ASSERT_TRUE(v->commit(21));
        ASSERT_EQ(v->root->at, 20u) << "the ring should have moved";
        ASSERT_TRUE(v->commit(22));  // the first entry in the new area
    }
    p.b = before;  // the mirror stopped before the move
    auto r = verified_replicate(p.a, p.b, RING);
    ASSERT_TRUE(r) << r.error().display();
    // This is a lower bound only, since root slots and ring blocks both count into spine.
    EXPECT_GE(r->spine, 2u);
    EXPECT_EQ(verified_replicate(p.a, p.b, RING).value(), Replicated{});
    auto alone = Vault::open(lend(p.b, nullptr), RING, 30, false);
    ASSERT_TRUE(alone) << alone.error().display();
    ASSERT_TRUE(alone->root);
    // The rolled-back mirror now finds its ring in the second area.
    EXPECT_EQ(alone->ring.base(), 20u);
    expect_records(*alone, records);
}

// Damage of each kind that one device can suffer, healed by the open sequence of the flat store
// (replicate, then the plain open); afterwards each file alone holds every record.
enum class Damage {
    HeadSlotFlipped,
    LoneValueFlipped,
    FurrowFlipped,
    IndexNodeFlipped,
    MirrorDeleted,
    MirrorTruncated,
    PrimaryTruncated,
};

// LBAs, in the primary file, of the blocks that the flip cases damage.
struct Spot {
    std::uint64_t head = 0;
    std::uint64_t lone = 0;
    std::uint64_t furrow = 0;
    std::uint64_t node = 0;
};

// Writes every block in order, so the file's length is the device's block count times BLOCK_SIZE.
void save(MemDev& dev, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t i = 0; i < dev.blocks(); ++i)
        out.write(reinterpret_cast<const char*>(dev.at(i).data()), BLOCK_SIZE);
    ASSERT_TRUE(out.good());
}

std::string damage_name(const ::testing::TestParamInfo<Damage>& param) {
    // The names must stay in the enum's order; at() throws for a value past the end.
    constexpr std::array<const char*, 7> NAMES = {
        "HeadSlotFlipped", "LoneValueFlipped", "FurrowFlipped",   "IndexNodeFlipped",
        "MirrorDeleted",   "MirrorTruncated",  "PrimaryTruncated"};
    return NAMES.at(static_cast<std::size_t>(param.param));
}

class Heal : public ::testing::TestWithParam<Damage> {};

TEST_P(Heal, EveryRecordSurvives) {
    platform::testing::TempDir dir;
    // Paths of the primary and mirror files, written from the in-memory Pair's a and b.
    const auto pa = dir / "vault.wqz", pb = dir / "vault.shadow.wqz";
    const auto records = sample_records();
    Spot spot;
    {
        // Written in memory and saved as the two files: formatting real files syncs every ring
        // block, which is slow and not what this test is about.
        Pair p(1024);
        auto v = p.open(1);
        ASSERT_TRUE(v) << v.error().display();
        ASSERT_TRUE(put_all(*v, records, 2));
        const auto& head = *v->ring.head();
        // The ring slot of generation 1, the commit made by put_all.
        spot.head = v->ring.base() + v->ring.head_slot();
        // The index root node, at the tract offset given by the head's hamtat.
        spot.node = v->tract.base + head.hamtat;
        // Key 1's small value sits in a single lone block.
        spot.lone =
            v->tract.base + v->hamt.find_leaf(v->mirror(), v->tract, key_of(1)).value().value().at;
        // Key 3's 9003-byte value is an extent; spot.furrow is its second furrow, at index 1.
        const auto extent = v->hamt.find_leaf(v->mirror(), v->tract, key_of(3)).value();
        auto doc =
            hamt::read_doc(v->mirror(), v->tract.base, v->tract.size, extent->at, extent->hash);
        ASSERT_TRUE(doc && *doc);
        spot.furrow = v->tract.base + hamt::furrow_positions(**doc, v->tract).value().at(1);
        save(p.a, pa);
        save(p.b, pb);
    }
    // Toggles one bit at byte 2000 of a block in the primary file and flushes; the mirror file
    // keeps its good copy.
    auto flip = [&](std::uint64_t lba) {
        auto dev = FileDev::open(pa);
        ASSERT_TRUE(dev);
        Block b{};
        ASSERT_TRUE(dev->read(lba, b));
        b[2000] ^= 0x10;
        ASSERT_TRUE(dev->write(lba, b));
        ASSERT_TRUE(dev->flush());
    };
    switch (GetParam()) {
        case Damage::HeadSlotFlipped:
            flip(spot.head);
            break;
        case Damage::LoneValueFlipped:
            flip(spot.lone);
            break;
        case Damage::FurrowFlipped:
            flip(spot.furrow);
            break;
        case Damage::IndexNodeFlipped:
            flip(spot.node);
            break;
        case Damage::MirrorDeleted:
            std::filesystem::remove(pb);
            break;
        case Damage::MirrorTruncated:
            std::filesystem::resize_file(pb, 300 * BLOCK_SIZE);
            break;
        case Damage::PrimaryTruncated:
            // Cutting the primary to 300 of 1024 blocks exercises the source choice when the
            // primary is the short file.
            std::filesystem::resize_file(pa, 300 * BLOCK_SIZE);
            break;
    }
    // flip's ASSERTs only return from the lambda, so their failures are caught here before any
    // healing runs.
    ASSERT_FALSE(HasFatalFailure()) << "the damage was not made";

    {
        auto a = FileDev::open(pa);
        auto b =
            FileDev::create(pb, 1024);  // a missing mirror file is made anew, as at first start
        ASSERT_TRUE(a && b);
        // Replication runs before the vault opens. Its counts are not checked, only what the
        // devices hold afterwards.
        auto copied = verified_replicate(*a, *b, SHIFT);
        ASSERT_TRUE(copied) << copied.error().display();
        auto v = Vault::open(Mirror(std::make_unique<FileDev>(std::move(*a)),
                                    std::make_unique<FileDev>(std::move(*b))),
                             SHIFT, 5, false);
        ASSERT_TRUE(v) << v.error().display();
        // Neither replication nor the plain open adds a commit, so put_all's generation 1 stays
        // the newest.
        EXPECT_EQ(v->ring.head()->gen, 1u) << "the newest commit is the one found";
        ASSERT_NO_FATAL_FAILURE(expect_records(*v, records));
    }
    // Both files are whole again: each one alone opens with every record.
    for (const auto& path : {pa, pb}) {
        auto dev = FileDev::open(path);
        ASSERT_TRUE(dev);
        // Both files end at 1024 blocks, including the one that was cut to 300.
        EXPECT_EQ(dev->blocks(), 1024u);
        auto alone = Vault::open(Mirror(std::make_unique<FileDev>(std::move(*dev)), nullptr), SHIFT,
                                 6, false);
        ASSERT_TRUE(alone) << path << ": " << alone.error().display();
        expect_records(*alone, records);
    }
}

// Every Damage value runs as its own test, named by damage_name.
INSTANTIATE_TEST_SUITE_P(OneDevice, Heal,
                         ::testing::Values(Damage::HeadSlotFlipped, Damage::LoneValueFlipped,
                                           Damage::FurrowFlipped, Damage::IndexNodeFlipped,
                                           Damage::MirrorDeleted, Damage::MirrorTruncated,
                                           Damage::PrimaryTruncated),
                         damage_name);

// The reaper moving a live block that is damaged on the primary takes the mirror's copy.
TEST(Heal, ReaperMovesTheMirrorsCopy) {
    // Sixteen ring slots for shift 4 plus 48 further blocks keep the tract small.
    Pair p(16 + 48);
    auto v = Vault::open(lend(p.a, &p.b), 4, 0, false);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->apply_batch({{BatchOp{key_of(1), value_of(100, 1)}}}, 1));
    const auto leaf = v->hamt.find_leaf(v->mirror(), v->tract, key_of(1)).value();
    ASSERT_EQ(leaf->at, 0u);
    // One bit at byte 3000 of key 1's block is flipped on the primary only.
    p.a.at(v->tract.base + leaf->at)[3000] ^= 1;
    // Each batch writes and deletes its own key. It leaves no live record but uses tract space,
    // until the reaper has passed position 0.
    for (std::uint8_t k = 2; k < 12; ++k)
        ASSERT_TRUE(v->apply_batch(
            std::vector<BatchOp>{{key_of(k), value_of(50, k)}, {key_of(k), std::nullopt}}, k));
    ASSERT_GT(v->tract.reap, 0u) << "the reaper should have passed position 0";
    expect_records(*v, {{1, value_of(100, 1)}});
    // The primary opening alone with key 1 intact shows that the reaper wrote the mirror's good
    // copy to the block's new place.
    auto alone = Vault::open(lend(p.a, nullptr), 4, 99, false);
    ASSERT_TRUE(alone) << alone.error().display();
    expect_records(*alone, {{1, value_of(100, 1)}});
}

// Damage on both devices: the plain open refuses, the repairing open prunes what is lost and
// keeps everything else.
TEST(OpenRepairing, PrunesWhatBothDevicesLost) {
    enum class Lost { Lone, Furrow };
    for (const Lost lost : {Lost::Lone, Lost::Furrow}) {
        Pair p(1024);
        const auto records = sample_records();
        // Key 4 (160 bytes) has a single lone block; key 6 (9006 bytes) has furrows.
        const std::uint8_t victim = lost == Lost::Lone ? 4 : 6;
        std::uint64_t gen = 0;
        std::uint64_t position = 0;
        {
            auto v = p.open(1);
            ASSERT_TRUE(v);
            ASSERT_TRUE(put_all(*v, records, 2));
            gen = v->ring.head()->gen;
            const auto leaf = v->hamt.find_leaf(v->mirror(), v->tract, key_of(victim)).value();
            std::uint64_t lba = v->tract.base + leaf->at;
            // The Furrow case damages the extent's first furrow instead of its leaf.
            if (lost == Lost::Furrow) {
                auto doc =
                    hamt::read_doc(v->mirror(), v->tract.base, v->tract.size, leaf->at, leaf->hash);
                lba = v->tract.base + hamt::furrow_positions(**doc, v->tract).value().at(0);
            }
            // A tract-relative position, as the repair report gives it.
            position = lba - v->tract.base;
            // The same bytes on both devices leave no good copy to heal from.
            for (MemDev* d : {&p.a, &p.b})
                d->at(lba).fill(0xEE);
        }
        // The plain open's refusal is checked only when the lone block is lost.
        if (lost == Lost::Lone) {
            auto refused = p.open(3);
            ASSERT_FALSE(refused);
            EXPECT_TRUE(refused.error().kind == Error::Kind::Corrupt ||
                        refused.error().kind == Error::Kind::SealFailed);
        }
        auto repaired = Vault::open_repairing(lend(p.a, &p.b), SHIFT, 10, false);
        ASSERT_TRUE(repaired) << repaired.error().display();
        auto& [v, report] = *repaired;
        EXPECT_TRUE(report.stale.empty());
        ASSERT_EQ(report.dangling.size(), 1u);
        EXPECT_EQ(report.dangling[0].error.kind, Error::Kind::Corrupt);
        if (lost == Lost::Lone) {
            EXPECT_EQ(report.dangling[0].error.display(),
                      "corrupt: unsealed block at tract lba " + std::to_string(position));
        } else {
            EXPECT_EQ(report.dangling[0].key, key_of(victim));
            EXPECT_EQ(report.dangling[0].error.display(),
                      "corrupt: furrow 0 @" + std::to_string(position) +
                          " lost (unsealed/foreign/mismatched owner)");
        }
        EXPECT_EQ(v.ring.head()->gen, gen + 2) << "the pruning commit and the final one";
        EXPECT_EQ(v.ring.head()->time, 10);
        // The victim is pruned, so reading it gives no value rather than an error.
        EXPECT_EQ(v.get(key_of(victim)).value(), std::nullopt);
        auto rest = records;
        rest.erase(victim);
        expect_records(v, rest);
        // What the repair committed opens plainly afterwards.
        auto plain = Vault::open(lend(p.a, &p.b), SHIFT, 11, false);
        ASSERT_TRUE(plain) << plain.error().display();
        expect_records(*plain, rest);
    }
}

TEST(OpenRepairing, SoundVaultCommitsOnceAndReportsNothing) {
    Pair p(512);
    {
        auto v = p.open(1);
        ASSERT_TRUE(v);
        ASSERT_TRUE(put_all(*v, sample_records(), 2));
    }
    auto repaired = Vault::open_repairing(lend(p.a, &p.b), SHIFT, 7, false);
    ASSERT_TRUE(repaired) << repaired.error().display();
    EXPECT_TRUE(repaired->second.stale.empty());
    EXPECT_TRUE(repaired->second.dangling.empty());
    // put_all's generation 1 plus the single commit made by the repairing open.
    EXPECT_EQ(repaired->first.ring.head()->gen, 2u);
    expect_records(repaired->first, sample_records());
}

TEST(OpenRepairing, RefusesAPairWithoutSpineAndFormatsNothing) {
    Pair p(512);
    // A lone record at block 300 is data without any spine; the second pass zeroes it, leaving a
    // wholly blank pair.
    ASSERT_TRUE(p.a.write(300, hamt::encode_lone(key_of(1), value_of(5, 1))));
    for (const bool data : {true, false}) {
        if (!data) p.a.at(300).fill(0);
        auto r = Vault::open_repairing(lend(p.a, &p.b), SHIFT, 1, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(),
                  "corrupt: nothing bootstraps: not a vault (repair needs an existing spine)");
    }
    // Block 0, where a rooted layout keeps its root, is still blank after both refusals.
    EXPECT_TRUE(block::is_blank(p.a.at(0))) << "the repairing open never formats";
}

TEST(Replicate, WriteVerifiedOneRetriesOnceThenFails) {
    for (const std::uint64_t garbled : {1u, 2u}) {
        auto dev = FaultDev::in_memory(8);
        // One garbled read-back is healed by the single rewrite; two garbled read-backs exhaust
        // it.
        dev->plan()->garble_reads = garbled;
        const Block data = hamt::encode_lone(key_of(1), value_of(10, 1));
        auto r = write_verified_one(*dev, 5, data);
        if (garbled == 1) {
            EXPECT_TRUE(r);
            // The first write plus the one retry.
            EXPECT_EQ(dev->plan()->writes, 2u);
        } else {
            ASSERT_FALSE(r);
            // The error names the LBA that was written.
            EXPECT_EQ(r.error(), Error::verify_failed(5));
        }
    }
}

}  // namespace
}  // namespace corvanta::vault
