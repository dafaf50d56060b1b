#include "corvanta/vault.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "corvanta/host.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/testing/records.hpp"
#include "platform/core/testing/temp_dir.hpp"
#include "platform/crypto/blake3.hpp"

namespace corvanta::vault {
namespace {

using testing::FaultDev;
using testing::key_of;
using testing::MemDev;
using testing::value_of;
using wqz::Bytes;

Mirror mem_pair(std::uint64_t blocks) {
    return Mirror(std::make_unique<MemDev>(blocks), std::make_unique<MemDev>(blocks));
}

std::vector<BatchOp> puts(std::initializer_list<std::pair<std::uint8_t, Bytes>> items) {
    std::vector<BatchOp> ops;
    for (const auto& [k, v] : items)
        ops.push_back({key_of(k), v});
    return ops;
}

// Keys 0 to `count - 1` with values of 100 bytes, as one batch: two hundred make routes that
// pass through several nodes.
std::vector<BatchOp> small_records(int count) {
    std::vector<BatchOp> ops;
    for (int i = 0; i < count; ++i) {
        const auto k = static_cast<std::uint8_t>(i);
        ops.push_back({key_of(k), value_of(100, k)});
    }
    return ops;
}

Block read(BlockDev& dev, std::uint64_t lba) {
    Block b{};
    EXPECT_TRUE(dev.read(lba, b));
    return b;
}

std::string slurp(const std::filesystem::path& p) {
    std::string bytes(std::filesystem::file_size(p), '\0');
    std::ifstream in(p, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

TEST(VaultOpen, FreshPairIsFormattedWithItsGenesis) {
    auto v = Vault::open(mem_pair(4352), 8, 0, false);
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(v->tract.base, 256u);
    EXPECT_EQ(v->tract.size, 4096u);
    EXPECT_EQ(v->tract.plow, 0u);
    EXPECT_EQ(v->tract.reap, 0u);
    EXPECT_FALSE(v->tract.fence);
    for (BlockDev* dev : {&v->mirror().primary(), v->mirror().secondary()}) {
        EXPECT_EQ(platform::blake3::to_hex(*block::sealed_hp(read(*dev, 0))),
                  "d43aa9c49a06488c8da2a2bb1b86ebda4b278c0d0390fa6a67abc0c0fa5e6662");
        for (std::uint64_t i = 1; i < 300; ++i)
            ASSERT_TRUE(block::is_blank(read(*dev, i))) << i;
    }
}

TEST(VaultOpen, SizeLimitsAndRefusalToFormatData) {
    auto small = Vault::open(mem_pair(256), 8, 0, false);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().display(), "corrupt: device too small: 256 blocks \u2264 ring 256");
    auto tiny = Vault::open(mem_pair(257), 8, 0, false);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->tract.size, 1u);

    auto a = FaultDev::in_memory(4352);
    auto b = FaultDev::in_memory(4352);
    auto plan_a = a->plan();
    auto plan_b = b->plan();
    ASSERT_TRUE(b->write(3000, hamt::encode_lone(key_of(1), value_of(3, 1))));
    ASSERT_TRUE(b->flush());
    const auto writes_before = plan_b->writes;
    auto refused = Vault::open(Mirror(std::move(a), std::move(b)), 8, 0, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "corrupt: sealed blocks exist but no spine bootstraps: real vault needing recovery "
              "\u2014 refusing to format");
    EXPECT_EQ(plan_a->writes, 0u);
    EXPECT_EQ(plan_b->writes, writes_before);
}

TEST(VaultOpen, FenceNeedsFourEntriesAndReapStopsAtTheOldestLiveBlock) {
    EXPECT_EQ(fence_from(std::vector<std::uint64_t>{900, 700, 800, 950}), 700u);
    EXPECT_EQ(fence_from(std::vector<std::uint64_t>{900, 700, 800}), std::nullopt);
    LiveSet live;
    live.set_seal(5, {});
    live.mark_referenced(95);
    EXPECT_EQ(derive_reap(1000, 100, live), 905u);
    EXPECT_EQ(derive_reap(1000, 100, LiveSet{}), 1000u);
    EXPECT_EQ(derive_reap(3, 100, live), 0u);

    LiveSet set;
    block::Seal a{}, b{};
    a[0] = 1;
    b[0] = 2;
    const hamt::Sealed wa{7, a}, sb{7, b}, sa{7, a};
    set.apply(std::span(&wa, 1), std::span(&sb, 1));
    EXPECT_TRUE(set.is_live(7, a));
    set.apply({}, std::span(&sa, 1));
    EXPECT_FALSE(set.is_referenced(7));
}

// The set answers as a map of seals and a set of pinned positions would, for positions inside its
// table and beyond it (a damaged index names those), while commits change it, failed ones put
// back what they dropped, and the table grows over positions held beyond it.
TEST(LiveSetTable, AnswersAsMapAndSetWouldWhereverThePositionLies) {
    constexpr std::uint64_t TRACT = 64;
    std::mt19937_64 rng(73);
    LiveSet live;
    live.cover(TRACT / 2);
    std::map<std::uint64_t, block::Seal> sealed;
    std::set<std::uint64_t> pinned;
    auto seal = [&](std::uint64_t n) {
        block::Seal s{};
        s[0] = static_cast<std::uint8_t>(1 + n % 3);  // few seals: superseded ones often match
        return s;
    };
    // Mostly tract positions, some far beyond, a few near the end of the counter's range.
    auto position = [&]() -> std::uint64_t {
        const auto r = rng() % 10;
        if (r < 7) return rng() % TRACT;
        if (r < 9) return TRACT + rng() % 8;
        return UINT64_MAX - rng() % 3;
    };
    auto list = [&](std::size_t n) {
        std::vector<hamt::Sealed> out(n);
        for (auto& s : out)
            s = {position(), seal(rng())};
        return out;
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        if (step == 1500) live.cover(TRACT);
        if (rng() % 4 == 0) {
            const std::uint64_t p = position();
            live.mark_referenced(p);
            if (!sealed.contains(p)) pinned.insert(p);
        } else {
            const auto written = list(rng() % 4), superseded = list(rng() % 4);
            std::vector<hamt::Sealed> want_dropped;
            for (const auto& w : written) {
                pinned.erase(w.at);
                sealed[w.at] = w.hash;
            }
            for (const auto& s : superseded) {
                if (auto it = sealed.find(s.at); it != sealed.end() && it->second == s.hash) {
                    sealed.erase(it);
                    want_dropped.push_back(s);
                }
                if (pinned.erase(s.at) > 0) want_dropped.push_back({s.at, block::Seal{}});
            }
            const auto dropped = live.apply_noting(written, superseded);
            ASSERT_EQ(dropped, want_dropped);
            if (rng() % 5 == 0) {
                // A failed commit point: what it dropped is put back, what it wrote stays.
                live.keep(dropped);
                for (const auto& d : dropped) {
                    if (d.hash != block::Seal{}) {
                        sealed.emplace(d.at, d.hash);
                    } else if (!sealed.contains(d.at)) {
                        pinned.insert(d.at);
                    }
                }
            }
        }
        ASSERT_EQ(live.sealed_count(), sealed.size());
        ASSERT_EQ(live.pinned_count(), pinned.size());
        const std::vector<hamt::Sealed> want_sealed = [&] {
            std::vector<hamt::Sealed> out;
            for (const auto& [at, s] : sealed)
                out.push_back({at, s});
            return out;
        }();
        ASSERT_EQ(live.sealed_list(), want_sealed);
        ASSERT_EQ(live.pinned_list(), std::vector<std::uint64_t>(pinned.begin(), pinned.end()));
        for (int probe = 0; probe < 8; ++probe) {
            const std::uint64_t p = position();
            const auto s = seal(rng());
            const auto it = sealed.find(p);
            const bool has = it != sealed.end();
            ASSERT_EQ(live.is_live(p, s), (has && it->second == s) || pinned.contains(p)) << p;
            ASSERT_EQ(live.is_referenced(p), has || pinned.contains(p)) << p;
            ASSERT_EQ(live.is_pinned(p), pinned.contains(p)) << p;
            ASSERT_EQ(live.seal_at(p), has ? std::optional(it->second) : std::nullopt) << p;
        }
        // The reap's walk, around tracts of the table's size and of others.
        for (const std::uint64_t size : {TRACT / 2, TRACT, TRACT + 5}) {
            const std::uint64_t c = rng() % size;
            std::uint64_t f = size;
            for (const auto& [x, s] : sealed)
                f = std::min(f, (size + x - c) % size);
            for (const auto x : pinned)
                f = std::min(f, (size + x - c) % size);
            ASSERT_EQ(live.nearest_from(c, size), f) << size << " from " << c;
        }
    }
}

// One put on a fresh pair of files touches exactly the ring's first two slots and the tract's
// first block, identically in both files.
TEST(Vault, OnePutOnFreshFiles) {
    platform::testing::TempDir dir;
    auto a = FileDev::create(dir / "vault.wqz", 4352);
    auto b = FileDev::create(dir / "vault.shadow.wqz", 4352);
    ASSERT_TRUE(a && b);
    {
        auto v = Vault::open(Mirror(std::make_unique<FileDev>(std::move(*a)),
                                    std::make_unique<FileDev>(std::move(*b))),
                             8, 1, false);
        ASSERT_TRUE(v) << v.error().display();
        ASSERT_TRUE(v->apply_batch(puts({{1, value_of(100, 1)}}), 2));
    }
    const std::string first = slurp(dir / "vault.wqz");
    EXPECT_EQ(first, slurp(dir / "vault.shadow.wqz"));
    ASSERT_EQ(first.size(), 4352u * 4096);
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < 4352; ++i) {
        const auto block = std::string_view(first).substr(i * 4096, 4096);
        if (block.find_first_not_of('\0') != std::string_view::npos) used.push_back(i);
    }
    EXPECT_EQ(used, (std::vector<std::size_t>{0, 1, 256}));

    auto again =
        Vault::open(Mirror(std::make_unique<FileDev>(*FileDev::open(dir / "vault.wqz")),
                           std::make_unique<FileDev>(*FileDev::open(dir / "vault.shadow.wqz"))),
                    8, 3, false);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->get(key_of(1)).value(), value_of(100, 1));
    EXPECT_EQ(again->ring.head()->gen, 1u);
    EXPECT_EQ(again->ring.head()->live, 1u);
    EXPECT_EQ(again->live.count(), 1u);
}

