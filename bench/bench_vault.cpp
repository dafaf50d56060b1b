// The vault over an in-memory device pair: committed batches of small records (the flat store's
// usual load), lookups through the hash trie, and what an open costs: the reconciling of the two
// files, the plain open and the repairing one.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <vector>

#include "corvanta/replicate.hpp"
#include "corvanta/sealed.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"

namespace bench_vault {
namespace {

using corvanta::Mirror;
using corvanta::Vault;
using corvanta::testing::MemDev;

corvanta::hamt::Key hamt_key(std::uint64_t i) {
    corvanta::hamt::Key k{};
    std::mt19937_64 rng(i);
    for (auto& b : k)
        b = static_cast<std::uint8_t>(rng());
    return k;
}

Vault fresh() {
    auto v = Vault::open(Mirror(std::make_unique<MemDev>(4352), std::make_unique<MemDev>(4352)), 8,
                         0, false);
    if (!v) std::abort();
    return std::move(*v);
}

// One batch of 16 puts of 200-byte values over 1000 keys, committed.
void BM_VaultBatch16(benchmark::State& state) {
    Vault v = fresh();
    std::vector<corvanta::vault::BatchOp> batch(16);
    std::uint64_t now = 1, n = 0;
    for (auto _ : state) {
        for (auto& op : batch) {
            op.key = hamt_key(n % 1000);
            op.value = wqz::Bytes(200, static_cast<std::uint8_t>(n++));
        }
        if (!v.apply_batch(batch, ++now)) state.SkipWithError("batch failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
}
BENCHMARK(BM_VaultBatch16);

void BM_VaultLookup(benchmark::State& state) {
    Vault v = fresh();
    std::vector<corvanta::vault::BatchOp> batch;
    for (std::uint64_t i = 0; i < 1000; ++i)
        batch.push_back({hamt_key(i), wqz::Bytes(200, 1)});
    if (!v.apply_batch(batch, 1)) std::abort();
    std::uint64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(v.get(hamt_key(i++ % 1000)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_VaultLookup);

// A pair holding 1000 records of 200 bytes and 50 of 20 KB; `behind` lags by a last batch of 16.
struct Stored {
    MemDev a{4352};
    MemDev b{4352};
    MemDev behind{4352};

    Stored() {
        auto v = Vault::open(lend(), 8, 0, false);
        if (!v) std::abort();
        std::vector<corvanta::vault::BatchOp> batch;
        for (std::uint64_t i = 0; i < 1000; ++i)
            batch.push_back({hamt_key(i), wqz::Bytes(200, 1)});
        for (std::uint64_t i = 1000; i < 1050; ++i)
            batch.push_back({hamt_key(i), wqz::Bytes(20000, 2)});
        if (!v->apply_batch(batch, 1)) std::abort();
        behind = b;
        batch.resize(16);
        for (auto& op : batch)
            op.value = wqz::Bytes(200, 3);
        if (!v->apply_batch(batch, 2)) std::abort();
    }
    Mirror lend() {
        return Mirror(std::make_unique<corvanta::block::BorrowedDev>(a),
                      std::make_unique<corvanta::block::BorrowedDev>(b));
    }
};

// Two files that agree: both layouts resolved, the two head blocks compared, nothing copied.
void BM_VaultReplicateAgreeing(benchmark::State& state) {
    Stored s;
    for (auto _ : state) {
        auto r = corvanta::vault::verified_replicate(s.a, s.b, 8);
        if (!r || r->spine != 0) state.SkipWithError("replication failed");
    }
}
BENCHMARK(BM_VaultReplicateAgreeing)->Unit(benchmark::kMillisecond);

// A mirror one batch behind: the live blocks of the newest commit compared, the new ones copied.
void BM_VaultReplicateBehind(benchmark::State& state) {
    Stored s;
    for (auto _ : state) {
        state.PauseTiming();
        MemDev target = s.behind;
        state.ResumeTiming();
        auto r = corvanta::vault::verified_replicate(s.a, target, 8);
        if (!r || r->tract == 0) state.SkipWithError("replication failed");
    }
}
BENCHMARK(BM_VaultReplicateBehind)->Unit(benchmark::kMillisecond);

// The plain open, and the repairing open that reads every furrow and commits twice.
void BM_VaultOpen(benchmark::State& state) {
    Stored s;
    const bool repairing = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        MemDev a = s.a, b = s.b;
        Mirror m(std::make_unique<corvanta::block::BorrowedDev>(a),
                 std::make_unique<corvanta::block::BorrowedDev>(b));
        state.ResumeTiming();
        const bool ok = repairing ? Vault::open_repairing(std::move(m), 8, 9, false).has_value()
                                  : Vault::open(std::move(m), 8, 9, false).has_value();
        if (!ok) state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_VaultOpen)->Arg(0)->Arg(1)->ArgName("repairing")->Unit(benchmark::kMillisecond);

// The seal check of one read run of index blocks, as an open's walk threads do it: Arg blocks
// of a 1 MiB run hashed side by side.
void BM_SealCheckRun(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<corvanta::Block> run(count);
    std::vector<corvanta::block::BlockIn> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        auto draft = corvanta::block::begin_block("corvanta.hamt");
        corvanta::block::put_field(draft, "depth", wqz::WqzType::u3(static_cast<std::uint8_t>(i)));
        run[i] = corvanta::block::seal(std::move(draft));
        blocks.emplace_back(run[i]);
    }
    std::vector<std::optional<corvanta::block::Seal>> seals(count);
    for (auto _ : state) {
        corvanta::block::sealed_hp_many(blocks, seals);
        benchmark::DoNotOptimize(seals.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealCheckRun)->Arg(7)->Arg(256);

}  // namespace
}  // namespace bench_vault
