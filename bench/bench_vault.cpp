// The vault over an in-memory device pair: committed batches of small records (the flat store's
// usual load) and lookups through the hash trie.
#include <benchmark/benchmark.h>

#include <random>

#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"

namespace {

using corvanta::Mirror;
using corvanta::Vault;
using corvanta::testing::MemDev;

corvanta::hamt::Key key_of(std::uint64_t i) {
    corvanta::hamt::Key k{};
    std::mt19937_64 rng(i);
    for (auto& b : k) b = static_cast<std::uint8_t>(rng());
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
            op.key = key_of(n % 1000);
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
    for (std::uint64_t i = 0; i < 1000; ++i) batch.push_back({key_of(i), wqz::Bytes(200, 1)});
    if (!v.apply_batch(batch, 1)) std::abort();
    std::uint64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(v.get(key_of(i++ % 1000)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_VaultLookup);

}  // namespace