// The commit path keeps its buffers from one commit to the next (the blocks taken for the files,
// their read-backs, the node blocks): after a long commit they hold its bytes. A short commit
// that follows must change on both files only the blocks it appends at the plow and its spine
// entry, each as the open then reads them; also after a commit longer than the buffers keep.
TEST(Vault, AShortCommitAfterALongOneChangesOnlyItsOwnBlocks) {
    struct Case {
        const char* name;
        int small;  // records of 100 bytes
        int large;  // records of 64 KB, each sixteen furrows and an extent
    };
    for (const Case c : {Case{"within the kept buffers", 200, 5}, Case{"beyond them", 0, 64}}) {
        platform::testing::TempDir dir;
        const auto primary = dir / "vault.wqz";
        const auto secondary = dir / "vault.shadow.wqz";
        auto a = FileDev::create(primary, 4352);
        auto b = FileDev::create(secondary, 4352);
        ASSERT_TRUE(a && b) << c.name;
        std::vector<BatchOp> long_batch = small_records(c.small);
        for (int i = 0; i < c.large; ++i) {
            const auto k = static_cast<std::uint8_t>(c.small + i);
            long_batch.push_back({key_of(k), value_of(64000, k)});
        }
        const auto short_key = static_cast<std::uint8_t>(c.small + c.large);
        {
            auto v = Vault::open(Mirror(std::make_unique<FileDev>(std::move(*a)),
                                        std::make_unique<FileDev>(std::move(*b))),
                                 8, 1, false);
            ASSERT_TRUE(v) << v.error().display();
            ASSERT_TRUE(v->apply_batch(long_batch, 2)) << c.name;
            const std::string before = slurp(primary);
            const std::uint64_t plow = v->tract.plow;
            ASSERT_TRUE(v->apply_batch(puts({{short_key, value_of(100, short_key)}}), 3));
            const std::string after = slurp(primary);
            ASSERT_EQ(after, slurp(secondary)) << c.name;
            std::set<std::uint64_t> appended;
            for (std::uint64_t at = plow; at < v->tract.plow; ++at)
                appended.insert(v->tract.device_block(at));
            std::set<std::uint64_t> changed;
            std::size_t changed_outside = 0;  // the tract follows the ring
            for (std::uint64_t i = 0; i * BLOCK_SIZE < after.size(); ++i) {
                if (std::string_view(after).substr(i * BLOCK_SIZE, BLOCK_SIZE) ==
                    std::string_view(before).substr(i * BLOCK_SIZE, BLOCK_SIZE))
                    continue;
                if (i < v->tract.base) {
                    ++changed_outside;
                } else {
                    changed.insert(i);
                }
            }
            EXPECT_FALSE(appended.empty()) << c.name;
            EXPECT_EQ(changed, appended) << c.name;
            EXPECT_EQ(changed_outside, 1u) << c.name;
        }
        auto again = Vault::open(Mirror(std::make_unique<FileDev>(*FileDev::open(primary)),
                                        std::make_unique<FileDev>(*FileDev::open(secondary))),
                                 8, 4, false);
        ASSERT_TRUE(again) << again.error().display();
        for (const auto& op : long_batch)
            EXPECT_EQ(again->get(op.key).value(), op.value.copy()) << c.name;
        EXPECT_EQ(again->get(key_of(short_key)).value(), value_of(100, short_key)) << c.name;
    }
}

// A commit of many nodes makes their drafts in room kept from an earlier one: the blocks must be
// those that fresh room makes, whatever the room held before.
TEST(Vault, NodesDraftedInKeptRoomAreTheBlocksFreshRoomMakes) {
    std::mt19937_64 rng(73);
    std::vector<hamt::Key> keys(300);
    for (auto& key : keys)
        for (auto& b : key)
            b = static_cast<std::uint8_t>(rng());
    auto batch_of = [&](std::size_t from, std::size_t count, std::size_t step, std::uint8_t salt) {
        std::vector<BatchOp> ops;
        for (std::size_t i = 0; i < count; ++i)
            ops.push_back({keys[(from + i * step) % keys.size()], value_of(100 + i, salt)});
        return ops;
    };
    // Every key (a hundred nodes or so), spread rewrites (some fifty), one key (a few), and the
    // rewrites again over room a larger commit filled.
    const std::vector<std::vector<BatchOp>> batches = {
        batch_of(0, 300, 1, 1), batch_of(5, 60, 5, 2), batch_of(7, 1, 1, 3), batch_of(1, 60, 5, 4)};
    auto kept = Vault::open(mem_pair(4352), 8, 0, false);
    auto fresh = Vault::open(mem_pair(4352), 8, 0, false);
    ASSERT_TRUE(kept && fresh);
    std::uint64_t now = 2;
    for (const auto& batch : batches) {
        fresh->hamt.node_drafts = {};
        ASSERT_TRUE(kept->apply_batch(batch, now));
        ASSERT_TRUE(fresh->apply_batch(batch, now));
        ++now;
    }
    EXPECT_GE(kept->hamt.node_drafts.capacity(), hamt::KEPT_DRAFTS);
    ASSERT_EQ(kept->tract.plow, fresh->tract.plow);
    for (std::uint64_t lba = 0; lba < 4352; ++lba)
        ASSERT_EQ(read(kept->mirror().primary(), lba), read(fresh->mirror().primary(), lba))
            << "block " << lba;
    for (const auto& op : batches.back())
        EXPECT_EQ(kept->get(op.key).value(), op.value.copy());
}

TEST(Vault, BatchesWriteOnlyWhatChanges) {
    auto v = Vault::open(mem_pair(4352), 8, 0, false);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->apply_batch(puts({{1, value_of(10, 1)}, {1, value_of(20, 2)}}), 1));
    EXPECT_EQ(v->get(key_of(1)).value(), value_of(20, 2));
    const auto gen = v->ring.head()->gen;
    const auto plow = v->tract.plow;
    ASSERT_TRUE(v->apply_batch(puts({{1, value_of(20, 2)}}), 2));
    const std::vector<BatchOp> missing = {{key_of(9), std::nullopt}};
    ASSERT_TRUE(v->apply_batch(missing, 3));
    EXPECT_EQ(v->ring.head()->gen, gen);
    EXPECT_EQ(v->tract.plow, plow);

    const std::vector<BatchOp> del = {{key_of(1), std::nullopt}};
    ASSERT_TRUE(v->apply_batch(del, 4));
    EXPECT_EQ(v->get(key_of(1)).value(), std::nullopt);
    EXPECT_EQ(v->ring.head()->live, v->live.count());
    EXPECT_TRUE(v->ring.head()->reap);
}

// A batch's value is shared, yet compares as the optional it stands for: a delete equals only an
// absent record, and an empty value is a value.
TEST(Vault, ABatchValueComparesAsAnOptional) {
    const Bytes bytes = value_of(30, 4);
    const SharedBytes held = bytes;
    const struct {
        const char* name;
        SharedBytes a;
        std::optional<Bytes> b;
        bool equal;
    } cases[] = {
        {"both absent", std::nullopt, std::nullopt, true},
        {"a delete against a record", std::nullopt, bytes, false},
        {"a delete against an empty record", std::nullopt, Bytes{}, false},
        {"an empty value against an absent record", Bytes{}, std::nullopt, false},
        {"an empty value against an empty record", Bytes{}, Bytes{}, true},
        {"the same bytes", bytes, bytes, true},
        {"other bytes", bytes, value_of(30, 5), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        if (c.b) {
            EXPECT_EQ(c.a == *c.b, c.equal) << c.name << " (bytes)";
        }
        EXPECT_EQ(c.a == (c.b ? SharedBytes(*c.b) : SharedBytes()), c.equal)
            << c.name << " (shared)";
    }
    const SharedBytes same = held;  // the same buffer, not a copy
    EXPECT_EQ(same->data(), held->data());
    EXPECT_TRUE(same == held);
}

TEST(Vault, GrowRemapsThePlowAndTruncationIsRefused) {
    platform::testing::TempDir dir;
    const auto pa = dir / "a.wqz", pb = dir / "b.wqz";
    auto mirror = [&] {
        return Mirror(std::make_unique<FileDev>(*FileDev::create(pa, 4352)),
                      std::make_unique<FileDev>(*FileDev::create(pb, 4352)));
    };
    {
        auto v = Vault::open(mirror(), 8, 0, false);
        ASSERT_TRUE(v);
        v->tract.plow = v->tract.reap = 10000;
        ASSERT_TRUE(v->commit(1));
        ASSERT_TRUE(v->grow(8192, 2));
        EXPECT_EQ(v->tract.plow, 12288u);
        EXPECT_EQ(v->tract.reap, 8192u);
        EXPECT_EQ(v->tract.size, 8192u);
        EXPECT_EQ(v->ring.head()->tract, 8192u);
        EXPECT_EQ(std::filesystem::file_size(pa), 8448u * 4096);
        EXPECT_EQ(std::filesystem::file_size(pb), 8448u * 4096);
    }
    std::filesystem::resize_file(pa, 4352u * 4096);
    std::filesystem::resize_file(pb, 4352u * 4096);
    auto cut = Vault::open(mirror(), 8, 3, false);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().display(),
              "corrupt: device truncated: committed geometry needs 8448 blocks");
}

TEST(Vault, ReapOneWindowNeedsFreeSpace) {
    auto v = Vault::open(mem_pair(4352), 8, 0, false);
    ASSERT_TRUE(v);
    v->tract.reap = 1000;
    v->tract.plow = 5092;
    const auto gen = v->ring.head()->gen;
    EXPECT_EQ(v->reap_one_window(1).value(), false);
    EXPECT_EQ(v->ring.head()->gen, gen);
    EXPECT_EQ(v->tract.plow, 5092u);
}

TEST(Vault, OpenUnlinksStalePointersAndCommitsOnce) {
    Mirror m = mem_pair(4352);
    auto v = Vault::open(std::move(m), 8, 10, false);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->apply_batch(puts({{1, value_of(10, 1)}, {2, value_of(10, 2)}}), 11));
    const auto leaf = v->hamt.find_leaf(v->mirror(), v->tract, key_of(1)).value();
    ASSERT_TRUE(leaf);
    const Block zero{};
    ASSERT_TRUE(v->mirror().write_verified(v->tract.base + leaf->at, zero));
    const auto head = *v->ring.head();
    auto again = Vault::resume_common_with(std::move(v->ring), 256, std::nullopt, nullptr, false);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->ring.head()->gen, head.gen + 1);
    EXPECT_EQ(again->ring.head()->time, head.time + 1);
    EXPECT_EQ(again->get(key_of(1)).value(), std::nullopt);
    EXPECT_EQ(again->get(key_of(2)).value(), value_of(10, 2));
}

