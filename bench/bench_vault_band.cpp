// Batches of 64 KB records on a nearly full tract, in memory, through the librarian's steps
// (pre-sizing, apply, doubling on a full tract): the spine entries a batch appends (commits,
// heartbeats, the reaper's and the rescue's passes, each a durable commit on disk) and the
// processor time it takes.
//
// `BandBatch`: a tract made at `size` blocks, filled with 64 KB records in large batches (one
// commit each, so few blocks are dead) until its live blocks are within `gap` of its size, then
// batches of `writers` new records until the tract grows; the counters show the batch that grew
// it. There the rescue's first window cannot take its moves and the copies they make, and the
// tract doubles within a few entries.
//
// `MixedBatches`: from a fresh vault, batches of 1 to 8 records (as writers that gather unevenly
// make them) until the tract passes 131,072 blocks. Seed 27 met a rescue where live blocks fill
// 89 % of a tract of 110,004: each pass moves a window of mostly live blocks and the copies of
// the nodes above them take back what it frees. While the rescue judged its stop by the fence,
// which, set from the four newest spine entries, trails the reap by three windows, it never
// stopped and ran all 6,875 passes in one batch (about 100 s of one core); judged by the free
// room it has won, its worst batch appends 12 entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "corvanta/host.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"
#include "sabo/librarian.hpp"

namespace bench_vault_band {
namespace {

using corvanta::vault::BatchOp;

constexpr std::size_t SEALED_64KB = 65536 + 24 + 16;  // value, nonce and tag

corvanta::Vault fresh_vault(std::uint64_t tract) {
    auto v = corvanta::Vault::open(
        corvanta::Mirror(std::make_unique<corvanta::testing::MemDev>(256 + tract), nullptr), 8, 1,
        false);
    if (!v) std::abort();
    return std::move(*v);
}

std::vector<BatchOp> new_records(std::mt19937_64& rng, std::size_t n, std::size_t size) {
    std::vector<BatchOp> batch(n);
    for (auto& op : batch) {
        for (auto& b : op.key)
            b = static_cast<std::uint8_t>(rng());
        wqz::Bytes value(size);
        for (auto& b : value)
            b = static_cast<std::uint8_t>(rng());
        op.value = std::move(value);
    }
    return batch;
}

std::uint64_t spine_gen(const corvanta::Vault& v) {
    return v.ring.head() ? v.ring.head()->gen : 0;
}

// The librarian thread's processor time: on a loaded machine steadier than the clock.
double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What one batch cost: the spine entries it appended and the processor time it took.
struct BatchCost {
    std::uint64_t entries = 0;
    double ms = 0;
};

// The librarian's steps for one batch: pre-sizing, then apply, doubling on a full tract.
BatchCost librarian_batch(corvanta::Vault& v, const std::vector<BatchOp>& batch,
                          std::uint64_t& now) {
    const std::uint64_t gen = spine_gen(v);
    const double started = thread_ms();
    std::uint64_t bytes = 0;
    for (const auto& op : batch)
        bytes += op.value ? op.value->size() : 0;
    const std::uint64_t target = sabo::presized_tract(v.tract.size, v.live.count(), bytes);
    if (target != v.tract.size && !v.grow(target, now++)) std::abort();
    for (int applied = 1;; ++applied) {
        auto r = v.apply_batch(batch, now++);
        if (r) break;
        if (r.error().kind != corvanta::Error::Kind::TractFull || applied == 40) std::abort();
        if (!v.grow(2 * v.tract.size, now++)) std::abort();
    }
    return {spine_gen(v) - gen, thread_ms() - started};
}

void BM_BandBatch(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    const auto gap = static_cast<std::uint64_t>(state.range(1));
    const auto writers = static_cast<std::size_t>(state.range(2));
    for (auto _ : state) {
        state.PauseTiming();
        auto v = fresh_vault(size);
        std::mt19937_64 rng(size + gap);
        std::uint64_t now = 2;
        while (v.tract.size == size && size - v.live.count() > gap + 150) {
            const std::uint64_t room = size - v.live.count() - gap;
            const auto n = static_cast<std::size_t>(std::clamp<std::uint64_t>(room / 19, 1, 5000));
            if (!v.apply_batch(new_records(rng, n, SEALED_64KB), now++)) std::abort();
        }
        state.counters["live_share"] = double(v.live.count()) / double(v.tract.size);
        state.ResumeTiming();
        std::uint64_t batches = 0;
        BatchCost last;
        while (v.tract.size == size) {
            last = librarian_batch(v, new_records(rng, writers, SEALED_64KB), now);
            ++batches;
        }
        state.counters["batches"] = static_cast<double>(batches);
        state.counters["growing_entries"] = static_cast<double>(last.entries);
        state.counters["growing_cpu_ms"] = last.ms;
        state.counters["grown_to"] = static_cast<double>(v.tract.size);
    }
}
BENCHMARK(BM_BandBatch)
    ->ArgNames({"size", "gap", "writers"})
    ->ArgsProduct({{65536}, {500, 800}, {1, 2, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_MixedBatches(benchmark::State& state) {
    for (auto _ : state) {
        auto v = fresh_vault(4096);
        std::mt19937_64 rng(static_cast<std::uint64_t>(state.range(0)));
        std::uint64_t now = 2;
        std::uint64_t batches = 0, entries = 0, long_batches = 0;
        BatchCost worst;
        while (v.tract.size <= 131072) {
            const auto cost = librarian_batch(v, new_records(rng, 1 + rng() % 8, SEALED_64KB), now);
            ++batches;
            entries += cost.entries;
            if (cost.entries > 2) ++long_batches;
            if (cost.entries > worst.entries) worst = cost;
        }
        state.counters["batches"] = static_cast<double>(batches);
        state.counters["entries"] = static_cast<double>(entries);
        state.counters["over_two_entries"] = static_cast<double>(long_batches);
        state.counters["worst_entries"] = static_cast<double>(worst.entries);
        state.counters["worst_cpu_ms"] = worst.ms;
    }
}
BENCHMARK(BM_MixedBatches)
    ->ArgName("seed")
    ->Arg(1)
    ->Arg(2)
    ->Arg(27)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_vault_band
