// What the reaper and the growths make a vault write, fill by fill: new records one per commit or
// eight per commit, records rewritten one or eight per commit, small, 1 KB and 20 KB values; all
// in memory, from a fresh vault of 4,096 tract blocks. The counts do not depend on the machine,
// so one run compares two builds.
//
// Counters per fill: tract blocks appended per block live at the end (the write amplification),
// commits beyond one per batch (the reaper's own commits, heartbeats and the making-room paths),
// batches whose commit moved the reap, growths, and the tract's size per live block. After a
// growth the reaper is to walk the old area: `walks_finished` counts growths whose old area the
// reap passed before the next growth, `walks_cut` those it had not passed by then, and
// `walk_batches_max` the most batches a finished walk took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"

namespace bench_vault_fills {
namespace {

using corvanta::testing::MemDev;

// Memory blocks that count the writes at and past a block (the tract's first).
class CountedDev final : public corvanta::BlockDev {
  public:
    explicit CountedDev(std::uint64_t blocks) : memory_(blocks) {}
    std::uint64_t blocks() const override { return memory_.blocks(); }
    [[nodiscard]] corvanta::Result<void> read(std::uint64_t lba,
                                              corvanta::block::BlockOut out) override {
        return memory_.read(lba, out);
    }
    [[nodiscard]] corvanta::Result<void> write(std::uint64_t lba,
                                               corvanta::block::BlockIn data) override {
        if (lba >= counted_from) ++writes;
        return memory_.write(lba, data);
    }
    [[nodiscard]] corvanta::Result<void> flush() override { return {}; }
    [[nodiscard]] corvanta::Result<void> grow(std::uint64_t count) override {
        return memory_.grow(count);
    }

    std::uint64_t counted_from = UINT64_MAX;
    std::uint64_t writes = 0;

  private:
    MemDev memory_;
};

struct Fill {
    const char* name;
    std::uint64_t records;
    std::uint64_t fill_batch;  // puts per batch while the records are new
    std::uint64_t rewrites;    // then puts of random records
    std::uint64_t rewrite_batch;
    std::size_t value;  // bytes
};

constexpr std::array FILLS{
    Fill{"3,000 new 1 KB, one per batch", 3000, 1, 0, 1, 1040},
    Fill{"10,000 new 1 KB, 8 per batch", 10000, 8, 0, 8, 1040},
    Fill{"5,000 new 200 B, one per batch", 5000, 1, 0, 1, 200},
    Fill{"2,000 1 KB, 4,000 rewrites 8 per batch", 2000, 8, 4000, 8, 1040},
    Fill{"10,000 1 KB, 4,000 rewrites 8 per batch", 10000, 8, 4000, 8, 1040},
    Fill{"2,000 1 KB, 2,000 rewrites one per batch", 2000, 8, 2000, 1, 1040},
    Fill{"300 20 KB, 2,000 rewrites one per batch", 300, 1, 2000, 1, 20000},
    Fill{"300 20 KB, 2,000 rewrites 8 per batch", 300, 8, 2000, 8, 20000},
};

// What happened to the old areas of the growths so far.
struct Walks {
    bool walking = false;
    std::uint64_t end = 0;  // the plow right after the growth: the old area ends there
    std::uint64_t batches = 0;
    std::uint64_t finished = 0;
    std::uint64_t cut = 0;
    std::uint64_t batches_max = 0;

    void after_batch(const corvanta::Tract& t, bool grew) {
        if (walking) ++batches;
        if (walking && t.reap >= end) {
            walking = false;
            ++finished;
            batches_max = std::max(batches_max, batches);
        }
        if (!grew) return;
        if (walking) ++cut;
        walking = true;
        end = t.plow;
        batches = 0;
    }
};

void BM_VaultFill(benchmark::State& state) {
    const Fill& fill = FILLS.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(fill.name);
    for (auto _ : state) {
        auto device = std::make_unique<CountedDev>(4352);
        CountedDev& counted = *device;
        auto v = corvanta::Vault::open(corvanta::Mirror(std::move(device), nullptr), 8, 1, false);
        if (!v) std::abort();
        counted.counted_from = v->tract.base;
        const std::uint64_t appended_before = counted.writes;
        std::mt19937_64 rng(fill.records + fill.rewrites);
        std::vector<corvanta::hamt::Key> keys(fill.records);
        for (auto& key : keys)
            for (auto& b : key)
                b = static_cast<std::uint8_t>(rng());
        std::uint64_t now = 2, batches = 0, extra_commits = 0, reaping = 0, growths = 0;
        Walks walks;
        std::vector<corvanta::vault::BatchOp> batch;
        auto apply = [&] {
            const std::uint64_t gen = v->ring.head()->gen;
            const std::uint64_t reap = v->tract.reap;
            const std::uint64_t size = v->tract.size;
            if (!v->apply_batch(batch, now++)) std::abort();
            batch.clear();
            ++batches;
            // A batch whose values are all committed already writes nothing.
            const std::uint64_t commits = v->ring.head()->gen - gen;
            extra_commits += commits > 1 ? commits - 1 : 0;
            const bool grew = v->tract.size != size;
            if (grew) ++growths;
            if (!grew && v->tract.reap != reap) ++reaping;
            walks.after_batch(v->tract, grew);
        };
        for (std::uint64_t i = 0; i < fill.records + fill.rewrites; ++i) {
            const bool fresh = i < fill.records;
            const auto& key = fresh ? keys[i] : keys[rng() % fill.records];
            batch.push_back({key, wqz::Bytes(fill.value, static_cast<std::uint8_t>(rng()))});
            const bool last = i + 1 == fill.records || i + 1 == fill.records + fill.rewrites;
            if (batch.size() == (fresh ? fill.fill_batch : fill.rewrite_batch) || last) apply();
        }
        const auto live = static_cast<double>(v->live.count());
        const auto appended = static_cast<double>(counted.writes - appended_before);
        state.counters["appended"] = appended;
        state.counters["appended_per_live"] = appended / live;
        state.counters["live"] = live;
        state.counters["batches"] = static_cast<double>(batches);
        state.counters["extra_commits"] = static_cast<double>(extra_commits);
        state.counters["reaping_batches"] = static_cast<double>(reaping);
        state.counters["growths"] = static_cast<double>(growths);
        state.counters["tract_per_live"] = static_cast<double>(v->tract.size) / live;
        state.counters["walks_finished"] = static_cast<double>(walks.finished);
        state.counters["walks_cut"] = static_cast<double>(walks.cut);
        state.counters["walk_batches_max"] = static_cast<double>(walks.batches_max);
    }
}
BENCHMARK(BM_VaultFill)
    ->DenseRange(0, static_cast<int>(FILLS.size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_vault_fills