// A rooted device keeps its ring moving between the areas of its band.
TEST(Vault, RootedRingMovesAndAnInterruptedMoveIsFound) {
    constexpr std::uint64_t BLOCKS = 36 + 512;
    auto a = std::make_unique<MemDev>(BLOCKS);
    MemDev* raw = a.get();
    {
        // Root gen 0: ring of 16 slots at 4, a band of two areas (4 and 20), tract from 36.
        const RootEntry r{0, {}, 4, 4, 4, 0, 2, 1, 0};
        ASSERT_TRUE(a->write(0, r.encode()));
        SpineEntry genesis;
        genesis.ring = 4;
        genesis.tract = BLOCKS - 36;
        genesis.reap = 0;
        ASSERT_TRUE(a->write(4, genesis.encode()));
    }
    auto v = Vault::open(Mirror(std::move(a), nullptr), 8, 0, false);
    ASSERT_TRUE(v) << v.error().display();
    ASSERT_TRUE(v->root);
    EXPECT_EQ(v->tract.base, 36u);
    for (std::uint64_t i = 1; i <= 16; ++i)
        ASSERT_TRUE(v->commit(i));
    // After 16 generations in the first area the ring moved to the second.
    ASSERT_EQ(v->root->gen, 1u);
    EXPECT_EQ(v->root->at, 20u);
    EXPECT_EQ(v->root->was, 4u);
    EXPECT_EQ(v->ring.base(), 20u);
    ASSERT_TRUE(v->apply_batch(puts({{1, value_of(5, 5)}}), 17));
    EXPECT_TRUE(block::block_is_sealed(raw->at(20 + (17 & 15))));
    // A move cut short: the new root written, the new area still empty.
    for (std::uint64_t i = 20; i < 36; ++i)
        raw->at(i).fill(0);
    auto borrowed = std::make_unique<block::BorrowedDev>(*raw);
    auto back = Vault::open(Mirror(std::move(borrowed), nullptr), 8, 20, false);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->ring.base(), 4u);
    EXPECT_EQ(back->ring.head()->gen, 16u);

    // Both areas empty: nothing to resume.
    for (std::uint64_t i = 4; i < 36; ++i)
        raw->at(i).fill(0);
    auto none =
        Vault::open(Mirror(std::make_unique<block::BorrowedDev>(*raw), nullptr), 8, 20, false);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(),
              "corrupt: bootstrap found entries but head search found none");
}

// Overwriting 100 keys 10,000 times never grows the files: the reaper keeps up.
TEST(Vault, ChurnKeepsTheFilesAtTheirFirstSize) {
    auto v = Vault::open(mem_pair(2304), 8, 0, false);
    ASSERT_TRUE(v);
    std::mt19937_64 rng(77);
    std::map<std::uint8_t, Bytes> last;
    std::uint64_t now = 1;
    for (int round = 0; round < 1000; ++round) {
        std::vector<BatchOp> batch;
        for (int i = 0; i < 10; ++i) {
            const auto k = static_cast<std::uint8_t>(rng() % 100);
            Bytes value(rng() % 3 == 0 ? rng() % 6000 : rng() % 200);
            for (auto& b : value)
                b = static_cast<std::uint8_t>(rng());
            last[k] = value;
            batch.push_back({key_of(k), std::move(value)});
        }
        auto r = v->apply_batch(batch, ++now);
        ASSERT_TRUE(r) << "round " << round << ": " << r.error().display();
    }
    EXPECT_EQ(v->mirror().primary().blocks(), 2304u);
    EXPECT_EQ(v->mirror().secondary()->blocks(), 2304u);
    EXPECT_EQ(v->tract.size, 2048u);
    for (const auto& [k, value] : last)
        ASSERT_EQ(v->get(key_of(k)).value(), value) << int(k);
    EXPECT_EQ(v->ring.head()->live, v->live.count());
    EXPECT_GT(v->tract.plow, 3 * v->tract.size) << "the log should have lapped";
}

// Small batches that rewrite a few keys leave the reaper due after nearly every one of them. Its
// window then rides in the batch's own commit: a batch is one spine entry, the reap keeps pace,
// and every value reads back, also after a reopen.
TEST(Vault, TheReaperSharesTheBatchsCommit) {
    auto v = Vault::open(mem_pair(16 + 1024), 4, 0, false);
    ASSERT_TRUE(v);
    std::mt19937_64 rng(31);
    std::map<std::uint8_t, Bytes> last;
    std::uint64_t now = 1;
    int due = 0;
    int extra = 0;
    for (int round = 0; round < 600; ++round) {
        std::vector<BatchOp> batch;
        for (int i = 0; i < 3; ++i) {
            const auto k = static_cast<std::uint8_t>(rng() % 120);
            Bytes value(50 + rng() % 400);
            for (auto& b : value)
                b = static_cast<std::uint8_t>(rng());
            last[k] = value;
            batch.push_back({key_of(k), std::move(value)});
        }
        const std::uint64_t gen = v->ring.head()->gen;
        const std::uint64_t reap = v->tract.reap;
        auto r = v->apply_batch(batch, ++now);
        ASSERT_TRUE(r) << "round " << round << ": " << r.error().display();
        if (v->tract.reap != reap) ++due;
        if (v->ring.head()->gen != gen + 1) ++extra;
    }
    EXPECT_EQ(v->tract.size, 1024u) << "the reaper should have kept up without a growth";
    EXPECT_GT(due, 200) << "the reaper should have been due after most batches";
    // A window that the fence leaves no room for still commits on its own, now and then.
    EXPECT_LT(extra, 30) << extra << " batches of " << due << " that reaped took more commits";
    for (const auto& [k, value] : last)
        ASSERT_EQ(v->get(key_of(k)).value(), value) << int(k);
    EXPECT_EQ(v->ring.head()->live, v->live.count());
    auto again = Vault::open(Mirror(std::make_unique<block::BorrowedDev>(v->mirror().primary()),
                                    std::make_unique<block::BorrowedDev>(*v->mirror().secondary())),
                             4, ++now, false);
    ASSERT_TRUE(again) << again.error().display();
    for (const auto& [k, value] : last)
        ASSERT_EQ(again->get(key_of(k)).value(), value) << int(k);
}

// Records of 1 KB under random keys, as eight writers commit them, then rewritten one per commit.
// Their leaves are spread over the whole index, so the moves of a window copy about as many nodes
// as the window frees. A reaper that ran after every such batch wrote a window's worth of blocks
// per put (64 here) without ever winning room. Where a third of the tract or more is live, even a
// reaper that rests after such a window soon finds the room short again: then windows that win a
// little run every few puts for good (2,000 records: 11-14 blocks per put after 600 rewrites,
// against 5 for the record, its route and the spine entry), unless the tract grows. Each put
// writes about that much, the tract stays within four times its live blocks, and every record
// reads back, also after a reopen.
TEST(Vault, RewritesOfASpreadVaultAppendAFewBlocksEach) {
    struct Case {
        std::size_t records;
        double per_put;  // blocks written per put, over all the rewrites
    };
    for (const Case c : {Case{1000, 6.5}, Case{2000, 6.5}}) {
        SCOPED_TRACE(c.records);
        auto primary = FaultDev::in_memory(4352);
        const auto plan = primary->plan();
        auto v =
            Vault::open(Mirror(std::move(primary), std::make_unique<MemDev>(4352)), 8, 0, false);
        ASSERT_TRUE(v);
        std::mt19937_64 rng(c.records);
        std::vector<hamt::Key> keys(c.records);
        for (auto& key : keys)
            for (auto& b : key)
                b = static_cast<std::uint8_t>(rng());
        std::map<hamt::Key, Bytes> last;
        std::uint64_t now = 1;
        std::vector<BatchOp> batch;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            last[keys[i]] = value_of(1040, static_cast<std::uint8_t>(i));
            batch.push_back({keys[i], last[keys[i]]});
            if (batch.size() == 8) {
                ASSERT_TRUE(v->apply_batch(batch, ++now));
                batch.clear();
            }
        }
        const std::uint64_t filled = v->tract.size;
        // Blocks written, by stretches of puts (a growth moves the plow without writing).
        constexpr std::uint64_t PUTS = 1000;
        constexpr std::uint64_t STRETCH = 100;
        std::vector<std::uint64_t> written(PUTS / STRETCH);
        std::uint64_t reaping = 0;
        for (std::uint64_t i = 0; i < PUTS; ++i) {
            const hamt::Key& key = keys[rng() % keys.size()];
            last[key] = value_of(1040, static_cast<std::uint8_t>(rng()));
            const std::uint64_t reap = v->tract.reap;
            const std::uint64_t writes = plan->writes;
            auto r = v->apply_batch(std::vector<BatchOp>{{key, last[key]}}, ++now);
            ASSERT_TRUE(r) << "put " << i << ": " << r.error().display();
            written[i / STRETCH] += plan->writes - writes;
            if (v->tract.reap != reap) ++reaping;
        }
        const auto total =
            static_cast<double>(std::accumulate(written.begin(), written.end(), std::uint64_t{0}));
        EXPECT_LT(total / PUTS, c.per_put) << "blocks written per put";
        EXPECT_LT(*std::ranges::max_element(written), 16 * STRETCH)
            << "blocks written by the worst " << STRETCH << " puts";
        EXPECT_LT(reaping, PUTS / 10) << "puts whose commit reaped a window";
        EXPECT_LE(v->tract.size,
                  std::max(filled, 4 * v->live.count() + 4 * window_cap(v->tract.size)));
        EXPECT_EQ(v->mirror().primary().blocks(), v->tract.base + v->tract.size);
        EXPECT_EQ(v->ring.head()->tract, v->tract.size);
        EXPECT_EQ(v->ring.head()->live, v->live.count());
        for (const auto& [key, value] : last)
            ASSERT_EQ(v->get(key).value(), value);
        auto again =
            Vault::open(Mirror(std::make_unique<block::BorrowedDev>(v->mirror().primary()),
                               std::make_unique<block::BorrowedDev>(*v->mirror().secondary())),
                        8, ++now, false);
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(again->tract.size, v->tract.size);
        for (const auto& [key, value] : last)
            ASSERT_EQ(again->get(key).value(), value);
    }
}

// A tract too small for its data: batches must still land whole through reaping, rescues past
// the fence, heartbeats and growth, and a reopened vault must read the same.
TEST(Vault, TightTractKeepsEveryAcknowledgedWrite) {
    auto primary = std::make_unique<MemDev>(16 + 48);
    auto secondary = std::make_unique<MemDev>(16 + 48);
    auto v = Vault::open(Mirror(std::move(primary), std::move(secondary)), 4, 0, false);
    ASSERT_TRUE(v) << v.error().display();
    std::mt19937_64 rng(4242);
    std::map<std::uint8_t, Bytes> model;
    std::uint64_t now = 1;
    for (int round = 0; round < 400; ++round) {
        std::vector<BatchOp> batch;
        const int n = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::uint8_t>(rng() % 24);
            if (rng() % 5 == 0) {
                batch.push_back({key_of(k), std::nullopt});
                continue;
            }
            Bytes value(rng() % 4 == 0 ? rng() % 9000 : rng() % 300);
            for (auto& b : value)
                b = static_cast<std::uint8_t>(rng());
            batch.push_back({key_of(k), std::move(value)});
        }
        auto r = v->apply_batch(batch, ++now);
        ASSERT_TRUE(r) << "round " << round << ": " << r.error().display();
        for (const auto& op : batch) {
            if (op.value) {
                model[op.key[0]] = op.value.copy();
            } else {
                model.erase(op.key[0]);
            }
        }
        for (std::uint8_t k = 0; k < 24; ++k) {
            auto got = v->get(key_of(k));
            ASSERT_TRUE(got) << got.error().display();
            auto it = model.find(k);
            ASSERT_EQ(got->has_value(), it != model.end())
                << "round " << round << " key " << int(k);
            if (it != model.end()) {
                ASSERT_EQ(**got, it->second) << "round " << round << " key " << int(k);
            }
        }
    }
    // A second open over the same devices sees only what was committed.
    auto again = Vault::open(Mirror(std::make_unique<block::BorrowedDev>(v->mirror().primary()),
                                    std::make_unique<block::BorrowedDev>(*v->mirror().secondary())),
                             4, ++now, false);
    ASSERT_TRUE(again) << again.error().display();
    for (const auto& [k, value] : model)
        ASSERT_EQ(again->get(key_of(k)).value(), value) << int(k);
}

// The blocks of the committed index with their seals, as a walk of it lists them (the live set
// a growth must leave); `v`'s uncommitted changes are dropped first.
std::map<std::uint64_t, block::Seal> walked_live(Vault& v) {
    v.rollback_index();
    hamt::BlockList listed;
    EXPECT_TRUE(v.hamt.walk_live(v.mirror(), v.tract, listed));
    std::map<std::uint64_t, block::Seal> walked;
    for (const auto& b : listed)
        walked[b.at] = b.hash;
    return walked;
}

// Whether `live` names exactly the blocks of `walked`, each with its seal, but the positions of
// `pinned` without one.
::testing::AssertionResult names_exactly(const LiveSet& live,
                                         const std::map<std::uint64_t, block::Seal>& walked,
                                         const std::set<std::uint64_t>& pinned) {
    std::size_t wrong = 0;
    std::optional<std::uint64_t> first;
    auto miss = [&](std::uint64_t at) {
        ++wrong;
        if (!first) first = at;
    };
    for (const auto& [at, seal] : walked) {
        const bool named = pinned.contains(at) ? live.is_pinned(at) && !live.seal_at(at)
                                               : live.seal_at(at) == seal;
        if (!named) miss(at);
    }
    for (const auto& s : live.sealed_list())
        if (!walked.contains(s.at)) miss(s.at);
    for (const auto at : live.pinned_list())
        if (!pinned.contains(at)) miss(at);
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " positions named otherwise than the walk "
                                         << "lists them, the first " << *first;
}

// A growth leaves the live set that a walk of the committed index lists: every block with its
// seal (the furrows an open listed by position stay so). The set the commits keep lists those
// blocks already, so the growth reads no tract block; only after a failed commit point, which
// leaves blocks in the set that the committed index may not name, does it walk the index.
TEST(Vault, AGrowthReadsTheIndexOnlyWhenTheLiveSetMayNameMore) {
    enum class Before { Nothing, Reopen, FailedCommitPoint };
    const struct {
        const char* name;
        Before before;
    } cases[] = {{"young vault", Before::Nothing},
                 {"reopened vault", Before::Reopen},
                 {"after a failed commit point", Before::FailedCommitPoint}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = FaultDev::in_memory(16 + 256);
        auto plan = a->plan();
        auto b = FaultDev::in_memory(16 + 256);
        auto v = Vault::open(Mirror(std::move(a), std::move(b)), 4, 0, false);
        ASSERT_TRUE(v);
        // Small and large values, rewritten and deleted, in a tract small enough to reap.
        std::mt19937_64 rng(77);
        std::map<std::uint8_t, Bytes> model;
        std::uint64_t now = 1;
        for (int round = 0; round < 150; ++round) {
            std::vector<BatchOp> batch;
            for (int i = 0; i < 4; ++i) {
                const auto k = static_cast<std::uint8_t>(rng() % 24);
                if (rng() % 6 == 0) {
                    batch.push_back({key_of(k), std::nullopt});
                    model.erase(k);
                    continue;
                }
                Bytes value =
                    value_of(rng() % 3 == 0 ? 9000 : 200, static_cast<std::uint8_t>(round));
                batch.push_back({key_of(k), value});
                model[k] = value;
            }
            ASSERT_TRUE(v->apply_batch(batch, ++now)) << round;
            // What the growth relies on: the commits keep the set as the walk lists it, through
            // reaper windows, rescues and growths (the fills are the same in every case).
            if (c.before == Before::Nothing) {
                ASSERT_TRUE(names_exactly(v->live, walked_live(*v), {})) << "after batch " << round;
            }
        }
        ASSERT_GT(v->tract.size, 256u) << "the fill should have grown the tract";
        // A reopened vault borrows the first one's devices, which keeps them.
        Result<Vault> reopened = std::unexpected(Error::tract_full());
        Vault* grown = &*v;
        if (c.before == Before::Reopen) {
            reopened =
                Vault::open(Mirror(std::make_unique<block::BorrowedDev>(v->mirror().primary()),
                                   std::make_unique<block::BorrowedDev>(*v->mirror().secondary())),
                            4, ++now, false);
            ASSERT_TRUE(reopened) << reopened.error().display();
            ASSERT_GT(reopened->live.pinned_count(), 0u);
            grown = &*reopened;
        }
        if (c.before == Before::FailedCommitPoint) {
            ASSERT_TRUE(grown->put_no_commit(key_of(99), value_of(9000, 99), ++now));
            plan->fail_flush_at = plan->flushes + 2;  // the blocks settle, the spine entry does not
            ASSERT_FALSE(grown->commit(++now));
        }
        const auto walked = walked_live(*grown);
        if (c.before == Before::FailedCommitPoint) {
            ASSERT_GT(grown->live.count(), walked.size())
                << "the failed commit should leave blocks live";
        }
        const auto pinned_list = grown->live.pinned_list();
        const std::set<std::uint64_t> pinned(pinned_list.begin(), pinned_list.end());
        const std::uint64_t old_size = grown->tract.size;
        plan->read.clear();
        ASSERT_TRUE(grown->grow(2 * old_size, ++now));
        // The furrows an open listed keep their positions without seals, as the open left them.
        EXPECT_TRUE(names_exactly(grown->live, walked, pinned));
        EXPECT_EQ(grown->ring.head()->live, walked.size());
        std::vector<std::uint64_t> tract_reads;
        for (const auto lba : plan->read)
            if (lba >= grown->tract.base) tract_reads.push_back(lba - grown->tract.base);
        switch (c.before) {
            case Before::Nothing:
            case Before::Reopen:
                EXPECT_TRUE(tract_reads.empty()) << tract_reads.size() << " tract blocks read";
                break;
            case Before::FailedCommitPoint:
                EXPECT_FALSE(tract_reads.empty()) << "the index should have been walked";
                break;
        }
        for (const auto& [k, value] : model)
            ASSERT_EQ(grown->get(key_of(k)).value(), value) << int(k);
    }
}

// After a growth the reaper walks the whole old area from its first position: the reap stands
// one old tract's length behind the plow, which stands at the first position of the added area.
TEST(Vault, AfterAGrowthTheReaperStartsAtTheOldAreasFirstPosition) {
    auto a = FaultDev::in_memory(16 + 512);
    auto plan = a->plan();
    auto v = Vault::open(Mirror(std::move(a), FaultDev::in_memory(16 + 512)), 4, 0, false);
    ASSERT_TRUE(v);
    std::uint64_t now = 1;
    // Rewrites of a few keys lap the tract, so that the oldest block is not at position 0.
    for (int round = 0; round < 400; ++round)
        ASSERT_TRUE(v->apply_batch(puts({{static_cast<std::uint8_t>(round % 7),
                                          value_of(200, static_cast<std::uint8_t>(round))}}),
                                   ++now));
    ASSERT_GT(v->tract.plow, v->tract.size) << "the tract should have lapped";
    const std::uint64_t old_size = v->tract.size, old_plow = v->tract.plow;
    ASSERT_TRUE(v->grow(2 * old_size, ++now));
    EXPECT_GE(v->tract.plow, old_plow);
    EXPECT_LT(v->tract.plow, old_plow + 2 * old_size);
    EXPECT_EQ(v->tract.plow % v->tract.size, old_size);
    EXPECT_EQ(v->tract.reap, v->tract.plow - old_size);
    EXPECT_EQ(v->tract.reap % v->tract.size, 0u);
    EXPECT_EQ(v->ring.head()->reap, v->tract.reap);
    // The first window reads nothing of the old area beyond its own positions.
    const std::uint64_t reap = v->tract.reap;
    plan->read.clear();
    ASSERT_TRUE(v->reap_one_window(++now).value());
    const std::uint64_t window = v->tract.reap - reap;
    ASSERT_GT(window, 0u);
    for (const auto lba : plan->read) {
        if (lba >= v->tract.base && lba < v->tract.base + old_size) {
            EXPECT_LT(lba - v->tract.base, window);
        }
    }
}

// A batch reported as failed leaves nothing behind for a later commit to make durable.
// A batch drafted in pieces as it gathers writes what it writes undrafted: the same blocks to the
// same places on both devices, with the same outcome, also where a draft stops at a put that
// needs room made, a scrubbing delete, a read or a growth between, or a batch that is not the
// one drafted. The drafted batch carries the blocks its writers made for some of its values.
TEST(VaultDraft, ABatchDraftedAsItGathersWritesWhatItWouldHaveWritten) {
    enum class Between { NOTHING, READ, GROWTH, OTHER_BATCH };
    struct Case {
        const char* name;
        std::uint64_t blocks;  // of each device, the ring's 2^shift included
        std::uint8_t shift;
        int keys;
        std::size_t large;  // the largest value
        bool scrub;
        Between between;
    };
    const Case cases[] = {
        {"small values, roomy tract", 4352, 8, 200, 900, false, Between::NOTHING},
        {"large values", 4352, 8, 40, 9 * hamt::furrow_capacity(), false, Between::NOTHING},
        {"tight tract: fence, reaper, rescue, growth", 16 + 48, 4, 24, 9000, false,
         Between::NOTHING},
        {"scrubbing deletes, then another batch", 16 + 300, 4, 30, 3000, true,
         Between::OTHER_BATCH},
        {"a read between", 4352, 8, 30, 5000, false, Between::READ},
        {"a growth between", 16 + 200, 4, 30, 3000, false, Between::GROWTH},
        {"another batch than the drafted one", 4352, 8, 30, 3000, false, Between::OTHER_BATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = [&] {
            return Mirror(std::make_unique<MemDev>(c.blocks), std::make_unique<MemDev>(c.blocks));
        };
        auto drafted = Vault::open(pair(), c.shift, 0, c.scrub);
        auto plain = Vault::open(pair(), c.shift, 0, c.scrub);
        ASSERT_TRUE(drafted && plain);
        std::mt19937_64 rng(c.blocks + static_cast<std::uint64_t>(c.keys));
        std::uint64_t now = 1;
        std::size_t drafts_kept = 0;
        std::size_t drafts_after_reaping = 0;
        for (int round = 0; round < 100; ++round) {
            std::vector<BatchOp> batch;
            const std::size_t n = 1 + rng() % 8;
            for (std::size_t i = 0; i < n; ++i) {
                const auto k =
                    static_cast<std::uint8_t>(rng() % static_cast<std::uint64_t>(c.keys));
                if (rng() % 5 == 0) {
                    batch.push_back({key_of(k), std::nullopt});
                    continue;
                }
                const std::size_t size = rng() % 4 == 0 ? rng() % c.large : rng() % 300;
                batch.push_back({key_of(k), value_of(size, static_cast<std::uint8_t>(rng()))});
            }
            std::vector<BatchOp> sealed = batch;
            std::vector<std::vector<Block>> made(batch.size());
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (!batch[i].value || rng() % 2 == 0) continue;
                const auto value = *batch[i].value;
                made[i] = value.size() > hamt::lone_capacity()
                              ? hamt::encode_furrows(batch[i].key, value)
                              : std::vector<Block>{hamt::encode_lone(batch[i].key, value)};
                sealed[i].sealed = made[i];
            }
            ++now;
            for (std::size_t head = 1; head < batch.size(); head += 1 + rng() % 3)
                drafted->draft(std::span(sealed).first(head));
            drafts_kept += drafted->drafted();
            // A vault whose reaper moved blocks drafts as a young one does.
            if (drafted->hamt.repointed > 0) drafts_after_reaping += drafted->drafted();
            if (c.between == Between::READ) {
                ASSERT_EQ(drafted->get(batch.front().key).value(),
                          plain->get(batch.front().key).value());
            }
            if (c.between == Between::GROWTH && round % 10 == 9) {
                const std::uint64_t to = drafted->tract.size + 16;
                ASSERT_TRUE(drafted->mirror().grow(drafted->tract.base + to));
                ASSERT_TRUE(plain->mirror().grow(plain->tract.base + to));
                ASSERT_TRUE(drafted->grow(to, now));
                ASSERT_TRUE(plain->grow(to, now));
            }
            if (c.between == Between::OTHER_BATCH) {
                batch.front().value = value_of(7, 7);
                sealed.front() = batch.front();
            }
            const auto a = drafted->apply_batch(sealed, now);
            const auto b = plain->apply_batch(batch, now);
            ASSERT_EQ(a.has_value(), b.has_value()) << "round " << round;
            ASSERT_EQ(drafted->tract.plow, plain->tract.plow) << "round " << round;
            ASSERT_EQ(drafted->drafted(), 0u);
            // Every round for small devices; a block written otherwise stays so for a while.
            if (c.blocks > 1024 && round % 10 != 9) continue;
            for (auto [x, y] :
                 {std::pair{&drafted->mirror().primary(), &plain->mirror().primary()},
                  std::pair{drafted->mirror().secondary(), plain->mirror().secondary()}}) {
                ASSERT_EQ(x->blocks(), y->blocks());
                for (std::uint64_t lba = 0; lba < x->blocks(); ++lba)
                    ASSERT_EQ(read(*x, lba), read(*y, lba))
                        << "round " << round << " block " << lba;
            }
        }
        // Each case drafted something that its batch then took.
        EXPECT_GT(drafts_kept, 0u);
        if (c.blocks < 100) {
            EXPECT_GT(drafts_after_reaping, 0u);
        }
    }
}

// A batch whose commit fails after part of it was drafted leaves the index as committed: reads
// see the old values, and a later batch's commit makes none of the failed one durable.
TEST(VaultDraft, AFailedCommitAfterADraftLeavesTheCommittedState) {
    auto dev = FaultDev::in_memory(4352);
    auto plan = dev->plan();
    auto v = Vault::open(Mirror(std::move(dev), std::make_unique<MemDev>(4352)), 8, 0, false);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->apply_batch(puts({{1, value_of(10, 1)}, {2, value_of(10, 2)}}), 1));
    const auto failing = puts({{1, value_of(20, 9)}, {3, value_of(10, 3)}, {2, value_of(30, 9)}});
    v->draft(std::span(failing).first(2));
    ASSERT_EQ(v->drafted(), 2u);
    plan->fail_writes_from = plan->writes;
    auto failed = v->apply_batch(failing, 2);
    ASSERT_FALSE(failed);
    plan->fail_writes_from = 0;
    EXPECT_EQ(v->get(key_of(1)).value(), value_of(10, 1));
    EXPECT_EQ(v->get(key_of(2)).value(), value_of(10, 2));
    EXPECT_EQ(v->get(key_of(3)).value(), std::nullopt);
    const auto later = puts({{4, value_of(10, 4)}});
    v->draft(later);
    ASSERT_TRUE(v->apply_batch(later, 3));
    auto again = Vault::open(Mirror(std::make_unique<block::BorrowedDev>(v->mirror().primary()),
                                    std::make_unique<block::BorrowedDev>(*v->mirror().secondary())),
                             8, 4, false);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->get(key_of(1)).value(), value_of(10, 1));
    EXPECT_EQ(again->get(key_of(2)).value(), value_of(10, 2));
    EXPECT_EQ(again->get(key_of(3)).value(), std::nullopt);
    EXPECT_EQ(again->get(key_of(4)).value(), value_of(10, 4));
}

TEST(Vault, FailedBatchIsNeverCommittedLater) {
    auto dev = FaultDev::in_memory(4352);
    auto plan = dev->plan();
    auto v = Vault::open(Mirror(std::move(dev), std::make_unique<MemDev>(4352)), 8, 0, false);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->apply_batch(puts({{1, value_of(10, 1)}}), 1));
    plan->fail_writes_from = plan->writes + 2;  // the second put of the next batch fails
    auto failed = v->apply_batch(puts({{2, value_of(10, 2)}, {3, value_of(10, 3)}}), 2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Error::Kind::Io);
    plan->fail_writes_from = 0;
    ASSERT_TRUE(v->apply_batch(puts({{4, value_of(10, 4)}}), 3));
    EXPECT_EQ(v->get(key_of(1)).value(), value_of(10, 1));
    EXPECT_EQ(v->get(key_of(2)).value(), std::nullopt);
    EXPECT_EQ(v->get(key_of(3)).value(), std::nullopt);
    EXPECT_EQ(v->get(key_of(4)).value(), value_of(10, 4));
}

// Once a batch is committed its writers must hear success: the reaper that may run after the
// commit cannot turn a durable batch into a reported failure. Batches of new keys, as many
// writers filling the vault at once give, with overwrites that leave dead blocks to reap.
TEST(Vault, ACommittedBatchIsReportedAsCommitted) {
    auto v = Vault::open(mem_pair(4352), 8, 0, false);
    ASSERT_TRUE(v);
    std::mt19937_64 rng(73);
    std::uint64_t now = 1;
    std::uint64_t failed = 0;
    std::uint64_t next_key = 0;
    auto key_for = [](std::uint64_t n) {
        hamt::Key k{};
        std::array<std::uint8_t, 8> raw{};
        for (std::size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<std::uint8_t>(n >> (8 * i));
        const auto h = platform::blake3::hash(raw);
        std::copy(h.begin(), h.end(), k.begin());
        return k;
    };
    for (int round = 0; round < 520; ++round) {
        std::vector<BatchOp> batch;
        for (int i = 0; i < 8; ++i) {
            // Mostly new keys; now and then an earlier one again, which leaves a dead block.
            const std::uint64_t n = rng() % 4 == 0 && next_key > 0 ? rng() % next_key : next_key++;
            batch.push_back({key_for(n), value_of(1000, static_cast<std::uint8_t>(rng()))});
        }
        auto r = v->apply_batch(batch, ++now);
        if (!r) {
            ++failed;
            ADD_FAILURE() << "round " << round << ": " << r.error().display();
            for (const auto& op : batch) {
                auto got = v->get(op.key);
                ASSERT_TRUE(got);
                EXPECT_NE(*got, op.value) << "round " << round << ": reported failed ("
                                          << r.error().display() << ") yet committed";
            }
        }
    }
    EXPECT_EQ(failed, 0u);
}

// A full disk: the tract was grown ahead of a large value, then no file can grow any more. The
// put makes room by reaping, whose commits carry the value along; whatever the batch then says,
// it must match what the vault holds.
TEST(Vault, ABatchCommittedWhileMakingRoomIsNotReportedAsFailed) {
    auto a = FaultDev::in_memory(16 + 1024);
    auto b = FaultDev::in_memory(16 + 1024);
    auto plans = {a->plan(), b->plan()};
    auto v = Vault::open(Mirror(std::move(a), std::move(b)), 4, 0, false);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->tract.size, 1024u);
    std::uint64_t now = 1;
    for (std::uint8_t k = 0; k < 100; ++k)
        ASSERT_TRUE(v->apply_batch(puts({{k, value_of(1000, k)}}), ++now));
    ASSERT_TRUE(v->grow(2048, ++now));
    for (const auto& plan : plans)
        plan->fail_grow = true;
    // More furrows than the free part of the grown tract holds.
    const Bytes large = value_of(6'000'000, 200);
    auto r = v->apply_batch(puts({{200, large}}), ++now);
    auto held = v->get(key_of(200));
    ASSERT_TRUE(held) << held.error().display();
    const bool committed = *held == large;
    EXPECT_EQ(committed, r.has_value())
        << (r ? "reported committed, yet not held"
              : "reported failed (" + r.error().display() + ") yet committed");
    for (std::uint8_t k = 0; k < 100; ++k)
        ASSERT_EQ(v->get(key_of(k)).value(), value_of(1000, k)) << int(k);
}

// A commit whose spine entry cannot be made durable leaves the previous head committed: the
// blocks that head references stay live, so later appends never write over a committed record.
TEST(Vault, AFailedCommitPointKeepsTheCommittedBlocksLive) {
    auto a = FaultDev::in_memory(16 + 256);
    auto plan = a->plan();
    auto v = Vault::open(Mirror(std::move(a), FaultDev::in_memory(16 + 256)), 4, 0, false);
    ASSERT_TRUE(v);
    std::uint64_t now = 1;
    for (std::uint8_t k = 0; k < 20; ++k)
        ASSERT_TRUE(v->apply_batch(puts({{k, value_of(3000, k)}}), ++now));
    const auto leaf = v->hamt.find_leaf(v->mirror(), v->tract, key_of(1)).value().value();
    const auto gen = v->ring.head()->gen;
    ASSERT_TRUE(v->put_no_commit(key_of(1), value_of(3000, 99), ++now));
    plan->fail_flush_at = plan->flushes + 2;  // the blocks settle, the spine entry does not
    ASSERT_FALSE(v->commit(++now));
    ASSERT_EQ(v->ring.head()->gen, gen);
    v->rollback_index();
    EXPECT_TRUE(v->live.is_live(leaf.at, leaf.hash));
    EXPECT_TRUE(v->holds_committed(key_of(1), value_of(3000, 1)).value());
    // Many rounds of other records pass over every position the live set lets go.
    for (std::uint8_t round = 0; round < 30; ++round)
        for (std::uint8_t k = 2; k < 20; k += 6)
            ASSERT_TRUE(
                v->apply_batch(puts({{k, value_of(3000, round)},
                                     {static_cast<std::uint8_t>(k + 1), value_of(3000, round)}}),
                               ++now));
    EXPECT_EQ(v->get(key_of(1)).value(), value_of(3000, 1));
}

// A vault over two memory devices that holds `small_records(200)`, with its primary's plan
// for counting the reads of what follows.
struct WatchedVault {
    std::shared_ptr<testing::FaultPlan> plan;
    Result<Vault> vault;
};

WatchedVault watched_small_records() {
    auto a = FaultDev::in_memory(16 + 1024);
    auto plan = a->plan();
    auto v = Vault::open(Mirror(std::move(a), FaultDev::in_memory(16 + 1024)), 4, 0, false);
    if (!v) return {plan, std::move(v)};
    if (auto put = v->apply_batch(small_records(200), 1); !put)
        return {plan, std::unexpected(put.error())};
    return {plan, std::move(v)};
}

// A batch checks each key against the committed index before it puts it: the second walk of
// the same route is answered from the blocks the first one read, and only within the batch.
TEST(Vault, ABatchReadsTheBlocksOfARouteOnce) {
    auto [plan, v] = watched_small_records();
    ASSERT_TRUE(v) << v.error().display();
    for (const std::uint8_t k : {std::uint8_t{7}, std::uint8_t{150}}) {
        const auto before_get = plan->reads;
        ASSERT_EQ(v->get(key_of(k)).value(), value_of(100, k));
        const auto route = plan->reads - before_get;
        ASSERT_GE(route, 2u) << "the route should pass through at least one node";
        // The committed value again: checked (two walks), found held, nothing written.
        const auto before_batch = plan->reads;
        ASSERT_TRUE(v->apply_batch(puts({{k, value_of(100, k)}}), 2));
        EXPECT_EQ(plan->reads - before_batch, route) << int(k);
        const auto after_batch = plan->reads;
        ASSERT_TRUE(v->get(key_of(k)));
        EXPECT_EQ(plan->reads - after_batch, route) << "blocks kept past their batch";
    }
}

// Whether a batch's value is new is told from the nodes kept in memory and the key's leaf: a new
// value reads at most the leaf before its put (nothing when the leaf is kept), and only a value
// that may be held is looked up from the disk, so that a write counted as held is readable there.
TEST(Vault, ANewValueOfAKeyReadsOnlyItsLeafBeforeThePut) {
    auto [plan, v] = watched_small_records();
    ASSERT_TRUE(v) << v.error().display();
    std::uint64_t now = 2;
    for (const std::uint8_t k : {std::uint8_t{7}, std::uint8_t{150}}) {
        const auto before_get = plan->reads;
        ASSERT_EQ(v->get(key_of(k)).value(), value_of(100, k));
        const auto route = plan->reads - before_get;
        ASSERT_GE(route, 2u) << "the route should pass through at least one node";
        const struct {
            Bytes value;
            bool held;
        } cases[] = {
            {value_of(100, k), true},
            {value_of(100, static_cast<std::uint8_t>(k + 1)), false},
            {value_of(101, k), false},
        };
        for (const bool leaf_kept : {true, false}) {
            for (const auto& c : cases) {
                if (!leaf_kept) v->hamt.kept_leaves = hamt::KeptLeaves(0);
                const auto before = plan->reads;
                EXPECT_EQ(v->holds_committed(key_of(k), c.value).value(), c.held) << int(k);
                if (c.held) {
                    EXPECT_GE(plan->reads - before, route) << int(k) << ": the route from the disk";
                } else {
                    EXPECT_EQ(plan->reads - before, leaf_kept ? 0u : 1u)
                        << int(k) << (leaf_kept ? ": nothing" : ": the leaf alone");
                }
            }
        }
        v->hamt.kept_leaves = hamt::KeptLeaves(hamt::KEPT_LEAF_BYTES);
        const Bytes next = value_of(100, static_cast<std::uint8_t>(k + 1));
        ASSERT_TRUE(v->apply_batch(puts({{k, next}}), now++));
        EXPECT_EQ(v->get(key_of(k)).value(), next);
    }
}

// `small_records(200)` and two values in furrows (keys 200 and 201), reopened as at a program's
// start: the open's walk keeps the leaves it met.
WatchedVault reopened_with_furrows() {
    auto [plan, v] = watched_small_records();
    if (!v) return {plan, std::move(v)};
    if (auto put =
            v->apply_batch(puts({{200, value_of(9000, 200)}, {201, value_of(9000, 201)}}), 2);
        !put)
        return {plan, std::unexpected(put.error())};
    return {plan, Vault::resume_common_with(std::move(v->ring), 16, std::nullopt, nullptr, false)};
}

// A rewrite whose old leaf the vault keeps (here from the open's walk) does not read that leaf,
// and leaves the files and the live set exactly as a rewrite that reads it: the same blocks
// written, the same blocks left live (a wrong list of the old value's furrows would leave live
// blocks to the reaper, or dead ones in the live set).
TEST(Vault, ARewriteOfAKeptLeafReadsNoLeafAndWritesWhatAReadOneWrites) {
    auto kept = reopened_with_furrows();
    auto reading = reopened_with_furrows();
    ASSERT_TRUE(kept.vault) << kept.vault.error().display();
    ASSERT_TRUE(reading.vault) << reading.vault.error().display();
    reading.vault->hamt.kept_leaves = hamt::KeptLeaves(0);
    reading.vault->hamt.walked_leaves.clear();
    ASSERT_FALSE(kept.vault->hamt.walked_leaves.empty());
    const struct {
        std::uint8_t key;
        std::size_t size;
    } rewrites[] = {
        {7, 120},      // one block to one block
        {8, 9000},     // one block to furrows
        {200, 100},    // furrows to one block
        {201, 12000},  // furrows to furrows
        {8, 5000},     // furrows written since the open to furrows
    };
    std::uint64_t now = 3;
    for (const auto& r : rewrites) {
        const Bytes value = value_of(r.size, static_cast<std::uint8_t>(r.key + now));
        std::uint64_t reads[2] = {};
        for (auto* w : {&kept, &reading}) {
            const auto before = w->plan->reads;
            ASSERT_TRUE(w->vault->apply_batch(puts({{r.key, value}}), now)) << int(r.key);
            reads[w == &reading] = w->plan->reads - before;
        }
        ++now;
        // Both read the rest alike: the settle's read-backs, and the furrows listed at the open
        // for their seals.
        EXPECT_EQ(reads[1] - reads[0], 1u) << int(r.key) << ": the old leaf";
        EXPECT_EQ(kept.plan->written, reading.plan->written) << int(r.key);
        EXPECT_EQ(kept.vault->live.sealed_list(), reading.vault->live.sealed_list()) << int(r.key);
        EXPECT_EQ(kept.vault->live.pinned_list(), reading.vault->live.pinned_list()) << int(r.key);
    }
    for (const auto lba : kept.plan->written)
        ASSERT_EQ(read(kept.vault->mirror().primary(), lba),
                  read(reading.vault->mirror().primary(), lba))
            << lba;
    auto again =
        Vault::resume_common_with(std::move(kept.vault->ring), 16, std::nullopt, nullptr, false);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->get(key_of(7)).value(), value_of(120, 10));
    EXPECT_EQ(again->get(key_of(8)).value(), value_of(5000, 15));
    EXPECT_EQ(again->get(key_of(200)).value(), value_of(100, 205));
    EXPECT_EQ(again->get(key_of(201)).value(), value_of(12000, 207));
    for (std::uint8_t k = 9; k < 200; ++k)
        EXPECT_EQ(again->get(key_of(k)).value(), value_of(100, k)) << int(k);
}

// A put copies the nodes of its key's route, so it takes the ones the last commits wrote from
// memory: a new key reads no node from the disk, and a node damaged on both files after its
// commit is replaced, not a failure.
TEST(Vault, APutTakesItsRouteFromTheNodesItWroteLately) {
    auto v = Vault::open(mem_pair(16 + 1024), 4, 0, false);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->apply_batch(small_records(200), 1));
    Block junk{};
    junk.fill(0x5A);
    const std::uint64_t root = v->tract.base + v->ring.head()->hamtat;
    ASSERT_TRUE(v->mirror().primary().write(root, junk));
    ASSERT_TRUE(v->mirror().secondary()->write(root, junk));
    ASSERT_FALSE(v->get(key_of(7))) << "the root should be unreadable from the disk";

    const auto added = v->apply_batch(puts({{220, value_of(100, 220)}}), 2);
    ASSERT_TRUE(added) << added.error().display();
    auto again = Vault::resume_common_with(std::move(v->ring), 16, std::nullopt, nullptr, false);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->get(key_of(220)).value(), value_of(100, 220));
    for (std::uint8_t k = 0; k < 200; ++k)
        EXPECT_EQ(again->get(key_of(k)).value(), value_of(100, k)) << int(k);
}

// A new key's route mostly ends at another key's leaf, which then moves one level down: the
// split needs only that key, so a leaf this vault wrote lately is not read again.
TEST(Vault, ANewKeyBesideLeavesWrittenLatelyReadsNothing) {
    auto [plan, v] = watched_small_records();
    ASSERT_TRUE(v) << v.error().display();
    std::uint64_t now = 2;
    std::uint64_t reads = 0;
    for (std::uint8_t k = 200; k < 255; ++k) {
        const Bytes value = value_of(100, k);
        const auto before = plan->reads;
        ASSERT_FALSE(v->holds_committed(key_of(k), value).value());
        ASSERT_TRUE(v->put_no_commit(key_of(k), value, now));
        reads += plan->reads - before;
        ASSERT_TRUE(v->commit(now++));
    }
    EXPECT_EQ(reads, 0u);
    auto again = Vault::resume_common_with(std::move(v->ring), 16, std::nullopt, nullptr, false);
    ASSERT_TRUE(again) << again.error().display();
    for (std::uint8_t k = 0; k < 255; ++k)
        EXPECT_EQ(again->get(key_of(k)).value(), value_of(100, k)) << int(k);
}

// The open reads every node of the index; kept, they spare the first puts after it the reads
// of their routes. What the puts copy from memory must be what the blocks hold: every record
// reads back once the vault is found again.
TEST(Vault, PutsAfterAnOpenCopyTheirRoutesFromTheNodesItRead) {
    auto [plan, v] = watched_small_records();
    ASSERT_TRUE(v) << v.error().display();
    auto opened = Vault::resume_common_with(std::move(v->ring), 16, std::nullopt, nullptr, false);
    ASSERT_TRUE(opened) << opened.error().display();
    std::uint64_t now = 2;
    for (std::uint8_t k = 200; k < 255; ++k) {
        const Bytes value = value_of(100, k);
        const auto before = plan->reads;
        ASSERT_FALSE(opened->holds_committed(key_of(k), value).value());
        ASSERT_TRUE(opened->put_no_commit(key_of(k), value, now));
        // At most the leaf of the other key its route ends at.
        EXPECT_LE(plan->reads - before, 1u) << int(k);
        ASSERT_TRUE(opened->commit(now++));
    }
    auto again =
        Vault::resume_common_with(std::move(opened->ring), 16, std::nullopt, nullptr, false);
    ASSERT_TRUE(again) << again.error().display();
    for (std::uint8_t k = 0; k < 255; ++k)
        EXPECT_EQ(again->get(key_of(k)).value(), value_of(100, k)) << int(k);
}

// A vault over two counted memory devices holding `value` (several furrows) under key 220
// beside `small_records(40)`; `resumed`, as found again on its files, which list the furrows
// without their seals.
WatchedVault large_record(const Bytes& value, bool resumed) {
    auto a = FaultDev::in_memory(16 + 1024);
    auto plan = a->plan();
    auto v = Vault::open(Mirror(std::move(a), FaultDev::in_memory(16 + 1024)), 4, 0, false);
    if (!v) return {plan, std::move(v)};
    for (const auto& batch : {small_records(40), puts({{220, value}})}) {
        if (auto put = v->apply_batch(batch, 1); !put) return {plan, std::unexpected(put.error())};
    }
    if (!resumed) return {plan, std::move(v)};
    return {plan, Vault::resume_common_with(std::move(v->ring), 16, std::nullopt, nullptr, false)};
}

// Whether the committed value is the one a batch writes decides whether anything is written,
// and, after a failure, whether the batch is durable: held only when every byte is the same,
// whether the pieces' seals are known or must be read.
TEST(Vault, ALargeValueIsHeldOnlyWhenEveryByteIsTheSame) {
    const Bytes stored = value_of(20000, 7);
    auto flipped = [&](std::size_t at) {
        Bytes b = stored;
        b[at] ^= 1;
        return b;
    };
    Bytes longer = stored;
    longer.push_back(stored.back());
    const struct {
        const char* name;
        Bytes value;
        bool held;
    } cases[] = {
        {"the same bytes", stored, true},
        {"first byte", flipped(0), false},
        {"a middle piece", flipped(stored.size() / 2), false},
        {"last byte", flipped(stored.size() - 1), false},
        {"one byte more", longer, false},
        {"one byte less", Bytes(stored.begin(), stored.end() - 1), false},
        {"a one-block value", value_of(100, 7), false},
    };
    for (const bool resumed : {false, true}) {
        auto [plan, v] = large_record(stored, resumed);
        ASSERT_TRUE(v) << v.error().display();
        for (const auto& c : cases) {
            EXPECT_EQ(v->holds_committed(key_of(220), c.value).value(), c.held)
                << c.name << (resumed ? ", resumed" : "");
            // The same with the furrows its writer made: their seals stand for the pieces.
            if (c.value.size() <= hamt::lone_capacity()) continue;
            const auto furrows = hamt::encode_furrows(key_of(220), c.value);
            EXPECT_EQ(v->holds_committed(key_of(220), c.value, {.furrows = furrows}).value(),
                      c.held)
                << c.name << (resumed ? ", resumed" : "") << ", furrows made ahead";
        }
    }
}

// A batch seals its puts' lone blocks and extents ahead, an extent where the puts before it are
// expected to leave the plow, and takes the furrows and lone blocks its writers made (here the
// lone blocks of odd keys only, so that a group holds both kinds). Each block is the one the put
// would make itself when nothing is sealed ahead, also where the plow is not where expected: a
// put held already appends nothing, a delete nothing, and a group ends after 16 puts.
TEST(Vault, BlocksSealedAheadAreTheBlocksEachPutMakesItself) {
    const std::size_t cap = hamt::furrow_capacity();
    struct Op {
        std::uint8_t key;
        std::size_t size;  // 0: delete
        std::uint8_t salt = 0;
    };
    const struct {
        const char* name;
        std::vector<std::vector<Op>> batches;
    } cases[] = {
        {"large and small values in turn",
         {{{1, 3 * cap + 1}, {2, 17 * cap - 5}, {3, 100}, {4, cap + 1}}}},
        {"a held value before a large one",
         {{{1, 3 * cap + 1}, {2, 100}, {3, 2 * cap}},
          {{2, 100}, {4, 2 * cap}, {1, 3 * cap + 1}, {5, 5 * cap}, {3, 2 * cap}, {6, cap + 7}}}},
        {"deletes between",
         {{{1, 3 * cap + 1}, {2, 100}},
          {{1, 0}, {7, 4 * cap}, {9, 0}, {3, 100}, {2, 0}, {4, 2 * cap + 3}}}},
        {"one key twice",
         {{{1, 3 * cap + 1}, {1, 3 * cap + 1, 1}, {2, 100}, {2, cap + 1}, {3, 2 * cap}}}},
        {"more puts than a group", {[&] {
             std::vector<Op> many;
             for (std::uint8_t k = 0; k < 40; ++k)
                 many.push_back({k, k % 3 == 0 ? std::size_t{100} : k * cap / 4 + cap});
             return many;
         }()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The batch as writers give it, with the value's blocks made ahead or not, and one put at
        // a time with nothing made ahead.
        auto ahead = Vault::open(mem_pair(2304), 8, 0, false);
        auto vault_made = Vault::open(mem_pair(2304), 8, 0, false);
        auto alone = Vault::open(mem_pair(2304), 8, 0, false);
        ASSERT_TRUE(ahead && vault_made && alone);
        std::uint64_t now = 2;
        for (const auto& ops : c.batches) {
            std::vector<BatchOp> batch, without;
            std::vector<std::vector<Block>> made;
            made.reserve(ops.size());
            for (const Op& op : ops) {
                if (op.size == 0) {
                    batch.push_back({key_of(op.key), std::nullopt});
                    continue;
                }
                const Bytes value = value_of(op.size, static_cast<std::uint8_t>(op.key + op.salt));
                if (op.size > hamt::lone_capacity()) {
                    made.push_back(hamt::encode_furrows(key_of(op.key), value));
                } else if (op.key % 2 == 1) {
                    made.push_back({hamt::encode_lone(key_of(op.key), value)});
                } else {
                    made.emplace_back();
                }
                batch.push_back({key_of(op.key), value, made.back()});
            }
            for (const BatchOp& op : batch)
                without.push_back({op.key, op.value});
            ASSERT_TRUE(ahead->apply_batch(batch, now));
            ASSERT_TRUE(vault_made->apply_batch(without, now));
            bool changed = false;
            for (const BatchOp& op : without) {
                if (!op.value) {
                    changed =
                        alone->hamt
                            .delete_key(alone->mirror(), alone->tract, alone->live, op.key, false)
                            .value() ||
                        changed;
                } else if (!alone->holds_committed(op.key, *op.value).value()) {
                    ASSERT_TRUE(alone->put_no_commit(op.key, *op.value, now));
                    changed = true;
                }
            }
            if (changed) {
                ASSERT_TRUE(alone->commit(now));
            }
            ++now;
        }
        ASSERT_EQ(ahead->tract.plow, alone->tract.plow);
        for (std::uint64_t lba = 0; lba < 2304; ++lba) {
            const Block want = read(alone->mirror().primary(), lba);
            for (Vault* v : {&*ahead, &*vault_made})
                for (BlockDev* dev : {&v->mirror().primary(), v->mirror().secondary()})
                    ASSERT_EQ(read(*dev, lba), want)
                        << (v == &*ahead ? "blocks made ahead" : "blocks made by the vault")
                        << ", block " << lba;
        }
    }
}

// An extent sealed ahead names where its furrows were expected to go; a put whose furrows went
// elsewhere (a commit or a growth moved the plow since) makes its own.
TEST(Vault, APutTakesAnExtentSealedAheadOnlyWhereItsFurrowsWent) {
    const Bytes value = value_of(3 * hamt::furrow_capacity() + 1, 1);
    auto v = Vault::open(mem_pair(2304), 8, 0, false);
    ASSERT_TRUE(v);
    const std::vector<hamt::Run> elsewhere = {{v->tract.plow + 1, 4}};
    const Block sealed = hamt::encode_extent(key_of(1), value.size(), elsewhere).value();
    ASSERT_TRUE(
        v->put_no_commit(key_of(1), value, 2, {.extent = &sealed, .extent_runs = elsewhere}));
    ASSERT_TRUE(v->commit(2));
    const auto got = v->get(key_of(1));
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->value(), value);
}

// A rewrite supersedes the old value's furrows: their seals come from the live set, so the old
// value is not read at all, and read only where the live set lists them without seals.
// Either way they leave the live set, and a delete takes them out as well.
TEST(Vault, ARewriteSupersedesTheOldPiecesReadingThemOnlyForUnknownSeals) {
    const Bytes first = value_of(20000, 7);
    const Bytes second = value_of(20000, 8);
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "resumed" : "as written");
        auto [plan, v] = large_record(first, resumed);
        ASSERT_TRUE(v) << v.error().display();
        const auto before_route = plan->reads;
        ASSERT_TRUE(v->hamt.find_leaf(v->mirror(), v->tract, key_of(220)).value());
        const auto route = plan->reads - before_route;
        const auto live = v->live.count();

        // As in a batch, the check and the put share the blocks of the route they walk.
        v->hamt.remember_routes = true;
        const auto before = plan->reads;
        ASSERT_FALSE(v->holds_committed(key_of(220), second).value());
        ASSERT_TRUE(v->put_no_commit(key_of(220), second, 2));
        if (!resumed) {
            EXPECT_LE(plan->reads - before, route) << "the old value was read";
        }
        v->hamt.remember_routes = false;
        v->hamt.routes.clear();
        ASSERT_TRUE(v->commit(2));
        EXPECT_EQ(v->live.count(), live);
        EXPECT_EQ(v->get(key_of(220)).value(), second);

        ASSERT_TRUE(v->apply_batch(std::vector<BatchOp>{{key_of(220), {}}}, 3));
        EXPECT_EQ(v->live.count(), live - hamt::furrow_count(second.size()) - 1);
        EXPECT_FALSE(v->get(key_of(220)).value());
        for (std::uint8_t k = 0; k < 40; ++k)
            ASSERT_EQ(v->get(key_of(k)).value(), value_of(100, k)) << int(k);
    }
}

// A batch keeps the index blocks it read by position and seal. Making room moves blocks and
// commits, so the blocks it read before are superseded: kept on, they can never be met again,
// and a rescue of many passes inside one batch kept every route it walked (over a gigabyte while
// a put of 64 KB waited on a nearly full tract).
TEST(Vault, MakingRoomKeepsNoRouteOfABlockItSuperseded) {
    auto v = Vault::open(mem_pair(4352), 8, 0, false);
    ASSERT_TRUE(v);
    std::uint64_t now = 1;
    std::vector<BatchOp> large;
    for (int i = 0; i < 40; ++i) {
        const auto k = static_cast<std::uint8_t>(i);
        large.push_back({key_of(k), value_of(64000, k)});
    }
    ASSERT_TRUE(v->apply_batch(large, ++now));
    v->hamt.remember_routes = true;  // as inside a batch
    std::uint64_t windows = 0;
    for (int pass = 0; pass < 6; ++pass) {
        auto passes = v->rescue(++now);
        ASSERT_TRUE(passes) << passes.error().display();
        windows += *passes;
    }
    ASSERT_GT(windows, 1u);
    for (const auto& [place, doc] : v->hamt.routes)
        EXPECT_TRUE(v->live.is_live(place.first, place.second)) << "position " << place.first;
    v->hamt.remember_routes = false;
    v->hamt.routes.clear();
}

// The rescue's window ends before the first live block that the free room, less four, cannot take
// again; only then is it empty when the oldest block cannot move, which is when the tract grows.
TEST(VaultRescue, AWindowEndsBeforeTheFirstLiveBlockTheFreeRoomCannotTake) {
    struct Case {
        const char* name;
        std::uint64_t reap;
        std::uint64_t used;                 // plow - reap
        std::vector<std::uint64_t> sealed;  // live positions, as distances from the reap
        std::uint64_t window;
    };
    constexpr std::uint64_t SIZE = 4096;  // a window's cap is 64
    const std::vector<Case> cases = {
        {"oldest block live, four free", 1000, SIZE - 4, {0}, 0},
        {"oldest block live, five free", 1000, SIZE - 5, {0, 1}, 1},
        {"the third live block would not fit", 1000, SIZE - 6, {0, 1, 2, 3}, 2},
        {"dead blocks before the first live one", 1000, SIZE - 4, {10, 11}, 10},
        {"nothing live in the window", 1000, SIZE - 2, {64}, 64},
        {"every live block fits", 1000, SIZE - 40, {0, 5, 9, 30}, 64},
        {"fewer used blocks than the cap", 1000, 5, {0, 1, 2, 3, 4}, 5},
        {"around the tract's end", 3 * SIZE + SIZE - 2, SIZE - 6, {0, 1, 2}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSet live;
        live.cover(SIZE);
        for (const auto d : c.sealed)
            live.set_seal((c.reap + d) % SIZE, block::Seal{1});
        const Tract t{std::nullopt, 256, SIZE, c.reap + c.used, c.reap};
        EXPECT_EQ(rescue_window(t, live), c.window);
    }
}

// On a tract whose oldest block is live with only four blocks free, the rescue cannot move that
// block: it grows the tract (to twice its size when over half of it is live, else by four
// windows) and reaps on in the new room, and every record stays.
TEST(VaultRescue, AnOldestBlockThatCannotMoveGrowsTheTract) {
    struct Case {
        const char* name;
        std::uint64_t tract;
        int records;
        std::size_t value;
        std::uint64_t grown;
    };
    const std::vector<Case> cases = {
        {"few live blocks: four windows more", 4096, 40, 100, 4096 + 4 * 64},
        {"over half live: twice the size", 1024, 36, 64000, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = Vault::open(mem_pair(256 + c.tract), 8, 0, false);
        ASSERT_TRUE(v);
        std::vector<BatchOp> ops;
        for (int i = 0; i < c.records; ++i) {
            const auto k = static_cast<std::uint8_t>(i);
            ops.push_back({key_of(k), value_of(c.value, k)});
        }
        ASSERT_TRUE(v->apply_batch(ops, 1));
        ASSERT_EQ(v->tract.size, c.tract);
        ASSERT_TRUE(v->live.seal_at(v->tract.reap % c.tract));
        // The blocks up to four short of the reap were written and died.
        v->tract.plow = v->tract.reap + c.tract - 4;
        ASSERT_TRUE(v->commit(2));
        ASSERT_EQ(rescue_window(v->tract, v->live), 0u);

        auto passes = v->rescue(3);
        ASSERT_TRUE(passes) << passes.error().display();
        EXPECT_EQ(v->tract.size, c.grown);
        EXPECT_EQ(v->ring.head()->tract, c.grown);
        EXPECT_GT(*passes, 0u);
        EXPECT_GT(v->tract.free_space(), 4u);
        for (const auto& op : ops)
            ASSERT_EQ(v->get(op.key).value(), op.value);
    }
}

// A tract of 4,096 blocks nearly full of 64 KB records, each written by a batch of its own, about
// one in thirty-three batches deleting an older record instead: live blocks fill ~86 % of it,
// spread evenly. Its oldest window is dead (four records written and deleted first), so the
// rescue's first pass wins a window; from then on each window's moves and the nodes they copy take
// back about what it frees.
struct CrowdedTract {
    Vault vault;
    std::map<hamt::Key, Bytes> records;
    std::uint64_t now = 1;
    std::mt19937_64 rng;

    // A record under a new key; a value of `fill` bytes, or random ones when `fill` is 0.
    std::pair<BatchOp, Bytes> fresh(std::uint8_t fill) {
        BatchOp op;
        for (auto& b : op.key)
            b = static_cast<std::uint8_t>(rng());
        Bytes value(65536 + 24 + 16, fill);  // a sealed 64 KB value
        if (fill == 0)
            for (auto& b : value)
                b = static_cast<std::uint8_t>(rng());
        op.value = value;
        return {op, std::move(value)};
    }
};

CrowdedTract crowded_tract(std::uint64_t seed) {
    constexpr std::uint64_t SIZE = 4096;
    CrowdedTract c{
        Vault::open(mem_pair(256 + SIZE), 8, 1, false).value(), {}, 2, std::mt19937_64(seed)};
    auto& rng = c.rng;
    std::vector<BatchOp> first;
    for (std::uint8_t i = 1; i <= 4; ++i)
        first.push_back(c.fresh(i).first);
    EXPECT_TRUE(c.vault.apply_batch(first, c.now++));
    for (auto& op : first)
        op.value = std::nullopt;
    EXPECT_TRUE(c.vault.apply_batch(first, c.now++));
    std::vector<hamt::Key> keys;
    while (c.vault.tract.free_space() >= 70) {
        BatchOp op;
        if (!keys.empty() && rng() % 100 < 3) {
            const auto at = keys.begin() + static_cast<std::ptrdiff_t>(rng() % keys.size());
            op.key = *at;
            c.records.erase(*at);
            keys.erase(at);
        } else {
            auto [put, value] = c.fresh(0);
            op = put;
            keys.push_back(op.key);
            c.records[op.key] = std::move(value);
        }
        EXPECT_TRUE(c.vault.apply_batch(std::vector<BatchOp>{op}, c.now++));
    }
    EXPECT_EQ(c.vault.tract.size, SIZE);
    return c;
}

// A rescue commits every pass, and each commit sets the fence from the four newest spine entries:
// the fence trails the reap by three windows. Judged by that fence, a rescue on a crowded tract
// needed four windows of free room to stop, which windows that win little never give: it ran all
// its 256 passes (on a tract of 110,004 blocks, 6,875 commits and ~45 GB written per file for one
// 64 KB put), or failed when a window's moves no longer fit, and the tract doubled. It stops once
// it has won a window and eight blocks of free room; the next put goes on in that room, every
// record reads back, and the committed state reopens.
TEST(VaultRescue, ARescueStopsOnceItHasWonRoomThoughTheFenceTrails) {
    struct Case {
        const char* name;
        std::uint64_t seed;
    };
    const std::vector<Case> cases = {
        {"judged by the fence, every pass ran", 5},
        {"judged by the fence, a window's moves stopped fitting", 1},
    };
    constexpr std::uint64_t ENOUGH = 64 + 8;  // a window's cap and eight
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = crowded_tract(c.seed);
        auto& v = t.vault;
        ASSERT_LT(v.tract.free_space(), ENOUGH);

        auto passes = v.rescue(t.now++);
        ASSERT_TRUE(passes) << passes.error().display();
        EXPECT_LT(*passes, 4096u / 16);
        EXPECT_GE(v.tract.free_space(), ENOUGH);
        ASSERT_TRUE(v.tract.fence);
        EXPECT_LT(*v.tract.fence, v.tract.plow + ENOUGH) << "the fence should still trail";

        auto [op, value] = t.fresh(0);
        const std::uint64_t gen = v.ring.head()->gen;
        ASSERT_TRUE(v.apply_batch(std::vector<BatchOp>{op}, t.now++));
        t.records[op.key] = std::move(value);
        EXPECT_EQ(v.tract.size, 4096u);
        EXPECT_LE(v.ring.head()->gen - gen, 8u) << "the put should take a commit and heartbeats";
        for (const auto& [key, bytes] : t.records)
            ASSERT_EQ(v.get(key).value(), bytes);
        auto again =
            Vault::open(Mirror(std::make_unique<block::BorrowedDev>(v.mirror().primary()),
                               std::make_unique<block::BorrowedDev>(*v.mirror().secondary())),
                        8, t.now++, false);
        ASSERT_TRUE(again) << again.error().display();
        for (const auto& [key, bytes] : t.records)
            ASSERT_EQ(again->get(key).value(), bytes);
    }
}

// Before the fence exists (fewer than four spine entries), a rescue whose oldest window is dead
// reaps that one window and stops.
TEST(VaultRescue, WithoutAFenceADeadOldestWindowIsOnePass) {
    auto v = Vault::open(mem_pair(256 + 4096), 8, 0, false);
    ASSERT_TRUE(v);
    std::vector<BatchOp> ops;
    for (int i = 0; i < 5; ++i) {
        const auto k = static_cast<std::uint8_t>(i);
        ops.push_back({key_of(k), value_of(64000, k)});
    }
    ASSERT_TRUE(v->apply_batch(ops, 1));
    for (auto& op : ops)
        op.value = std::nullopt;
    ASSERT_TRUE(v->apply_batch(ops, 2));
    ASSERT_FALSE(v->tract.fence);
    ASSERT_EQ(v->tract.reap, 0u);
    ASSERT_FALSE(v->live.seal_at(0));

    auto passes = v->rescue(3);
    ASSERT_TRUE(passes) << passes.error().display();
    EXPECT_EQ(*passes, 1u);
    EXPECT_EQ(v->tract.reap, 64u);
}

}  // namespace
}  // namespace corvanta::vault
